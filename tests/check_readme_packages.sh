#!/bin/sh
# SPDX-License-Identifier: MIT
# Checks that every "apt-get install" line of the documents names exactly
# the packages that scripts/debian-deps gives for the groups the line is
# for, that each is written alike, as root runs it (the documents say that
# another user puts sudo in front), that each document has such a line,
# and that every group of scripts/debian-deps is named by one of them.  A
# line is tied to its groups by a comment at its end: "# groups: build".
#   check_readme_packages.sh DEBIAN_DEPS DOCUMENT...
set -eu

deps=$1
shift
status=0

for document in "$@"; do
	grep 'apt-get install .*# groups:' "$document" >/dev/null ||
		{ echo "$document has no apt-get line tied to its groups"; status=1; }
done

# The groups the lines name, one a line, for the check of every group.
named=$(mktemp "${TMPDIR:-/tmp}/groups.XXXXXX")
trap 'rm -f "$named" "$named.lines"' EXIT

cat "$@" | grep 'apt-get install .*# groups:' >"$named.lines" || true
while IFS= read -r line; do
	case $line in
	"    apt-get install "*) ;;
	*)
		echo "line: $line"
		echo "  is not written as root runs it: '    apt-get install ...'"
		status=1
		;;
	esac
	listed=$(echo "${line%%#*}" | sed 's/.*apt-get install//' | tr ' ' '\n' | sed '/^$/d' | sort -u)
	groups=${line##*# groups:}
	echo $groups | tr ' ' '\n' >>"$named"
	expected=$(sh "$deps" list $groups | tr ' ' '\n' | sed '/^$/d' | sort -u)
	if [ "$listed" != "$expected" ]; then
		echo "line: $line"
		echo "  lists:    $(echo $listed)"
		echo "  expected: $(echo $expected)"
		status=1
	fi
done <"$named.lines"
rm -f "$named.lines"

# The groups scripts/debian-deps knows: the cases of its packages_of.
for group in $(sed -n 's/^[[:space:]]*\([a-z]*\)) echo .*/\1/p' "$deps"); do
	grep -qx "$group" "$named" ||
		{ echo "no apt-get line of $* names the group $group"; status=1; }
done
exit $status
