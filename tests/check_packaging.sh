#!/bin/sh
# SPDX-License-Identifier: MIT
# What a distribution's packager relies on, each a check of its own:
#   check_packaging.sh without-googletest SOURCE_DIR
#       plain CMake configures without GoogleTest, with one warning that
#       names the package to install and -DBUILD_TESTING=OFF
#   check_packaging.sh install-uninstall SOURCE_DIR BUILD_DIR VERSION
#       make install into a DESTDIR installs what BUILD_DIR built, without
#       building anything; after another install, into a PREFIX alone,
#       make uninstall with each DESTDIR and PREFIX removes the files of
#       that install and no others, naming each, and leaves the DESTDIR
#       empty; with nothing to remove, it fails with a line that says so;
#       an installed file that cannot be removed fails it, named
#   check_packaging.sh install-after-edit SOURCE_DIR
#       in a copy of the sources, make install after a source edit builds
#       the tools again and installs those
#   check_packaging.sh same-tools-anywhere SOURCE_DIR GENERATOR CXX_COMPILER
#       two copies of the sources in other directories, one built inside
#       its copy and one outside, give the same tools, byte for byte
#   check_packaging.sh versions SOURCE_DIR VERSION
#       NEWS and the README name the version CMake sets, and the presets
#       name the configurations of the Makefile and build in parallel
set -eu

work=$(mktemp -d "${TMPDIR:-/tmp}/packaging.XXXXXX")
trap 'rm -rf "$work"' EXIT
# Tagged as a cache, so that a copy of the sources leaves it out where
# TMPDIR lies inside them.
printf 'Signature: 8a477f597d28d172789f06886806bc55\n' >"$work/CACHEDIR.TAG"

fail() {
	echo "check_packaging: $*"
	exit 1
}

# Copies the sources to a new directory, writable, without their git
# directory, any build directory (one with a CMakeCache.txt, wherever it
# is) or directory tagged as a cache: the suite's scratch directory, and
# this check's own, which may lie inside the sources, are left out, and
# the copy does not copy itself.
copy_sources() {
	mkdir -p "$2"
	tar -C "$1" -cf - --exclude=./build --exclude=./.git --exclude-caches-all \
		--exclude-tag-all=CMakeCache.txt . | tar -C "$2" -xf -
	chmod -R u+w "$2"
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
	# Runs make in the sources on BUILD_DIR with the arguments: its
	# output in $work/out, its status in $status.
	run_make() {
		status=0
		make -s --no-print-directory -C "$source" BUILD_DIR="$build" "$@" \
			>"$work/out" 2>&1 || status=$?
	}
	# Fails unless make failed with the line $1 and nothing else.
	expect_failure_line() {
		[ "$status" -ne 0 ] || { cat "$work/out"; fail "make $1 succeeded with nothing to remove"; }
		[ "$(grep -v '^make\(\[[0-9]*\]\)\?: \*\*\* ' "$work/out")" = "$2" ] ||
			{ cat "$work/out"; fail "make $1 did not say only '$2'"; }
	}
	# Every file and directory below $1, with its size and time.
	listing() {
		find "$1" -mindepth 1 -printf '%p %y %s %T@\n' | sort
	}
	installed="bin/extract_bmp bin/pack_bmp share/man/man1/extract_bmp.1
		share/man/man1/pack_bmp.1 share/man/man5/marvost.cid.5
		share/doc/quindel-bitmaps/LICENSE share/doc/quindel-bitmaps/NEWS
		share/doc/quindel-bitmaps/README.md"
	# Fails unless make uninstall said it removed each installed file
	# below $1, and nothing else.
	expect_removed() {
		expected=$(for file in $installed; do echo "removed $1/$file"; done | sort)
		said=$(grep '^removed /' "$work/out" | grep -v '^removed the empty directory ' | sort)
		[ "$said" = "$expected" ] ||
			{ cat "$work/out"; fail "make uninstall did not name each file it removed from $1"; }
	}

	stage=$work/stage prefix=$work/prefix
	mkdir "$stage"
	before=$(ls -l --time-style=full-iso "$build/extract_bmp" "$build/pack_bmp")
	run_make install DESTDIR="$stage" PREFIX=/usr
	[ "$status" -eq 0 ] || { cat "$work/out"; fail "make install failed"; }
	after=$(ls -l --time-style=full-iso "$build/extract_bmp" "$build/pack_bmp")
	[ "$before" = "$after" ] || fail "make install built the tools again"
	for file in $installed; do
		[ -f "$stage/usr/$file" ] || fail "make install did not install $file"
	done
	grep -qx ".Os quindel-bitmaps $version" "$stage/usr/share/man/man1/extract_bmp.1" ||
		fail "the installed page is not of quindel-bitmaps $version"
	"$stage/usr/bin/extract_bmp" --version | head -n 1 | grep -qx "extract_bmp (quindel-bitmaps) $version" ||
		fail "the installed tool is not version $version"

	# Another install, as one into /usr would be, keeps the list of the
	# first; an uninstall with a PREFIX that no install had removes
	# nothing.
	run_make install PREFIX="$prefix"
	[ "$status" -eq 0 ] || { cat "$work/out"; fail "make install PREFIX=$prefix failed"; }
	staged=$(listing "$stage") prefixed=$(listing "$prefix")
	run_make uninstall DESTDIR="$stage" PREFIX=/opt
	expect_failure_line "uninstall with another PREFIX" \
		"make uninstall: nothing to remove: no make install with PREFIX=/opt and DESTDIR=$stage is listed in $build"
	[ "$(listing "$stage")" = "$staged" ] && [ "$(listing "$prefix")" = "$prefixed" ] ||
		fail "make uninstall with another PREFIX changed an install"

	# Each uninstall removes its own install, and only that; the same
	# directory written another way is the same PREFIX.
	run_make uninstall DESTDIR="$stage/" PREFIX=/usr
	[ "$status" -eq 0 ] || { cat "$work/out"; fail "make uninstall failed"; }
	expect_removed "$stage/usr"
	left=$(find "$stage" -mindepth 1)
	[ -z "$left" ] || fail "make uninstall left: $left"
	[ "$(listing "$prefix")" = "$prefixed" ] || fail "make uninstall of $stage changed $prefix"
	run_make uninstall DESTDIR="$stage" PREFIX=/usr
	expect_failure_line "uninstall twice" \
		"make uninstall: nothing to remove: no make install with PREFIX=/usr and DESTDIR=$stage is listed in $build"
	run_make uninstall PREFIX="$prefix/"
	[ "$status" -eq 0 ] || { cat "$work/out"; fail "make uninstall PREFIX=$prefix/ failed"; }
	expect_removed "$prefix"
	left=$(find "$prefix" -type f -o -type l -o -name quindel-bitmaps)
	[ -z "$left" ] || fail "make uninstall PREFIX=$prefix/ left: $left"

	# An install whose files are gone already: nothing to remove.
	run_make install DESTDIR="$stage" PREFIX=/usr
	[ "$status" -eq 0 ] || { cat "$work/out"; fail "make install failed"; }
	rm -r "${stage:?}/usr"
	run_make uninstall DESTDIR="$stage" PREFIX=/usr
	list=$(cd "$source" && scripts/install-list "$build" "$stage" /usr)
	expect_failure_line "uninstall with the files gone" \
		"make uninstall: nothing to remove: none of the files that make install with PREFIX=/usr and DESTDIR=$stage installed, as ${list##*/} lists them, is there"
	[ ! -e "$list" ] || fail "make uninstall kept the list of an install that is gone"

	# A file that its user may not remove, as one of root's is for
	# another user: a directory under its name, which no one can remove
	# as a file.
	run_make install DESTDIR="$stage" PREFIX=/usr
	[ "$status" -eq 0 ] || { cat "$work/out"; fail "make install failed"; }
	blocked=$stage/usr/share/man/man1/pack_bmp.1
	rm "$blocked"
	mkdir -p "$blocked/in-the-way"
	run_make uninstall DESTDIR="$stage" PREFIX=/usr
	[ "$status" -ne 0 ] ||
		{ cat "$work/out"; fail "make uninstall succeeded though it could not remove $blocked"; }
	grep -q -x -F "make uninstall: cannot remove $blocked: Is a directory" "$work/out" ||
		{ cat "$work/out"; fail "make uninstall did not name $blocked"; }
	left=$(find "$stage" -type f -o -type l)
	[ -z "$left" ] || fail "make uninstall failing on one file left others: $left"
	# Once it can be removed, as by root, the uninstall ends, and its
	# list goes.
	rm -r "$blocked"
	: >"$blocked"
	run_make uninstall DESTDIR="$stage" PREFIX=/usr
	[ "$status" -eq 0 ] && [ "$(grep -v 'empty directory' "$work/out")" = "removed $blocked" ] ||
		{ cat "$work/out"; fail "make uninstall did not remove $blocked alone"; }
	[ ! -e "$list" ] || fail "make uninstall left its list, $list"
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
	cat >"$work/jobs.cmake" <<'EOF'
file(READ "${PRESETS}" presets)
string(JSON count LENGTH "${presets}" buildPresets)
math(EXPR last "${count} - 1")
foreach(index RANGE ${last})
  string(JSON name GET "${presets}" buildPresets ${index} name)
  string(JSON jobs ERROR_VARIABLE none GET "${presets}" buildPresets ${index} jobs)
  if(NOT jobs GREATER 1)
    message("the build preset ${name} builds one file at a time")
  endif()
endforeach()
EOF
	serial=$(cmake -DPRESETS="$source/CMakePresets.json" -P "$work/jobs.cmake" 2>&1)
	[ -z "$serial" ] || fail "$serial"
	;;
*)
	fail "unknown check $1"
	;;
esac
