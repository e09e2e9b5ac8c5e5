#!/bin/sh
# Runs the demo into DIR and opens each of the 27 images it extracts with
# netpbm, ImageMagick and Pillow, where they are installed, checking that
# each reads it at the size its progress line gave.  A viewer that is not
# installed is skipped with a note.
#   check_images_open.sh BUILD_DIR DIR
set -eu

build=$1
dir=$2
sh "$(dirname "$0")/../demo/run-demo.sh" "$build" "$dir" >"$dir.log" 2>&1 ||
	{ cat "$dir.log"; exit 1; }
sizes=$(grep '^+ Dumping bitmap' "$dir.log" | sed 's/^+ Dumping bitmap \(.*\) (\(.*\))$/\1 \2/')
[ "$(echo "$sizes" | wc -l)" -eq 27 ] || { echo "expected 27 images"; exit 1; }

netpbm=no
magick=no
python=""
if command -v pnmfile >/dev/null 2>&1; then netpbm=yes; else echo "netpbm not installed: skipped"; fi
if command -v identify >/dev/null 2>&1 && identify -version 2>/dev/null | grep -q ImageMagick; then
	magick=yes
else
	echo "ImageMagick not installed: skipped"
fi
for candidate in /usr/bin/python3 python3; do
	if command -v $candidate >/dev/null 2>&1 && $candidate -c 'import PIL' 2>/dev/null; then
		python=$candidate
		break
	fi
done
[ -n "$python" ] || echo "Pillow not installed: skipped"

status=0
echo "$sizes" | {
	while read -r name size; do
		file=$dir/data/$name
		width=${size%x*}
		height=${size#*x}
		if [ $netpbm = yes ]; then
			pnmfile "$file" | grep -q "PPM raw, $width by $height  maxval 255" ||
				{ echo "netpbm: $name"; status=1; }
		fi
		if [ $magick = yes ]; then
			[ "$(identify -format '%wx%h' "$file")" = "$size" ] ||
				{ echo "ImageMagick: $name"; status=1; }
		fi
		if [ -n "$python" ]; then
			[ "$($python -c 'import sys; from PIL import Image
im = Image.open(sys.argv[1]); im.load(); print("%dx%d" % im.size)' "$file")" = "$size" ] ||
				{ echo "Pillow: $name"; status=1; }
		fi
	done
	exit $status
}
