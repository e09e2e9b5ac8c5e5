#!/bin/sh
# The benchmark: measures extract_bmp against what the job cannot avoid.
#   run-bench.sh BUILD_DIR [RUNS]
# On a deterministic container, and on the same container with 64 MiB of
# data after its images, it prints
#  - the median wall time of a full extraction against a floor program that
#    only inflates and writes the files, over RUNS interleaved runs, in the
#    two cases a user meets: into an empty ../data, and over the images of
#    an earlier run, which both programs replace;
#  - the user-space instructions (callgrind) against inflating alone;
#  - the peak heap (massif) against 1 MiB;
# and, on the plain container, the same job done by common tools where
# they are installed (the scripts beside this one).
set -eu

build=$(cd "$1" && pwd)
runs=${2:-21}
bench=$(cd "$(dirname "$0")" && pwd)
work=$build/bench-run
rm -rf "$work"
mkdir -p "$work/quindel" "$work/data"
tree=$work/quindel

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
"$build/print_catalogue" >"$work/catalogue"
export BENCH_CATALOGUE="$work/catalogue"

ratio() {
	awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'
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

# Measures one container; sets the wall times, ir, inflate_ir and heap.
measure() {
	cp "$1" "$tree/marvost.cid"
	set -- $("$build/bench/time_runs" -e "$runs" "$tree" \
		"$build/extract_bmp" "$build/bench/floor_extract")
	wall_empty=$1
	floor_empty=$2
	# The last run left its images: from here on each run replaces them.
	set -- $("$build/bench/time_runs" "$runs" "$tree" \
		"$build/extract_bmp" "$build/bench/floor_extract")
	wall_over=$1
	floor_over=$2
	ir=$(instructions "$build/extract_bmp")
	inflate_ir=$(instructions "$build/bench/inflate_only")
	heap=$(peak_heap "$build/extract_bmp")
}

report() {
	printf '  wall time, into an empty ../data  %8d us   floor %8d us   ratio %s (target <= 1.15)\n' \
		"$wall_empty" "$floor_empty" "$(ratio "$wall_empty" "$floor_empty")"
	printf '  wall time, over existing images   %8d us   floor %8d us   ratio %s (target <= 1.15)\n' \
		"$wall_over" "$floor_over" "$(ratio "$wall_over" "$floor_over")"
	printf '  instructions %10d      inflate alone %10d  ratio %s (target <= 1.01)\n' \
		"$ir" "$inflate_ir" "$(ratio "$ir" "$inflate_ir")"
	printf '  peak heap    %10d B    largest body 921600 B, limit 1048576 B\n' \
		"$heap"
}

echo "extract_bmp, $runs interleaved runs each, medians"
echo
echo "Container of the 27 images ($(wc -c <"$work/plain.cid") bytes):"
measure "$work/plain.cid"
report
plain_wall=$wall_empty plain_ir=$ir plain_heap=$heap
echo
echo "The same with 64 MiB after the images ($(wc -c <"$work/trailing.cid") bytes):"
measure "$work/trailing.cid"
report
echo "  growth: wall x$(ratio "$wall_empty" "$plain_wall"), instructions x$(ratio "$ir" "$plain_ir"), heap $((heap - plain_heap)) B"

cp "$work/plain.cid" "$tree/marvost.cid"
others=""
names=""
echo
echo "The same job with common tools (wall time against extract_bmp's):"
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
	set -- $("$build/bench/time_runs" 5 "$tree" "$build/extract_bmp" $others)
	base=$1
	shift
	for name in $names; do
		printf '  %-14s %8d us   ratio %s\n' "$name" "$1" "$(ratio "$1" "$base")"
		shift
	done
fi
