#!/bin/sh
# SPDX-License-Identifier: MIT
# The extraction done with ImageMagick's convert, one call per image of the
# catalogue in $BENCH_CATALOGUE, each written as NAME.ppm, or as NAME.png
# where $1 is png.  Run from quindel/.
set -e
zcat marvost.cid >../raw
while read -r name width height offset size; do
	[ "${1:-ppm}" = ppm ] || name=${name%.ppm}.$1
	convert -size "${width}x$height+$offset" -depth 8 "rgb:../raw[0]" "../data/$name"
done <"$BENCH_CATALOGUE"
