#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs a modder's loop of the README as written, in a game tree of sample
# images, with the built tools on the PATH and a stand-in for the image
# editor, and checks what it says and leaves.  The loop in PPM, the
# README's first: which images differ and which changed, the game's
# container kept as marvost.cid.orig, and, the edited image restored and
# packed again, the container the game had.  The loop in PNG, the one
# with --format=png: the edited PNG file said to differ and to change,
# packed from its working directory, and the game's PPM image extracted
# from the new container with the edit in it.
#   check_readme_modder_loop.sh README BUILD_DIR MAKE_SAMPLE_IMAGES [png]
# Exits 77 for the loop in PNG where Netpbm, which the stand-in edits PNG
# with, is missing, or where the tools were built without PNG.
set -eu

readme=$1
build=$(cd "$2" && pwd)
make_sample_images=$3
format=${4:-ppm}
work=$(mktemp -d "${TMPDIR:-/tmp}/modder.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
	echo "check_readme_modder_loop: $*"
	[ ! -f "$work/log" ] || cat "$work/log"
	exit 1
}

if [ "$format" = png ]; then
	for tool in pngtopnm pnmtopng; do
		if ! command -v $tool >/dev/null 2>&1; then
			echo "check_readme_modder_loop: Netpbm's $tool is not installed (Debian: netpbm)"
			exit 77
		fi
	done
	if "$build/extract_bmp" --format=png -l 2>&1 | grep -q 'built without PNG'; then
		echo "check_readme_modder_loop: the tools were built without PNG"
		exit 77
	fi
fi

# The indented blocks after the modder's heading, unindented, each ended
# by the first line of text after it: the loop in PPM is the first, the
# loop in PNG the one that asks for it.
sed -n '/^## For modders/,/^## /p' "$readme" |
	awk -v png="$([ "$format" = png ] && echo 1 || echo 0)" '
		/^    / { block = block substr($0, 5) "\n"; next }
		/[^ ]/ && block != "" {
			if ((png && block ~ /--format=png/) || (!png && !done)) {
				printf "%s", block
				exit
			}
			done = 1
			block = ""
		}' >"$work/loop.sh"
grep -q 'pack_bmp' "$work/loop.sh" || fail "no modder's loop in $format in $readme"

# A game as a player has it: the container, and the images unpacked.
mkdir -p "$work/game/quindel" "$work/game/data" "$work/bin"
"$make_sample_images" "$work/game/data" >/dev/null
(cd "$work/game/quindel" && "$build/pack_bmp" -q)
cp "$work/game/quindel/marvost.cid" "$work/original.cid"

# The image editor: it saves the image as GIMP does, a PPM with a comment
# in its header, or a PNG through Netpbm, with its first pixel painted
# white.
cat >"$work/bin/gimp" <<'EDITOR'
#!/bin/sh
set -e
case $1 in
*.png) pngtopnm "$1" >"$1.ppm" ;;
*) cp "$1" "$1.ppm" ;;
esac
header=$(head -n 3 "$1.ppm" | wc -c)
size=$(sed -n 2p "$1.ppm")
{
	printf 'P6\n# CREATOR: GIMP PNM Filter Version 1.1\n%s\n255\n' "$size"
	printf '\377\377\377'
	tail -c +$((header + 4)) "$1.ppm"
} >"$1.saved"
rm "$1.ppm"
case $1 in
*.png) pnmtopng "$1.saved" >"$1.png" && rm "$1.saved" && mv "$1.png" "$1" ;;
*) mv "$1.saved" "$1" ;;
esac
cp "$1" "$(dirname "$0")/../edited.${1##*.}"
EDITOR
chmod +x "$work/bin/gimp"

(cd "$work" && PATH="$work/bin:$build:$PATH" sh -ev loop.sh) >"$work/log" 2>&1 ||
	fail "the loop failed"

"$build/extract_bmp" -q -O -f "$work/original.cid" title >"$work/title.ppm"
cmp -s "$work/game/quindel/marvost.cid.orig" "$work/original.cid" ||
	fail "marvost.cid.orig is not the game's container"
[ "$(grep -c '^+ Keeping the container it replaces as ./marvost.cid.orig$' "$work/log")" -eq 1 ] ||
	fail "the original was not kept exactly once"

if [ "$format" = png ]; then
	[ "$(head -c 4 "$work/edited.png" 2>/dev/null)" = "$(printf '\211PNG')" ] ||
		fail "the loop did not edit an image as PNG"
	# The game's title.ppm, extracted from the new container, is the
	# old one with its first pixel white.
	{
		head -c 15 "$work/title.ppm"
		printf '\377\377\377'
		tail -c +19 "$work/title.ppm"
	} >"$work/edited-title.ppm"
	cmp -s "$work/game/data/title.ppm" "$work/edited-title.ppm" ||
		fail "../data/title.ppm is not the edited title"
	for line in "title.png differs from the container" "1 of 27 images differ" \
		"../work: OK, 27 images, 1709880 bytes" \
		"+ Packing bitmap title.png (640x480), changed" \
		"+ 1 of 27 images changed" "0 of 27 images differ"; do
		grep -qxF "$line" "$work/log" || fail "the loop never said: $line"
	done
	exit 0
fi

grep -q '^# CREATOR: GIMP' "$work/edited.ppm" 2>/dev/null ||
	fail "the loop did not edit an image"
cmp -s "$work/game/data/title.ppm" "$work/title.ppm" ||
	fail "title.ppm did not come back as it was"
for line in "title.ppm differs from the container" "1 of 27 images differ" \
	"0 of 27 images differ" "+ Packing bitmap title.ppm (640x480), changed" \
	"+ 1 of 27 images changed"; do
	grep -qxF "$line" "$work/log" || fail "the loop never said: $line"
done
cmp -s "$work/game/quindel/marvost.cid" "$work/original.cid" ||
	fail "the container packed last is not the game's"
