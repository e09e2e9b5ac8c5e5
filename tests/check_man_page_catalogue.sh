#!/bin/sh
# SPDX-License-Identifier: MIT
# Checks that the table of images in the container's manual page is the
# catalogue itself: every row's name, width, height, offset and length, in
# order.
#   check_man_page_catalogue.sh EXTRACT_BMP PAGE
set -eu

extract_bmp=$1
page=$2

# The rows of the page's table: ".It Pa NAME Ta W Ta H Ta OFFSET Ta LENGTH".
listed=$(sed -n 's/^\.It Pa \([a-z_]*\.ppm\) Ta \([0-9]*\) Ta \([0-9]*\) Ta \([0-9]*\) Ta \([0-9]*\)$/\1 \2 \3 \4 \5/p' "$page")
# The tool's own list, its line of column names left out.
expected=$("$extract_bmp" -l | tail -n +2 | tr -s ' ')
if [ "$listed" != "$expected" ]; then
	echo "$page does not list the catalogue. It lists:"
	echo "$listed"
	echo "The catalogue is:"
	echo "$expected"
	exit 1
fi
