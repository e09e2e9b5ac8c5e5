#!/bin/sh
# SPDX-License-Identifier: MIT
# The PNG extraction of the tool itself, for time_runs, which runs a
# program without arguments: extract_bmp --format=png, the one in
# $BENCH_EXTRACT_BMP.  Run from quindel/.
exec "$BENCH_EXTRACT_BMP" --format=png
