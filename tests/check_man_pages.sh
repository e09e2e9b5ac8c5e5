#!/bin/sh
# SPDX-License-Identifier: MIT
# Renders each manual page with one formatter and fails on any warning,
# when its footer does not name this system, as CMake names the project,
# and its version, or when a display line (.Dl), which quotes what the
# tools print, renders otherwise than it is written: mdoc takes a word
# such as No or Ns there for a macro and drops it unless it is escaped.
#   check_man_pages.sh groff|mandoc NAME VERSION PAGE...
# Exits 77, which the test suite reports as skipped, when the formatter is
# not installed.
set -u
formatter=$1
name=$2
version=$3
shift 3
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
	# The page as text, without the overstrikes of bold and underline.
	case $formatter in
	groff) text=$(groff -mandoc -Tutf8 -P-cbou "$page" 2>/dev/null) ;;
	mandoc) text=$(mandoc -T utf8 "$page" 2>/dev/null | sed 's/.\x08//g') ;;
	esac
	footer=$(printf '%s\n' "$text" | sed '/^ *$/d' | tail -n 1)
	case $footer in
	"$name $version "*) ;;
	*) echo "$page: the footer reads '$footer', not '$name $version'"; status=1 ;;
	esac
	# Lines wide enough that no display line is broken.
	case $formatter in
	groff) wide=$(groff -mandoc -Tutf8 -P-cbou -rLL=400n "$page" 2>/dev/null) ;;
	mandoc) wide=$(mandoc -T utf8 -O width=400 "$page" 2>/dev/null | sed 's/.\x08//g') ;;
	esac
	rendered=$(printf '%s\n' "$wide" | sed 's/^ *//; s/ *$//')
	# Each display line as the tool prints it: its escapes undone.
	displayed=$(sed -n 's/^\.Dl //p' "$page" | sed 's/\\&//g; s/\\-/-/g; s/\\e/\\/g')
	while IFS= read -r line; do
		[ -n "$line" ] || continue
		printf '%s\n' "$rendered" | grep -qxF -e "$line" ||
			{ echo "$page: the display line '$line' renders otherwise"; status=1; }
	done <<DISPLAYED
$displayed
DISPLAYED
done
exit $status
