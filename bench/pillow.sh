#!/bin/sh
# SPDX-License-Identifier: MIT
# The extraction done with Python and Pillow: runs pillow.py with the
# Python in $BENCH_PYTHON.  Run from quindel/.
exec "${BENCH_PYTHON:-python3}" "$(dirname "$0")/pillow.py"
