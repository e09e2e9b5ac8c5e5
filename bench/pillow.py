# SPDX-License-Identifier: MIT
# The extraction done with Python and Pillow, image by image from the
# catalogue in $BENCH_CATALOGUE.  Run from quindel/ by pillow.sh, with the
# Python that has Pillow.
import gzip
import os

from PIL import Image

data = gzip.open("marvost.cid").read()
with open(os.environ["BENCH_CATALOGUE"]) as catalogue:
    for line in catalogue:
        name, width, height, offset, size = line.split()
        width, height, offset, size = int(width), int(height), int(offset), int(size)
        image = Image.frombytes("RGB", (width, height), data[offset:offset + size])
        image.save("../data/" + name)
