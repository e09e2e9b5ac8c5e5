#!/bin/sh
# SPDX-License-Identifier: MIT
# The benchmark: measures extract_bmp against what the job cannot avoid.
#   run-bench.sh BUILD_DIR [RUNS]
# On a deterministic container, and on the same container with a 64 MiB
# gzip member after the one that holds its images, it prints
#  - the wall time of a full extraction against a floor program that only
#    inflates and writes the files, and against a durable floor that also
#    puts them on disk as the extractor does, over RUNS interleaved rounds,
#    in the two cases a user meets: into an empty ../data, and over the
#    images of an earlier run, which all the programs replace; each ratio
#    is the median of the ratios within a round, with its quartiles;
#  - the user-space instructions (callgrind) against inflating alone;
#  - the peak heap (massif) against 1 MiB;
# and, on the plain container, the same job done by common tools where
# they are installed (the scripts beside this one), as many rounds over.
# Exits 1 when a target is missed.
set -eu

build=$(cd "$1" && pwd)
runs=${2:-21}
bench=$(cd "$(dirname "$0")" && pwd)
work=$build/bench-run
rm -rf "$work"
mkdir -p "$work/quindel" "$work/data"
tree=$work/quindel
missed=0

for tool in valgrind awk gzip; do
	if ! command -v $tool >/dev/null 2>&1; then
		echo "run-bench: $tool is needed" >&2
		exit 1
	fi
done

# The containers: the images alone, and the same with data after them.
"$build/bench/make_container" "$work/plain.cid" 0
"$build/bench/make_container" "$work/trailing.cid" 67108864
# The catalogue, for the common tools.
"$build/extract_bmp" -l | tail -n +2 >"$work/catalogue"
export BENCH_CATALOGUE="$work/catalogue"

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

# User-space instructions of a program run in the tree.
instructions() {
	(cd "$tree" && valgrind --tool=callgrind --callgrind-out-file=/dev/null \
		"$1" 2>&1 >/dev/null) | awk '/Collected :/ { print $NF }'
}

# Peak heap in bytes, the allocator's overhead included.
peak_heap() {
	(cd "$tree" && valgrind --tool=massif --massif-out-file="$work/massif" \
		"$1" >/dev/null 2>&1)
	awk -F= '/^mem_heap_B=/ { heap = $2 }
		/^mem_heap_extra_B=/ { total = heap + $2; if (total > peak) peak = total }
		END { print peak + 0 }' "$work/massif"
}

# Prints one wall-time line: what, the extractor's and the floor's
# medians, and the median ratio of the round with its quartiles, against
# a target when one is given.
wall_line() {
	what=$1 own=$2 floor=$3 median=$4 low=$5 high=$6 target=${7:-}
	printf '  %-34s %7d us  %-13s %7d us  ratio %s [%s..%s]' \
		"$what" "$own" "$floor_name" "$floor" "$median" "$low" "$high"
	if [ -n "$target" ]; then
		v=$(verdict "$median" "$target") || missed=$((missed + 1))
		printf '  target <= %s: %s' "$target" "$v"
	fi
	printf '\n'
}

# Times extract_bmp and both floors, empty first; prints the wall lines.
measure_wall() {
	cp "$1" "$tree/marvost.cid"
	for case in empty over; do
		if [ $case = empty ]; then
			flag=-e what="into an empty ../data"
		else
			# The last run left its images: each run now replaces them.
			flag="" what="over existing images"
		fi
		set -- $("$build/bench/time_runs" $flag "$runs" "$tree" \
			"$build/extract_bmp" "$build/bench/floor_extract" \
			"$build/bench/floor_durable")
		own=$1
		floor_name="floor" wall_line "$what" "$own" "$5" "$6" "$7" "$8"
		floor_name="durable floor" wall_line "$what" "$own" "$9" \
			"${10}" "${11}" "${12}" 1.10
	done
}

measure_memory() {
	cp "$1" "$tree/marvost.cid"
	ir=$(instructions "$build/extract_bmp")
	inflate_ir=$(instructions "$build/bench/inflate_only")
	heap=$(peak_heap "$build/extract_bmp")
	r=$(ratio "$ir" "$inflate_ir")
	v=$(verdict "$r" 1.01) || missed=$((missed + 1))
	printf '  instructions %10d      inflate alone %10d  ratio %s  target <= 1.01: %s\n' \
		"$ir" "$inflate_ir" "$r" "$v"
	v=$(verdict "$heap" 1048575) || missed=$((missed + 1))
	printf '  peak heap    %10d B    largest body 921600 B  target under 1048576 B: %s\n' \
		"$heap" "$v"
}

echo "extract_bmp, $runs interleaved rounds; medians, [quartiles] of the ratios"
echo
echo "Container of the 27 images ($(wc -c <"$work/plain.cid") bytes):"
measure_wall "$work/plain.cid"
measure_memory "$work/plain.cid"
plain_ir=$ir plain_heap=$heap
echo
echo "The same with a 64 MiB member after the images ($(wc -c <"$work/trailing.cid") bytes):"
measure_wall "$work/trailing.cid"
measure_memory "$work/trailing.cid"
echo "  growth: instructions x$(ratio "$ir" "$plain_ir"), heap $((heap - plain_heap)) B"

cp "$work/plain.cid" "$tree/marvost.cid"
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
if command -v convert >/dev/null 2>&1 && convert -version 2>/dev/null | grep -q ImageMagick; then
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
	"$build/bench/time_runs" "$runs" "$tree" "$build/extract_bmp" $others \
		>"$work/peers"
	set -- $names
	tail -n +2 "$work/peers" | while read -r median r low high; do
		printf '  %-14s %8d us   x%s [x%s..x%s]\n' "$1" "$median" \
			"$(ratio 1 "$r")" "$(ratio 1 "$high")" "$(ratio 1 "$low")"
		shift
	done
fi
if [ "$missed" -gt 0 ]; then
	echo
	echo "run-bench: $missed target(s) missed" >&2
	exit 1
fi
