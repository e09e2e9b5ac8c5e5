#!/bin/sh
# Renders each manual page and fails on any warning from groff or mandoc.
# A formatter that is not installed is skipped with a note.
set -u
status=0
for page in "$@"; do
	if command -v groff >/dev/null 2>&1; then
		warnings=$(groff -ww -z -mandoc -Tutf8 "$page" 2>&1)
		if [ -n "$warnings" ]; then
			echo "$page: groff: $warnings"
			status=1
		fi
	else
		echo "groff not installed: skipped"
	fi
	if command -v mandoc >/dev/null 2>&1; then
		warnings=$(mandoc -T lint -W warning "$page" 2>&1)
		if [ -n "$warnings" ]; then
			echo "$page: mandoc: $warnings"
			status=1
		fi
	else
		echo "mandoc not installed: skipped"
	fi
done
exit $status
