#!/bin/sh
# SPDX-License-Identifier: MIT
# Checks that make demo and make test set up what they lack, on a machine
# that a stand-in for dpkg-query shows without zlib1g-dev and groff-base:
# as root they install the missing packages of their groups before
# anything is built, in one line that names them before and one that
# counts them after, dependencies included, with what apt-get and dpkg
# print in the log in the build directory, which a failure names; a dry
# run says what it would install and installs nothing.  As another user
# they stop before building, with the one command that installs them, sudo
# in front only where there is sudo.  With INSTALL_DEPS=no, and in plain
# make, nothing is installed.  Stand-ins for id and sudo make the user, one
# for apt-get installs each package it is given and a dependency of it
# into the stand-in's list of what dpkg has, and one for cmake stops the
# build as it starts; the PATH holds nothing else but the few tools the
# script uses, so that the machine's own sudo and apt-get are not found.
#   check_make_installs_packages.sh SOURCE_DIR
set -eu

source=$1
make=$(command -v make)
work=$(mktemp -d "${TMPDIR:-/tmp}/packages.XXXXXX")
trap 'rm -rf "$work"' EXIT
# Each make runs as a user starts it, not as a part of the make running
# the suite, which passes the variables of its command line on.
unset MAKEFLAGS MFLAGS MAKELEVEL INSTALL_DEPS HINT_GROUPS CMAKE_FLAGS

fail() {
	echo "check_make_installs_packages: $*"
	cat "$work/out"
	exit 1
}

mkdir "$work/tools" "$work/root" "$work/user" "$work/sudo"
# What dpkg has: the packages in the file "installed" beside the tools, and
# all but zlib1g-dev, groff-base and the dependencies apt-get adds.  With a
# package, its status; without, every package it has, as -f asks.
cat >"$work/tools/dpkg-query" <<'STAND_IN'
#!/bin/sh
installed=${0%/tools/*}/installed
for package; do :; done
case $package in
-f*)
	for package in g++ cmake make liburing-dev libgtest-dev; do
		echo "installed $package"
	done
	[ ! -f "$installed" ] || while read -r package; do
		echo "installed $package"
	done <"$installed"
	exit 0
	;;
zlib1g-dev | groff-base | *-dependency)
	if [ -f "$installed" ]; then
		while read -r line; do
			[ "$line" != "$package" ] || { printf installed; exit 0; }
		done <"$installed"
	fi
	echo "dpkg-query: no packages found matching $package" >&2
	exit 1
	;;
esac
printf installed
STAND_IN
# Prints what apt-get and dpkg print, and installs each package given and a
# dependency of it; fails as apt-get does when the file "apt-fails" is
# beside the tools, and installs nothing when "apt-ignores" is.
cat >"$work/tools/apt-get" <<'STAND_IN'
#!/bin/sh
work=${0%/tools/*}
echo "apt-get $*" >>"$work/apt-calls"
[ "$1" = install ] || { echo "Reading package lists..."; exit 0; }
shift
[ "$1" = -y ] && shift
if [ -f "$work/apt-fails" ]; then
	echo "E: Unable to locate package $1" >&2
	exit 100
fi
echo "debconf: delaying package configuration, since apt-utils is not installed" >&2
[ ! -f "$work/apt-ignores" ] || exit 0
for package; do
	echo "Setting up $package-dependency ..."
	echo "Setting up $package ..."
	printf '%s\n%s\n' "$package-dependency" "$package" >>"$work/installed"
done
STAND_IN
printf '#!/bin/sh\necho "cmake: the build starts"\nexit 1\n' >"$work/tools/cmake"
printf '#!/bin/sh\necho 0\n' >"$work/root/id"
printf '#!/bin/sh\necho 1000\n' >"$work/user/id"
printf '#!/bin/sh\necho "sudo: not in a test"\nexit 1\n' >"$work/sudo/sudo"
chmod +x "$work"/*/*
for tool in awk tr grep mkdir dirname; do
	ln -s "$(command -v $tool)" "$work/tools/$tool"
done

# Runs make in the sources as root, user or sudo-user (a user where sudo is
# installed), with the target and variables given; its output in
# $work/out and its status in $status.
run_make() {
	case $1 in
	root) path=$work/root:$work/tools ;;
	user) path=$work/user:$work/tools ;;
	sudo-user) path=$work/sudo:$work/user:$work/tools ;;
	esac
	shift
	status=0
	rm -f "$work/installed" "$work/apt-calls"
	PATH=$path "$make" -C "$source" BUILD_DIR="$work/build" "$@" \
		>"$work/out" 2>&1 || status=$?
}

# The line number of the first line that is exactly $1 in the output, or 0.
line_of() {
	grep -n -x -F -e "$1" "$work/out" | head -n 1 | sed 's/:.*//' | grep . || echo 0
}

build_starts="cmake: the build starts"

# As root: the packages of the group, and only those, installed first, in
# a line before and a line after; what apt-get and dpkg print in the log.
log=$work/build/debian-deps.log
for case in "demo:zlib1g-dev:2" "test:zlib1g-dev groff-base:4"; do
	target=${case%%:*} packages=${case#*:} count=${packages#*:} packages=${packages%:*}
	run_make root "$target"
	before=$(line_of "debian-deps: installing with apt-get: $packages")
	after=$(line_of "debian-deps: installed $count packages")
	build=$(line_of "$build_starts")
	[ "$before" -gt 0 ] || fail "make $target as root did not say it installs $packages"
	[ "$after" -eq $((before + 1)) ] || fail "make $target as root did not say it installed $count packages, next"
	[ "$build" -gt "$after" ] || fail "make $target as root did not build after installing"
	grep -q -x -F "apt-get install -y $packages" "$work/apt-calls" ||
		fail "make $target as root did not run apt-get install -y $packages"
	! grep -q 'debconf\|Setting up\|Reading package' "$work/out" ||
		fail "make $target as root showed what apt-get prints"
	for line in "debconf: delaying package configuration, since apt-utils is not installed" \
		"Setting up ${packages%% *} ..." "Reading package lists..."; do
		grep -q -x -F "$line" "$log" || { cat "$log"; fail "the log of make $target lacks '$line'"; }
	done
done

# As root, when apt-get fails, or does not install a package: one line that
# says so and names the log, apt's own error, and no build.
touch "$work/apt-fails"
run_make root demo
rm "$work/apt-fails"
[ "$status" -ne 0 ] || fail "make demo went on when apt-get failed"
[ "$(line_of "debian-deps: apt-get install failed; its output is in $log")" -gt 0 ] ||
	fail "make demo did not say that apt-get failed, naming $log"
[ "$(line_of "E: Unable to locate package zlib1g-dev")" -gt 0 ] ||
	fail "make demo did not show apt-get's error"
[ "$(line_of "$build_starts")" -eq 0 ] || fail "make demo built though apt-get failed"
touch "$work/apt-ignores"
run_make root demo
rm "$work/apt-ignores"
[ "$status" -ne 0 ] || fail "make demo went on when apt-get installed nothing"
[ "$(line_of "debian-deps: apt-get did not install: zlib1g-dev; its output is in $log")" -gt 0 ] ||
	fail "make demo did not name the package apt-get did not install"
[ "$(line_of "$build_starts")" -eq 0 ] || fail "make demo built without zlib1g-dev"

# A dry run: what would be installed, and nothing installed.
run_make root test INSTALL_DEPS=dry-run
[ "$(line_of "debian-deps: would install: zlib1g-dev groff-base")" -gt 0 ] ||
	fail "make test INSTALL_DEPS=dry-run did not say what it would install"
[ ! -f "$work/apt-calls" ] || fail "make test INSTALL_DEPS=dry-run ran $(cat "$work/apt-calls")"
[ "$(line_of "$build_starts")" -gt 0 ] || fail "make test INSTALL_DEPS=dry-run did not build"

# As another user: the one command to run, and no build.
for case in "user:demo:  apt-get update && apt-get install zlib1g-dev" \
	"sudo-user:demo:  sudo apt-get update && sudo apt-get install zlib1g-dev" \
	"user:test:  apt-get update && apt-get install zlib1g-dev groff-base" \
	"sudo-user:test:  sudo apt-get update && sudo apt-get install zlib1g-dev groff-base"; do
	user=${case%%:*} target=${case#*:} command=${target#*:} target=${target%%:*}
	run_make "$user" "$target" INSTALL_DEPS=dry-run
	[ "$status" -ne 0 ] || fail "make $target as $user went on without the packages"
	[ "$(line_of "$command")" -gt 0 ] || fail "make $target as $user did not name '$command'"
	[ "$(grep -c 'apt-get' "$work/out")" -eq 1 ] ||
		fail "make $target as $user named more than the one command"
	[ "$(line_of "$build_starts")" -eq 0 ] || fail "make $target as $user built without the packages"
done

# Installing nothing: the build starts, and only its failure names the
# packages.
for case in "demo INSTALL_DEPS=no" "test INSTALL_DEPS=no" "build"; do
	run_make root $case
	[ "$(line_of "$build_starts")" -gt 0 ] || fail "make $case did not build"
	[ ! -f "$work/apt-calls" ] && ! grep -q 'installing\|installed' "$work/out" ||
		fail "make $case installed packages"
done
