#!/bin/sh
# SPDX-License-Identifier: MIT
# The benchmark: measures extract_bmp against what the job cannot avoid.
#   run-bench.sh BUILD_DIR [RUNS]
# On a deterministic container, and on the same container with a 64 MiB
# gzip member after the one that holds its images, it prints
#  - the wall time of a full extraction against three floors: one that
#    only inflates, checks and writes the images, and two that do the
#    cheapest all-or-nothing durable extraction, syncing the files one
#    after another or all at once; over RUNS rounds (31 by default), each
#    running the programs in a shuffled order, ../data prepared and synced
#    before each run, outside the time taken; in the two cases a user
#    meets, into an empty ../data and over the images of an earlier run;
#    each ratio is the median of the ratios within a round, with its
#    quartiles;
#  - the user-space instructions (callgrind) against inflating alone;
#  - the peak heap (massif) against 1 MiB;
# all on the file system of the build directory; the wall times of the
# plain container again on a tmpfs and, where the machine allows it (root,
# a loop device, the cgroup controller's block-I/O throttle), on a
# journaled ext4 on a loop device throttled to 200 writes a second, there
# beside the write requests each run sends to the disk, as the throttle
# counts them; and,
# on the plain container, the same job done by common tools where they are
# installed (the scripts beside this one), as many rounds over; and the
# extraction as PNG files, --format=png, against the same tools writing
# the same PNG files, with the bytes each writes.  Before
# timing anything it checks that the floors write what extract_bmp writes
# and refuse what it refuses.  Targets, against the durable floor that
# syncs one file after another: no slower on the build directory's file
# system, within 1.05 times on the tmpfs, at most 0.85 times on the slow
# disk into an empty ../data.  Whatever it mounts, attaches or makes it
# undoes when it ends, however it ends.  Exits 1 when a target is missed.
set -eu

build=$(cd "$1" && pwd)
runs=${2:-31}
bench=$(cd "$(dirname "$0")" && pwd)
work=$build/bench-run
missed=0
# The cgroup time_runs is run in, the slow disk's, or none; and its pid
# while it runs.
run_cgroup="" timer_pid=""
# What counts the write requests of each run, as time_runs -w takes it
# (the slow disk cgroup's statistics file and the device), or none.
write_counter=""
# The tmpfs rounds' directory, and the tmpfs mounted for them if any; in
# /dev/shm, a name of this build directory's, which a killed run leaves.
tmpfs_dir="" tmpfs_mount=""
shm_dir=/dev/shm/quindel-bench.$(echo "$build" | cksum | cut -d' ' -f1)
# The slow disk: its file, where it is mounted, its loop device once
# attached, its cgroup once made, and its journal's thread once moved in.
slow_image=$work/slow.img slow_mount=$work/slow
slow_loop="" slow_mounted="" slow_cgroup="" slow_journal="" slow_note=""

for tool in valgrind awk gzip diff; do
	if ! command -v $tool >/dev/null 2>&1; then
		echo "run-bench: $tool is needed" >&2
		exit 1
	fi
done

ratio() {
	awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'
}

# Prints "meets" when value <= target, else "MISSES" and counts it.
verdict() {
	if awk -v v="$1" -v t="$2" 'BEGIN { exit !(v <= t) }'; then
		echo meets
	else
		echo MISSES
		return 1
	fi
}

# Prints the median of the numbers on standard input, then its lower and
# upper quartile.
median_quartiles() {
	sort -g | awk '{ v[NR - 1] = $1 }
		END { print v[int(NR / 2)], v[int(NR / 4)], v[int(3 * NR / 4)] }'
}

# Prints the median of column $2 of the rounds in file $1, microseconds,
# in milliseconds.
median_ms() {
	awk -v c="$2" '{ print $c }' "$1" | median_quartiles |
		awk '{ printf "%.1f ms", $1 / 1000 }'
}

# Prints the median and quartiles over the rounds in file $1 of the ratio
# of column $2 to column $3 within each round.
ratio_spread() {
	awk -v a="$2" -v b="$3" '{ printf "%.3f\n", $a / $b }' "$1" |
		median_quartiles
}

# A game tree in directory $1 with the container $2.
make_tree() {
	mkdir -p "$1/quindel" "$1/data"
	cp "$2" "$1/quindel/marvost.cid"
}

# User-space instructions of a program run in the tree $1.
instructions() {
	(cd "$1/quindel" && valgrind --tool=callgrind \
		--callgrind-out-file=/dev/null "$2" 2>&1 >/dev/null) |
		awk '/Collected :/ { print $NF }'
}

# Peak heap in bytes of a program run in the tree $1, the allocator's
# overhead included.
peak_heap() {
	(cd "$1/quindel" && valgrind --tool=massif \
		--massif-out-file="$work/massif" "$2" >/dev/null 2>&1)
	awk -F= '/^mem_heap_B=/ { heap = $2 }
		/^mem_heap_extra_B=/ { total = heap + $2; if (total > peak) peak = total }
		END { print peak + 0 }' "$work/massif"
}

# Runs time_runs with the arguments after $1, its rounds into the file $1,
# in run_cgroup where one is set, counting each run's write requests where
# write_counter is set; in the background, so that a signal to this script
# is taken at once.
time_rounds() {
	out=$1
	shift
	[ -z "$write_counter" ] || set -- -w "$write_counter" "$@"
	if [ -n "$run_cgroup" ]; then
		sh -c 'echo $$ >"$0/cgroup.procs" && exec "$@"' "$run_cgroup" \
			"$build/bench/time_runs" "$@" >"$out" &
	else
		"$build/bench/time_runs" "$@" >"$out" &
	fi
	timer_pid=$!
	wait "$timer_pid"
	timer_pid=""
}

# Fails the run with a message.
fail() {
	echo "run-bench: $*" >&2
	exit 1
}

# Checks in the tree $1 that the floors do extract_bmp's job: into an
# empty ../data and over its images each leaves exactly the images that
# extract_bmp writes there, and nothing else; given a container whose
# check value is damaged or that ends early, each refuses it, and each
# durable floor leaves ../data as it was.
check_floors() {
	tree=$1
	mkdir "$work/reference"
	(cd "$tree/quindel" && "$build/extract_bmp" -q)
	cp "$tree"/data/* "$work/reference/"
	size=$(wc -c <"$tree/quindel/marvost.cid")
	cp "$tree/quindel/marvost.cid" "$work/good.cid"
	cp "$work/good.cid" "$work/damaged.cid"
	# The member's CRC-32, the eight bytes before its end, overwritten.
	printf '\377\377\377\377' | dd of="$work/damaged.cid" bs=1 \
		seek=$((size - 8)) conv=notrunc status=none
	head -c $((size / 2)) "$work/good.cid" >"$work/short.cid"
	for floor in floor_extract floor_durable floor_parallel; do
		for case in empty over; do
			[ $case = over ] || rm -f "$tree"/data/*
			(cd "$tree/quindel" && "$build/bench/$floor") ||
				fail "$floor failed, $case"
			diff -r "$tree/data" "$work/reference" >/dev/null ||
				fail "$floor did not write extract_bmp's images, $case"
		done
		for bad in damaged short; do
			cp "$work/$bad.cid" "$tree/quindel/marvost.cid"
			if (cd "$tree/quindel" && "$build/bench/$floor" 2>/dev/null); then
				fail "$floor took a $bad container"
			fi
			[ $floor = floor_extract ] ||
				diff -r "$tree/data" "$work/reference" >/dev/null ||
				fail "$floor changed ../data on a $bad container"
			cp "$work/reference"/* "$tree/data/"
		done
		cp "$work/good.cid" "$tree/quindel/marvost.cid"
	done
}

# Prints, where the rounds in file $1 count write requests, those of the
# program whose time is in column $2: the median a run, with its quartiles.
writes_column() {
	[ -n "$write_counter" ] || return 0
	set -- $(awk -v c=$(($2 + program_count)) '{ print $c }' "$1" |
		median_quartiles)
	printf '  %3s writes [%s..%s]' "$1" "$2" "$3"
}

# Prints one floor's line from the rounds file $1: its name $2, its median
# wall time from column $3, and extract_bmp's ratio to it, judged against
# the target $4 where one is given.
floor_line() {
	line_rounds=$1 line_column=$3 line_target=${4:-}
	printf '    %-16s %10s' "$2" "$(median_ms "$line_rounds" "$line_column")"
	writes_column "$line_rounds" "$line_column"
	set -- $(ratio_spread "$line_rounds" 1 "$line_column")
	printf '  ratio %s [%s..%s]' "$1" "$2" "$3"
	if [ -n "$line_target" ]; then
		v=$(verdict "$1" "$line_target") || missed=$((missed + 1))
		printf '  target <= %s: %s' "$line_target" "$v"
	fi
	printf '\n'
}

# Times extract_bmp and the floors in the tree $1, into an empty ../data
# or over existing images as $2 says (empty or over), with the rounds kept
# in file $3, and prints the case's lines, the durable floor judged against
# the target $4 where one is given.
measure_case() {
	tree=$1 case=$2 rounds=$3 target=${4:-}
	if [ "$case" = empty ]; then
		flag=-e what="into an empty ../data"
	else
		flag="" what="over existing images"
	fi
	program_count=4
	time_rounds "$rounds" $flag "$runs" "$tree/quindel" \
		"$build/extract_bmp" "$build/bench/floor_extract" \
		"$build/bench/floor_durable" "$build/bench/floor_parallel"
	printf '  %-21s  extract_bmp %10s' "$what" "$(median_ms "$rounds" 1)"
	writes_column "$rounds" 1
	printf '\n'
	floor_line "$rounds" floor 2
	floor_line "$rounds" "durable floor" 3 "$target"
	floor_line "$rounds" "parallel floor" 4
	set -- $(ratio_spread "$rounds" 4 3)
	printf '    the parallel floor against the durable one: ratio %s [%s..%s]\n' \
		"$1" "$2" "$3"
	[ -n "$write_counter" ] || return 0
	# extract_bmp's writes, and the parallel floor's, the fourth program's.
	set -- $(awk -v n=$program_count '{ print $(n + 1) - $(n + 4) }' \
		"$rounds" | median_quartiles)
	printf "    extract_bmp's writes less the parallel floor's, within a round: %s [%s..%s]\n" \
		"$1" "$2" "$3"
}

# Prints the instructions and the peak heap of extract_bmp in the tree $1,
# against their targets.
measure_memory() {
	ir=$(instructions "$1" "$build/extract_bmp")
	inflate_ir=$(instructions "$1" "$build/bench/inflate_only")
	heap=$(peak_heap "$1" "$build/extract_bmp")
	r=$(ratio "$ir" "$inflate_ir")
	v=$(verdict "$r" 1.01) || missed=$((missed + 1))
	printf '  instructions %10d      inflate alone %10d  ratio %s  target <= 1.01: %s\n' \
		"$ir" "$inflate_ir" "$r" "$v"
	v=$(verdict "$heap" 1048575) || missed=$((missed + 1))
	printf '  peak heap    %10d B    largest body 921600 B  target under 1048576 B: %s\n' \
		"$heap" "$v"
}

# Finds a tmpfs for the rounds on one, /dev/shm or, as root, one mounted
# in the work directory, and sets tmpfs_dir to a directory of it, named
# after the build directory.  Returns 1, with tmpfs_skip set to the reason,
# when there is none.
find_tmpfs() {
	tmpfs_dir=$shm_dir
	if [ "$(stat -f -c %T /dev/shm 2>/dev/null)" = tmpfs ] &&
		mkdir "$tmpfs_dir" 2>/dev/null; then
		return 0
	fi
	tmpfs_dir=""
	if [ "$(id -u)" -ne 0 ]; then
		tmpfs_skip="/dev/shm is no tmpfs, and only root may mount one"
		return 1
	fi
	mkdir -p "$work/tmpfs"
	if ! mount -t tmpfs -o size=64m quindel-bench "$work/tmpfs" 2>/dev/null; then
		tmpfs_skip="/dev/shm is no tmpfs, and a tmpfs cannot be mounted"
		return 1
	fi
	tmpfs_mount=$work/tmpfs tmpfs_dir=$work/tmpfs
}

# Finds where the block-I/O throttle of the cgroup controller can hold back
# a device's writes: in a new cgroup under the root of cgroup v2, where the
# root enables the io controller for its children (io.max), or else under
# the v1 blkio hierarchy (blkio.throttle.write_iops_device).  Sets
# throttle_parent, throttle_file and throttle_name; returns 1, with
# slow_skip set to the reason, when there is neither.
find_throttle() {
	mounts=$(awk '{ for (i = 7; i < NF; i++) if ($i == "-") {
			print $(i + 1), $5, "," $(i + 3) ","; break } }' /proc/self/mountinfo)
	v2=$(echo "$mounts" | awk '$1 == "cgroup2" { print $2; exit }')
	v1=$(echo "$mounts" | awk '$1 == "cgroup" && $3 ~ /,blkio,/ { print $2; exit }')
	if [ -n "$v2" ] && grep -qw io "$v2/cgroup.subtree_control" 2>/dev/null; then
		throttle_parent=$v2 throttle_file=io.max
		throttle_name="io.max of cgroup v2"
		return 0
	fi
	if [ -n "$v1" ] && [ -f "$v1/blkio.throttle.write_iops_device" ]; then
		throttle_parent=$v1 throttle_file=blkio.throttle.write_iops_device
		throttle_name="blkio.throttle.write_iops_device of cgroup v1"
		return 0
	fi
	if [ -n "$v2" ]; then
		slow_skip="the cgroup v2 root $v2 does not enable the io controller in its cgroup.subtree_control"
	else
		slow_skip="there is no cgroup v2"
	fi
	slow_skip="$slow_skip, and there is no blkio hierarchy of cgroup v1"
	return 1
}

# Makes the slow disk: a journaled ext4 in a file of the build directory,
# mounted from a loop device whose writes a new cgroup holds to 200 a
# second; the cgroup takes the file system's journal thread, and run_cgroup
# is set to it for the timed runs, and write_counter to the cgroup's
# statistics of the device, where it keeps them.  Returns 1, with
# slow_skip set to the reason, where the machine does not allow it; what
# was set up is left for clean_up.
set_up_slow_disk() {
	if [ "$(id -u)" -ne 0 ]; then
		slow_skip="only root may attach a loop device and make a cgroup"
		return 1
	fi
	for tool in losetup mkfs.ext4 mount umount truncate; do
		if ! command -v $tool >/dev/null 2>&1; then
			slow_skip="$tool is not installed"
			return 1
		fi
	done
	find_throttle || return 1
	cgroup=$throttle_parent/quindel-bench
	# One that a killed run left is empty, and goes; one in use is not.
	if [ -d "$cgroup" ] && ! rmdir "$cgroup" 2>/dev/null; then
		slow_skip="the cgroup $cgroup is in use"
		return 1
	fi
	# Blocks of 4 KiB, as on any disk of a real size: for a file system
	# this small mkfs.ext4 would choose 1 KiB, four inodes a block, and
	# count a layout that no player's disk has.
	if ! truncate -s 64M "$slow_image" ||
		! mkfs.ext4 -q -F -b 4096 -O has_journal \
			-E lazy_itable_init=0,lazy_journal_init=0 "$slow_image" \
			>/dev/null 2>&1; then
		slow_skip="mkfs.ext4 cannot make the file system"
		return 1
	fi
	if ! slow_loop=$(losetup -f --show "$slow_image" 2>/dev/null); then
		slow_loop=""
		slow_skip="no loop device can be attached here"
		return 1
	fi
	mkdir -p "$slow_mount"
	if ! mount -t ext4 -o data=ordered "$slow_loop" "$slow_mount" 2>/dev/null; then
		slow_skip="$slow_loop cannot be mounted"
		return 1
	fi
	slow_mounted=yes
	loop_name=${slow_loop#/dev/}
	device=$(cat "/sys/class/block/$loop_name/dev")
	if ! mkdir "$cgroup" 2>/dev/null; then
		slow_skip="no cgroup can be made in $throttle_parent"
		return 1
	fi
	slow_cgroup=$cgroup
	rule="$device 200"
	[ "$throttle_file" != io.max ] || rule="$device wiops=200"
	if ! echo "$rule" 2>/dev/null >"$cgroup/$throttle_file"; then
		slow_skip="$throttle_file refuses the rule $rule"
		return 1
	fi
	for process in /proc/[0-9]*; do
		if [ "$(cat "$process/comm" 2>/dev/null)" = "jbd2/$loop_name-8" ]; then
			slow_journal=${process#/proc/}
			break
		fi
	done
	slow_note="the journal's too"
	if [ -z "$slow_journal" ] ||
		! echo "$slow_journal" 2>/dev/null >"$cgroup/cgroup.procs"; then
		slow_journal=""
		slow_note="not the journal's: its thread cannot join the cgroup"
	fi
	run_cgroup=$slow_cgroup
	# The controller counts every write request that the cgroup's
	# processes send, a flush among them, as its throttle counts them.
	counter=$cgroup/blkio.throttle.io_serviced
	[ "$throttle_file" != io.max ] || counter=$cgroup/io.stat
	write_counter=""
	slow_counting="the write requests are not counted: there is no $(basename "$counter")"
	if [ -r "$counter" ]; then
		write_counter=$counter:$device
		slow_counting="writes: the write requests of a run, flushes among them, as the
    throttle counts them ($(basename "$counter")); median [quartiles]"
	fi
}

# Retries the command given for up to five seconds, while it fails.
retry() {
	tries=0
	until "$@" 2>/dev/null; do
		tries=$((tries + 1))
		[ $tries -lt 50 ] || return 1
		sleep 0.1
	done
}

# Undoes what the rounds set up, however the script ends: ends the timer
# and the runs it left in the slow disk's cgroup, unmounts the slow disk,
# which ends its journal's thread, detaches its loop device, removes the
# cgroup, and removes or unmounts the tmpfs directory.
clean_up() {
	[ -z "$timer_pid" ] || kill "$timer_pid" 2>/dev/null || true
	if [ -n "$slow_cgroup" ]; then
		for pid in $(cat "$slow_cgroup/cgroup.procs" 2>/dev/null); do
			[ "$pid" = "$slow_journal" ] || kill "$pid" 2>/dev/null || true
		done
	fi
	if [ -n "$slow_mounted" ]; then
		retry umount "$slow_mount" ||
			echo "run-bench: cannot unmount $slow_mount" >&2
	fi
	if [ -n "$slow_loop" ]; then
		losetup -d "$slow_loop" ||
			echo "run-bench: cannot detach $slow_loop" >&2
	fi
	if [ -n "$slow_cgroup" ]; then
		retry rmdir "$slow_cgroup" ||
			echo "run-bench: cannot remove the cgroup $slow_cgroup" >&2
	fi
	rm -f "$slow_image"
	if [ -n "$tmpfs_mount" ]; then
		retry umount "$tmpfs_mount" ||
			echo "run-bench: cannot unmount $tmpfs_mount" >&2
	elif [ -n "$tmpfs_dir" ]; then
		rm -rf "$tmpfs_dir"
	fi
}

# What a killed run left mounted in the work directory goes first.
for mount in "$slow_mount" "$work/tmpfs"; do
	if mountpoint -q "$mount" 2>/dev/null; then
		umount "$mount" || fail "cannot unmount $mount, left by a killed run"
	fi
done
if [ -f "$slow_image" ] && command -v losetup >/dev/null 2>&1; then
	for loop in $(losetup -j "$slow_image" 2>/dev/null | cut -d: -f1); do
		losetup -d "$loop" || fail "cannot detach $loop, left by a killed run"
	done
fi
rm -rf "$work" "$shm_dir"
mkdir -p "$work"
trap clean_up EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# The containers: the images alone, and the same with data after them.
"$build/bench/make_container" "$work/plain.cid" 0
"$build/bench/make_container" "$work/trailing.cid" 67108864
# The catalogue, for the common tools.
"$build/extract_bmp" -l | tail -n +2 >"$work/catalogue"
export BENCH_CATALOGUE="$work/catalogue"

make_tree "$work/disk" "$work/plain.cid"
check_floors "$work/disk"

echo "extract_bmp against its floors, $runs rounds.  Each round runs the programs"
echo "in a shuffled order, each after ../data was prepared and synced, outside"
echo "the time taken.  Times are medians; a ratio is of extract_bmp's time to"
echo "the other's within a round: the median of the rounds', [its quartiles]."
echo "  floor: inflates and checks the images, writes them to their names"
echo "  durable floor: writes temporaries, starts their writeback, fsyncs them"
echo "    one after another, renames them all, syncs the directory"
echo "  parallel floor: the same, syncing the files"
echo "    $("$build/bench/floor_parallel" -m)"
echo "The floors write extract_bmp's images, and refuse a damaged or short"
echo "container as it does; the durable ones leave ../data as it was."

fs=$(df --output=fstype "$build" 2>/dev/null | tail -n 1)
[ -n "$fs" ] || fs=$(stat -f -c %T "$build")
echo
echo "On the build directory's file system ($fs), the container of the 27 images ($(wc -c <"$work/plain.cid") bytes):"
measure_case "$work/disk" empty "$work/rounds.disk.empty" 1.00
measure_case "$work/disk" over "$work/rounds.disk.over" 1.00
measure_memory "$work/disk"
plain_ir=$ir plain_heap=$heap

make_tree "$work/trailing" "$work/trailing.cid"
echo
echo "The same with a 64 MiB member after the images ($(wc -c <"$work/trailing.cid") bytes):"
measure_case "$work/trailing" empty "$work/rounds.trailing.empty" 1.00
measure_case "$work/trailing" over "$work/rounds.trailing.over" 1.00
measure_memory "$work/trailing"
echo "  growth: instructions x$(ratio "$ir" "$plain_ir"), heap $((heap - plain_heap)) B"

echo
if find_tmpfs; then
	make_tree "$tmpfs_dir" "$work/plain.cid"
	echo "On a tmpfs ($tmpfs_dir), the container of the 27 images:"
	measure_case "$tmpfs_dir" empty "$work/rounds.tmpfs.empty" 1.05
	measure_case "$tmpfs_dir" over "$work/rounds.tmpfs.over" 1.05
else
	echo "On a tmpfs: skipped, $tmpfs_skip"
fi

echo
if set_up_slow_disk; then
	make_tree "$slow_mount" "$work/plain.cid"
	echo "On a journaled ext4 of 4 KiB blocks on a loop device ($slow_loop),"
	echo "its writes throttled to 200 a second, $slow_note; the container of"
	echo "the 27 images:"
	echo "  throttled by $throttle_name"
	echo "  $slow_counting"
	measure_case "$slow_mount" empty "$work/rounds.slow.empty" 0.85
	measure_case "$slow_mount" over "$work/rounds.slow.over"
	run_cgroup="" write_counter=""
else
	echo "On a journaled ext4 on a loop device throttled to 200 writes a second:"
	echo "  skipped, $slow_skip"
fi

# ImageMagick's convert, not another program of that name.
imagemagick=""
if command -v convert >/dev/null 2>&1 && convert -version 2>/dev/null | grep -q ImageMagick; then
	imagemagick=yes
fi
others=""
names=""
echo
echo "The same job with common tools, $runs rounds (times extract_bmp's wall time):"
if command -v rawtoppm >/dev/null 2>&1 && command -v dd >/dev/null 2>&1; then
	others="$others $bench/dd_rawtoppm.sh"
	names="$names dd_rawtoppm"
else
	echo "  dd + rawtoppm: skipped, netpbm is not installed"
fi
if [ -n "$imagemagick" ]; then
	others="$others $bench/imagemagick.sh"
	names="$names imagemagick"
else
	echo "  ImageMagick: skipped, convert is not installed"
fi
for python in /usr/bin/python3 python3 ""; do
	[ -n "$python" ] && command -v $python >/dev/null 2>&1 &&
		$python -c 'import PIL' 2>/dev/null && break
done
if [ -n "$python" ]; then
	export BENCH_PYTHON="$(command -v $python)"
	others="$others $bench/pillow.sh"
	names="$names pillow"
else
	echo "  Python with Pillow: skipped, not installed"
fi
if [ -n "$others" ]; then
	time_rounds "$work/rounds.peers" "$runs" "$work/disk/quindel" \
		"$build/extract_bmp" $others
	column=2
	for name in $names; do
		set -- $(ratio_spread "$work/rounds.peers" "$column" 1)
		printf '  %-14s %10s   x%s [x%s..x%s]\n' "$name" \
			"$(median_ms "$work/rounds.peers" "$column")" "$1" "$2" "$3"
		column=$((column + 1))
	done
fi
# The PNG extraction: extract_bmp --format=png against the common tools
# writing the same 27 PNG files, each checked first to hold the images'
# pixels, as pack_bmp reads them back, and the bytes each writes counted.
make_tree "$work/png" "$work/plain.cid"
gzip -dc "$work/plain.cid" >"$work/plain.content"
export BENCH_EXTRACT_BMP="$build/extract_bmp"
echo
echo "The 27 images written as PNG, $runs rounds (times extract_bmp --format=png's wall time):"
png_programs="$bench/extract_png.sh" png_names="extract_bmp"
if command -v rawtoppm >/dev/null 2>&1 && command -v pnmtopng >/dev/null 2>&1; then
	png_programs="$png_programs $bench/dd_pnmtopng.sh"
	png_names="$png_names dd_pnmtopng"
else
	echo "  dd + rawtoppm + pnmtopng: skipped, netpbm is not installed"
fi
if [ -n "$imagemagick" ]; then
	png_programs="$png_programs $bench/imagemagick_png.sh"
	png_names="$png_names imagemagick"
else
	echo "  ImageMagick: skipped, convert is not installed"
fi
if [ -n "$python" ]; then
	png_programs="$png_programs $bench/pillow_png.sh"
	png_names="$png_names pillow"
else
	echo "  Python with Pillow: skipped, not installed"
fi
png_bytes=""
for program in $png_programs; do
	rm -f "$work"/png/data/*.png
	(cd "$work/png/quindel" && "$program" >/dev/null) || fail "$program failed"
	(cd "$work/png/quindel" && "$build/pack_bmp" -q -c --format=png) |
		gzip -dc | cmp -s - "$work/plain.content" ||
		fail "$program did not write the images' pixels as PNG"
	png_bytes="$png_bytes $(cat "$work"/png/data/*.png | wc -c)"
done
time_rounds "$work/rounds.png" -p "$runs" "$work/png/quindel" $png_programs
set -- $png_bytes
tool_bytes=$1
printf '  %-14s %10s   %9s PNG bytes\n' "extract_bmp" \
	"$(median_ms "$work/rounds.png" 1)" "$tool_bytes"
shift
column=2
for name in ${png_names#extract_bmp}; do
	bytes=$1
	shift
	set -- $(ratio_spread "$work/rounds.png" "$column" 1) "$@"
	printf '  %-14s %10s   x%s [x%s..x%s]   %9s PNG bytes, x%s\n' "$name" \
		"$(median_ms "$work/rounds.png" "$column")" "$1" "$2" "$3" \
		"$bytes" "$(ratio "$bytes" "$tool_bytes")"
	shift 3
	column=$((column + 1))
done

if [ "$missed" -gt 0 ]; then
	echo
	echo "run-bench: $missed target(s) missed" >&2
	exit 1
fi
