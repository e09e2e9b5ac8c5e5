#!/bin/sh
# SPDX-License-Identifier: MIT
# Shows the tools at work on a sample game tree:
#   run-demo.sh BUILD_DIR [DEMO_DIR]
# draws 27 sample images, packs them with pack_bmp into DEMO_DIR/quindel/
# marvost.cid, unpacks that container with extract_bmp run from
# DEMO_DIR/quindel, and checks that the images came back unchanged.
# DEMO_DIR defaults to BUILD_DIR/demo and is made afresh.
set -eu

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
	echo "usage: run-demo.sh build-dir [demo-dir]" >&2
	exit 2
fi
build=$(cd "$1" && pwd)
demo=${2:-$build/demo}

rm -rf "$demo"
mkdir -p "$demo/quindel" "$demo/data" "$demo/samples"
demo=$(cd "$demo" && pwd)

echo "== Drawing 27 sample images into $demo/data"
"$build/make_sample_images" "$demo/data"

echo "== Packing them into $demo/quindel/marvost.cid"
(cd "$demo/quindel" && "$build/pack_bmp")

# Set the originals aside, so that what follows comes from the container.
mv "$demo"/data/*.ppm "$demo/samples/"

echo "== Unpacking the container, from $demo/quindel"
(cd "$demo/quindel" && "$build/extract_bmp")

for sample in "$demo"/samples/*.ppm; do
	if ! cmp -s "$sample" "$demo/data/${sample##*/}"; then
		echo "demo: ${sample##*/} did not come back unchanged" >&2
		exit 1
	fi
done

count=$(ls "$demo"/data/*.ppm | wc -l)
cat <<END

The $count images are in $demo/data/
(for example title.ppm, winner_red.ppm, bstone_shared.ppm); they are the
samples that were packed into $demo/quindel/marvost.cid, byte for byte.

To unpack the game's own container, copy its marvost.cid into the game's
quindel/ directory and run the tool from there:

    cd /path/to/game/quindel
    $build/extract_bmp

The images then appear in the game's data/ directory.
END
