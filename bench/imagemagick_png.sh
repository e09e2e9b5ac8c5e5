#!/bin/sh
# SPDX-License-Identifier: MIT
# The PNG extraction done with ImageMagick's convert: imagemagick.sh
# writing NAME.png.  Run from quindel/.
exec sh "$(dirname "$0")/imagemagick.sh" png
