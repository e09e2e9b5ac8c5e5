#!/bin/sh
# SPDX-License-Identifier: MIT
# The directory the tests make their scratch files in, their TMPDIR:
#   scratch_directory.sh make DIR     makes DIR afresh, empty but for the
#                                     tag that keeps tar and backup tools
#                                     out of it, removing what an
#                                     interrupted run left there
#   scratch_directory.sh remove DIR   removes DIR, and fails naming what
#                                     the tests left in it
set -eu
directory=$2
tag="Signature: 8a477f597d28d172789f06886806bc55"
case $1 in
make)
	rm -rf "$directory"
	mkdir -p "$directory"
	printf '%s\n%s\n' "$tag" "# The tests' scratch files; see tests/CMakeLists.txt." \
		>"$directory/CACHEDIR.TAG"
	;;
remove)
	left=$(cd "$directory" 2>/dev/null && find . -mindepth 1 -maxdepth 1 ! -name CACHEDIR.TAG | sort)
	rm -rf "$directory"
	if [ -n "$left" ]; then
		echo "scratch_directory: the tests left these in $directory:" $left
		exit 1
	fi
	;;
*)
	echo "usage: scratch_directory.sh make|remove DIR" >&2
	exit 2
	;;
esac
