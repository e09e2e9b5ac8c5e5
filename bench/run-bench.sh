#!/bin/sh
# The benchmark: measures extract_bmp against what the job cannot avoid.
#   run-bench.sh BUILD_DIR [RUNS]
# On a deterministic container, and on the
# same container with 64 MiB of data after its images, it prints
#  - the median wall time of a full extraction against a floor program that
#    only inflates and writes the files, over RUNS interleaved runs;
#  - the user-space instructions (callgrind) against inflating alone;
#  - the peak heap (massif) against 1 MiB;
# and, on the plain container, the same job done by common tools where
# they are installed.
set -eu

build=$(cd "$1" && pwd)
runs=${2:-21}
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

# Measures one container; sets wall, floor, ir, inflate_ir and heap.
measure() {
	cp "$1" "$tree/marvost.cid"
	set -- $("$build/bench/time_runs" "$runs" "$tree" "$build/extract_bmp" \
		"$build/bench/floor_extract")
	wall=$1
	floor=$2
	ir=$(instructions "$build/extract_bmp")
	inflate_ir=$(instructions "$build/bench/inflate_only")
	heap=$(peak_heap "$build/extract_bmp")
}

report() {
	printf '  wall time      %8d us   floor %8d us          ratio %s (target <= 1.15)\n' \
		"$wall" "$floor" "$(ratio "$wall" "$floor")"
	printf '  instructions %10d      inflate alone %10d  ratio %s (target <= 1.03)\n' \
		"$ir" "$inflate_ir" "$(ratio "$ir" "$inflate_ir")"
	printf '  peak heap    %10d B    largest body 921600 B, limit 1048576 B\n' \
		"$heap"
}

echo "extract_bmp, $runs interleaved runs each, medians"
echo
echo "Container of the 27 images ($(wc -c <"$work/plain.cid") bytes):"
measure "$work/plain.cid"
report
plain_wall=$wall plain_ir=$ir plain_heap=$heap
echo
echo "The same with 64 MiB after the images ($(wc -c <"$work/trailing.cid") bytes):"
measure "$work/trailing.cid"
report
echo "  growth: wall x$(ratio "$wall" "$plain_wall"), instructions x$(ratio "$ir" "$plain_ir"), heap $((heap - plain_heap)) B"

# The same job with common tools, from the catalogue the tool prints.
cp "$work/plain.cid" "$tree/marvost.cid"
(cd "$tree" && "$build/extract_bmp") | awk '
	{ name = $4; size = substr($5, 2, length($5) - 2); split(size, wh, "x")
	  print name, wh[1], wh[2], offset, wh[1] * wh[2] * 3
	  offset += wh[1] * wh[2] * 3 }' offset=0 >"$work/catalogue"

others=""
names=""
add_tool() {
	printf '#!/bin/sh\nset -e\nzcat marvost.cid >../raw\n%s\n' "$2" >"$work/$1.sh"
	chmod +x "$work/$1.sh"
	others="$others $work/$1.sh"
	names="$names $1"
}
echo
echo "The same job with common tools (wall time against extract_bmp's):"
if command -v rawtoppm >/dev/null 2>&1 && command -v dd >/dev/null 2>&1; then
	add_tool dd_rawtoppm 'while read name w h offset size; do
	dd if=../raw iflag=skip_bytes,count_bytes skip=$offset count=$size bs=1M status=none |
		rawtoppm $w $h >../data/$name 2>/dev/null
done <'"$work/catalogue"
else
	echo "  dd + rawtoppm: skipped, netpbm is not installed"
fi
if command -v convert >/dev/null 2>&1 && convert -version 2>/dev/null | grep -q ImageMagick; then
	add_tool imagemagick 'while read name w h offset size; do
	convert -size ${w}x${h}+$offset -depth 8 "rgb:../raw[0]" ../data/$name
done <'"$work/catalogue"
else
	echo "  ImageMagick: skipped, convert is not installed"
fi
python=""
for candidate in /usr/bin/python3 python3; do
	if command -v $candidate >/dev/null 2>&1 &&
		$candidate -c 'import PIL' 2>/dev/null; then
		python=$(command -v $candidate)
		break
	fi
done
if [ -n "$python" ]; then
	add_tool pillow "$python"' - <<END
import gzip
from PIL import Image
data = gzip.open("marvost.cid").read()
for line in open("'"$work/catalogue"'"):
    name, w, h, offset, size = line.split()
    w, h, offset, size = int(w), int(h), int(offset), int(size)
    Image.frombytes("RGB", (w, h), data[offset:offset + size]).save("../data/" + name)
END'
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
