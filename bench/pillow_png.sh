#!/bin/sh
# SPDX-License-Identifier: MIT
# The PNG extraction done with Python and Pillow: pillow.py writing
# NAME.png, at Pillow's default settings, with the Python in
# $BENCH_PYTHON.  Run from quindel/.
exec "${BENCH_PYTHON:-python3}" "$(dirname "$0")/pillow.py" png
