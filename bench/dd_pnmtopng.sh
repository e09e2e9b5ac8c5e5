#!/bin/sh
# SPDX-License-Identifier: MIT
# The PNG extraction done with common tools: zcat, then dd, netpbm's
# rawtoppm and pnmtopng for each image of the catalogue in
# $BENCH_CATALOGUE.  Run from quindel/.
set -e
zcat marvost.cid >../raw
while read -r name width height offset size; do
	dd if=../raw iflag=skip_bytes,count_bytes skip="$offset" count="$size" \
		bs=1M status=none | rawtoppm "$width" "$height" 2>/dev/null |
		pnmtopng >"../data/${name%.ppm}.png" 2>/dev/null
done <"$BENCH_CATALOGUE"
