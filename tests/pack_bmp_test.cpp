/* SPDX-License-Identifier: MIT */
/*
 * Black-box tests of pack_bmp: it is run in temporary game trees on images
 * the tests write, and its containers are checked byte for byte and fed back
 * to extract_bmp.  After any failure the old container is as it was.
 */
#include "content.h"
#include "table.h"
#include "tool_runner.h"
#include "tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <regex>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace
{

using tables::operator<<;
/* A header may hold a NUL: "P6\n32\0 32\n255\n"s keeps it. */
using namespace std::string_literals;

run_result
run_pack(const std::string &cwd, const run_options &options = run_options())
{
	return run_program(PACK_BMP_PATH, cwd, options);
}

void
write_old_container(const game_tree &tree)
{
	write_file(tree.quindel + "/marvost.cid", "the old container");
}

TEST(PackBmp, PacksTheImagesIntoAReproducibleGzipContainer)
{
	game_tree tree;
	write_editor_images(tree, new_content());

	run_result result = run_pack(tree.quindel);

	EXPECT_EQ(result.status, 0);
	EXPECT_EQ(result.out, progress_lines("Packing", 27));
	EXPECT_EQ(result.err, "");
	EXPECT_EQ(list_tree(tree.quindel),
	          std::vector<std::string>{"marvost.cid"});
	std::string container = read_file(tree.quindel + "/marvost.cid");
	EXPECT_TRUE(gunzip_bytes(container) == new_content());
	/* No file name, no time stamp, the best compression, Unix. */
	ASSERT_GT(container.size(), 10u);
	EXPECT_EQ(container.substr(0, 10),
	          std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03", 10));
	/* One gzip member, as zlib makes it at level 9. */
	EXPECT_TRUE(container == new_container());

	/* Packing again, and in another tree, gives the very same bytes. */
	ASSERT_EQ(run_pack(tree.quindel).status, 0);
	EXPECT_TRUE(read_file(tree.quindel + "/marvost.cid") == container);
	game_tree other;
	write_editor_images(other, new_content());
	ASSERT_EQ(run_pack(other.quindel).status, 0);
	EXPECT_TRUE(read_file(other.quindel + "/marvost.cid") == container);
}

TEST(PackBmp, ImagesSurviveAPackAndExtractRoundTrip)
{
	game_tree tree;
	write_editor_images(tree, new_content());

	ASSERT_EQ(run_pack(tree.quindel).status, 0);
	for (const expected_image &image : expected_images)
		ASSERT_EQ(unlink((tree.data + "/" + image.name).c_str()), 0);
	run_result result = run_program(EXTRACT_BMP_PATH, tree.quindel);

	EXPECT_EQ(result.status, 0);
	for (const expected_image &image : expected_images)
		EXPECT_TRUE(read_file(tree.data + "/" + image.name) ==
		            image_file_of(new_content(), image))
		    << image.name;
}

TEST(PackBmp, ContainerSurvivesAnExtractAndPackRoundTrip)
{
	game_tree tree;
	/* Content after the images is not part of any image. */
	write_file(tree.quindel + "/marvost.cid",
	           gzip_bytes(new_content() + "trailing bytes", 1));

	ASSERT_EQ(run_program(EXTRACT_BMP_PATH, tree.quindel).status, 0);
	ASSERT_EQ(run_pack(tree.quindel).status, 0);

	EXPECT_TRUE(read_file(tree.quindel + "/marvost.cid") ==
	            new_container());
}

/*
 * Images beside the container, in one directory however it is named: it
 * is locked once, not waited for as if another run held it, and packed
 * as any other.
 */
TEST(PackBmp, PacksImagesThatLieBesideTheContainer)
{
	struct beside {
		std::vector<std::string> arguments;
		bool in_data; /* the images and the container, else quindel/ */
		const char *shown; /* the container, as the line names it */
	};
	const beside cases[] = {
	    {{"-d", "."}, false, "./marvost.cid"},
	    {{"-d", "../quindel/"}, false, "./marvost.cid"},
	    {{"-f", "../data/marvost.cid"}, true, "../data/marvost.cid"},
	};
	for (const beside &c : cases) {
		SCOPED_TRACE(c.arguments[1]);
		game_tree tree;
		std::string directory = c.in_data ? tree.data : tree.quindel;
		write_images(directory, new_content());
		write_file(directory + "/marvost.cid", "the old container");
		run_options options;
		options.arguments = c.arguments;
		options.timeout_seconds = 20;

		run_result result = run_pack(tree.quindel, options);

		EXPECT_EQ(result.status, 0);
		EXPECT_EQ(result.out,
		          progress_lines("Packing", 27) +
		              "+ Keeping the container it replaces as " +
		              c.shown + ".orig\n" +
		              changes_not_known(c.shown, 17));
		EXPECT_TRUE(read_file(directory + "/marvost.cid") ==
		            new_container());
		EXPECT_EQ(read_file(directory + "/marvost.cid.orig"),
		          "the old container");
		expect_images(directory, new_content());
		EXPECT_EQ(list_tree(directory).size(), 29u);
	}
}

/* What a bad image holds after its header: the right body, or not. */
enum body_form {
	whole_body,       /* the image's own body */
	no_body,          /* nothing */
	third_of_body,    /* its first third, as a graymap's would be */
	doubled_body,     /* twice over, as 16-bit samples would be */
	short_body,       /* all but its last byte */
	z_first_body,     /* its first byte made 'z', neither space nor digit */
	space_first_body, /* its first byte made a space */
	image_twice,      /* header and body, then header and body again */
};

/*
 * An image that cannot be packed: status 6 and the old container kept.
 * Its file is the header as written, then a form of the right body, then
 * the bytes that follow.
 */
struct bad_image_case {
	const char *label;
	size_t index;       /* of the image in the catalogue */
	std::string header; /* as text; it may hold a NUL */
	body_form body;
	std::string after;
	const char *reason; /* the notice after "** IMPORTANT **: " */
};

/* The file of a bad image, made from the right body. */
std::string
bad_image_file(const bad_image_case &row, std::string body)
{
	switch (row.body) {
	case whole_body:
		break;
	case no_body:
		body.clear();
		break;
	case third_of_body:
		body.resize(body.size() / 3);
		break;
	case doubled_body:
		body += body;
		break;
	case short_body:
		body.pop_back();
		break;
	case z_first_body:
		body[0] = 'z';
		break;
	case space_first_body:
		body[0] = ' ';
		break;
	case image_twice:
		body += row.header + body;
		break;
	}
	return row.header + body + row.after;
}

using BadImage = table<bad_image_case>;

TEST_P(BadImage, IsNamedAndLeavesTheOldContainer)
{
	game_tree tree;
	write_editor_images(tree, new_content());
	const expected_image &image = expected_images[GetParam().index];
	write_file(tree.data + "/" + image.name,
	           bad_image_file(GetParam(), body_of(new_content(), image)));
	write_old_container(tree);

	expect_failure_changes_nothing(
	    tree, PACK_BMP_PATH, run_options(), 6,
	    progress_lines("Packing", GetParam().index + 1) +
	        "** IMPORTANT **: " + GetParam().reason +
	        "; the container was not changed\n");
}

INSTANTIATE_TEST_SUITE_P(
    Format, BadImage,
    testing::Values(
        bad_image_case{"plain", 12, "P3\n20 20\n255\n", no_body, "0 0 0\n",
                       "../data/terra_red.ppm is a plain PPM (P3) image; save "
                       "it as a raw PPM (P6), as ppmtoppm does"},
        bad_image_case{"graymap", 26, "P5\n32 32\n255\n", third_of_body, "",
                       "../data/bstone_shared.ppm is a PGM graymap (P5), not a "
                       "raw PPM (P6); ppmtoppm converts it"},
        bad_image_case{"no_whitespace_after_magic", 9, "P616 16 255\n",
                       whole_body, "",
                       "../data/scroll_down.ppm needs whitespace after P6"},
        bad_image_case{"empty", 3, "", no_body, "",
                       "../data/winner_blue.ppm is empty"},
        bad_image_case{
            "nul_after_width", 19, "P6\n32\0 32\n255\n"s, whole_body, "",
            "../data/bterra_neutral.ppm has byte 0x00 after its width where "
            "whitespace is needed"},
        bad_image_case{
            "nbsp_after_height", 20, "P6\n32 32\xc2\xa0\n255\n", whole_body, "",
            "../data/bterra_red.ppm has byte 0xc2 after its height where "
            "whitespace is needed"},
        bad_image_case{"size_written_with_an_x", 21, "P6\n32x32\n255\n",
                       whole_body, "",
                       "../data/bterra_blue.ppm has 'x' after its width where "
                       "whitespace is needed"},
        bad_image_case{
            "raster_right_after_maxval", 22, "P6\n32 32\n255", z_first_body, "",
            "../data/bterra_shared.ppm needs whitespace after maxval"},
        bad_image_case{"negative_height", 5, "P6\n128 -32\n255\n", whole_body,
                       "",
                       "../data/sidebar_small.ppm has a height that is not a "
                       "decimal number"},
        bad_image_case{"huge_height", 10, "P6\n16 99999999999\n255\n",
                       whole_body, "",
                       "../data/scroll_nib.ppm has a height larger than "
                       "2147483647"}),
    row_label<bad_image_case>);

/* Files of other kinds: what each is, and what makes a raw PPM of it. */
INSTANTIATE_TEST_SUITE_P(
    OtherKinds, BadImage,
    testing::Values(
        bad_image_case{"png", 0, "\x89PNG\r\n\x1a\n", no_body, "IHDR",
                       "../data/title.ppm is a PNG image, not a raw PPM (P6); "
                       "pngtopnm converts it"},
        bad_image_case{"jpeg", 1, "\xff\xd8\xff\xe0", no_body, "JFIF",
                       "../data/winner_none.ppm is a JPEG image, not a raw PPM "
                       "(P6); jpegtopnm converts it"},
        bad_image_case{"gif", 2, "GIF89a", no_body, "",
                       "../data/winner_red.ppm is a GIF image, not a raw PPM "
                       "(P6); giftopnm converts it"},
        bad_image_case{"plain_bitmap", 8, "P1\n16 16\n", no_body, "0 1\n",
                       "../data/scroll_up.ppm is a plain PBM bitmap (P1), not "
                       "a raw PPM (P6); ppmtoppm converts it"},
        bad_image_case{"plain_graymap", 9, "P2\n16 16\n255\n", no_body, "0 1\n",
                       "../data/scroll_down.ppm is a plain PGM graymap (P2), "
                       "not a raw PPM (P6); ppmtoppm converts it"},
        bad_image_case{"bitmap", 10, "P4\n16 16\n", no_body, "\x55\x55",
                       "../data/scroll_nib.ppm is a PBM bitmap (P4), not a raw "
                       "PPM (P6); ppmtoppm converts it"},
        bad_image_case{"pam", 11,
                       "P7\nWIDTH 20\nHEIGHT 20\nDEPTH 3\nMAXVAL 255\n"
                       "TUPLTYPE RGB\nENDHDR\n",
                       whole_body, "",
                       "../data/terra_neutral.ppm is a PAM image (P7), not a "
                       "raw PPM (P6); pamtopnm converts it"},
        bad_image_case{"gzip_file", 12, "\x1f\x8b\x08\x00", no_body, "",
                       "../data/terra_red.ppm is compressed with gzip, not a "
                       "raw PPM (P6); gunzip unpacks it"},
        bad_image_case{"something_else", 13, "BM6\x0c", no_body, "",
                       "../data/terra_blue.ppm is not a raw PPM (P6) image; "
                       "convert ../data/terra_blue.ppm ppm:- makes one of "
                       "most images"}),
    row_label<bad_image_case>);

INSTANTIATE_TEST_SUITE_P(
    SizeAndDepth, BadImage,
    testing::Values(
        /* A column more of pixels, each row three bytes longer. */
        bad_image_case{"wider", 0, "P6\n641 480\n255\n", whole_body,
                       std::string(480 * 3, '\0'),
                       "../data/title.ppm is 641x480 where 640x480 is needed"},
        /* A row more, the width right. */
        bad_image_case{"taller", 0, "P6\n640 481\n255\n", whole_body,
                       std::string(640 * 3, '\0'),
                       "../data/title.ppm is 640x481 where 640x480 is needed"},
        bad_image_case{"transposed", 7, "P6\n384 16\n255\n", whole_body, "",
                       "../data/scroll_bar.ppm is 384x16 where 16x384 is "
                       "needed"},
        bad_image_case{"zero_width", 4, "P6\n0 32\n255\n", no_body, "",
                       "../data/sidebar_large.ppm is 0x32 where 512x32 is "
                       "needed"},
        bad_image_case{"sixteen_bit", 1, "P6\n582 126\n65535\n", doubled_body,
                       "",
                       "../data/winner_none.ppm has maxval 65535 where 255 is "
                       "needed; pamdepth 255 converts it"},
        bad_image_case{"maxval_past_the_format", 2, "P6\n533 126\n65536\n",
                       doubled_body, "",
                       "../data/winner_red.ppm has maxval 65536 where 255 is "
                       "needed; pamdepth 255 converts it"},
        bad_image_case{"maxval_below_255", 11, "P6\n20 20\n100\n", whole_body,
                       "",
                       "../data/terra_neutral.ppm has maxval 100 where 255 is "
                       "needed; pamdepth 255 converts it"}),
    row_label<bad_image_case>);

INSTANTIATE_TEST_SUITE_P(
    Body, BadImage,
    testing::Values(
        bad_image_case{"short_body", 26, "P6\n32 32\n255\n", short_body, "",
                       "../data/bstone_shared.ppm ends after 3071 of its 3072 "
                       "pixel bytes"},
        bad_image_case{"header_only", 0, "P6\n640 480\n255\n", no_body, "",
                       "../data/title.ppm ends after 0 of its 921600 pixel "
                       "bytes"},
        bad_image_case{"line_feed_after_the_body", 8, "P6\n16 16\n255\n",
                       whole_body, "\n",
                       "../data/scroll_up.ppm has a line feed after its 768 "
                       "pixel bytes, where the file must end"},
        /* Whitespace alone after the body, however much: one rule. */
        bad_image_case{"cr_lf_after_the_body", 8, "P6\n16 16\n255\n",
                       whole_body, "\r\n",
                       "../data/scroll_up.ppm has CR LF after its 768 pixel "
                       "bytes, where the file must end"},
        bad_image_case{"a_space_after_the_body", 8, "P6\n16 16\n255\n",
                       whole_body, " ",
                       "../data/scroll_up.ppm has a whitespace character "
                       "after its 768 pixel bytes, where the file must end"},
        bad_image_case{"two_line_feeds_after_the_body", 8, "P6\n16 16\n255\n",
                       whole_body, "\n\n",
                       "../data/scroll_up.ppm has 2 whitespace characters "
                       "after its 768 pixel bytes, where the file must end"},
        bad_image_case{"five_line_feeds_after_the_body", 8, "P6\n16 16\n255\n",
                       whole_body, "\n\n\n\n\n",
                       "../data/scroll_up.ppm has 5 whitespace characters "
                       "after its 768 pixel bytes, where the file must end"},
        bad_image_case{"a_page_of_whitespace_after_the_body", 8,
                       "P6\n16 16\n255\n", whole_body,
                       std::string(70000, ' ') + "\t\n",
                       "../data/scroll_up.ppm has 70002 whitespace "
                       "characters after its 768 pixel bytes, where the file "
                       "must end"},
        bad_image_case{"line_feeds_then_data_after_the_body", 8,
                       "P6\n16 16\n255\n", z_first_body, "\n\n\n\nX",
                       "../data/scroll_up.ppm has more data after its 768 "
                       "pixel bytes"},
        /* The first pixel is whitespace: still the body is whole. */
        bad_image_case{"line_feed_after_a_body_that_begins_with_a_space", 9,
                       "P6\n16 16\n255\n", space_first_body, "\n",
                       "../data/scroll_down.ppm has a line feed after its 768 "
                       "pixel bytes, where the file must end"},
        bad_image_case{"cr_lf_after_maxval", 13, "P6\n20 20\n255\r\n",
                       whole_body, "",
                       "../data/terra_blue.ppm ends its header with CR LF; a "
                       "single whitespace character must end it"},
        bad_image_case{"two_line_feeds_after_maxval", 15, "P6\n20 20\n255\n\n",
                       z_first_body, "",
                       "../data/stone_neutral.ppm ends its header with 2 "
                       "whitespace characters; exactly one must end it"},
        bad_image_case{"two_spaces_after_maxval", 16, "P6\n20 20 255  ",
                       z_first_body, "",
                       "../data/stone_red.ppm ends its header with 2 "
                       "whitespace characters; exactly one must end it"},
        /* The CR ends the header; the body is whole, then comes more. */
        bad_image_case{"cr_after_maxval_then_more_data", 17,
                       "P6\n20 20\n255\r\n", z_first_body, "\n\n",
                       "../data/stone_blue.ppm has more data after its 1200 "
                       "pixel bytes"},
        bad_image_case{"pad_after_the_pixels", 18, "P6\n20 20\n255\n",
                       z_first_body, "PAD",
                       "../data/stone_shared.ppm has more data after its 1200 "
                       "pixel bytes"},
        bad_image_case{"two_images", 14, "P6\n20 20\n255\n", image_twice, "",
                       "../data/terra_shared.ppm holds more than one image"}),
    row_label<bad_image_case>);

/* An image that is not there, or not a file to read. */
struct unreadable_case {
	const char *label;
	void (*prepare)(const std::string &path);
	const char *reason; /* after "** IMPORTANT **: " */
};

using UnreadableImage = table<unreadable_case>;

TEST_P(UnreadableImage, IsNamedAtOnceAndLeavesTheOldContainer)
{
	game_tree tree;
	write_editor_images(tree, new_content());
	write_old_container(tree);
	std::string path = tree.data + "/stone_red.ppm";
	ASSERT_EQ(unlink(path.c_str()), 0);
	GetParam().prepare(path);
	run_options options;
	options.timeout_seconds = 10;

	expect_failure_changes_nothing(
	    tree, PACK_BMP_PATH, options, 6,
	    progress_lines("Packing", 17) + "** IMPORTANT **: " +
	        GetParam().reason + "; the container was not changed\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnreadableImage,
    testing::Values(
        unreadable_case{"missing", [](const std::string &) {},
                        "Cannot read ../data/stone_red.ppm: No such file or "
                        "directory"},
        unreadable_case{"dangling_symbolic_link",
                        [](const std::string &path) {
	                        ASSERT_EQ(symlink("nowhere", path.c_str()), 0);
                        },
                        "Cannot read ../data/stone_red.ppm: No such file or "
                        "directory"},
        unreadable_case{"directory",
                        [](const std::string &path) {
	                        ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
                        },
                        "Cannot read ../data/stone_red.ppm: Is a directory"},
        /* Opening a FIFO for reading would wait for a writer. */
        unreadable_case{"fifo",
                        [](const std::string &path) {
	                        ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
                        },
                        "../data/stone_red.ppm is not a regular file"},
        unreadable_case{"device",
                        [](const std::string &path) {
	                        ASSERT_EQ(symlink("/dev/zero", path.c_str()),
	                                  0);
                        },
                        "../data/stone_red.ppm is not a regular file"},
        /* A regular file whose reading fails, at its very start. */
        unreadable_case{"read_error",
                        [](const std::string &path) {
	                        ASSERT_EQ(
	                            symlink("/proc/self/mem", path.c_str()), 0);
                        },
                        "Cannot read ../data/stone_red.ppm: Input/output "
                        "error"}),
    row_label<unreadable_case>);

/*
 * An image directory that cannot be read: nothing is packed, and the
 * notice, "** IMPORTANT **: Cannot read ../data: " and the reason, comes
 * at once.
 */
struct image_directory_case {
	const char *label;
	void (*prepare)(const game_tree &tree, run_options &options);
	int status;
	const char *reason;
};

using PackerImageDirectory = table<image_directory_case>;

TEST_P(PackerImageDirectory, IsNamedAndLeavesTheOldContainer)
{
	game_tree tree;
	write_old_container(tree);
	run_options options;
	options.timeout_seconds = 10;
	GetParam().prepare(tree, options);

	expect_failure_changes_nothing(
	    tree, PACK_BMP_PATH, options, GetParam().status,
	    std::string("** IMPORTANT **: Cannot read "
	                "../data: ") +
	        GetParam().reason + "; the container was not changed\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PackerImageDirectory,
    testing::Values(
        image_directory_case{"missing",
                             [](const game_tree &tree, run_options &) {
	                             remove_path(tree.data);
                             },
                             6, "No such file or directory"},
        image_directory_case{"a_file",
                             [](const game_tree &tree, run_options &) {
	                             remove_path(tree.data);
	                             write_file(tree.data, "not a directory");
                             },
                             6, "Not a directory"},
        /* Refused at once: opening a FIFO would wait for a writer. */
        image_directory_case{"a_fifo",
                             [](const game_tree &tree, run_options &) {
	                             remove_path(tree.data);
	                             ASSERT_EQ(mkfifo(tree.data.c_str(), 0644),
	                                       0);
                             },
                             6, "Not a directory"},
        image_directory_case{"not_readable_for_its_user",
                             [](const game_tree &tree, run_options &options) {
	                             ASSERT_EQ(chmod(tree.data.c_str(), 0), 0);
	                             run_unprivileged(tree, options);
                             },
                             6, "Permission denied"}),
    row_label<image_directory_case>);

#ifndef NO_PRELOADING
/* A lock that cannot be had is no lock another run holds: no wait. */
INSTANTIATE_TEST_SUITE_P(FailingCalls, PackerImageDirectory,
                         testing::Values(image_directory_case{
                             "lock_not_available",
                             [](const game_tree &tree, run_options &options) {
	                             write_editor_images(tree, new_content());
	                             /* -t locks ../data alone. */
	                             options.arguments = {"-t"};
	                             preload_calls(options, "FAIL_CALLS",
	                                           "flock:1:ENOLCK");
                             },
                             7, "No locks available"}),
                         row_label<image_directory_case>);

/*
 * What is no regular file is never opened, not even through a symbolic
 * link: opening a device can have effects of its own.
 */
TEST_P(UnreadableImage, IsNeverOpenedUnlessARegularFile)
{
	game_tree tree;
	write_editor_images(tree, new_content());
	std::string path = tree.data + "/stone_red.ppm";
	ASSERT_EQ(unlink(path.c_str()), 0);
	GetParam().prepare(path);
	run_options options;
	options.timeout_seconds = 10;
	std::string log = tree.root + "/calls";
	preload_calls(options, "CALL_LOG", log);

	EXPECT_EQ(run_pack(tree.quindel, options).status, 6);

	/* Looked at without being opened; then only a regular file is opened,
	   by its descriptor, not by its name again. */
	std::vector<std::string> opened = logged_calls(log, {"openat", "open"});
	auto look = std::find(opened.begin(), opened.end(),
	                      "openat stone_red.ppm (look)");
	bool regular = std::string(GetParam().label) == "read_error";
	ASSERT_NE(look, opened.end());
	EXPECT_EQ(std::count_if(look + 1, opened.end(),
	                        [](const std::string &call) {
		                        return call.rfind("open /proc/self/fd/",
		                                          0) == 0;
	                        }),
	          regular ? 1 : 0);
	EXPECT_EQ(
	    std::count(opened.begin(), opened.end(), "openat stone_red.ppm"),
	    0);
	EXPECT_EQ(std::count(opened.begin(), opened.end(),
	                     "openat stone_blue.ppm (look)"),
	          0);
}

/*
 * An image that is written to while it is read would be packed torn: it
 * is refused instead, and the old container kept.
 */
TEST(PackBmp, RefusesAnImageThatChangesWhileItIsRead)
{
	game_tree tree;
	write_editor_images(tree, new_content());
	write_old_container(tree);
	run_options options;
	/* Before the body of the first image is read. */
	preload_calls(options, "STOP_CALLS", "fread:1");

	running_program running =
	    start_program(PACK_BMP_PATH, tree.quindel, options);
	ASSERT_TRUE(wait_until_stopped(running));
	std::string path = tree.data + "/title.ppm";
	write_file(path, read_file(path));
	ASSERT_TRUE(signal_program(running, SIGCONT));
	run_result result = finish_program(running);

	EXPECT_EQ(result.status, 6);
	EXPECT_EQ(result.out,
	          progress_lines("Packing", 1) +
	              "** IMPORTANT **: ../data/title.ppm changed "
	              "while it was read; the container was not changed\n");
	EXPECT_EQ(list_tree(tree.quindel),
	          std::vector<std::string>{"marvost.cid"});
	EXPECT_EQ(read_file(tree.quindel + "/marvost.cid"),
	          "the old container");
}
#endif

/*
 * What stands under the container's name and is no regular file, nor a
 * link to one: refused before anything is made, and left as it is.
 */
struct target_case {
	const char *label;
	/* Makes the node at path; false when it cannot be made here. */
	bool (*make)(const std::string &path);
	const char *reason; /* after "Cannot write ./marvost.cid: " */
};

using PackerTarget = table<target_case>;

TEST_P(PackerTarget, IsRefusedAndLeftAsItIs)
{
	game_tree tree;
	write_editor_images(tree, new_content());
	if (!GetParam().make(tree.quindel + "/marvost.cid"))
		GTEST_SKIP() << "cannot make one here: " << strerror(errno);
	run_options options;
	options.timeout_seconds = 10;

	expect_failure_changes_nothing(
	    tree, PACK_BMP_PATH, options, 7,
	    std::string("** IMPORTANT **: Cannot write ./marvost.cid: ") +
	        GetParam().reason + "; the container was not changed\n");
}

INSTANTIATE_TEST_SUITE_P(
    Nodes, PackerTarget,
    testing::Values(
        target_case{"fifo",
                    [](const std::string &path) {
	                    return mkfifo(path.c_str(), 0644) == 0;
                    },
                    "it is a FIFO, not a regular file"},
        target_case{"socket", make_socket,
                    "it is a socket, not a regular file"},
        target_case{"dangling_symbolic_link",
                    [](const std::string &path) {
	                    return symlink("nowhere", path.c_str()) == 0;
                    },
                    "it is a dangling symbolic link"},
        target_case{"symbolic_link_in_a_loop",
                    [](const std::string &path) {
	                    return symlink("marvost.cid", path.c_str()) == 0;
                    },
                    "Too many levels of symbolic links"},
        target_case{"symbolic_link_to_a_fifo",
                    [](const std::string &path) {
	                    return mkfifo((path + ".fifo").c_str(), 0644) ==
	                               0 &&
	                           symlink("marvost.cid.fifo", path.c_str()) ==
	                               0;
                    },
                    "it is a symbolic link to a FIFO, not to a regular "
                    "file"},
        /* /dev/stdout: a descriptor of a process, not a user's file. */
        target_case{"symbolic_link_to_a_descriptor",
                    [](const std::string &path) {
	                    return symlink("/proc/self/fd/1", path.c_str()) ==
	                           0;
                    },
                    "it is a symbolic link into /proc, to a descriptor; -c "
                    "writes the container to standard output"},
        target_case{"symbolic_link_to_the_null_device",
                    [](const std::string &path) {
	                    return symlink("/dev/null", path.c_str()) == 0;
                    },
                    "it is a symbolic link to a character device, not to a "
                    "regular file"},
        /* A null device of the test's own, which only root can make. */
        target_case{"character_device",
                    [](const std::string &path) {
	                    errno = EPERM;
	                    return geteuid() == 0 &&
	                           mknod(path.c_str(), S_IFCHR | 0666,
	                                 makedev(1, 3)) == 0;
                    },
                    "it is a character device, not a regular file"}),
    row_label<target_case>);

/*
 * A symbolic link to a regular file is replaced by the new container, and
 * kept as the original: the file it points to is left as it was.
 */
/*
 * A copy of the original that a run which did not finish left is its own
 * leftover too: the next run removes it, and keeps the original anew.
 */
TEST(PackBmp, RemovesTheCopyOfAnOriginalThatARunLeft)
{
	game_tree tree;
	write_editor_images(tree, new_content());
	write_old_container(tree);
	const std::string left = ".marvost.cid.orig.quindel-tmp-abc123";
	write_file(tree.quindel + "/" + left, "the old cont");

	run_result result = run_pack(tree.quindel);

	EXPECT_EQ(result.status, 0);
	EXPECT_EQ(result.out, "+ Removing ./" + left +
	                          ", left by a run that did not finish\n" +
	                          progress_lines("Packing", 27) +
	                          "+ Keeping the container it replaces as "
	                          "./marvost.cid.orig\n" +
	                          changes_not_known("./marvost.cid", 17));
	EXPECT_EQ(
	    list_tree(tree.quindel),
	    (std::vector<std::string>{"marvost.cid", "marvost.cid.orig"}));
}

TEST(PackBmp, ReplacesASymbolicLinkToAFileAndKeepsIt)
{
	game_tree tree;
	write_editor_images(tree, new_content());
	write_file(tree.root + "/shelf.cid", "the old container");
	std::string path = tree.quindel + "/marvost.cid";
	ASSERT_EQ(symlink("../shelf.cid", path.c_str()), 0);

	run_result result = run_pack(tree.quindel);

	EXPECT_EQ(result.status, 0);
	EXPECT_EQ(result.out, progress_lines("Packing", 27) +
	                          "+ Keeping the container it replaces as "
	                          "./marvost.cid.orig\n" +
	                          changes_not_known("./marvost.cid", 17));
	struct stat info;
	ASSERT_EQ(lstat(path.c_str(), &info), 0);
	EXPECT_TRUE(S_ISREG(info.st_mode));
	EXPECT_TRUE(read_file(path) == new_container());
	char target[64] = "";
	EXPECT_GT(readlink((path + ".orig").c_str(), target, sizeof target - 1),
	          0);
	EXPECT_STREQ(target, "../shelf.cid");
	EXPECT_EQ(read_file(tree.root + "/shelf.cid"), "the old container");
}

#ifndef NO_PRELOADING
/*
 * The old container, exchanged out of its name, that cannot be removed
 * after the commit is named: the new one is in place, so the run
 * succeeds, and the next run removes what was left.
 */
TEST(PackBmp, NamesTheOldContainerItCannotRemove)
{
	game_tree tree;
	write_editor_images(tree, new_content());
	write_old_container(tree);
	run_options options;
	/* Without an original kept, the new one is put in place by an
	   exchange of names. */
	options.arguments = {"--no-backup"};
	preload_calls(options, "FAIL_CALLS", "unlinkat:*:EIO");

	run_result result = run_pack(tree.quindel, options);

	EXPECT_EQ(result.status, 0);
	EXPECT_TRUE(read_file(tree.quindel + "/marvost.cid") ==
	            new_container());
	std::string left;
	for (const std::string &name : list_tree(tree.quindel))
		if (name.rfind(".marvost.cid.quindel-tmp-", 0) == 0)
			left = name;
	ASSERT_NE(left, "");
	EXPECT_EQ(read_file(tree.quindel + "/" + left), "the old container");
	EXPECT_EQ(result.out,
	          progress_lines("Packing", 27) +
	              changes_not_known("./marvost.cid", 17) +
	              "** IMPORTANT **: Cannot remove ./" + left +
	              ", the container it replaced: Input/output error; the "
	              "next run removes it\n"
	              "** IMPORTANT **: Cannot remove ./.quindel-record: "
	              "Input/output error; the next run removes it\n");

	result = run_pack(tree.quindel);
	EXPECT_EQ(result.status, 0);
	EXPECT_EQ(result.out.substr(0, result.out.find('\n') + 1),
	          "+ Removing ./" + left + ", left by a run that did not finish\n");
	EXPECT_EQ(
	    list_tree(tree.quindel),
	    (std::vector<std::string>{"marvost.cid", "marvost.cid.orig"}));
}
#endif

/*
 * The new container keeps the old one's permission bits and, when run as
 * root, its owner and group; a first one gets 0666 less the umask.
 */
TEST(PackBmp, KeepsTheContainersModeAndOwner)
{
	bool root = geteuid() == 0;
	game_tree tree;
	write_editor_images(tree, new_content());
	write_old_container(tree);
	std::string path = tree.quindel + "/marvost.cid";
	ASSERT_EQ(chmod(path.c_str(), 0640), 0);
	if (root) {
		ASSERT_EQ(chown(path.c_str(), 1234, 5678), 0);
	}
	run_options options;
	options.umask_value = 077;

	ASSERT_EQ(run_pack(tree.quindel, options).status, 0);

	struct stat info;
	ASSERT_EQ(stat(path.c_str(), &info), 0);
	EXPECT_EQ(info.st_mode & 07777, 0640u);
	if (root) {
		EXPECT_EQ(info.st_uid, 1234u);
		EXPECT_EQ(info.st_gid, 5678u);
	}
	EXPECT_TRUE(read_file(path) == new_container());

	game_tree first;
	write_editor_images(first, new_content());
	options.umask_value = 027;
	ASSERT_EQ(run_pack(first.quindel, options).status, 0);
	ASSERT_EQ(stat((first.quindel + "/marvost.cid").c_str(), &info), 0);
	EXPECT_EQ(info.st_mode & 07777, 0640u);
	EXPECT_EQ(info.st_uid, geteuid());
}

#ifndef NO_PRELOADING
/*
 * Memory that runs out at any allocation either leaves the packing unharmed
 * or ends it with 7 and the old container kept; it is never blamed on an
 * image.
 */
TEST(PackBmp, MemoryRunningOutAnywhereKeepsTheOldContainer)
{
	const std::regex memory_notice(
	    "\\*\\* IMPORTANT \\*\\*: Cannot (write \\./marvost\\.cid|read "
	    "\\.\\./data(/[a-z_]+\\.ppm)?): Cannot allocate memory; the "
	    "container was not changed\n");
	game_tree tree;
	write_editor_images(tree, new_content());
	write_old_container(tree);

	int failures = run_failing_each_allocation(
	    PACK_BMP_PATH, tree.quindel, [&](const run_result &result, bool) {
		    EXPECT_EQ(result.err, "");
		    std::string container =
		        read_file(tree.quindel + "/marvost.cid");
		    std::string backup = tree.quindel + "/marvost.cid.orig";
		    if (result.status == 0) {
			    EXPECT_TRUE(container == new_container());
			    EXPECT_EQ(read_file(backup), "the old container");
			    ASSERT_EQ(unlink(backup.c_str()), 0);
			    write_old_container(tree);
		    } else {
			    EXPECT_EQ(list_tree(tree.quindel),
			              std::vector<std::string>{"marvost.cid"});
			    EXPECT_EQ(result.status, 7) << result.out;
			    EXPECT_TRUE(std::regex_match(last_line(result.out),
			                                 memory_notice))
			        << result.out;
			    EXPECT_EQ(container, "the old container");
		    }
	    });
	EXPECT_GT(failures, 0);
}

/*
 * -t goes on past an image it could not check, to name every bad one;
 * memory that ran out on the way still ends it with 7, above the 6 of a
 * bad image after it.
 */
TEST(PackBmp, MemoryRunningOutUnderTestOutranksALaterBadImage)
{
	const std::string bad =
	    "** IMPORTANT **: ../data/bstone_shared.ppm is a plain PPM (P3) "
	    "image; save it as a raw PPM (P6), as ppmtoppm does; the container "
	    "was not changed\n";
	game_tree tree;
	write_editor_images(tree, new_content());
	write_file(tree.data + "/bstone_shared.ppm", "P3\n32 32\n255\n");
	std::string before = tree_state(tree.root);

	int failures = run_failing_each_allocation(
	    PACK_BMP_PATH, tree.quindel,
	    [&](const run_result &result, bool met) {
		    EXPECT_EQ(result.err, "");
		    EXPECT_EQ(tree_state(tree.root), before);
		    if (result.out.find("Cannot allocate memory") !=
		        std::string::npos) {
			    EXPECT_TRUE(met);
			    EXPECT_EQ(result.status, 7) << result.out;
			    return;
		    }
		    EXPECT_EQ(result.status, 6);
		    EXPECT_EQ(result.out, bad);
	    },
	    {"-t"});
	EXPECT_GT(failures, 0);
}

#endif

} // namespace
