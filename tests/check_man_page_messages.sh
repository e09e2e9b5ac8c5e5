#!/bin/sh
# SPDX-License-Identifier: MIT
# Renders each manual page with one formatter and finds every line it
# shows in a display (.Dl), which quotes what the tools print, among the
# lines the tools really print, in runs this check makes in a temporary
# game tree: so that a page that quotes a message the tools no longer
# print, or that a macro (No, Ns, ...) renders without one of its words,
# fails, naming the line.
#   check_man_page_messages.sh groff|mandoc EXTRACT_BMP PACK_BMP \
#       MAKE_SAMPLE_IMAGES MAKE_PNG FAIL_CALLS_LIBRARY PAGE...
# FAIL_CALLS_LIBRARY is the tests' library of misbehaving calls, or ''
# where nothing can be preloaded (a sanitizer build).
#
# A display line is matched as a whole against a whole line of the runs'
# output; a word of it that the page writes as a placeholder (Ar, or one
# of the words NAME, N, DIR, FILE, SECONDS) matches any text.  A display
# line that begins with "$ " shows a command, not what a tool prints.
# Each run is a case below, which says by a pattern which lines it makes;
# a case that cannot be made here (it needs root, another user, a tool
# that is not installed, or a preloaded library) is skipped, and a line
# that only it would make is listed as skipped with the reason.  A line
# that no case makes: add the case that makes it, or mend the page.
# Exits 77, which the test suite reports as skipped, when the formatter is
# not installed.
set -u
formatter=$1
extract=$2
pack=$3
make_images=$4
make_png=$5
library=$6
shift 6
command -v "$formatter" >/dev/null 2>&1 || { echo "$formatter not installed"; exit 77; }

# The pages, by paths that hold wherever the cases run.
pages=
for page in "$@"; do
	[ -r "$page" ] || { echo "check_man_page_messages: cannot read $page"; exit 2; }
	case $page in
	/*) pages="$pages $page" ;;
	*) pages="$pages $(pwd)/$page" ;;
	esac
done

work=$(mktemp -d "${TMPDIR:-/tmp}/man_page_messages.XXXXXX") || exit 2
trap 'cd / && rm -rf "$work"' EXIT
trap 'exit 2' HUP INT TERM
corpus=$work/printed   # every line the runs printed
skipped=$work/skipped  # PATTERN<TAB>reason of each case not made
: >"$corpus"
: >"$skipped"

# The tools, where another user may run them too.
mkdir "$work/bin" || exit 2
cp "$extract" "$work/bin/extract_bmp" && cp "$pack" "$work/bin/pack_bmp" || exit 2
chmod 755 "$work/bin" "$work/bin/extract_bmp" "$work/bin/pack_bmp"
extract=$work/bin/extract_bmp
pack=$work/bin/pack_bmp

# The game tree every case starts from: the sample images and the
# container packed from them.
mkdir -p "$work/template/quindel" "$work/template/data"
"$make_images" "$work/template/data" >/dev/null || exit 2
(cd "$work/template/quindel" && "$pack" -q) || exit 2

# Whether the tools were built with PNG, as extract_bmp says: where it
# was not, this is the line that says so.
png=yes
(cd "$work/template/quindel" && "$extract" --format=png -O title >/dev/null 2>>"$corpus") || png=no

# Starts a case: what it prints is for the lines that match pattern.
about() {
	lines_of_case=$1
}
# Notes that the case cannot be made here, and why.
skip() {
	printf '%s\t%s\n' "$lines_of_case" "$1" >>"$skipped"
}
# A fresh copy of the game tree, in whose quindel/ the case runs.
fresh() {
	cd "$work" || exit 2
	rm -rf "$work/tree"
	cp -a "$work/template" "$work/tree" || exit 2
	cd "$work/tree/quindel" || exit 2
}
# Runs a command, what it prints on either stream kept.
say() {
	"$@" >>"$corpus" 2>&1
}
with_png() {
	[ $png = yes ] || { skip "these tools were built without PNG"; return 1; }
}
preloading() {
	[ -n "$library" ] || { skip "nothing can be preloaded in this build"; return 1; }
}
installed() {
	command -v "$1" >/dev/null 2>&1 || { skip "$1 is not installed"; return 1; }
}
# Who runs as an unprivileged user: the suite's user, or, for root,
# 65534 by setpriv, the tree given to them.
unprivileged=
as_unprivileged() {
	unprivileged=
	[ "$(id -u)" -ne 0 ] && return 0
	installed setpriv || return 1
	chown -R 65534:65534 "$work/tree" || return 1
	chmod 755 "$work" || return 1
	unprivileged="setpriv --reuid=65534 --regid=65534 --clear-groups"
}
as_root() {
	[ "$(id -u)" -eq 0 ] || { skip "another user's file needs root to set up"; return 1; }
	installed setpriv
}
# Waits until process $1 has stopped itself.  Returns 1 if it did not.
wait_stopped() {
	tries=0
	while [ $tries -lt 400 ]; do
		state=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -c1)
		[ "$state" = T ] && return 0
		[ -n "$state" ] || return 1
		sleep 0.05
		tries=$((tries + 1))
	done
	return 1
}
# Waits until file $1 is there.
wait_for_file() {
	tries=0
	while [ ! -e "$1" ] && [ $tries -lt 400 ]; do
		sleep 0.05
		tries=$((tries + 1))
	done
}
# The images' bytes, uncompressed, as the container holds them.
raw_content() {
	gzip -dc "$work/template/quindel/marvost.cid"
}
# title.ppm's pixels.
title_body() {
	tail -c 921600 "$work/template/data/title.ppm"
}

# The cases of extract_bmp(1).
case_extraction() {
	about 'Dumping bitmap'
	fresh
	say "$extract"
}
case_content_after_the_images() {
	about 'content after|more than 1709880 bytes follow|ended early|after the member|starts like a gzip'
	installed gzip || return
	fresh
	{ raw_content; head -c 100000 /dev/zero; } | gzip >marvost.cid
	say "$extract"
	say "$extract" -t
	{ raw_content; head -c 1709881 /dev/zero; } | gzip >marvost.cid
	say "$extract" -q
	raw_content | head -c 1400000 | gzip >marvost.cid
	say "$extract" -q
	{ cat "$work/template/quindel/marvost.cid"; head -c 5000 /dev/zero; } >marvost.cid
	say "$extract" -t
	{ printf '\037\213\000'; raw_content | tail -c +4; } >marvost.cid
	say "$extract" -q
}
case_no_container() {
	about 'where 1709880 are needed|compressed with'
	fresh
	head -c 5000 /dev/zero >marvost.cid
	say "$extract" -q
	{ printf '\375\067\172\130\132\000'; head -c 100 /dev/zero; } >marvost.cid
	say "$extract" -q
}
case_failed_commit() {
	about 'Cannot replace'
	preloading || return
	fresh
	LD_PRELOAD=$library FAIL_CALLS='renameat2@stone_neutral.ppm:EPERM' \
	    "$extract" -q >>"$corpus" 2>&1
	LD_PRELOAD=$library \
	    FAIL_CALLS='renameat2:*:EINVAL renameat@winner_blue.ppm:ENOSPC' \
	    "$extract" -q >>"$corpus" 2>&1
}
case_missing_image_directory() {
	about 'Cannot write \.\./data:'
	fresh
	rm -r ../data
	say "$extract" -q
}
case_waiting() {
	about 'Waiting for another run|Another run holds'
	installed flock || return
	fresh
	flock ../data sh -c ': >"$0"; sleep 2' "$work/locked" &
	wait_for_file "$work/locked"
	say "$extract" -q
	wait
	rm -f "$work/locked"
	# The wait that gives up, after 1 s where the page's waits 60.
	flock ../data sh -c ': >"$0"; sleep 3' "$work/locked" &
	wait_for_file "$work/locked"
	"$extract" -q --wait=1 2>&1 |
	    sed 's/(at most 1 s)/(at most 60 s)/; s/gave up after 1 s/gave up after 60 s/' >>"$corpus"
	wait
	rm -f "$work/locked"
}
case_leftovers() {
	about 'Removing|Leaving|a mix of old and new'
	fresh
	: >../data/.title.ppm.quindel-tmp-a8Kq2Z
	say "$extract"
	fresh
	printf 'mix 13 27\n' >../data/.quindel-mix
	say "$extract" -q
	fresh
	: >../data/.title.ppm.quindel-tmp-b9Lr3A
	exec 8<../data/.title.ppm.quindel-tmp-b9Lr3A
	say "$extract" -q 8<&-
	exec 8<&-
}
case_attributes_unreadable() {
	about 'Cannot read the attributes'
	fresh
	as_unprivileged || return
	if command -v setfattr >/dev/null 2>&1; then
		setfattr -n user.origin -v scanned ../data/title.ppm
	elif command -v python3 >/dev/null 2>&1; then
		python3 -c 'import os; os.setxattr("../data/title.ppm", "user.origin", b"scanned")'
	else
		skip "neither setfattr nor python3 is installed"
		return
	fi || { skip "no user attributes here"; return; }
	chmod 000 ../data/title.ppm
	say $unprivileged "$extract" -q
}
case_lost_report() {
	about 'the progress lines stopped there'
	fresh
	# A standard output whose reader is gone before the run starts.
	{ sleep 1; "$extract" 2>>"$corpus"; } | true
	{ sleep 1; "$pack" 2>>"$corpus"; } | true
}
case_standard_output_fails() {
	about 'cannot write standard output|Cannot write standard output'
	fresh
	"$extract" -t 2>>"$corpus" >/dev/full
	{ sleep 1; "$extract" -O 2>>"$corpus"; } | true
}
case_keeping_old_files() {
	about 'which exists'
	fresh
	say "$extract" -k
}
case_terminal() {
	about 'not written to a terminal'
	installed script || return
	fresh
	script -qec "'$extract' -O" /dev/null </dev/null | tr -d '\r' >>"$corpus"
	script -qec "'$pack' -c" /dev/null </dev/null | tr -d '\r' >>"$corpus"
}
case_container_test() {
	about 'OK, 27 images'
	fresh
	say "$extract" -t
	say "$pack" -t
}
case_comparison() {
	about 'differs from the container|is missing|is not a regular file|images differ'
	fresh
	printf 'xyz' | dd of=../data/title.ppm bs=1 seek=1000 conv=notrunc 2>/dev/null
	rm ../data/scroll_up.ppm
	rm ../data/terra_red.ppm
	mkdir ../data/terra_red.ppm
	{ printf 'P6\n# edited\n32 32\n255\n'; tail -c 3072 "$work/template/data/bstone_red.ppm"; } >../data/bstone_red.ppm
	say "$extract" --compare
}
case_comparison_of_an_unreadable_image() {
	about 'could not be read'
	fresh
	as_unprivileged || return
	chmod 000 ../data/title.ppm
	say $unprivileged "$extract" -q --compare
}
case_command_lines() {
	about '^extract_bmp: |^pack_bmp: '
	fresh
	say "$extract" titel
	say "$extract" title -q
	say "$extract" -t -d x
	say "$extract" -f a -f b
	say "$extract" -x
}

case_png_support() {
	about 'built without PNG'
	[ $png = no ] || skip "these tools were built with PNG"
	# A PNG image where the PPM one is expected: packed, or said to need
	# a build with PNG.
	fresh
	rm ../data/title.ppm
	"$make_png" 640 480 8 rgb >../data/title.png
	say "$pack" -q
}
case_png_format() {
	about 'format'
	fresh
	say "$extract" --format=jpg
	with_png || return
	"$extract" -O --format=png 2>>"$corpus" >/dev/null
	printf 'mix 13 27\n' >../data/.quindel-mix-png
	say "$extract" -q --format=png
}
case_png_comparison() {
	about '^[a-z_]+\.png '
	with_png || return
	fresh
	"$extract" -q --format=png || return
	"$make_png" 640 480 8 rgb >../data/title.png
	echo 'no image' >../data/scroll_up.png
	# Its header's check value: not the header's.
	printf '\000\000\000\000' | dd of=../data/winner_red.png bs=1 seek=29 conv=notrunc 2>/dev/null
	"$make_png" 16 383 8 rgb >../data/scroll_bar.png
	"$make_png" 20 20 16 rgb >../data/terra_red.png
	"$make_png" 20 20 8 rgba 3 2 >../data/stone_red.png
	say "$extract" --compare --format=png
}
case_png_images_refused() {
	about 'title\.png'
	with_png || return
	fresh
	"$extract" -q --format=png || return
	rm ../data/*.ppm
	"$make_png" 640 480 8 rgba 12 40 >../data/title.png
	say "$pack" -q
	"$make_png" 640 480 16 rgb >../data/title.png
	say "$pack" -q
	"$make_png" 641 480 8 rgb >../data/title.png
	say "$pack" -q
	"$make_png" 640 480 8 rgb >../data/title.png
	printf '\000\000\000\000' | dd of=../data/title.png bs=1 seek=29 conv=notrunc 2>/dev/null
	say "$pack" -q
	echo 'no image' >../data/title.png
	say "$pack" -q
	cp "$work/template/data/title.ppm" ../data/title.ppm
	"$make_png" 640 480 8 rgb >../data/title.png
	say "$pack" -q
}

# The cases of pack_bmp(1).
case_pack() {
	about 'Packing bitmap|Keeping the container|No image changed'
	fresh
	say "$pack"
}
case_bad_images() {
	about 'where 640x480|after its width|where the file must end|PNG image|maxval|ends after'
	fresh
	{ printf 'P6\n641 480\n255\n'; title_body; } >../data/title.ppm
	say "$pack" -q
	{ printf 'P6\n640\000480\n255\n'; title_body; } >../data/title.ppm
	say "$pack" -q
	{ cat "$work/template/data/title.ppm"; echo; } >../data/title.ppm
	say "$pack" -q
	{ printf '\211PNG\r\n\032\n'; head -c 100 /dev/zero; } >../data/title.ppm
	say "$pack" -q
	{ printf 'P6\n640 480\n65535\n'; title_body; title_body; } >../data/title.ppm
	say "$pack" -q
	{ printf 'P6\n640 480\n255\n'; title_body | head -c 4000; } >../data/title.ppm
	say "$pack" -q
}
case_changed_while_read() {
	about 'changed while it was read'
	preloading || return
	fresh
	LD_PRELOAD=$library CALL_LOG=$work/calls "$pack" -q >/dev/null 2>&1
	body=$(awk '/^openat title\.ppm /{ seen = 1 } /^fread /{ n++; if (seen) { print n; exit } }' "$work/calls")
	fresh
	LD_PRELOAD=$library STOP_CALLS="fread:$body" "$pack" -q >>"$corpus" 2>&1 &
	packer=$!
	if wait_stopped $packer; then
		printf 'xyz' | dd of=../data/title.ppm bs=1 seek=1000 conv=notrunc 2>/dev/null
	else
		skip "the packer did not stop at its read of title.ppm"
	fi
	kill -CONT $packer 2>/dev/null
	wait $packer
}
case_changed_images() {
	about ', changed|images changed'
	fresh
	printf 'xyz' | dd of=../data/title.ppm bs=1 seek=1000 conv=notrunc 2>/dev/null
	say "$pack"
}
case_container_that_is_no_file() {
	about 'Cannot write /dev/null'
	fresh
	say "$pack" -q -f /dev/null
}
case_directory_not_synced() {
	about 'stands in its place'
	preloading || return
	fresh
	LD_PRELOAD=$library FAIL_CALLS='io_uring_queue_init:*:ENOSYS fsync:4:EIO' \
	    "$pack" -q >>"$corpus" 2>&1
}
case_original_unreadable() {
	about 'Cannot keep'
	as_root || return
	fresh
	chown 65534:65534 .
	chown 1234:1234 marvost.cid
	chmod 600 marvost.cid
	chmod 755 "$work" "$work/tree" || return
	say setpriv --reuid=65534 --regid=65534 --clear-groups "$pack" -q
}

# The display lines of a page as rendered, one "NUMBER<TAB>LINE" each:
# each .Dl of the page given a marker word first, by which its line is
# found in the rendered text, as wide as no line is broken.
rendered_displays() {
	awk '/^\.Dl /{ n++; sub(/^\.Dl /, ".Dl QUINDELDISPLAY" n " ") } { print }' "$1" >"$work/marked"
	case $formatter in
	groff) groff -mandoc -Tutf8 -P-cbou -rLL=400n "$work/marked" 2>/dev/null ;;
	mandoc) mandoc -T utf8 -O width=400 "$work/marked" 2>/dev/null | sed 's/.\x08//g' ;;
	esac | sed -n 's/^ *QUINDELDISPLAY\([0-9][0-9]*\) \(.*\)$/\1	\2/p' | sed 's/ *$//'
}
# The placeholders of each display line of a page, "NUMBER<TAB>WORD ...":
# the words it writes with Ar.
placeholders() {
	awk '/^\.Dl /{ n++; words = ""
		for (i = 2; i < NF; i++) if ($i == "Ar") words = words " " $(i + 1)
		print n "\t" words }' "$1"
}

for run in case_extraction case_content_after_the_images case_no_container \
    case_failed_commit case_missing_image_directory case_waiting \
    case_leftovers case_attributes_unreadable case_lost_report \
    case_standard_output_fails case_keeping_old_files case_terminal \
    case_container_test case_comparison case_comparison_of_an_unreadable_image \
    case_command_lines case_png_support case_png_format case_png_comparison \
    case_png_images_refused case_pack case_bad_images case_changed_while_read \
    case_changed_images case_container_that_is_no_file \
    case_directory_not_synced case_original_unreadable; do
	$run
done
cd "$work" || exit 2

status=0
for page in $pages; do
	rendered_displays "$page" >"$work/displays"
	placeholders "$page" >"$work/placeholders"
	written=$(grep -c '^\.Dl ' "$page")
	shown=$(wc -l <"$work/displays")
	if [ "$written" -ne "$shown" ]; then
		echo "$page: $written display lines, $shown of them rendered each on a line of its own"
		status=1
	fi
	# The lines of the corpus, the skipped cases, the placeholders, then
	# each display line to find.
	awk -v page="$page" -F '\t' '
	function pattern(s) {
		gsub(/[\\^$.[\]|()*+?{}]/, "\\\\&", s)
		return s
	}
	FILENAME == ARGV[1] { printed[$0] = 1; lines[++count] = $0; next }
	FILENAME == ARGV[2] { skip_pattern[++skips] = $1; skip_reason[skips] = $2; next }
	FILENAME == ARGV[3] { held[$1] = $2; next }
	{
		line = $2
		if (line ~ /^\$ /)
			next
		found = line in printed
		words = held[$1] " NAME N DIR FILE SECONDS"
		wide = " " line " "
		placeheld = 0
		split(words, word, " ")
		for (w in word)
			if (index(wide, " " word[w] " ") > 0)
				placeheld = 1
		if (!found && placeheld) {
			re = " " pattern(line) " "
			for (w in word)
				gsub(" " pattern(word[w]) " ", " .+ ", re)
			re = "^" substr(re, 2, length(re) - 2) "$"
			for (i = 1; i <= count && !found; i++)
				found = lines[i] ~ re
		}
		if (found) {
			ok++
			next
		}
		for (s = 1; s <= skips; s++)
			if (line ~ skip_pattern[s]) {
				printf "%s: skipped, %s: %s\n", page, skip_reason[s], line
				next
			}
		printf "%s: no run prints the display line: %s\n", page, line
		missing++
	}
	END {
		printf "%s: %d display lines found in what the tools print\n", page, ok
		exit missing > 0
	}' "$corpus" "$skipped" "$work/placeholders" "$work/displays" || status=1
done
exit $status
