/* SPDX-License-Identifier: MIT */
/*
 * Black-box tests of the modder's loop in PNG: extract_bmp --format=png
 * writes NAME.png files with the promises of a PPM extraction, compares
 * them and writes one to standard output; pack_bmp reads them back, PNG
 * files of every kind that the suite's own writer and the common PNG
 * writers make, packed to the pixels pngtopnm gives, or refused with a
 * notice that names the fault and the fix and changes nothing.  Built
 * without libspng, the tools say so.
 */
#include "content.h"
#include "png_image.h"
#include "png_writer.h"
#include "table.h"
#include "tool_runner.h"
#include "tools.h"
#include "tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <regex>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

using tables::operator<<;

/* The image that the tables put in PNG: of an odd width, not square.
   Its size is known before the catalogue of the tests is. */
const expected_image winner_red = {"winner_red.ppm", 533, 126, 1141596};

const char *const ending = "; the container was not changed";

run_result
run_extract(const game_tree &tree, const std::vector<std::string> &arguments)
{
	run_options options;
	options.arguments = arguments;
	return run_program(EXTRACT_BMP_PATH, tree.quindel, options);
}

run_result
run_pack(const game_tree &tree, const std::vector<std::string> &arguments)
{
	run_options options;
	options.arguments = arguments;
	return run_program(PACK_BMP_PATH, tree.quindel, options);
}

/* The name of an image's file in PNG. */
std::string
png_name(const expected_image &image)
{
	std::string name = image.name;
	return name.substr(0, name.size() - 4) + ".png";
}

/* True when pngtopnm, and what makes a raw PPM of its output, are here. */
bool
has_pngtopnm(void)
{
	return runs("command -v pngtopnm >/dev/null 2>&1 && command -v "
	            "ppmtoppm >/dev/null 2>&1 && command -v pamdepth "
	            ">/dev/null 2>&1");
}

/* The body of the raw PPM file ppm, which must be width x height. */
std::string
ppm_body(const std::string &ppm, int width, int height)
{
	std::string header = ppm_header(width, height);
	EXPECT_EQ(ppm.substr(0, header.size()), header);
	return ppm.substr(std::min(header.size(), ppm.size()));
}

/* What pngtopnm gives of the PNG file path, as 8-bit RGB pixels. */
std::string
pngtopnm_pixels(const std::string &path, int width, int height)
{
	std::string out = path + ".pngtopnm";
	EXPECT_TRUE(runs("pngtopnm '" + path +
	                 "' 2>/dev/null | ppmtoppm | "
	                 "pamdepth 255 >'" +
	                 out + "'"));
	std::string pixels = ppm_body(read_file(out), width, height);
	remove_path(out);
	return pixels;
}

/* A test of the tools built with PNG. */
class WithPng : public testing::Test
{
      protected:
	void SetUp() override
	{
		if (!png_support_built())
			GTEST_SKIP() << "the tools were built without libspng";
	}
};

/* A table of the same. */
template <class Row> class png_table : public table<Row>
{
      protected:
	void SetUp() override
	{
		if (!png_support_built())
			GTEST_SKIP() << "the tools were built without libspng";
	}
};

/* The chunk types of a PNG file, in order. */
std::vector<std::string>
chunk_types(const std::string &file)
{
	std::vector<std::string> types;
	for (size_t at = 8; at + 12 <= file.size();) {
		size_t length = (size_t)(unsigned char)file[at] << 24 |
		                (size_t)(unsigned char)file[at + 1] << 16 |
		                (size_t)(unsigned char)file[at + 2] << 8 |
		                (size_t)(unsigned char)file[at + 3];
		types.push_back(file.substr(at + 4, 4));
		at += 12 + length;
	}
	return types;
}

/*
 * The modder's loop: the images extracted as PNG, 8-bit RGB without
 * interlacing or any chunk but IHDR, IDAT and IEND, the same bytes every
 * time, and packed back into the very container they came from.
 */
TEST_F(WithPng, ExtractsPngFilesThatPackBackIntoTheSameContainer)
{
	game_tree tree;
	write_container(tree, new_container());

	run_result result = run_extract(tree, {"--format=png"});

	EXPECT_EQ(result.status, 0);
	EXPECT_EQ(result.err, "");
	std::string lines;
	for (const expected_image &image : expected_images)
		lines += "+ Dumping bitmap " + png_name(image) + " (" +
		         std::to_string(image.width) + "x" +
		         std::to_string(image.height) + ")\n";
	EXPECT_EQ(result.out, lines);
	std::vector<std::string> names;
	for (const expected_image &image : expected_images)
		names.push_back(png_name(image));
	std::sort(names.begin(), names.end());
	EXPECT_EQ(list_tree(tree.data), names);
	for (const expected_image &image : expected_images) {
		SCOPED_TRACE(image.name);
		std::string file = read_file(tree.data + "/" + png_name(image));
		ASSERT_GT(file.size(), 33u);
		EXPECT_EQ(file.substr(0, 8), "\x89PNG\r\n\x1a\n");
		EXPECT_EQ(file.substr(16, 13),
		          png_header_data(image.width, image.height, 8, png_rgb,
		                          false));
		std::vector<std::string> types = chunk_types(file);
		ASSERT_GE(types.size(), 3u);
		EXPECT_EQ(types.front(), "IHDR");
		EXPECT_EQ(types.back(), "IEND");
		for (size_t i = 1; i + 1 < types.size(); i++)
			EXPECT_EQ(types[i], "IDAT");
	}
	std::string first = tree_state(tree.data);
	ASSERT_EQ(run_extract(tree, {"-q", "--format=png"}).status, 0);
	EXPECT_EQ(tree_state(tree.data), first);

	remove_path(tree.quindel + "/marvost.cid");
	result = run_pack(tree, {"-q"});
	EXPECT_EQ(result.status, 0);
	EXPECT_EQ(result.out, "");
	EXPECT_TRUE(read_file(tree.quindel + "/marvost.cid") ==
	            new_container());
	EXPECT_EQ(run_pack(tree, {"-t"}).out,
	          "../data: OK, 27 images, 1709880 bytes\n");

	if (!has_pngtopnm())
		GTEST_SKIP() << "Netpbm's pngtopnm is not installed (Debian: "
		                "netpbm): the files are not decoded by it";
	for (const expected_image &image : expected_images)
		EXPECT_TRUE(pngtopnm_pixels(tree.data + "/" + png_name(image),
		                            image.width, image.height) ==
		            body_of(new_content(), image))
		    << image.name;
}

/* The promises of a PPM extraction that a PNG one keeps too. */
TEST_F(WithPng, WritesAsAPpmExtractionDoes)
{
	game_tree tree;
	write_container(tree, new_container());
	std::string title = tree.data + "/title.png";
	write_file(title, "an old title");
	ASSERT_EQ(chmod(title.c_str(), 0640), 0);
	write_file(tree.data + "/scroll_up.png", "kept");
	std::string log = tree.root + "/calls";
	run_options options;
	options.arguments = {"--format=png", "title", "title.png", "scroll_up",
	                     "winner_red.ppm"};
#ifndef NO_PRELOADING
	preload_calls(options, "CALL_LOG", log);
#endif

	run_result result =
	    run_program(EXTRACT_BMP_PATH, tree.quindel, options);

	/* Each image by any of its names, once. */
	EXPECT_EQ(result.status, 0);
	EXPECT_EQ(result.out, "+ Dumping bitmap title.png (640x480)\n"
	                      "+ Dumping bitmap winner_red.png (533x126)\n"
	                      "+ Dumping bitmap scroll_up.png (16x16)\n");
	EXPECT_EQ(list_tree(tree.data),
	          (std::vector<std::string>{"scroll_up.png", "title.png",
	                                    "winner_red.png"}));
	/* The old file's mode is kept, as for a PPM file. */
	struct stat info;
	ASSERT_EQ(stat(title.c_str(), &info), 0);
	EXPECT_EQ(info.st_mode & 07777, 0640u);
#ifndef NO_PRELOADING
	/* Written aside and started, the record started, the images and
	   the record synced, renamed in one commit, then the directory
	   synced. */
	std::vector<std::string> kinds;
	for (const std::string &call :
	     logged_calls(log, {"sync_file_range", "fsync", "io_uring_fsync",
	                        "renameat2"})) {
		std::string name = call.substr(0, call.find(' '));
		kinds.push_back(name == "io_uring_fsync" ? "fsync" : name);
	}
	EXPECT_EQ(kinds,
	          (std::vector<std::string>{
	              "sync_file_range", "sync_file_range", "sync_file_range",
	              "sync_file_range", "fsync", "fsync", "fsync", "fsync",
	              "renameat2", "renameat2", "renameat2", "fsync"}))
	    << read_file(log);
#endif

	/* -k keeps the NAME.png that exists, and writes the others. */
	result = run_extract(
	    tree, {"-k", "--format=png", "scroll_up", "scroll_down"});
	EXPECT_EQ(result.status, 0);
	EXPECT_EQ(result.out,
	          "+ Keeping bitmap scroll_up.png (16x16), which exists\n"
	          "+ Dumping bitmap scroll_down.png (16x16)\n");
	EXPECT_EQ(read_file(tree.data + "/scroll_up.png").substr(0, 4),
	          "\x89PNG");
}

/*
 * A failure of a PNG extraction, and the same failure of a PPM one:
 * prepare sets it up for the files of extension, and returns a
 * descriptor to close after the run, or -1.
 */
struct failure_row {
	const char *label;
	int (*prepare)(const game_tree &tree, run_options &options,
	               const char *extension);
};

using FailsAsPpm = png_table<failure_row>;

/*
 * A PNG extraction that fails says what a PPM one says of the same
 * failure, but for the names, and leaves the tree exactly as it was.
 */
TEST_P(FailsAsPpm, AndChangesNothing)
{
	game_tree ppm_tree;
	write_old_images(ppm_tree);
	write_container(ppm_tree, new_container());
	run_options ppm_options;
	int held = GetParam().prepare(ppm_tree, ppm_options, ".ppm");
	run_result ppm =
	    run_program(EXTRACT_BMP_PATH, ppm_tree.quindel, ppm_options);
	if (held != -1)
		close(held);
	ASSERT_NE(ppm.status, 0);

	game_tree tree;
	write_old_images(tree);
	write_container(tree, new_container());
	for (const expected_image &image : expected_images)
		write_file(tree.data + "/" + png_name(image), "an old image");
	run_options options;
	held = GetParam().prepare(tree, options, ".png");
	options.arguments.insert(options.arguments.begin(), "--format=png");
	std::string out =
	    std::regex_replace(ppm.out, std::regex("\\.ppm\\b"), ".png");
	expect_failure_changes_nothing(tree, EXTRACT_BMP_PATH, options,
	                               ppm.status, out);
	if (held != -1)
		close(held);
}

INSTANTIATE_TEST_SUITE_P(
    Png, FailsAsPpm,
    testing::Values(
        failure_row{"damaged_container",
                    [](const game_tree &tree, run_options &, const char *) {
	                    std::string bytes = new_container();
	                    bytes[bytes.size() - 6] ^= 0x55;
	                    write_container(tree, bytes);
	                    return -1;
                    }},
        failure_row{"container_ending_early",
                    [](const game_tree &tree, run_options &, const char *) {
	                    write_container(tree,
	                                    new_container().substr(0, 800000));
	                    return -1;
                    }},
        failure_row{
            "directory_under_an_image",
            [](const game_tree &tree, run_options &, const char *extension) {
	            std::string name = tree.data + "/scroll_nib" + extension;
	            remove_path(name);
	            EXPECT_EQ(mkdir(name.c_str(), 0755), 0);
	            return -1;
            }},
        failure_row{
            "another_run_holding_the_directory",
            [](const game_tree &tree, run_options &options, const char *) {
	            options.arguments = {"--wait=0"};
	            int fd = open(tree.data.c_str(), O_RDONLY | O_DIRECTORY);
	            EXPECT_NE(fd, -1);
	            EXPECT_EQ(flock(fd, LOCK_EX), 0);
	            return fd;
            }}),
    row_label<failure_row>);

#ifndef NO_PRELOADING
INSTANTIATE_TEST_SUITE_P(
    PngFailingCalls, FailsAsPpm,
    testing::Values(
        failure_row{
            "rename_failing",
            [](const game_tree &, run_options &options, const char *extension) {
	            preload_calls(options, "FAIL_CALLS",
	                          std::string("renameat2@terra_blue") +
	                              extension + ":ENOSPC");
	            return -1;
            }},
        failure_row{"sync_failing",
                    [](const game_tree &, run_options &options, const char *) {
	                    preload_calls(options, "FAIL_CALLS",
	                                  "io_uring_queue_init:*:ENOSYS "
	                                  "fsync:5:EIO");
	                    return -1;
                    }}),
    row_label<failure_row>);
#endif

/* A picture of the pattern, of winner_red's size unless given. */
png_picture
picture(png_colour_type type, int depth, bool interlaced = false,
        long width = winner_red.width, long height = winner_red.height)
{
	return png_pattern_picture(type, depth, width, height, interlaced);
}

/* The picture with the alpha of pixel 12,40 at value. */
png_picture
with_alpha_at_12_40(png_picture p, unsigned value)
{
	png_pixel(p, 12, 40)[png_channels(p.colour_type) - 1] = value;
	return p;
}

/* An RGB picture whose colour key in tRNS is the colour of no pixel but,
   where painted, 12,40. */
png_picture
rgb_keyed(bool painted)
{
	png_picture p = picture(png_rgb, 8);
	for (long y = 0; y < p.height; y++)
		for (long x = 0; x < p.width; x++)
			if (png_pixel(p, x, y)[0] == 7)
				png_pixel(p, x, y)[0] = 8;
	if (painted)
		for (int c = 0; c < 3; c++)
			png_pixel(p, 12, 40)[c] = 7;
	p.transparency = big_endian(7, 2) +
	                 big_endian(png_pixel(p, 12, 40)[1], 2) +
	                 big_endian(png_pixel(p, 12, 40)[2], 2);
	return p;
}

/* A 2-bit palette picture with tRNS: every entry opaque, or entry 3
   transparent and used only at 12,40. */
png_picture
palette_with_trns(bool transparent)
{
	png_picture p = picture(png_palette, 2);
	if (!transparent) {
		p.transparency = std::string(4, '\xff');
		return p;
	}
	for (unsigned &sample : p.samples)
		if (sample == 3)
			sample = 2;
	png_pixel(p, 12, 40)[0] = 3;
	p.transparency = std::string("\xff\xff\xff\x00", 4);
	return p;
}

/* The picture with gamma and colour chunks, which are not applied. */
png_picture
with_colour_chunks(png_picture p)
{
	p.before_image.push_back({"gAMA", big_endian(45455, 4)});
	p.before_image.push_back(
	    {"cHRM", big_endian(31270, 4) + big_endian(32900, 4) +
	                 big_endian(64000, 4) + big_endian(33000, 4) +
	                 big_endian(30000, 4) + big_endian(60000, 4) +
	                 big_endian(15000, 4) + big_endian(6000, 4)});
	return p;
}

/*
 * A PNG file for winner_red: made by the suite's writer, or by a maker
 * at test time from the sources in the image directory; then packed to
 * pixels (the maker's are pngtopnm's), or refused with notice.
 */
struct png_input {
	const char *label;
	std::string file;    /* the writer's, or "" for a maker's */
	const char *maker;   /* netpbm, imagemagick, pillow, or null */
	std::string command; /* makes out.png; PYTHON stands for Pillow's */
	std::string pixels;  /* expected; "" for pngtopnm's */
	std::string notice;  /* "" where it is packed */
};

using PngInputs = png_table<png_input>;

/* Why a maker's row cannot run here, or "". */
std::string
why_not_made(const png_input &row)
{
	if (row.maker == nullptr)
		return "";
	std::string maker = row.maker;
	if (row.notice.empty() && !has_pngtopnm())
		return "Netpbm's pngtopnm is not installed (Debian: netpbm), "
		       "so there is nothing to compare with";
	if (maker == "netpbm" && !runs("command -v pnmtopng >/dev/null 2>&1"))
		return "Netpbm's pnmtopng is not installed (Debian: netpbm)";
	if (maker == "imagemagick" &&
	    !runs("convert -version 2>/dev/null | grep -q ImageMagick"))
		return "ImageMagick's convert is not installed (Debian: "
		       "imagemagick)";
	if (maker == "pillow" && pillow_python().empty())
		return "Pillow is not installed (Debian: python3-pil)";
	return "";
}

/*
 * Writes the sources the makers start from into directory, all of
 * winner_red's size: many.ppm of many colours, few.ppm of 12, and
 * grey.pgm.
 */
void
write_sources(const std::string &directory)
{
	std::string size = std::to_string(winner_red.width) + " " +
	                   std::to_string(winner_red.height);
	std::string many, few, grey;
	unsigned long state = 7;
	for (long i = 0; i < winner_red.width * winner_red.height; i++) {
		for (int c = 0; c < 3; c++) {
			state = state * 6364136223846793005UL +
			        1442695040888963407UL;
			many += (char)(state >> 56);
		}
		unsigned colour = (unsigned)(state >> 40) % 12;
		few += (char)(colour * 20 + 10);
		few += (char)(250 - colour * 20);
		few += (char)(colour * 7 + 5);
		grey += (char)(i * 13 % 256);
	}
	write_file(directory + "/many.ppm", "P6\n" + size + "\n255\n" + many);
	write_file(directory + "/few.ppm", "P6\n" + size + "\n255\n" + few);
	write_file(directory + "/grey.pgm", "P5\n" + size + "\n255\n" + grey);
}

/*
 * The PNG file of a row is packed as winner_red, beside the other images
 * in PPM: to the pixels expected, the others unchanged; or refused, with
 * its notice, the tree exactly as it was.
 */
TEST_P(PngInputs, ArePackedOrRefusedWithTheFix)
{
	const png_input &row = GetParam();
	std::string why = why_not_made(row);
	if (!why.empty())
		GTEST_SKIP() << why;
	game_tree tree;
	write_images(tree.data, new_content());
	write_container(tree, "the old container");
	std::string png = tree.data + "/" + png_name(winner_red);
	remove_path(tree.data + "/" + winner_red.name);
	if (row.maker == nullptr)
		write_file(png, row.file);
	else {
		std::string work = tree.root + "/maker";
		ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
		write_sources(work);
		std::string command = row.command;
		size_t python = command.find("PYTHON");
		if (python != std::string::npos)
			command.replace(python, 6, pillow_python());
		ASSERT_TRUE(
		    runs("cd '" + work + "' && " + command + " 2>maker.log"))
		    << command << "\n"
		    << read_file(work + "/maker.log");
		write_file(png, read_file(work + "/out.png"));
		remove_path(work);
	}
	run_options options;
	options.arguments = {"-q"};

	if (!row.notice.empty()) {
		expect_failure_changes_nothing(
		    tree, PACK_BMP_PATH, options, 6,
		    "** IMPORTANT **: ../data/winner_red.png " + row.notice +
		        ending + "\n");
		return;
	}
	std::string pixels =
	    row.pixels.empty()
	        ? pngtopnm_pixels(png, winner_red.width, winner_red.height)
	        : row.pixels;
	ASSERT_EQ(pixels.size(), (size_t)body_bytes(winner_red));
	run_result result = run_program(PACK_BMP_PATH, tree.quindel, options);
	EXPECT_EQ(result.status, 0);
	EXPECT_EQ(result.out, "");
	EXPECT_EQ(result.err, "");
	std::string content = new_content();
	content.replace((size_t)winner_red.offset, pixels.size(), pixels);
	EXPECT_TRUE(gunzip_bytes(read_file(tree.quindel + "/marvost.cid")) ==
	            content);
}

/* A row of the writer's file of the picture, packed to its pixels. */
png_input
packed(const char *label, const png_picture &p)
{
	return {label, png_file(p), nullptr, "", png_expected_pixels(p), ""};
}

/* A row of the writer's file, refused with notice. */
png_input
refused(const char *label, const std::string &file, const std::string &notice)
{
	return {label, file, nullptr, "", "", notice};
}

/* A row of a maker's file, packed to the pixels pngtopnm gives. */
png_input
made(const char *label, const char *maker, const std::string &command)
{
	return {label, "", maker, command, "", ""};
}

/* The same made by Pillow from source, saved as saving says. */
png_input
pillow(const char *label, const char *source, const std::string &saving,
       const std::string &notice = "")
{
	return {label,
	        "",
	        "pillow",
	        "PYTHON -c 'import sys; from PIL import Image; "
	        "image = Image.open(sys.argv[1]); " +
	            saving + "' " + source,
	        "",
	        notice};
}

/* The RGB file of the pattern, and pieces of it. */
const std::string rgb_file = png_file(picture(png_rgb, 8));
const size_t idat_at = png_chunk_offset(rgb_file, "IDAT");

/* rgb_file with the last byte of IDAT's CRC changed. */
std::string
bad_crc(void)
{
	std::string file = rgb_file;
	size_t iend = png_chunk_offset(file, "IEND");
	file[iend - 1] ^= 0x01;
	return file;
}

const std::string flatten =
    "has transparent pixels, the first at 12,40: flatten it onto a "
    "background";
const std::string damaged = "is a damaged PNG: ";
const std::string save_again = "; save it again from the editor";

INSTANTIATE_TEST_SUITE_P(
    Writer, PngInputs,
    testing::Values(
        packed("rgb_8", picture(png_rgb, 8)),
        packed("rgb_8_interlaced", picture(png_rgb, 8, true)),
        packed("grey_1", picture(png_grey, 1)),
        packed("grey_2", picture(png_grey, 2)),
        packed("grey_4_interlaced", picture(png_grey, 4, true)),
        packed("grey_8", picture(png_grey, 8)),
        packed("palette_1", picture(png_palette, 1)),
        packed("palette_2", picture(png_palette, 2)),
        packed("palette_4_interlaced", picture(png_palette, 4, true)),
        packed("palette_8", picture(png_palette, 8)),
        packed("palette_with_an_opaque_trns", palette_with_trns(false)),
        packed("grey_alpha_opaque", picture(png_grey_alpha, 8)),
        packed("rgba_opaque", picture(png_rgba, 8)),
        packed("rgba_opaque_interlaced", picture(png_rgba, 8, true)),
        packed("rgb_key_of_no_pixel", rgb_keyed(false)),
        packed("colour_chunks_not_applied",
               with_colour_chunks(picture(png_rgb, 8))),
        refused("rgba_transparent",
                png_file(with_alpha_at_12_40(picture(png_rgba, 8), 0)),
                flatten),
        refused("grey_alpha_half_transparent",
                png_file(with_alpha_at_12_40(picture(png_grey_alpha, 8), 128)),
                flatten),
        refused("palette_with_a_transparent_entry",
                png_file(palette_with_trns(true)), flatten),
        refused("rgb_key_of_a_pixel", png_file(rgb_keyed(true)), flatten),
        refused("rgb_16", png_file(picture(png_rgb, 16)),
                "has 16 bits per channel where 8 are needed; export it "
                "with 8 bits per channel, or convert it with pngtopnm | "
                "pamdepth 255 | pnmtopng"),
        refused("grey_alpha_16", png_file(picture(png_grey_alpha, 16)),
                "has 16 bits per channel where 8 are needed; export it "
                "with 8 bits per channel, or convert it with pngtopnm | "
                "pamdepth 255 | pnmtopng"),
        refused("wider",
                png_file(picture(png_rgb, 8, false, winner_red.width + 1,
                                 winner_red.height)),
                "is 534x126 where 533x126 is needed"),
        refused("oversized_header",
                std::string("\x89PNG\r\n\x1a\n") +
                    png_chunk("IHDR", png_header_data(100000, 100000, 8,
                                                      png_rgb, false)) +
                    png_chunk("IDAT", zlib_bytes(std::string(4, '\0'))) +
                    png_chunk("IEND", ""),
                "is 100000x100000 where 533x126 is needed"),
        refused("cut", rgb_file.substr(0, idat_at + 100),
                damaged + "it ends before its IEND chunk" + save_again),
        refused("bad_crc", bad_crc(),
                damaged + "a chunk's CRC is wrong" + save_again),
        refused("bad_pixel_data",
                png_file_with(picture(png_rgb, 8), "not a zlib stream"),
                damaged + "its compressed pixel data is bad or too short" +
                    save_again),
        refused(
            "palette_without_plte",
            [] {
	            png_picture p = picture(png_palette, 2);
	            p.palette = "";
	            return png_file(p);
            }(),
            damaged +
                "its palette is missing, or a pixel's index is past "
                "its end" +
                save_again),
        refused("too_many_chunks",
                png_file(png_with_texts(picture(png_rgb, 8), 1001)),
                "holds more metadata than is read: over 1000 chunks, or "
                "over 2097152 bytes of them; save it without its metadata"),
        refused("a_ppm_file", ppm_header(533, 126) + std::string(201474, 'x'),
                "is not a PNG image; save it as PNG again"),
        refused("empty", "", "is empty")),
    row_label<png_input>);

INSTANTIATE_TEST_SUITE_P(
    Makers, PngInputs,
    testing::Values(
        made("pnmtopng_rgb", "netpbm", "pnmtopng many.ppm >out.png"),
        made("pnmtopng_palette", "netpbm", "pnmtopng few.ppm >out.png"),
        made("pnmtopng_interlaced", "netpbm",
             "pnmtopng -interlace many.ppm >out.png"),
        made("pnmtopng_grey", "netpbm", "pnmtopng grey.pgm >out.png"),
        made("convert_png24", "imagemagick", "convert many.ppm PNG24:out.png"),
        made("convert_png8", "imagemagick", "convert few.ppm PNG8:out.png"),
        made("convert_png32", "imagemagick", "convert many.ppm PNG32:out.png"),
        made("convert_interlaced", "imagemagick",
             "convert many.ppm -interlace PNG PNG24:out.png"),
        made("convert_grey", "imagemagick", "convert grey.pgm out.png"),
        png_input{"convert_png48", "", "imagemagick",
                  "convert many.ppm -depth 16 PNG48:out.png", "",
                  "has 16 bits per channel where 8 are needed; export it "
                  "with 8 bits per channel, or convert it with pngtopnm | "
                  "pamdepth 255 | pnmtopng"},
        pillow("pillow_rgb", "many.ppm", "image.save(\"out.png\")"),
        pillow("pillow_palette", "few.ppm",
               "image.convert(\"P\").save(\"out.png\")"),
        pillow("pillow_rgba", "many.ppm",
               "image.convert(\"RGBA\").save(\"out.png\")"),
        pillow("pillow_grey_alpha", "grey.pgm",
               "image.convert(\"LA\").save(\"out.png\")"),
        pillow("pillow_rgba_transparent", "many.ppm",
               "image = image.convert(\"RGBA\"); "
               "image.putpixel((12, 40), (0, 0, 0, 0)); "
               "image.putpixel((99, 99), (0, 0, 0, 0)); "
               "image.save(\"out.png\")",
               flatten)),
    row_label<png_input>);

/* The RGB picture of pixels, width x height of them. */
png_picture
rgb_picture(const std::string &pixels, long width, long height,
            bool interlaced = false)
{
	png_picture p{width, height, 8,  png_rgb, interlaced, {},
	              "",    "",     {}, {},      0};
	for (char byte : pixels)
		p.samples.push_back((unsigned char)byte);
	return p;
}

/* The PNG file of image within content, as the suite's writer makes it. */
std::string
png_file_of(const std::string &content, const expected_image &image,
            bool interlaced = false)
{
	return png_file(rgb_picture(body_of(content, image), image.width,
	                            image.height, interlaced));
}

/* Writes every image of content as NAME.png into data. */
void
write_png_images(const std::string &data, const std::string &content)
{
	for (const expected_image &image : expected_images)
		write_file(data + "/" + png_name(image),
		           png_file_of(content, image));
}

/* A run that must fail with a line on standard error and change nothing. */
void
expect_refusal(const game_tree &tree, const char *program,
               const std::vector<std::string> &arguments,
               const std::string &err)
{
	std::string before = tree_state(tree.root);
	run_options options;
	options.arguments = arguments;

	run_result result = run_program(program, tree.quindel, options);

	EXPECT_EQ(result.status, 2);
	EXPECT_EQ(result.out, "");
	EXPECT_EQ(result.err, err);
	EXPECT_EQ(tree_state(tree.root), before);
}

/*
 * An image in both formats is packed from neither, in any mode, before
 * anything is written; --format says which to take, and then only that
 * format is looked for.
 */
TEST_F(WithPng, TakesAnImageInBothFormatsOnlyAsToldWhich)
{
	game_tree tree;
	write_images(tree.data, new_content());
	write_container(tree, "the old container");
	/* Another title in PNG. */
	std::string content = new_content();
	content.replace(0, (size_t)body_bytes(expected_images[0]),
	                body_of(old_content(), expected_images[0]));
	write_file(tree.data + "/title.png",
	           png_file_of(content, expected_images[0]));

	const std::string both =
	    "pack_bmp: ../data/title.ppm and ../data/title.png both exist; "
	    "--format=ppm or --format=png says which to pack\n";
	for (const std::vector<std::string> &mode :
	     std::vector<std::vector<std::string>>{{}, {"-t"}, {"-c"}}) {
		SCOPED_TRACE(mode.empty() ? "pack" : mode[0]);
		expect_refusal(tree, PACK_BMP_PATH, mode, both);
	}

	run_result result = run_pack(tree, {"-q", "--format=ppm"});
	EXPECT_EQ(result.status, 0);
	EXPECT_EQ(result.out, "");
	EXPECT_TRUE(read_file(tree.quindel + "/marvost.cid") ==
	            new_container());
	/* Only NAME.png is looked for, and only title.png stands. */
	result = run_pack(tree, {"-t", "--format=png"});
	EXPECT_EQ(result.status, 6);
	EXPECT_EQ(result.out.substr(0, result.out.find('\n') + 1),
	          "** IMPORTANT **: Cannot read ../data/winner_none.png: No "
	          "such file or directory; the container was not changed\n");

	write_file(tree.data + "/scroll_up.png",
	           png_file_of(content, expected_images[8]));
	expect_refusal(tree, PACK_BMP_PATH, {"-c"},
	               "pack_bmp: ../data/title.ppm and ../data/title.png both "
	               "exist, and 1 other image is in both formats too; "
	               "--format=ppm or --format=png says which to pack\n");
	write_png_images(tree.data, content);
	expect_refusal(tree, PACK_BMP_PATH, {},
	               "pack_bmp: ../data/title.ppm and ../data/title.png both "
	               "exist, and 26 other images are in both formats too; "
	               "--format=ppm or --format=png says which to pack\n");
	result = run_pack(tree, {"--format=png"});
	EXPECT_EQ(result.status, 0);
	std::string lines;
	for (const expected_image &image : expected_images)
		lines += "+ Packing bitmap " + png_name(image) + " (" +
		         std::to_string(image.width) + "x" +
		         std::to_string(image.height) + ")" +
		         (image.offset == 0 ? ", changed" : "") + "\n";
	EXPECT_EQ(result.out, lines + "+ 1 of 27 images changed\n");
	EXPECT_TRUE(gunzip_bytes(read_file(tree.quindel + "/marvost.cid")) ==
	            content);
}

/* What --format takes, and what it goes with. */
struct format_case {
	const char *label;
	bool extracts;
	std::vector<std::string> arguments;
	std::string refusal; /* on standard error; "" where it is taken */
};

using FormatOption = png_table<format_case>;

TEST_P(FormatOption, IsTakenOrRefusedWithStatusTwo)
{
	const format_case &row = GetParam();
	game_tree tree;
	write_images(tree.data, new_content());
	write_container(tree, new_container());
	const char *program = row.extracts ? EXTRACT_BMP_PATH : PACK_BMP_PATH;
	if (!row.refusal.empty()) {
		expect_refusal(
		    tree, program, row.arguments,
		    std::string(row.extracts ? "extract_bmp" : "pack_bmp") +
		        ": " + row.refusal + "\n");
		return;
	}
	run_options options;
	options.arguments = row.arguments;
	run_result result = run_program(program, tree.quindel, options);
	EXPECT_EQ(result.status, 0) << result.out << result.err;
}

/* A row that is taken. */
format_case
taken(const char *label, bool extracts, std::vector<std::string> arguments)
{
	return {label, extracts, std::move(arguments), ""};
}

const std::string stream_of_one =
    "-O with --format=png writes exactly one image, and %s are named: PNG "
    "images written one after another cannot be split again; name one, as "
    "in extract_bmp -O --format=png title";

/* The refusal of -O --format=png with count images named. */
std::string
not_one(const char *count)
{
	std::string said = stream_of_one;
	return said.replace(said.find("%s"), 2, count);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, FormatOption,
    testing::Values(
        format_case{"another_format",
                    true,
                    {"--format=jpg"},
                    "--format takes ppm or png, not 'jpg'"},
        format_case{"an_empty_format",
                    false,
                    {"--format="},
                    "--format takes ppm or png, not ''"},
        format_case{"capitals",
                    false,
                    {"--format=PNG"},
                    "--format takes ppm or png, not 'PNG'"},
        format_case{"twice",
                    true,
                    {"--format=png", "--format=ppm"},
                    "--format can be given only once"},
        format_case{"with_test",
                    true,
                    {"-t", "--format=png"},
                    "-t and --format cannot be used together"},
        format_case{"with_list",
                    true,
                    {"--format=ppm", "-l"},
                    "-l and --format cannot be used together"},
        format_case{"packer_with_list",
                    false,
                    {"-l", "--format=png"},
                    "-l and --format cannot be used together"},
        format_case{
            "stream_of_none", true, {"-O", "--format=png"}, not_one("0")},
        format_case{"stream_of_two",
                    true,
                    {"-O", "--format=png", "title", "scroll_up.png"},
                    not_one("2")},
        taken("extract_ppm", true, {"--format=ppm"}),
        taken("extract_png", true, {"--format=png", "-d", "../data"}),
        taken("stream_of_one_named_twice", true,
              {"-O", "--format=png", "title", "title.png"}),
        taken("stream_of_ppm", true, {"-O", "--format=ppm"}),
        taken("compare_ppm", true, {"--compare", "--format=ppm"}),
        taken("pack_ppm", false, {"--format=ppm"}),
        taken("pack_test", false, {"-t", "--format=ppm"}),
        taken("pack_stream", false, {"-c", "--format=ppm"})),
    row_label<format_case>);

/* -O --format=png writes the very file that an extraction writes. */
TEST_F(WithPng, WritesOnePngToStandardOutput)
{
	game_tree tree;
	write_container(tree, new_container());

	run_result result = run_extract(tree, {"-O", "--format=png", "title"});

	EXPECT_EQ(result.status, 0);
	EXPECT_EQ(result.err, "+ Dumping bitmap title.png (640x480)\n");
	ASSERT_EQ(run_extract(tree, {"-q", "--format=png", "title"}).status, 0);
	EXPECT_EQ(result.out.substr(0, 8), "\x89PNG\r\n\x1a\n");
	EXPECT_TRUE(result.out == read_file(tree.data + "/title.png"));
}

/*
 * --compare --format=png compares each NAME.png by its pixels, whatever
 * its encoding, and says of each that differs how.
 */
TEST_F(WithPng, ComparesPngFilesByTheirPixels)
{
	game_tree tree;
	write_container(tree, new_container());
	ASSERT_EQ(run_extract(tree, {"-q", "--format=png"}).status, 0);
	auto file = [&](size_t i) {
		return tree.data + "/" + png_name(expected_images[i]);
	};
	auto body = [&](size_t i) {
		return body_of(new_content(), expected_images[i]);
	};
	/* The same pixels, interlaced. */
	write_file(file(1),
	           png_file_of(new_content(), expected_images[1], true));
	std::string changed = body(2);
	changed[5] ^= 0x10;
	write_file(file(2), png_file(rgb_picture(changed, 533, 126)));
	remove_path(file(3));
	remove_path(file(4));
	ASSERT_EQ(mkdir(file(4).c_str(), 0755), 0);
	write_file(file(5), image_file_of(new_content(), expected_images[5]));
	std::string crc = read_file(file(6));
	crc[crc.size() - 13] ^= 0x01;
	write_file(file(6), crc);
	write_file(file(7), png_file(rgb_picture(
	                        body(7).substr(0, 16 * 383 * 3), 16, 383)));
	write_file(file(8), png_file(picture(png_rgb, 16, false, 16, 16)));
	png_picture clear = picture(png_rgba, 8, false, 16, 16);
	png_pixel(clear, 3, 2)[3] = 0;
	write_file(file(9), png_file(clear));

	run_result result = run_extract(tree, {"--compare", "--format=png"});

	EXPECT_EQ(result.status, 1);
	EXPECT_EQ(result.err, "");
	EXPECT_EQ(result.out,
	          "winner_red.png differs from the container\n"
	          "winner_blue.png is missing\n"
	          "sidebar_large.png is not a regular file\n"
	          "sidebar_small.png is not a PNG image\n"
	          "sidebar_button.png is a damaged PNG: a chunk's CRC is "
	          "wrong\n"
	          "scroll_bar.png is 16x383 where 16x384 is needed\n"
	          "scroll_up.png has 16 bits per channel where 8 are needed\n"
	          "scroll_down.png has transparent pixels, the first at 3,2\n"
	          "8 of 27 images differ\n");
	result = run_extract(tree, {"-q", "--compare", "--format=png", "title",
	                            "winner_none.png", "winner_red"});
	EXPECT_EQ(result.status, 1);
	EXPECT_EQ(result.out, "1 of 3 images differ\n");
	result = run_extract(
	    tree, {"--compare", "--format=png", "title", "winner_none"});
	EXPECT_EQ(result.status, 0);
	EXPECT_EQ(result.out, "0 of 2 images differ\n");
}

#ifndef NO_PRELOADING
/* The lines of text, sorted. */
std::vector<std::string>
sorted_lines(const std::string &text)
{
	std::vector<std::string> lines;
	for (size_t start = 0; start < text.size();) {
		size_t end = text.find('\n', start);
		end = end == std::string::npos ? text.size() : end + 1;
		lines.push_back(text.substr(start, end - start));
		start = end;
	}
	std::sort(lines.begin(), lines.end());
	return lines;
}

/*
 * A PNG extraction killed in its commit leaves its temporary files and
 * its PNG images a mix; a PPM run removes those files, and says so, and
 * the PNG images stay a mix, as a line says in every run, until a full
 * PNG run makes them whole.
 */
TEST_F(WithPng, APpmRunRemovesWhatAKilledPngRunLeft)
{
	game_tree tree;
	write_old_images(tree);
	write_container(tree, gzip_bytes(new_content()));
	{
		run_options options;
		options.arguments = {"--format=png"};
		preload_calls(options, "STOP_CALLS",
		              "renameat2@terra_blue.png");
		running_program running =
		    start_program(EXTRACT_BMP_PATH, tree.quindel, options);
		ASSERT_TRUE(wait_until_stopped(running));
		ASSERT_TRUE(signal_program(running, SIGKILL));
		EXPECT_EQ(finish_program(running).signal, SIGKILL);
	}
	std::vector<std::string> left = leftover_files(tree);
	ASSERT_FALSE(left.empty());

	run_result result = run_extract(tree, {});

	EXPECT_EQ(result.status, 0);
	expect_images(tree.data, new_content());
	EXPECT_EQ(leftover_files(tree), std::vector<std::string>());
	const std::string mix =
	    "+ The PNG images in ../data are a mix of old and new ones, as a "
	    "run that did not finish left them: 13 of 27 are new; a full run "
	    "with --format=png makes them whole\n";
	std::string expected = mix + progress_lines("Dumping", 27);
	for (const std::string &path : left)
		expected += "+ Removing ../data/" + path.substr(5) +
		            ", left by a run that did not finish\n";
	EXPECT_EQ(sorted_lines(result.out), sorted_lines(expected));
	EXPECT_EQ(result.out.substr(result.out.size() -
	                            progress_lines("Dumping", 27).size()),
	          progress_lines("Dumping", 27));

	/* A PPM run does not make the PNG images whole; a full PNG run
	   does. */
	EXPECT_EQ(run_extract(tree, {"-q"}).out, mix);
	EXPECT_EQ(run_extract(tree, {"-q", "--format=png", "title"}).out, mix);
	EXPECT_EQ(run_extract(tree, {"-q", "--format=png"}).out, mix);
	result = run_extract(tree, {"-q", "--format=png"});
	EXPECT_EQ(result.status, 0);
	EXPECT_EQ(result.out, "");
}

/*
 * A PNG image that is written to while it is read is refused, as a PPM
 * one is, and nothing is written.
 */
TEST_F(WithPng, RefusesAnImageThatChangesWhileItIsRead)
{
	game_tree tree;
	write_images(tree.data, new_content());
	remove_path(tree.data + "/title.ppm");
	std::string path = tree.data + "/title.png";
	write_file(path, png_file_of(new_content(), expected_images[0]));
	run_options options;
	/* The first read of the run, of the title's first bytes: there is no
	   old container to read. */
	preload_calls(options, "STOP_CALLS", "read:1");

	running_program running =
	    start_program(PACK_BMP_PATH, tree.quindel, options);
	ASSERT_TRUE(wait_until_stopped(running));
	write_file(path, read_file(path));
	ASSERT_TRUE(signal_program(running, SIGCONT));
	run_result result = finish_program(running);

	EXPECT_EQ(result.status, 6);
	EXPECT_EQ(result.out,
	          "+ Packing bitmap title.png (640x480)\n"
	          "** IMPORTANT **: ../data/title.png changed while it was "
	          "read; the container was not changed\n");
	EXPECT_EQ(list_tree(tree.quindel), std::vector<std::string>());
}
#endif

/* Built without libspng, both tools say so where PNG is asked for. */
TEST(WithoutPng, TheToolsSaySoAndNamePngtopnm)
{
	if (png_support_built())
		GTEST_SKIP() << "the tools were built with libspng";
	game_tree tree;
	write_images(tree.data, new_content());
	write_container(tree, "the old container");
	for (bool extracts : {true, false})
		expect_refusal(
		    tree, extracts ? EXTRACT_BMP_PATH : PACK_BMP_PATH,
		    {"--format=png"},
		    std::string(extracts ? "extract_bmp" : "pack_bmp") +
		        ": --format=png cannot be used: this " +
		        (extracts ? "extract_bmp" : "pack_bmp") +
		        " was built without PNG, and reads and writes PPM "
		        "only\n");

	remove_path(tree.data + "/title.ppm");
	write_file(tree.data + "/title.png",
	           png_file_of(new_content(), expected_images[0]));
	run_options options;
	options.arguments = {"-q"};
	expect_failure_changes_nothing(
	    tree, PACK_BMP_PATH, options, 6,
	    "** IMPORTANT **: ../data/title.png is a PNG image, and this "
	    "pack_bmp was built without PNG; pngtopnm converts it: pngtopnm "
	    "../data/title.png > ../data/title.ppm; the container was not "
	    "changed\n");
	/* With both, PPM is what it packs. */
	write_images(tree.data, new_content());
	EXPECT_EQ(run_pack(tree, {"-q", "--format=ppm"}).status, 0);
	EXPECT_TRUE(read_file(tree.quindel + "/marvost.cid") ==
	            new_container());
}

} // namespace
