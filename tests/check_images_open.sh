#!/bin/sh
# SPDX-License-Identifier: MIT
# Opens each of the 27 images in DATA_DIR with one viewer and checks that it
# reads it at the catalogue's size.
#   check_images_open.sh netpbm|imagemagick|pillow EXTRACT_BMP DATA_DIR
# Exits 77, which the test suite reports as skipped, when the viewer is not
# installed.
set -eu

viewer=$1
extract_bmp=$2
data=$3

python=""
case $viewer in
netpbm) command -v pnmfile >/dev/null 2>&1 || { echo "netpbm not installed"; exit 77; } ;;
imagemagick)
	command -v identify >/dev/null 2>&1 &&
		identify -version 2>/dev/null | grep -q ImageMagick ||
		{ echo "ImageMagick not installed"; exit 77; }
	;;
pillow)
	for candidate in /usr/bin/python3 python3; do
		if command -v $candidate >/dev/null 2>&1 &&
			$candidate -c 'import PIL' 2>/dev/null; then
			python=$candidate
			break
		fi
	done
	[ -n "$python" ] || { echo "Pillow not installed"; exit 77; }
	;;
*) echo "check_images_open: unknown viewer $viewer"; exit 2 ;;
esac

# The size the viewer reads, as WIDTHxHEIGHT.
size_read() {
	case $viewer in
	netpbm) pnmfile "$1" | sed -n 's/.*PPM raw, \([0-9]*\) by \([0-9]*\)  maxval 255$/\1x\2/p' ;;
	imagemagick) identify -format '%wx%h' "$1" ;;
	pillow) "$python" -c 'import sys; from PIL import Image
im = Image.open(sys.argv[1]); im.load(); print("%dx%d" % im.size)' "$1" ;;
	esac
}

list=$(mktemp "${TMPDIR:-/tmp}/catalogue.XXXXXX")
trap 'rm -f "$list"' EXIT
"$extract_bmp" -l | tail -n +2 >"$list"
status=0
count=0
while read -r name width height offset size; do
	count=$((count + 1))
	read_as=$(size_read "$data/$name")
	if [ "$read_as" != "${width}x$height" ]; then
		echo "$viewer: $name read as '$read_as', not ${width}x$height"
		status=1
	fi
done <"$list"
[ "$count" -eq 27 ] || { echo "expected 27 images, the catalogue has $count"; exit 1; }
exit $status
