/* SPDX-License-Identifier: MIT */
/*
 * make_png_seeds: writes the seed corpus of the PNG fuzz target, small PNG
 * files of every colour type and bit depth, interlaced or not, with
 * transparency, colour chunks and text, made by the test suite's own PNG
 * writer, deterministically.  The seeds are committed; this remakes them,
 * from the build directory of the tests:
 *
 *   tests/make_png_seeds ../fuzz/corpus/png_image
 *
 * Exit status 0, or 1 with a message on standard error.
 */
#include "png_writer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

/* A picture of width x height whose samples run through their depth. */
static png_picture
seed_picture(png_colour_type type, int depth, long width, long height,
             bool interlaced = false)
{
	png_picture p{width, height, depth, type, interlaced, {},
	              "",    "",     {},    {},   0};
	int channels = png_channels(type);
	unsigned largest = (1u << depth) - 1;
	for (long i = 0; i < width * height * channels; i++)
		p.samples.push_back((unsigned)(i * 29 + i / 7) & largest);
	if (type == png_grey_alpha || type == png_rgba)
		for (long i = channels - 1; i < width * height * channels;
		     i += channels)
			p.samples[i] = largest;
	if (type == png_palette)
		for (unsigned i = 0; i <= largest; i++)
			p.palette += std::string{(char)(i * 5), (char)(255 - i),
			                         (char)(i * 3)};
	return p;
}

/* Writes bytes as directory/name.  Returns true, or false after a message. */
static bool
write_seed(const char *directory, const char *name, const std::string &bytes)
{
	std::string path = std::string(directory) + "/" + name;
	FILE *file = fopen(path.c_str(), "wb");
	bool written = file != nullptr && fwrite(bytes.data(), 1, bytes.size(),
	                                         file) == bytes.size();
	if (file != nullptr && fclose(file) != 0)
		written = false;
	if (!written)
		fprintf(stderr, "make_png_seeds: %s: %s\n", path.c_str(),
		        strerror(errno));
	return written;
}

int
main(int argc, char **argv)
{
	if (argc != 2) {
		fprintf(stderr, "usage: make_png_seeds DIRECTORY\n");
		return 1;
	}
	png_picture keyed_rgb = seed_picture(png_rgb, 8, 4, 3);
	keyed_rgb.transparency =
	    big_endian(29, 2) + big_endian(58, 2) + big_endian(87, 2);
	png_picture keyed_grey = seed_picture(png_grey, 4, 6, 2);
	keyed_grey.transparency = big_endian(3, 2);
	png_picture palette_alpha = seed_picture(png_palette, 2, 5, 4, true);
	palette_alpha.transparency = std::string("\xff\x80", 2);
	png_picture chunks = seed_picture(png_rgb, 8, 3, 3);
	chunks.before_image = {
	    {"gAMA", big_endian(45455, 4)},
	    {"sRGB", std::string(1, '\0')},
	    {"iCCP", std::string("icc\0\0", 5) + zlib_bytes("profile")},
	    {"tEXt", std::string("Comment\0seed", 12)}};
	chunks.after_image = {
	    {"tIME", std::string("\x07\xea\x01\x02\x03\x04\x05", 7)}};
	chunks.idat_piece = 9;
	png_picture translucent = seed_picture(png_rgba, 8, 3, 2);
	translucent.samples[7] = 128;

	struct {
		const char *name;
		png_picture picture;
	} seeds[] = {
	    {"rgb_8", seed_picture(png_rgb, 8, 4, 3)},
	    {"rgb_8_interlaced", seed_picture(png_rgb, 8, 9, 9, true)},
	    {"rgb_16", seed_picture(png_rgb, 16, 2, 2)},
	    {"grey_1", seed_picture(png_grey, 1, 11, 3)},
	    {"grey_2_interlaced", seed_picture(png_grey, 2, 7, 5, true)},
	    {"grey_4", seed_picture(png_grey, 4, 5, 3)},
	    {"grey_8", seed_picture(png_grey, 8, 4, 4)},
	    {"grey_16", seed_picture(png_grey, 16, 2, 3)},
	    {"palette_1", seed_picture(png_palette, 1, 10, 2)},
	    {"palette_4_interlaced", seed_picture(png_palette, 4, 6, 6, true)},
	    {"palette_8", seed_picture(png_palette, 8, 5, 5)},
	    {"palette_2_trns", palette_alpha},
	    {"grey_alpha_8", seed_picture(png_grey_alpha, 8, 3, 3)},
	    {"grey_alpha_16", seed_picture(png_grey_alpha, 16, 2, 2)},
	    {"rgba_8", seed_picture(png_rgba, 8, 4, 2)},
	    {"rgba_8_translucent", translucent},
	    {"rgba_16_interlaced", seed_picture(png_rgba, 16, 3, 3, true)},
	    {"rgb_key", keyed_rgb},
	    {"grey_4_key", keyed_grey},
	    {"chunks", chunks},
	};
	for (const auto &seed : seeds)
		if (!write_seed(argv[1], seed.name, png_file(seed.picture)))
			return 1;
	return 0;
}
