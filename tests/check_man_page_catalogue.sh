#!/bin/sh
# Checks that the table of images in the container's manual page is the
# catalogue itself: every row's name, width, height, offset and length, in
# order.
#   check_man_page_catalogue.sh PRINT_CATALOGUE PAGE
set -eu

catalogue=$1
page=$2

# The rows of the page's table: ".It Pa NAME Ta W Ta H Ta OFFSET Ta LENGTH".
listed=$(sed -n 's/^\.It Pa \([a-z_]*\.ppm\) Ta \([0-9]*\) Ta \([0-9]*\) Ta \([0-9]*\) Ta \([0-9]*\)$/\1 \2 \3 \4 \5/p' "$page")
expected=$("$catalogue")
if [ "$listed" != "$expected" ]; then
	echo "$page does not list the catalogue. It lists:"
	echo "$listed"
	echo "The catalogue is:"
	echo "$expected"
	exit 1
fi
