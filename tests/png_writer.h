/* SPDX-License-Identifier: MIT */
/*
 * The suite's own PNG writer, independent of the codec under test: PNG
 * files of every colour type and bit depth, interlaced or not, with the
 * chunks a test asks for, made deterministically from the sample values a
 * test gives, and the pieces to damage them with; and the suite's pattern
 * picture with the pixels pngtopnm makes of it.
 */
#ifndef PNG_WRITER_H
#define PNG_WRITER_H

#include <cstddef>
#include <string>
#include <vector>

/* PNG colour types. */
enum png_colour_type {
	png_grey = 0,
	png_rgb = 2,
	png_palette = 3,
	png_grey_alpha = 4,
	png_rgba = 6,
};

/* A chunk to write: its type, four letters, and its data. */
struct png_extra_chunk {
	std::string type;
	std::string data;
};

/* What a PNG file holds. */
struct png_picture {
	long width;
	long height;
	int bit_depth;
	png_colour_type colour_type;
	bool interlaced;
	/* The samples, row by row, channel by channel, each below 2^depth:
	   width x height x channels of them. */
	std::vector<unsigned> samples;
	std::string palette;      /* PLTE's data, 3 bytes an entry; "" none */
	std::string transparency; /* tRNS's data; "" none */
	std::vector<png_extra_chunk> before_image; /* after IHDR and PLTE */
	std::vector<png_extra_chunk> after_image;  /* before IEND */
	size_t idat_piece; /* the largest IDAT; 0 for a single one */
};

/* Samples per pixel of a colour type: 1 to 4. */
int png_channels(png_colour_type type);

/* A chunk: length, type, data and CRC. */
std::string png_chunk(const std::string &type, const std::string &data);
/* IHDR's data. */
std::string png_header_data(long width, long height, int bit_depth,
                            int colour_type, bool interlaced);
/* A 16-bit or 32-bit big-endian number. */
std::string big_endian(unsigned long value, int bytes);

/*
 * The rows of the picture as PNG stores them before compression: each
 * pass of Adam7 for an interlaced picture, each row a filter byte and the
 * packed samples.  The filters cycle through none, sub, up, average and
 * Paeth, row by row, so that a decoder undoes each of them.
 */
std::string png_scanlines(const png_picture &picture);
/* data as a zlib stream, at zlib's default level. */
std::string zlib_bytes(const std::string &data);
/*
 * The PNG file of the picture with idat_data, compressed image data, as
 * its IDAT chunks: signature, IHDR, PLTE, tRNS, the chunks before the
 * image, IDAT, the chunks after it, IEND.
 */
std::string png_file_with(const png_picture &picture,
                          const std::string &idat_data);
/* The PNG file of the picture. */
std::string png_file(const png_picture &picture);

/* Where the first chunk of type begins in a PNG file, at its length;
   std::string::npos where there is none. */
size_t png_chunk_offset(const std::string &file, const std::string &type);

/* A sample of the suite's picture pattern, which varies along rows and
   columns: below 2^depth. */
unsigned png_pattern_sample(long x, long y, int channel, int depth);
/*
 * A picture of the pattern, width x height; its alpha opaque, its palette
 * (for colour type 3) one entry for every index of its depth.
 */
png_picture png_pattern_picture(png_colour_type type, int depth, long width,
                                long height, bool interlaced);
/* The samples of pixel x, y. */
unsigned *png_pixel(png_picture &picture, long x, long y);
/* A sample of depth bits as pngtopnm | pamdepth 255 gives it: its bits
   repeated to fill 8. */
unsigned png_repeated_bits(unsigned sample, int depth);
/* The picture with count tEXt chunks before its pixels. */
png_picture png_with_texts(png_picture picture, int count);
/* The RGB pixels pngtopnm makes of an 8-bit-or-less picture. */
std::string png_expected_pixels(png_picture picture);

#endif
