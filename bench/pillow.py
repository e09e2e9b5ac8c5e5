# SPDX-License-Identifier: MIT
# The extraction done with Python and Pillow, image by image from the
# catalogue in $BENCH_CATALOGUE, each saved as NAME.ppm or, with the
# argument png, as NAME.png at Pillow's default settings.  Run from
# quindel/ by pillow.sh or pillow_png.sh, with the Python that has Pillow.
import gzip
import os
import sys

from PIL import Image

suffix = sys.argv[1] if len(sys.argv) > 1 else "ppm"
data = gzip.open("marvost.cid").read()
with open(os.environ["BENCH_CATALOGUE"]) as catalogue:
    for line in catalogue:
        name, width, height, offset, size = line.split()
        width, height, offset, size = int(width), int(height), int(offset), int(size)
        image = Image.frombytes("RGB", (width, height), data[offset:offset + size])
        image.save("../data/" + name[:-3] + suffix)
