#!/bin/sh
# SPDX-License-Identifier: MIT
# Shows the tools at work on a sample game tree:
#   run-demo.sh BUILD_DIR [DEMO_DIR]
# draws 27 sample images, packs them with pack_bmp into DEMO_DIR/quindel/
# marvost.cid, unpacks that container with extract_bmp run from
# DEMO_DIR/quindel, and checks that the images came back unchanged.  Then
# runs a modder's loop in PNG: extracts the images as PNG files into
# DEMO_DIR/work, packs them back, and checks that the container is the
# same, byte for byte; tools built without PNG say so, and that loop is
# left out.  DEMO_DIR defaults to BUILD_DIR/demo and is made afresh.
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

# A modder's loop in PNG, where the tools were built with it.
if "$build/extract_bmp" --format=png -l 2>&1 | grep -q 'built without PNG'; then
	png="The tools were built without PNG (libspng), so the loop in PNG was left out."
else
	echo "== Extracting the images as PNG files into $demo/work"
	mkdir "$demo/work"
	(cd "$demo/quindel" && "$build/extract_bmp" -q --format=png -d ../work)
	echo "== Packing the PNG files into $demo/quindel/from-png.cid"
	(cd "$demo/quindel" && "$build/pack_bmp" -q -d ../work -f from-png.cid)
	if ! cmp -s "$demo/quindel/marvost.cid" "$demo/quindel/from-png.cid"; then
		echo "demo: the container packed from PNG is not the same" >&2
		exit 1
	fi
	png="Extracted as PNG, for editors that save PNG, they are in $demo/work/
(title.png, ...); packed back, they make $demo/quindel/from-png.cid, the
same container byte for byte."
fi

count=$(ls "$demo"/data/*.ppm | wc -l)
cat <<END

The $count images are in $demo/data/
(for example title.ppm, winner_red.ppm, bstone_shared.ppm); they are the
samples that were packed into $demo/quindel/marvost.cid, byte for byte.
$png

To unpack the game's own container, copy its marvost.cid into the game's
quindel/ directory and run the tool from there:

    cd /path/to/game/quindel
    $build/extract_bmp

The images then appear in the game's data/ directory.
END
