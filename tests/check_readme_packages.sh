#!/bin/sh
# SPDX-License-Identifier: MIT
# Checks that every "apt-get install" line of the README names exactly the
# packages that scripts/debian-deps gives for the groups the line is for,
# and that each is written alike, as root runs it: the README says once
# that another user puts sudo in front.  A line is tied to its groups by a
# comment at its end: "# groups: build".
#   check_readme_packages.sh DEBIAN_DEPS README
set -eu

deps=$1
readme=$2
status=0

grep 'apt-get install .*# groups:' "$readme" >/dev/null ||
	{ echo "$readme has no apt-get line tied to its groups"; exit 1; }
grep 'apt-get install .*# groups:' "$readme" | {
	while IFS= read -r line; do
		case $line in
		"    apt-get install "*) ;;
		*)
			echo "README line: $line"
			echo "  is not written as root runs it: '    apt-get install ...'"
			status=1
			;;
		esac
		listed=$(echo "${line%%#*}" | sed 's/.*apt-get install//' | tr ' ' '\n' | sed '/^$/d' | sort -u)
		groups=${line##*# groups:}
		expected=$(sh "$deps" list $groups | tr ' ' '\n' | sed '/^$/d' | sort -u)
		if [ "$listed" != "$expected" ]; then
			echo "README line: $line"
			echo "  lists:    $(echo $listed)"
			echo "  expected: $(echo $expected)"
			status=1
		fi
	done
	exit $status
}
