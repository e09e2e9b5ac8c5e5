/* SPDX-License-Identifier: MIT */
/*
 * Unit tests of the PNG codec: PNG files made by the suite's own writer,
 * of every colour type and bit depth, decoded to the pixels Netpbm's
 * pngtopnm gives (computed here from the samples the writer was given) or
 * refused with their reason; files the common PNG writers make, checked
 * against pngtopnm itself where they are installed; and files the codec
 * writes, read back.
 */
#include "png_image.h"
#include "png_writer.h"
#include "ppm_header.h"
#include "table.h"
#include "tree.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

using tables::operator<<;

/* The size of most pictures: odd, so that rows end inside a byte. */
const long W = 13;
const long H = 7;

/* A picture of the pattern, W x H unless given. */
png_picture
picture(png_colour_type type, int depth, long width = W, long height = H,
        bool interlaced = false)
{
	return png_pattern_picture(type, depth, width, height, interlaced);
}

/* A picture with the chunk of type and data before its pixels. */
png_picture
with_chunk(png_picture p, const std::string &type, const std::string &data)
{
	p.before_image.push_back({type, data});
	return p;
}

/* A picture with the colour key (RGB, or grey in key[0]) in tRNS, whose
   pixels of that colour were moved off it, then painted at each of the
   points. */
png_picture
keyed(png_colour_type type, int depth, const std::vector<unsigned> &key,
      const std::vector<std::pair<long, long>> &points)
{
	png_picture p = picture(type, depth);
	for (long y = 0; y < p.height; y++)
		for (long x = 0; x < p.width; x++)
			if (png_pixel(p, x, y)[0] == key[0])
				png_pixel(p, x, y)[0] =
				    (key[0] + 1) % (1u << depth);
	for (const auto &point : points)
		for (size_t c = 0; c < key.size(); c++)
			png_pixel(p, point.first, point.second)[c] = key[c];
	for (unsigned value : key)
		p.transparency += big_endian(value, 2);
	return p;
}

/* A picture with alpha whose alpha is value at each of the points. */
png_picture
with_alpha(png_picture p, unsigned value,
           const std::vector<std::pair<long, long>> &points)
{
	int alpha = png_channels(p.colour_type) - 1;
	for (const auto &point : points)
		png_pixel(p, point.first, point.second)[alpha] = value;
	return p;
}

/* A 2-bit palette picture whose index 3 was moved to 2, then painted at
   each of the points; entry 3 is transparent in tRNS. */
png_picture
palette_with_transparent_entry(const std::vector<std::pair<long, long>> &points)
{
	png_picture p = picture(png_palette, 2);
	for (unsigned &sample : p.samples)
		if (sample == 3)
			sample = 2;
	for (const auto &point : points)
		png_pixel(p, point.first, point.second)[0] = 3;
	p.transparency = std::string("\xff\xff\xff\x00", 4);
	return p;
}

/* Reads file, of the expected size, as bytes; the pixels are read into
 *pixels. */
png_result
read_bytes(const std::string &file, long width, long height,
           std::string *pixels)
{
	pixels->assign((size_t)width * height * 3, '\x55');
	return read_png_image_bytes((const unsigned char *)file.data(),
	                            file.size(), width, height,
	                            (unsigned char *)&(*pixels)[0]);
}

/* A test that needs the codec built with libspng. */
class PngImage : public testing::Test
{
      protected:
	void SetUp() override
	{
		if (!png_support_built())
			GTEST_SKIP() << "built without libspng";
	}
};

/* A table of the same. */
template <class Row> class png_table : public table<Row>
{
      protected:
	void SetUp() override
	{
		if (!png_support_built())
			GTEST_SKIP() << "built without libspng";
	}
};

/* A file the reader takes, and the picture it was made of. */
struct accepted_case {
	const char *label;
	png_picture picture;
	std::string trailer; /* bytes after IEND */
};

using Accepted = png_table<accepted_case>;

TEST_P(Accepted, GivesThePixelsPngtopnmGives)
{
	const accepted_case &c = GetParam();
	std::string file = png_file(c.picture) + c.trailer;
	std::string pixels;
	png_result result =
	    read_bytes(file, c.picture.width, c.picture.height, &pixels);
	ASSERT_EQ(result.status, png_ok) << "damage " << result.damage
	                                 << ", libspng " << result.library_code;
	EXPECT_EQ(result.width, c.picture.width);
	EXPECT_EQ(result.height, c.picture.height);
	EXPECT_EQ(pixels, png_expected_pixels(c.picture));
}

accepted_case
accepts(const char *label, const png_picture &p)
{
	return {label, p, ""};
}

INSTANTIATE_TEST_SUITE_P(
    EveryType, Accepted,
    testing::Values(accepts("grey_1", picture(png_grey, 1)),
                    accepts("grey_2", picture(png_grey, 2)),
                    accepts("grey_4", picture(png_grey, 4)),
                    accepts("grey_8", picture(png_grey, 8)),
                    accepts("rgb_8", picture(png_rgb, 8)),
                    accepts("palette_1", picture(png_palette, 1)),
                    accepts("palette_2", picture(png_palette, 2)),
                    accepts("palette_4", picture(png_palette, 4)),
                    accepts("palette_8", picture(png_palette, 8)),
                    accepts("grey_alpha_8_opaque", picture(png_grey_alpha, 8)),
                    accepts("rgba_8_opaque", picture(png_rgba, 8)),
                    accepts("one_pixel", picture(png_rgb, 8, 1, 1)),
                    accepts("one_column_grey_1", picture(png_grey, 1, 1, 9)),
                    accepts("one_row_palette_4",
                            picture(png_palette, 4, 9, 1))),
    row_label<accepted_case>);

/* Adam7, with sizes whose passes are partly or wholly empty. */
INSTANTIATE_TEST_SUITE_P(
    Interlaced, Accepted,
    testing::Values(accepts("grey_1", picture(png_grey, 1, W, H, true)),
                    accepts("grey_2", picture(png_grey, 2, W, H, true)),
                    accepts("grey_4", picture(png_grey, 4, W, H, true)),
                    accepts("grey_8", picture(png_grey, 8, W, H, true)),
                    accepts("rgb_8", picture(png_rgb, 8, W, H, true)),
                    accepts("palette_1", picture(png_palette, 1, W, H, true)),
                    accepts("palette_2", picture(png_palette, 2, W, H, true)),
                    accepts("palette_4", picture(png_palette, 4, W, H, true)),
                    accepts("palette_8", picture(png_palette, 8, W, H, true)),
                    accepts("grey_alpha_8",
                            picture(png_grey_alpha, 8, W, H, true)),
                    accepts("rgba_8", picture(png_rgba, 8, W, H, true)),
                    accepts("rgb_1x1", picture(png_rgb, 8, 1, 1, true)),
                    accepts("rgb_2x3", picture(png_rgb, 8, 2, 3, true)),
                    accepts("grey_4_5x1", picture(png_grey, 4, 5, 1, true)),
                    accepts("rgba_33x17", picture(png_rgba, 8, 33, 17, true))),
    row_label<accepted_case>);

/* A picture whose compressed pixels are split into IDATs of piece bytes. */
png_picture
in_pieces(png_picture p, size_t piece)
{
	p.idat_piece = piece;
	return p;
}

/* A picture with the PLTE and tRNS chunks of the data given, "" for none. */
png_picture
with_palette_and_transparency(png_picture p, const std::string &palette,
                              const std::string &transparency)
{
	p.palette = palette;
	p.transparency = transparency;
	return p;
}

/* Transparency that no pixel uses, and chunks that do not change pixels. */
INSTANTIATE_TEST_SUITE_P(
    OpaqueAndAsStored, Accepted,
    testing::Values(
        accepts("palette_opaque_trns",
                with_palette_and_transparency(picture(png_palette, 2),
                                              picture(png_palette, 2).palette,
                                              "\xff\xff\xff\xff")),
        accepts("palette_unused_entry_transparent",
                palette_with_transparent_entry({})),
        accepts("palette_trns_shorter_than_plte",
                with_palette_and_transparency(picture(png_palette, 4),
                                              picture(png_palette, 4).palette,
                                              "\xff\xff")),
        accepts("rgb_key_unused", keyed(png_rgb, 8, {200, 100, 50}, {})),
        accepts("grey_key_unused", keyed(png_grey, 4, {9}, {})),
        accepts("grey_8_key_unused", keyed(png_grey, 8, {77}, {})),
        accepts("gamma_not_applied",
                with_chunk(picture(png_rgb, 8), "gAMA", big_endian(100000, 4))),
        accepts("srgb_not_applied",
                with_chunk(picture(png_grey, 8), "sRGB", std::string(1, '\0'))),
        accepts("chrm_not_applied", with_chunk(picture(png_rgb, 8), "cHRM",
                                               std::string(32, '\x01'))),
        accepts("iccp_not_applied",
                with_chunk(picture(png_rgb, 8), "iCCP",
                           std::string("icc\0\0", 5) +
                               zlib_bytes(std::string(300, '\x07')))),
        accepts("text_and_time",
                with_chunk(with_chunk(picture(png_rgb, 8), "tEXt",
                                      std::string("Comment\0made here", 17)),
                           "tIME",
                           std::string("\x07\xea\x01\x02\x03\x04\x05", 7))),
        accepts("suggested_palette_of_rgb",
                with_palette_and_transparency(picture(png_rgb, 8),
                                              std::string(6, '\x11'), "")),
        accepts("trns_of_rgba_ignored",
                with_palette_and_transparency(picture(png_rgba, 8), "",
                                              std::string(6, '\0'))),
        accepts("as_many_texts_as_kept",
                png_with_texts(picture(png_grey, 2), png_chunk_count_limit)),
        accepts("text_over_chunk_limit_skipped",
                with_chunk(picture(png_rgb, 8), "tEXt",
                           std::string("Comment\0", 8) +
                               std::string(png_chunk_limit, 'x'))),
        accepts("many_idat_chunks", in_pieces(picture(png_rgba, 8), 7)),
        accepts("one_byte_idat_chunks",
                in_pieces(picture(png_palette, 1, W, H, true), 1)),
        accepted_case{"bytes_after_iend", picture(png_rgb, 8),
                      "trailing bytes, not read"}),
    row_label<accepted_case>);

/* A file the reader refuses, and what it says. */
struct refused_case {
	const char *label;
	std::string file;
	long width, height; /* expected */
	png_status status;
	png_damage damage;
	long found_width, found_height; /* for png_wrong_size */
	long x, y;                      /* for png_transparent */
};

using Refused = png_table<refused_case>;

TEST_P(Refused, SaysWhy)
{
	const refused_case &c = GetParam();
	std::string pixels;
	png_result result = read_bytes(c.file, c.width, c.height, &pixels);
	EXPECT_EQ(result.status, c.status);
	EXPECT_EQ(result.damage, c.damage) << "libspng " << result.library_code;
	if (c.status == png_wrong_size) {
		EXPECT_EQ(result.width, c.found_width);
		EXPECT_EQ(result.height, c.found_height);
	}
	if (c.status == png_transparent) {
		EXPECT_EQ(result.x, c.x);
		EXPECT_EQ(result.y, c.y);
	}
}

/* A W x H file refused with status. */
refused_case
refuses(const char *label, const std::string &file, png_status status,
        png_damage damage = png_damage_none)
{
	return {label, file, W, H, status, damage, 0, 0, 0, 0};
}

/* A W x H file refused as damaged. */
refused_case
is_damaged(const char *label, const std::string &file, png_damage damage)
{
	return refuses(label, file, png_damaged, damage);
}

/* The file of a picture refused for its pixel x, y. */
refused_case
transparent_at(const char *label, const png_picture &p, long x, long y)
{
	return {
	    label,           png_file(p), p.width, p.height, png_transparent,
	    png_damage_none, 0,           0,       x,        y};
}

/* A file of found_width x found_height where W x H is expected. */
refused_case
wrong_size(const char *label, const std::string &file, long found_width,
           long found_height)
{
	return {
	    label,       file,         W, H, png_wrong_size, png_damage_none,
	    found_width, found_height, 0, 0};
}

INSTANTIATE_TEST_SUITE_P(
    SixteenBits, Refused,
    testing::Values(
        refuses("grey_16", png_file(picture(png_grey, 16)), png_sixteen_bit),
        refuses("rgb_16", png_file(picture(png_rgb, 16)), png_sixteen_bit),
        refuses("grey_alpha_16", png_file(picture(png_grey_alpha, 16)),
                png_sixteen_bit),
        refuses("rgba_16", png_file(picture(png_rgba, 16, W, H, true)),
                png_sixteen_bit)),
    row_label<refused_case>);

const std::vector<std::pair<long, long>> two_points = {{5, 3}, {9, 5}};

/* The first pixel in row-major order, even where Adam7 decodes another
   first: (3,0) is in pass 6, (0,4) in pass 3. */
INSTANTIATE_TEST_SUITE_P(
    Transparent, Refused,
    testing::Values(
        transparent_at("grey_alpha_0",
                       with_alpha(picture(png_grey_alpha, 8), 0, two_points), 5,
                       3),
        transparent_at("rgba_254",
                       with_alpha(picture(png_rgba, 8), 254, {{12, 6}}), 12, 6),
        transparent_at("rgba_interlaced_row_major",
                       with_alpha(picture(png_rgba, 8, 8, 8, true), 0,
                                  {{0, 4}, {3, 0}}),
                       3, 0),
        transparent_at("palette_entry_used",
                       palette_with_transparent_entry(two_points), 5, 3),
        transparent_at(
            "palette_entry_used_interlaced",
            [] {
	            png_picture p =
	                palette_with_transparent_entry({{0, 4}, {3, 0}});
	            p.interlaced = true;
	            return p;
            }(),
            3, 0),
        transparent_at("rgb_key_used",
                       keyed(png_rgb, 8, {200, 100, 50}, two_points), 5, 3),
        transparent_at("grey_4_key_used", keyed(png_grey, 4, {9}, two_points),
                       5, 3),
        transparent_at("grey_1_key_used", keyed(png_grey, 1, {1}, two_points),
                       5, 3)),
    row_label<refused_case>);

const std::string rgb_file = png_file(picture(png_rgb, 8));
const std::string tiny_idat = zlib_bytes(std::string(10, '\0'));

/* The file with its IHDR data replaced by data, its CRC made right. */
std::string
with_header(const std::string &file, const std::string &data)
{
	return file.substr(0, 8) + png_chunk("IHDR", data) + file.substr(33);
}

/* An RGB picture of the size, without samples: too large to have them. */
png_picture
sized(long width, long height)
{
	return {width, height, 8, png_rgb, false, {}, "", "", {}, {}, 0};
}

INSTANTIATE_TEST_SUITE_P(
    Size, Refused,
    testing::Values(
        wrong_size("wider", png_file(picture(png_rgb, 8, W + 1, H)), W + 1, H),
        wrong_size("lower", png_file(picture(png_grey, 1, W, H - 1)), W, H - 1),
        wrong_size("huge", png_file_with(sized(100000, 100000), tiny_idat),
                   100000, 100000),
        wrong_size("largest_png_size",
                   png_file_with(sized(2147483647, 2147483647), tiny_idat),
                   2147483647, 2147483647),
        wrong_size("before_sixteen_bits",
                   png_file(picture(png_grey, 16, W, H + 1)), W, H + 1)),
    row_label<refused_case>);

/* The file cut to its first size bytes. */
refused_case
cut(const char *label, size_t size)
{
	return is_damaged(label, rgb_file.substr(0, size),
	                  png_damage_truncated);
}

size_t idat_at = png_chunk_offset(rgb_file, "IDAT");
size_t iend_at = png_chunk_offset(rgb_file, "IEND");

INSTANTIATE_TEST_SUITE_P(
    Cut, Refused,
    testing::Values(
        cut("empty", 0), cut("in_signature", 5), cut("after_signature", 8),
        cut("in_ihdr", 20), cut("in_ihdr_crc", 31), cut("after_ihdr", 33),
        cut("in_idat_header", idat_at + 6), cut("in_idat", idat_at + 20),
        cut("in_idat_crc", iend_at - 2), cut("before_iend", iend_at),
        cut("in_iend", iend_at + 6), cut("in_iend_crc", rgb_file.size() - 1)),
    row_label<refused_case>);

/* The file with the last byte of the CRC of its first chunk of type
   changed. */
std::string
bad_crc(const std::string &file, const std::string &type)
{
	size_t at = png_chunk_offset(file, type);
	EXPECT_NE(at, std::string::npos) << type;
	size_t length = 0;
	for (int i = 0; i < 4; i++)
		length = length << 8 | (unsigned char)file[at + i];
	std::string out = file;
	out[at + 8 + length + 3] ^= 1;
	return out;
}

const png_picture commented =
    with_chunk(picture(png_palette, 2), "tEXt", std::string("a\0b", 3));

INSTANTIATE_TEST_SUITE_P(
    Checksum, Refused,
    testing::Values(
        is_damaged("ihdr", bad_crc(rgb_file, "IHDR"), png_damage_checksum),
        is_damaged("plte", bad_crc(png_file(commented), "PLTE"),
                   png_damage_checksum),
        is_damaged("text_before_image", bad_crc(png_file(commented), "tEXt"),
                   png_damage_checksum),
        is_damaged("trns",
                   bad_crc(png_file(palette_with_transparent_entry({})),
                           "tRNS"),
                   png_damage_checksum),
        is_damaged("idat", bad_crc(rgb_file, "IDAT"), png_damage_checksum),
        is_damaged("text_after_image",
                   bad_crc(png_file([] {
	                           png_picture p = picture(png_rgb, 8);
	                           p.after_image.push_back({"tEXt", "a"});
	                           return p;
                           }()),
                           "tEXt"),
                   png_damage_checksum),
        is_damaged("iend", bad_crc(rgb_file, "IEND"), png_damage_checksum)),
    row_label<refused_case>);

INSTANTIATE_TEST_SUITE_P(
    Header, Refused,
    testing::Values(
        is_damaged("ihdr_too_long",
                   rgb_file.substr(0, 8) +
                       png_chunk("IHDR",
                                 png_header_data(W, H, 8, 2, false) + '\0') +
                       rgb_file.substr(33),
                   png_damage_header),
        is_damaged("no_ihdr_first",
                   rgb_file.substr(0, 8) + png_chunk("gAMA", big_endian(1, 4)) +
                       rgb_file.substr(8),
                   png_damage_header),
        is_damaged("width_0",
                   with_header(rgb_file, png_header_data(0, H, 8, 2, false)),
                   png_damage_header),
        is_damaged("height_over_2_31",
                   with_header(rgb_file,
                               png_header_data(W, 2147483648L, 8, 2, false)),
                   png_damage_header),
        is_damaged("depth_3",
                   with_header(rgb_file, png_header_data(W, H, 3, 2, false)),
                   png_damage_header),
        is_damaged("rgb_depth_4",
                   with_header(rgb_file, png_header_data(W, H, 4, 2, false)),
                   png_damage_header),
        is_damaged("colour_type_5",
                   with_header(rgb_file, png_header_data(W, H, 8, 5, false)),
                   png_damage_header),
        is_damaged("compression_1",
                   with_header(rgb_file, png_header_data(W, H, 8, 2, false)
                                             .replace(10, 1, "\x01")),
                   png_damage_header),
        is_damaged("filter_method_1",
                   with_header(rgb_file, png_header_data(W, H, 8, 2, false)
                                             .replace(11, 1, "\x01")),
                   png_damage_header),
        is_damaged("interlace_2",
                   with_header(rgb_file, png_header_data(W, H, 8, 2, false)
                                             .replace(12, 1, "\x02")),
                   png_damage_header)),
    row_label<refused_case>);

/* The file of the RGB picture, its scanlines changed by change. */
template <class Change>
std::string
rgb_with_scanlines(Change change)
{
	png_picture p = picture(png_rgb, 8);
	std::string scanlines = png_scanlines(p);
	change(scanlines);
	return png_file_with(p, zlib_bytes(scanlines));
}

/* The RGB file with the byte at offset from the end of its zlib stream
   changed. */
std::string
rgb_with_stream_byte(size_t from_end)
{
	png_picture p = picture(png_rgb, 8);
	std::string stream = zlib_bytes(png_scanlines(p));
	stream[stream.size() - from_end] ^= 0x20;
	return png_file_with(p, stream);
}

INSTANTIATE_TEST_SUITE_P(
    ImageData, Refused,
    testing::Values(
        is_damaged("not_zlib",
                   png_file_with(picture(png_rgb, 8), "not zlib data at all"),
                   png_damage_image_data),
        is_damaged("bad_adler32", rgb_with_stream_byte(1),
                   png_damage_image_data),
        is_damaged("bad_deflate_data", rgb_with_stream_byte(30),
                   png_damage_image_data),
        is_damaged("row_missing", rgb_with_scanlines([](std::string &s) {
	                   s.resize(s.size() - (1 + W * 3));
                   }),
                   png_damage_image_data),
        is_damaged("filter_type_5",
                   rgb_with_scanlines([](std::string &s) { s[1 + W * 3] = 5; }),
                   png_damage_image_data),
        is_damaged("no_idat",
                   rgb_file.substr(0, idat_at) + rgb_file.substr(iend_at),
                   png_damage_chunks)),
    row_label<refused_case>);

/* The file of a 2-bit palette picture whose palette has entries entries,
   with index 3 at 4, 2. */
std::string
short_palette(size_t entries)
{
	png_picture p = palette_with_transparent_entry({{4, 2}});
	p.palette.resize(entries * 3);
	p.transparency = "";
	return png_file(p);
}

INSTANTIATE_TEST_SUITE_P(
    Palette, Refused,
    testing::Values(is_damaged("index_out_of_range", short_palette(3),
                               png_damage_palette),
                    is_damaged(
                        "no_plte",
                        [] {
	                        png_picture p = picture(png_palette, 2);
	                        p.palette = "";
	                        return png_file(p);
                        }(),
                        png_damage_palette),
                    is_damaged(
                        "plte_not_of_entries",
                        [] {
	                        png_picture p = picture(png_palette, 1);
	                        p.palette.resize(7);
	                        return png_file(p);
                        }(),
                        png_damage_chunks)),
    row_label<refused_case>);

INSTANTIATE_TEST_SUITE_P(
    Chunks, Refused,
    testing::Values(
        is_damaged("unknown_critical_chunk",
                   png_file(with_chunk(picture(png_rgb, 8), "QUIX", "x")),
                   png_damage_chunks),
        is_damaged("second_ihdr",
                   png_file(with_chunk(picture(png_rgb, 8), "IHDR",
                                       png_header_data(W, H, 8, 2, false))),
                   png_damage_chunks)),
    row_label<refused_case>);

INSTANTIATE_TEST_SUITE_P(
    NotPng, Refused,
    testing::Values(refuses("ppm",
                            "P6\n13 7\n255\n" + std::string(W * H * 3, 'x'),
                            png_not_png),
                    refuses("text_mode_transfer",
                            "\x89PNG\n\x1a\n" + rgb_file.substr(8),
                            png_not_png),
                    refuses("short_and_other", "GIF", png_not_png)),
    row_label<refused_case>);

/* Metadata past the reader's limits: a text of 4 MiB, compressed, and one
   chunk too many. */
INSTANTIATE_TEST_SUITE_P(
    Limits, Refused,
    testing::Values(
        refuses("huge_compressed_text",
                png_file(with_chunk(picture(png_rgb, 8), "zTXt",
                                    std::string("Comment\0\0", 9) +
                                        zlib_bytes(std::string(
                                            png_chunk_cache_limit * 2, 'x')))),
                png_over_limits),
        refuses("too_many_chunks",
                png_file(png_with_texts(picture(png_rgb, 8),
                                        png_chunk_count_limit + 1)),
                png_over_limits)),
    row_label<refused_case>);

/* A temporary directory, removed at the end of the test. */
struct temporary_directory {
	std::string path = make_temp_directory();
	~temporary_directory()
	{
		remove_tree(path);
	}
};

TEST_F(PngImage, ReadsFromTheDescriptorsOffsetToIend)
{
	temporary_directory directory;
	png_picture p = picture(png_palette, 4, W, H, true);
	std::string path = directory.path + "/image.png";
	write_file(path, "skip" + png_file(p) + "after");
	int fd = open(path.c_str(), O_RDONLY);
	ASSERT_NE(fd, -1);
	ASSERT_EQ(lseek(fd, 4, SEEK_SET), 4);
	std::string pixels(W * H * 3, '\0');
	png_result result =
	    read_png_image(fd, W, H, (unsigned char *)&pixels[0]);
	EXPECT_EQ(result.status, png_ok);
	EXPECT_EQ(pixels, png_expected_pixels(p));
	char after[6] = {0};
	EXPECT_EQ(read(fd, after, 5), 5);
	EXPECT_STREQ(after, "after");
	close(fd);
}

TEST_F(PngImage, SaysWhereADescriptorsFileEndsEarlyOrIsDamaged)
{
	temporary_directory directory;
	std::string path = directory.path + "/image.png";
	struct {
		std::string file;
		png_status status;
		png_damage damage;
	} files[] = {
	    {rgb_file.substr(0, 20), png_damaged, png_damage_truncated},
	    {rgb_file.substr(0, idat_at + 30), png_damaged,
	     png_damage_truncated},
	    {bad_crc(rgb_file, "IDAT"), png_damaged, png_damage_checksum},
	    {"", png_damaged, png_damage_truncated},
	    {png_file(picture(png_rgb, 8, 14, 7)), png_wrong_size,
	     png_damage_none},
	};
	for (const auto &f : files) {
		write_file(path, f.file);
		int fd = open(path.c_str(), O_RDONLY);
		ASSERT_NE(fd, -1);
		std::string pixels(W * H * 3, '\0');
		png_result result =
		    read_png_image(fd, W, H, (unsigned char *)&pixels[0]);
		EXPECT_EQ(result.status, f.status) << f.file.size();
		EXPECT_EQ(result.damage, f.damage) << f.file.size();
		close(fd);
	}
}

TEST_F(PngImage, KeepsTheErrorOfARead)
{
	temporary_directory directory;
	int fd = open(directory.path.c_str(), O_RDONLY | O_DIRECTORY);
	ASSERT_NE(fd, -1);
	std::string pixels(W * H * 3, '\0');
	png_result result =
	    read_png_image(fd, W, H, (unsigned char *)&pixels[0]);
	EXPECT_EQ(result.status, png_read_error);
	EXPECT_EQ(result.error_number, EISDIR);
	close(fd);

	result = read_png_image(fd, W, H, (unsigned char *)&pixels[0]);
	EXPECT_EQ(result.status, png_read_error);
	EXPECT_EQ(result.error_number, EBADF);
}

/* Pictures for writing: one pixel, a drawn one, a smooth one, and noise. */
std::vector<std::pair<std::string, png_picture>>
pictures_to_write(void)
{
	png_picture smooth = picture(png_rgb, 8, 96, 64);
	for (long y = 0; y < smooth.height; y++)
		for (long x = 0; x < smooth.width; x++)
			for (int c = 0; c < 3; c++)
				png_pixel(smooth, x, y)[c] =
				    (unsigned)((x * (c + 1) + y * 2) % 256);
	png_picture noise = picture(png_rgb, 8, 40, 30);
	unsigned long state = 1;
	for (unsigned &sample : noise.samples) {
		state = state * 6364136223846793005UL + 1442695040888963407UL;
		sample = (unsigned)(state >> 56);
	}
	return {{"one_pixel", picture(png_rgb, 8, 1, 1)},
	        {"drawn", picture(png_palette, 2, 77, 31)},
	        {"smooth", smooth},
	        {"noise", noise}};
}

/* What write_png_image writes for pixels, through a file. */
std::string
written(const std::string &directory, const std::string &pixels, long width,
        long height, png_result *result)
{
	std::string path = directory + "/written.png";
	int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
	EXPECT_NE(fd, -1);
	*result = write_png_image(fd, (const unsigned char *)pixels.data(),
	                          width, height);
	EXPECT_EQ(close(fd), 0);
	return read_file(path);
}

/* The types of the chunks of a PNG file, in order. */
std::vector<std::string>
chunk_types(const std::string &file)
{
	std::vector<std::string> types;
	size_t at = 8;
	while (at + 8 <= file.size()) {
		size_t length = 0;
		for (int i = 0; i < 4; i++)
			length = length << 8 | (unsigned char)file[at + i];
		std::string type = file.substr(at + 4, 4);
		if (types.empty() || types.back() != type || type != "IDAT")
			types.push_back(type);
		at += 12 + length;
	}
	return types;
}

TEST_F(PngImage, WritesWhatItReadsBackTheSameBytesEveryTime)
{
	temporary_directory directory;
	for (const auto &named : pictures_to_write()) {
		SCOPED_TRACE(named.first);
		const png_picture &p = named.second;
		std::string pixels = png_expected_pixels(p);
		png_result result;
		std::string file =
		    written(directory.path, pixels, p.width, p.height, &result);
		ASSERT_EQ(result.status, png_ok);
		EXPECT_EQ(file.substr(0, 8), "\x89PNG\r\n\x1a\n");
		EXPECT_EQ(file.substr(16, 13),
		          png_header_data(p.width, p.height, 8, 2, false));
		EXPECT_EQ(chunk_types(file),
		          (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));

		std::string again =
		    written(directory.path, pixels, p.width, p.height, &result);
		EXPECT_EQ(again, file);

		std::string back;
		result = read_bytes(file, p.width, p.height, &back);
		ASSERT_EQ(result.status, png_ok);
		EXPECT_EQ(back, pixels);
	}
}

TEST_F(PngImage, WritesNothingItCannotAndKeepsTheError)
{
	std::string pixels(W * H * 3, '\x40');
	int full = open("/dev/full", O_WRONLY);
	if (full != -1) {
		png_result result = write_png_image(
		    full, (const unsigned char *)pixels.data(), W, H);
		EXPECT_EQ(result.status, png_write_error);
		EXPECT_EQ(result.error_number, ENOSPC);
		close(full);
	}
	png_result result =
	    write_png_image(-1, (const unsigned char *)pixels.data(), W, H);
	EXPECT_EQ(result.status, png_write_error);
	EXPECT_EQ(result.error_number, EBADF);
	result = write_png_image(1, (const unsigned char *)pixels.data(), 0, H);
	EXPECT_EQ(result.status, png_write_error);
	EXPECT_EQ(result.error_number, EINVAL);
}

TEST(PngImageNotBuilt, EveryFunctionSaysSoAndDoesNothing)
{
	if (png_support_built())
		GTEST_SKIP() << "built with libspng";
	std::string pixels(W * H * 3, '\x40');
	std::string file = png_file(picture(png_rgb, 8));
	temporary_directory directory;
	png_result result;
	std::string none = written(directory.path, pixels, W, H, &result);
	EXPECT_EQ(result.status, png_not_built);
	EXPECT_EQ(none, "");
	EXPECT_EQ(read_bytes(file, W, H, &pixels).status, png_not_built);
	int fd = open("/dev/null", O_RDONLY);
	ASSERT_NE(fd, -1);
	EXPECT_EQ(read_png_image(fd, W, H, (unsigned char *)&pixels[0]).status,
	          png_not_built);
	close(fd);
}

/* A PNG file that another program makes of an image the test writes. */
struct maker_case {
	const char *label;
	const char *maker;   /* netpbm, imagemagick, pillow or this codec */
	std::string command; /* makes out.png; PYTHON stands for Pillow's */
	png_status status;   /* png_transparent: at 3, 2 */
};

using MadeByOthers = png_table<maker_case>;

/* A Netpbm header: magic, size and, but for a bitmap, maxval. */
std::string
netpbm_header(const char *magic, long width, long height, int maxval)
{
	std::string out = std::string(magic) + "\n" + std::to_string(width) +
	                  " " + std::to_string(height) + "\n";
	return maxval ? out + std::to_string(maxval) + "\n" : out;
}

/* The bytes of samples, one a byte. */
std::string
sample_bytes(const png_picture &p)
{
	std::string out;
	for (unsigned s : p.samples)
		out += (char)s;
	return out;
}

/*
 * The images makers start from, 37x23: many.ppm of more than 256 colours
 * (and many.rgb, its pixels), few.ppm of 12 colours, whose pixel 3, 2 is
 * the only one of colour 01/02/03, grey.pgm, grey15.pgm of 4 bits and
 * bits.pbm.
 */
void
write_sources(const std::string &directory)
{
	png_picture many = picture(png_rgb, 8, 37, 23);
	unsigned long state = 7;
	for (unsigned &sample : many.samples) {
		state = state * 6364136223846793005UL + 1442695040888963407UL;
		sample = (unsigned)(state >> 56);
	}
	png_picture few = picture(png_rgb, 8, 37, 23);
	for (long y = 0; y < few.height; y++)
		for (long x = 0; x < few.width; x++) {
			unsigned *rgb = png_pixel(few, x, y);
			unsigned colour = rgb[0] % 12;
			rgb[0] = colour * 20 + 10;
			rgb[1] = 250 - colour * 20;
			rgb[2] = colour * 7 + 5;
		}
	png_pixel(few, 3, 2)[0] = 1;
	png_pixel(few, 3, 2)[1] = 2;
	png_pixel(few, 3, 2)[2] = 3;
	std::string many_pixels = png_expected_pixels(many);
	write_file(directory + "/many.ppm",
	           netpbm_header("P6", 37, 23, 255) + many_pixels);
	write_file(directory + "/many.rgb", many_pixels);
	write_file(directory + "/few.ppm",
	           netpbm_header("P6", 37, 23, 255) + sample_bytes(few));
	write_file(directory + "/grey.pgm",
	           netpbm_header("P5", 37, 23, 255) +
	               sample_bytes(picture(png_grey, 8, 37, 23)));
	write_file(directory + "/grey15.pgm",
	           netpbm_header("P5", 37, 23, 15) +
	               sample_bytes(picture(png_grey, 4, 37, 23)));
	png_picture bits = picture(png_grey, 8, 5, 23);
	write_file(directory + "/bits.pbm",
	           netpbm_header("P4", 37, 23, 0) + sample_bytes(bits));
}

/* Why the row cannot run here: its maker or pngtopnm is missing; or "". */
std::string
why_not_run(const maker_case &c)
{
	std::string maker = c.maker;
	if (!runs("command -v pngtopnm >/dev/null 2>&1 && command -v ppmtoppm "
	          ">/dev/null 2>&1 && command -v pamdepth >/dev/null 2>&1"))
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

TEST_P(MadeByOthers, DecodesAsPngtopnm)
{
	const maker_case &c = GetParam();
	std::string why = why_not_run(c);
	if (!why.empty())
		GTEST_SKIP() << why;
	std::string command = c.command;
	size_t python = command.find("PYTHON");
	if (python != std::string::npos)
		command.replace(python, 6, pillow_python());

	temporary_directory directory;
	write_sources(directory.path);
	std::string in = "cd '" + directory.path + "' && ";
	if (std::string(c.maker) == "this codec") {
		png_result result;
		std::string file = written(
		    directory.path, read_file(directory.path + "/many.rgb"), 37,
		    23, &result);
		ASSERT_EQ(result.status, png_ok);
		write_file(directory.path + "/out.png", file);
	} else
		ASSERT_TRUE(runs(in + command + " 2>maker.log"))
		    << command << "\n"
		    << read_file(directory.path + "/maker.log");
	std::string file = read_file(directory.path + "/out.png");
	ASSERT_GT(file.size(), 29u);
	SCOPED_TRACE("colour type " + std::to_string((int)file[25]) +
	             ", depth " + std::to_string((int)file[24]) +
	             (file[28] ? ", interlaced" : ""));

	std::string pixels;
	png_result result = read_bytes(file, 37, 23, &pixels);
	ASSERT_EQ(result.status, c.status) << "damage " << result.damage;
	if (c.status == png_transparent) {
		EXPECT_EQ(result.x, 3);
		EXPECT_EQ(result.y, 2);
	}
	if (c.status != png_ok)
		return;
	ASSERT_TRUE(runs(in + "pngtopnm out.png | ppmtoppm | pamdepth 255 "
	                      ">reference.ppm 2>reference.log"))
	    << read_file(directory.path + "/reference.log");
	std::string reference = read_file(directory.path + "/reference.ppm");
	FILE *stream = fmemopen(&reference[0], reference.size(), "rb");
	ASSERT_NE(stream, nullptr);
	ppm_header header = read_ppm_header(stream);
	long body = ftell(stream);
	fclose(stream);
	ASSERT_EQ(header.status, ppm_header_ok);
	EXPECT_EQ(header.width, 37);
	EXPECT_EQ(header.height, 23);
	EXPECT_EQ(header.maxval, 255);
	EXPECT_EQ(pixels, reference.substr(body));
}

/* A row whose PNG file the reader takes, as pngtopnm reads it. */
maker_case
made(const char *label, const char *maker, const std::string &command)
{
	return {label, maker, command, png_ok};
}

/* The same made by Pillow, from source, by what follows the image's
   opening. */
maker_case
pillow(const char *label, const char *source, const std::string &saving,
       png_status status = png_ok)
{
	return {label, "pillow",
	        "PYTHON -c 'import sys; from PIL import Image; "
	        "image = Image.open(sys.argv[1]); " +
	            saving + "' " + source,
	        status};
}

INSTANTIATE_TEST_SUITE_P(
    Makers, MadeByOthers,
    testing::Values(
        made("this_codec", "this codec", ""),
        made("pnmtopng_rgb", "netpbm", "pnmtopng many.ppm >out.png"),
        made("pnmtopng_palette", "netpbm", "pnmtopng few.ppm >out.png"),
        made("pnmtopng_interlaced_rgb", "netpbm",
             "pnmtopng -interlace many.ppm >out.png"),
        made("pnmtopng_interlaced_palette", "netpbm",
             "pnmtopng -interlace few.ppm >out.png"),
        made("pnmtopng_grey", "netpbm", "pnmtopng grey.pgm >out.png"),
        made("pnmtopng_grey_4", "netpbm", "pnmtopng grey15.pgm >out.png"),
        made("pnmtopng_bilevel", "netpbm", "pnmtopng bits.pbm >out.png"),
        maker_case{"pnmtopng_transparent_colour", "netpbm",
                   "pnmtopng -transparent =rgb:01/02/03 few.ppm >out.png",
                   png_transparent},
        made("convert_png24", "imagemagick", "convert many.ppm PNG24:out.png"),
        made("convert_png8", "imagemagick", "convert few.ppm PNG8:out.png"),
        made("convert_png32", "imagemagick", "convert many.ppm PNG32:out.png"),
        made("convert_interlaced", "imagemagick",
             "convert many.ppm -interlace PNG PNG24:out.png"),
        made("convert_grey", "imagemagick", "convert grey.pgm out.png"),
        made("convert_grey_palette", "imagemagick",
             "convert grey15.pgm -depth 8 PNG8:out.png"),
        maker_case{"convert_png48", "imagemagick",
                   "convert many.ppm -depth 16 PNG48:out.png", png_sixteen_bit},
        pillow("pillow_rgb", "many.ppm", "image.save(\"out.png\")"),
        pillow("pillow_palette", "few.ppm",
               "image.convert(\"P\").save(\"out.png\")"),
        pillow("pillow_palette_4", "few.ppm",
               "image.quantize(13).save(\"out.png\", bits=4)"),
        pillow("pillow_rgba", "many.ppm",
               "image.convert(\"RGBA\").save(\"out.png\")"),
        pillow("pillow_rgba_transparent", "many.ppm",
               "image = image.convert(\"RGBA\"); "
               "image.putpixel((3, 2), (0, 0, 0, 128)); "
               "image.putpixel((9, 9), (0, 0, 0, 0)); "
               "image.save(\"out.png\")",
               png_transparent),
        pillow("pillow_grey", "grey.pgm", "image.save(\"out.png\")"),
        pillow("pillow_grey_alpha", "grey.pgm",
               "image.convert(\"LA\").save(\"out.png\")"),
        pillow("pillow_bilevel", "bits.pbm", "image.save(\"out.png\")"),
        pillow("pillow_optimized", "many.ppm",
               "image.save(\"out.png\", optimize=True)")),
    row_label<maker_case>);

} // namespace
