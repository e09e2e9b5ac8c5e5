#!/bin/sh
# SPDX-License-Identifier: MIT
# What a distribution's packager relies on, each a check of its own:
#   check_packaging.sh without-googletest SOURCE_DIR
#       plain CMake configures without GoogleTest, with one warning that
#       names the package to install and -DBUILD_TESTING=OFF
#   check_packaging.sh install-uninstall SOURCE_DIR BUILD_DIR VERSION
#       make install into a DESTDIR installs what BUILD_DIR built, without
#       building anything, and make uninstall leaves the DESTDIR empty; an
#       installed file that cannot be removed fails make uninstall, named
#   check_packaging.sh install-after-edit SOURCE_DIR
#       in a copy of the sources, make install after a source edit builds
#       the tools again and installs those
#   check_packaging.sh same-tools-anywhere SOURCE_DIR GENERATOR CXX_COMPILER
#       two copies of the sources in other directories, one built inside
#       its copy and one outside, give the same tools, byte for byte
#   check_packaging.sh versions SOURCE_DIR VERSION
#       NEWS and the README name the version CMake sets, and the presets
#       name the configurations of the Makefile
set -eu

work=$(mktemp -d "${TMPDIR:-/tmp}/packaging.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
	echo "check_packaging: $*"
	exit 1
}

# Copies the sources, without build directories, to a new directory.
copy_sources() {
	mkdir -p "$2"
	tar -C "$1" -cf - --exclude=./build --exclude=./.git . | tar -C "$2" -xf -
}

case $1 in
without-googletest)
	source=$2
	cmake -S "$source" -B "$work/build" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
		>"$work/out" 2>&1 || { cat "$work/out"; fail "configure failed"; }
	warnings=$(grep -c 'CMake Warning' "$work/out" || true)
	[ "$warnings" -eq 1 ] || { cat "$work/out"; fail "$warnings warnings, not one"; }
	tr '\n' ' ' <"$work/out" | tr -s ' ' >"$work/flat"
	for words in "tests are left out" "libgtest-dev" "-DBUILD_TESTING=OFF"; do
		grep -q -- "$words" "$work/flat" || { cat "$work/out"; fail "the warning lacks '$words'"; }
	done
	[ ! -e "$work/build/tests" ] || fail "the tests were configured anyway"
	;;
install-uninstall)
	source=$2 build=$3 version=$4
	destdir=$work/stage
	mkdir "$destdir"
	before=$(ls -l --time-style=full-iso "$build/extract_bmp" "$build/pack_bmp")
	make -s -C "$source" install BUILD_DIR="$build" DESTDIR="$destdir" \
		PREFIX=/usr >"$work/out" 2>&1 || { cat "$work/out"; fail "make install failed"; }
	after=$(ls -l --time-style=full-iso "$build/extract_bmp" "$build/pack_bmp")
	[ "$before" = "$after" ] || fail "make install built the tools again"
	for file in bin/extract_bmp bin/pack_bmp share/man/man1/extract_bmp.1 \
		share/man/man1/pack_bmp.1 share/man/man5/marvost.cid.5 \
		share/doc/quindel-bitmaps/LICENSE share/doc/quindel-bitmaps/NEWS; do
		[ -f "$destdir/usr/$file" ] || fail "make install did not install $file"
	done
	grep -qx ".Os quindel-bitmaps $version" "$destdir/usr/share/man/man1/extract_bmp.1" ||
		fail "the installed page is not of quindel-bitmaps $version"
	"$destdir/usr/bin/extract_bmp" --version | head -n 1 | grep -qx "extract_bmp (quindel-bitmaps) $version" ||
		fail "the installed tool is not version $version"
	make -s -C "$source" uninstall BUILD_DIR="$build" DESTDIR="$destdir" \
		>"$work/out" 2>&1 || { cat "$work/out"; fail "make uninstall failed"; }
	left=$(find "$destdir" -mindepth 1)
	[ -z "$left" ] || fail "make uninstall left: $left"

	# A file that its user may not remove, as one of root's is for
	# another user: a directory under its name, which no one can remove
	# as a file.
	make -s -C "$source" install BUILD_DIR="$build" DESTDIR="$destdir" \
		PREFIX=/usr >"$work/out" 2>&1 || { cat "$work/out"; fail "make install failed"; }
	blocked=$destdir/usr/share/man/man1/pack_bmp.1
	rm "$blocked"
	mkdir -p "$blocked/in-the-way"
	if make -s -C "$source" uninstall BUILD_DIR="$build" DESTDIR="$destdir" \
		>"$work/out" 2>&1; then
		cat "$work/out"
		fail "make uninstall succeeded though it could not remove $blocked"
	fi
	tr '\n' ' ' <"$work/out" | tr -s ' ' | grep -q "Cannot remove $blocked " ||
		{ cat "$work/out"; fail "make uninstall did not name $blocked"; }
	left=$(find "$destdir" -type f -o -type l)
	[ -z "$left" ] || fail "make uninstall failing on one file left others: $left"
	;;
install-after-edit)
	source=$2
	copy_sources "$source" "$work/src"
	make -s -C "$work/src" BUILD_DIR="$work/build" >"$work/out" 2>&1 ||
		{ cat "$work/out"; fail "make failed"; }
	echo 'extern const char edited_after_the_build[] = "edited after the build";' \
		>>"$work/src/quindel/extract_bmp.cpp"
	make -s -C "$work/src" install BUILD_DIR="$work/build" \
		DESTDIR="$work/stage" PREFIX=/usr >"$work/out" 2>&1 ||
		{ cat "$work/out"; fail "make install failed"; }
	grep -q "edited after the build" "$work/stage/usr/bin/extract_bmp" ||
		fail "make install installed the tools built before the edit"
	;;
same-tools-anywhere)
	source=$2 generator=$3 compiler=$4
	# Builds the tools of the sources in $1 in the directory $2.
	build_tools() {
		copy_sources "$source" "$1"
		{ cmake -S "$1" -B "$2" -G "$generator" -DCMAKE_CXX_COMPILER="$compiler" \
			-DBUILD_TESTING=OFF && cmake --build "$2" --target extract_bmp pack_bmp; } \
			>"$work/out" 2>&1 || { cat "$work/out"; fail "the build in $2 failed"; }
	}
	build_tools "$work/one/src" "$work/one/src/build"
	build_tools "$work/two/sources of another name" "$work/two/out"
	for tool in extract_bmp pack_bmp; do
		difference=$(cmp "$work/one/src/build/$tool" "$work/two/out/$tool" 2>&1) ||
			fail "$tool differs between two builds of the same sources: $difference"
	done
	;;
versions)
	source=$2 version=$3
	head -n 5 "$source/NEWS" | grep -qx "Version $version" ||
		fail "NEWS does not begin with version $version"
	grep -q "version $version" "$source/README.md" ||
		fail "the README does not name version $version"
	presets=$(cd "$source" && cmake --list-presets 2>&1)
	for preset in default test asan clang; do
		echo "$presets" | grep -q "\"$preset\"" || fail "no preset $preset"
	done
	;;
*)
	fail "unknown check $1"
	;;
esac
