#!/bin/sh
# Renders each manual page with one formatter and fails on any warning.
#   check_man_pages.sh groff|mandoc PAGE...
# Exits 77, which the test suite reports as skipped, when the formatter is
# not installed.
set -u
formatter=$1
shift
command -v "$formatter" >/dev/null 2>&1 || { echo "$formatter not installed"; exit 77; }
status=0
for page in "$@"; do
	case $formatter in
	groff) warnings=$(groff -ww -z -mandoc -Tutf8 "$page" 2>&1) ;;
	mandoc) warnings=$(mandoc -T lint -W warning "$page" 2>&1) ;;
	*) echo "check_man_pages: unknown formatter $formatter"; exit 2 ;;
	esac
	if [ -n "$warnings" ]; then
		echo "$page: $warnings"
		status=1
	fi
done
exit $status
