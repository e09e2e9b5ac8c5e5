#!/bin/sh
# SPDX-License-Identifier: MIT
# Checks that make demo and make test set up what they lack, on a machine
# that a stand-in for dpkg-query shows without zlib1g-dev and groff-base:
# as root they say so and install the missing packages of their groups
# before anything is built (in a dry run, which prints the apt-get commands
# instead of running them); as another user they stop before building, with
# the one command that installs them, sudo in front only where there is
# sudo.  With INSTALL_DEPS=no, and in plain make, nothing is installed.
# Stand-ins for id and sudo make the user, and one for cmake stops the build
# as it starts; the PATH holds nothing else but awk and tr, so that the
# machine's own sudo, if any, is not found.
#   check_make_installs_packages.sh SOURCE_DIR
set -eu

source=$1
make=$(command -v make)
work=$(mktemp -d "${TMPDIR:-/tmp}/packages.XXXXXX")
trap 'rm -rf "$work"' EXIT
# Each make runs as a user starts it, not as a part of the make running
# the suite.
unset MAKEFLAGS MFLAGS MAKELEVEL

fail() {
	echo "check_make_installs_packages: $*"
	cat "$work/out"
	exit 1
}

mkdir "$work/tools" "$work/root" "$work/user" "$work/sudo"
cat >"$work/tools/dpkg-query" <<'STAND_IN'
#!/bin/sh
for package; do :; done
case $package in
zlib1g-dev | groff-base)
	echo "dpkg-query: no packages found matching $package" >&2
	exit 1
	;;
esac
printf installed
STAND_IN
printf '#!/bin/sh\necho "cmake: the build starts"\nexit 1\n' >"$work/tools/cmake"
printf '#!/bin/sh\necho 0\n' >"$work/root/id"
printf '#!/bin/sh\necho 1000\n' >"$work/user/id"
printf '#!/bin/sh\necho "sudo: not in a test"\nexit 1\n' >"$work/sudo/sudo"
chmod +x "$work"/*/*
for tool in awk tr; do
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
	PATH=$path "$make" -C "$source" BUILD_DIR="$work/build" "$@" \
		>"$work/out" 2>&1 || status=$?
}

# The line number of the first line that is exactly $1 in the output, or 0.
line_of() {
	grep -n -x -F -e "$1" "$work/out" | head -n 1 | sed 's/:.*//' | grep . || echo 0
}

build_starts="cmake: the build starts"

# As root: the packages of the group, and only those, installed first.
for case in "demo:zlib1g-dev" "test:zlib1g-dev groff-base"; do
	target=${case%%:*} packages=${case#*:}
	run_make root "$target" INSTALL_DEPS=dry-run
	notice=$(line_of "debian-deps: installing the missing Debian packages: $packages")
	install=$(line_of "apt-get install -y -qq $packages")
	build=$(line_of "$build_starts")
	[ "$notice" -gt 0 ] || fail "make $target as root did not say it installs $packages"
	[ "$install" -gt "$notice" ] || fail "make $target as root did not install $packages after saying so"
	[ "$build" -gt "$install" ] || fail "make $target as root did not build after installing"
done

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
	! grep -q 'apt-get install -y\|installing' "$work/out" || fail "make $case installed packages"
done
