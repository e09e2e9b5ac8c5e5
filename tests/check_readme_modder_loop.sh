#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs the modder's loop of the README as written, in a game tree of sample
# images, with the built tools on the PATH and a stand-in for the image
# editor, and checks what it says and leaves: which images differ and
# which changed, the game's container kept as marvost.cid.orig, and, the
# edited image restored and packed again, the container the game had.
#   check_readme_modder_loop.sh README BUILD_DIR MAKE_SAMPLE_IMAGES
set -eu

readme=$1
build=$(cd "$2" && pwd)
make_sample_images=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/modder.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
	echo "check_readme_modder_loop: $*"
	[ ! -f "$work/log" ] || cat "$work/log"
	exit 1
}

# The first indented block after the modder's heading, unindented.
sed -n '/^## For modders/,/^## /p' "$readme" |
	awk '/^    / { found = 1; print substr($0, 5); next }
		found && /[^ ]/ { exit }' >"$work/loop.sh"
grep -q 'pack_bmp' "$work/loop.sh" || fail "no modder's loop in $readme"

# A game as a player has it: the container, and the images unpacked.
mkdir -p "$work/game/quindel" "$work/game/data" "$work/bin"
"$make_sample_images" "$work/game/data" >/dev/null
(cd "$work/game/quindel" && "$build/pack_bmp" -q)
cp "$work/game/quindel/marvost.cid" "$work/original.cid"

# The image editor: it saves the image as GIMP does, with a comment in its
# header, and its first pixel painted white.
cat >"$work/bin/gimp" <<'EDITOR'
#!/bin/sh
header=$(head -n 3 "$1" | wc -c)
size=$(sed -n 2p "$1")
{
	printf 'P6\n# CREATOR: GIMP PNM Filter Version 1.1\n%s\n255\n' "$size"
	printf '\377\377\377'
	tail -c +$((header + 4)) "$1"
} >"$1.saved"
mv "$1.saved" "$1"
cp "$1" "$(dirname "$0")/../edited.ppm"
EDITOR
chmod +x "$work/bin/gimp"

(cd "$work" && PATH="$work/bin:$build:$PATH" sh -ev loop.sh) >"$work/log" 2>&1 ||
	fail "the loop failed"

grep -q '^# CREATOR: GIMP' "$work/edited.ppm" 2>/dev/null ||
	fail "the loop did not edit an image"
cmp -s "$work/game/quindel/marvost.cid.orig" "$work/original.cid" ||
	fail "marvost.cid.orig is not the game's container"
"$build/extract_bmp" -q -O -f "$work/original.cid" title >"$work/title.ppm"
cmp -s "$work/game/data/title.ppm" "$work/title.ppm" ||
	fail "title.ppm did not come back as it was"
for line in "title.ppm differs from the container" "1 of 27 images differ" \
	"0 of 27 images differ" "+ Packing bitmap title.ppm (640x480), changed" \
	"+ 1 of 27 images changed"; do
	grep -qxF "$line" "$work/log" || fail "the loop never said: $line"
done
cmp -s "$work/game/quindel/marvost.cid" "$work/original.cid" ||
	fail "the container packed last is not the game's"
[ "$(grep -c '^+ Keeping the container it replaces as ./marvost.cid.orig$' "$work/log")" -eq 1 ] ||
	fail "the original was not kept exactly once"
