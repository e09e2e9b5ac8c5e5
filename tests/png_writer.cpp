/* SPDX-License-Identifier: MIT */
#include "png_writer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>

// Builds PNG files as in-memory strings and works out the pixels expected from them.
// png_pattern_picture fills a picture with samples, png_scanlines turns these into filtered rows,
// zlib_bytes compresses the rows, and png_file_with wraps the result in chunks; png_file runs the
// last three in that order. A caller with image data of its own enters at png_file_with. No state
// lasts between calls, so equal pictures give equal files. The indexing relies on samples holding
// width x height x channels values.
int
png_channels(png_colour_type type)
{
	switch (type) {
	case png_grey:
	case png_palette:
		return 1;
	case png_grey_alpha:
		return 2;
	case png_rgb:
		return 3;
	case png_rgba:
		return 4;
	}
	return 1;
}

std::string
big_endian(unsigned long value, int bytes)
{
	// The highest byte goes first: 640 in 4 bytes gives 00 00 02 80. Bits above the requested
	// bytes are dropped.
	std::string out;
	for (int i = bytes - 1; i >= 0; i--)
		out += (char)((value >> (8 * i)) & 0xff);
	return out;
}

std::string
png_chunk(const std::string &type, const std::string &data)
{
	// The CRC covers the type and the data, so they are joined first; the length field counts the
	// data alone.
	std::string body = type + data;
	unsigned long crc =
	    crc32(0, (const Bytef *)body.data(), (uInt)body.size());
	return big_endian(data.size(), 4) + body + big_endian(crc, 4);
}

std::string
png_header_data(long width, long height, int bit_depth, int colour_type,
                bool interlaced)
{
	// The sum starts with a std::string, so each char after it is appended as one byte, zeros
	// included: 4 + 4 + 5 make IHDR's 13 bytes.
	return big_endian((unsigned long)width, 4) +
	       big_endian((unsigned long)height, 4) + (char)bit_depth +
	       (char)colour_type + '\0' + '\0' + (char)(interlaced ? 1 : 0);
}

/* The Paeth predictor of the PNG format. */
static int
paeth(int left, int up, int up_left)
{
	// With left 10, up 20 and up_left 12 the estimate is 18, at distances 8, 2 and 6, so up is
	// chosen. Ties go to left, then up; a decoder must break them the same way.
	int estimate = left + up - up_left;
	int to_left = std::abs(estimate - left);
	int to_up = std::abs(estimate - up);
	int to_up_left = std::abs(estimate - up_left);
	if (to_left <= to_up && to_left <= to_up_left)
		return left;
	return to_up <= to_up_left ? up : up_left;
}

/* The bytes of one row of pixels, packed, without a filter byte. */
static std::string
packed_row(const png_picture &picture, long y, long x0, long dx)
{
	int channels = png_channels(picture.colour_type);
	int depth = picture.bit_depth;
	std::string row;
	unsigned bits = 0;
	int bit_count = 0;
	// x0 and dx pick the columns of one pass: at width 8, x0 4 and dx 8 take column 4 alone.
	for (long x = x0; x < picture.width; x += dx) {
		for (int c = 0; c < channels; c++) {
			unsigned sample =
			    picture.samples[((size_t)y * picture.width + x) *
			                        channels +
			                    c];
			// A 16-bit sample fills whole bytes, high byte first, and bypasses the bit buffer.
			if (depth == 16) {
				row += (char)(sample >> 8);
				row += (char)(sample & 0xff);
				continue;
			}
			// Earlier samples end up in the higher bits: at depth 2 the samples 1, 2, 3, 0 make
			// 0x6c. A sample of 2^depth or more would spill into its neighbour's bits. Depths 1,
			// 2, 4 and 8 divide 8, so the count reaches exactly 8.
			bits = bits << depth | sample;
			bit_count += depth;
			if (bit_count == 8) {
				row += (char)bits;
				bits = 0;
				bit_count = 0;
			}
		}
	}
	// A part-filled last byte is padded with zeros at its low end: 1, 0, 1 at depth 1 become 0xa0.
	if (bit_count > 0)
		row += (char)(bits << (8 - bit_count));
	return row;
}

/* The row filtered by filter, given the row before it (zeros for none). */
static std::string
filtered_row(const std::string &row, const std::string &before, int filter,
             size_t pixel_bytes)
{
	std::string out(1, (char)filter);
	for (size_t i = 0; i < row.size(); i++) {
		// The casts keep bytes above 127 positive; negative values would upset the average and
		// Paeth.
		int raw = (unsigned char)row[i];
		int left =
		    i >= pixel_bytes ? (unsigned char)row[i - pixel_bytes] : 0;
		int up = (unsigned char)before[i];
		int up_left = i >= pixel_bytes
		                  ? (unsigned char)before[i - pixel_bytes]
		                  : 0;
		// All five predictions are worked out and filter picks one, so it must be 0 to 4.
		int predicted[5] = {0, left, up, (left + up) / 2,
		                    paeth(left, up, up_left)};
		// The difference wraps modulo 256: raw 5 less predicted 10 is stored as 251.
		out += (char)((raw - predicted[filter]) & 0xff);
	}
	return out;
}

std::string
png_scanlines(const png_picture &picture)
{
	struct pass {
		long x0, y0, dx, dy;
	};
	static const pass adam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8},
	                              {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2},
	                              {0, 1, 1, 2}};
	static const pass whole = {0, 0, 1, 1};
	int bits = picture.bit_depth * png_channels(picture.colour_type);
	// Filters look back one whole pixel, but at least one byte: 16-bit RGBA gives 8, 1-bit grey
	// gives 1.
	size_t pixel_bytes = bits < 8 ? 1 : (size_t)bits / 8;
	std::string out;
	// The count runs on across passes; restarting it would give the one-row passes of a small
	// picture filter 0 only.
	int filter = 0;
	for (int p = 0; p < (picture.interlaced ? 7 : 1); p++) {
		const pass &ps = picture.interlaced ? adam7[p] : whole;
		if (ps.x0 >= picture.width)
			continue; /* an empty pass has no rows at all */
		// Each pass is filtered as an image of its own, so its first row must see zeros, not the
		// last row of the pass before.
		std::string before;
		for (long y = ps.y0; y < picture.height; y += ps.dy) {
			std::string row = packed_row(picture, y, ps.x0, ps.dx);
			if (before.empty())
				before.assign(row.size(), '\0');
			out += filtered_row(row, before, filter, pixel_bytes);
			filter = (filter + 1) % 5;
			// The unfiltered row is kept, since predictions are made from raw bytes.
			before = row;
		}
	}
	return out;
}

std::string
zlib_bytes(const std::string &data)
{
	// compress needs room for the worst case, then sets size to the bytes written, to which out is
	// cut.
	uLongf size = compressBound((uLong)data.size());
	std::string out(size, '\0');
	int status = compress((Bytef *)&out[0], &size,
	                      (const Bytef *)data.data(), (uLong)data.size());
	EXPECT_EQ(status, Z_OK);
	out.resize(size);
	return out;
}

std::string
png_file_with(const png_picture &picture, const std::string &idat_data)
{
	std::string out("\x89PNG\r\n\x1a\n", 8);
	out += png_chunk("IHDR",
	                 png_header_data(picture.width, picture.height,
	                                 picture.bit_depth, picture.colour_type,
	                                 picture.interlaced));
	if (!picture.palette.empty())
		out += png_chunk("PLTE", picture.palette);
	if (!picture.transparency.empty())
		out += png_chunk("tRNS", picture.transparency);
	for (const png_extra_chunk &chunk : picture.before_image)
		out += png_chunk(chunk.type, chunk.data);
	size_t piece =
	    picture.idat_piece ? picture.idat_piece : idat_data.size();
	size_t at = 0;
	// The body runs at least once, so empty data still gives one empty IDAT. Ten bytes in pieces
	// of 4 make chunks of 4, 4 and 2.
	do {
		out += png_chunk("IDAT", idat_data.substr(at, piece));
		at += piece;
	} while (at < idat_data.size());
	for (const png_extra_chunk &chunk : picture.after_image)
		out += png_chunk(chunk.type, chunk.data);
	out += png_chunk("IEND", "");
	return out;
}

std::string
png_file(const png_picture &picture)
{
	return png_file_with(picture, zlib_bytes(png_scanlines(picture)));
}

size_t
png_chunk_offset(const std::string &file, const std::string &type)
{
	// The search starts after the 8-byte signature.
	size_t at = 8;
	while (at + 8 <= file.size()) {
		unsigned long length = 0;
		for (int i = 0; i < 4; i++)
			length = length << 8 | (unsigned char)file[at + i];
		if (file.compare(at + 4, 4, type) == 0)
			return at;
		// The 12 bytes are length, type and CRC: from IHDR at 8, with 13 bytes of data, the next
		// chunk is at 33.
		at += 12 + length;
	}
	return std::string::npos;
}

unsigned
png_pattern_sample(long x, long y, int channel, int depth)
{
	return (unsigned)((x * 37 + y * 11 + channel * 101 + x * y * 3) %
	                  (1L << depth));
}

png_picture
png_pattern_picture(png_colour_type type, int depth, long width, long height,
                    bool interlaced)
{
	png_picture p{width, height, depth, type, interlaced, {},
	              "",    "",     {},    {},   0};
	int channels = png_channels(type);
	bool alpha = type == png_grey_alpha || type == png_rgba;
	for (long y = 0; y < height; y++)
		for (long x = 0; x < width; x++)
			for (int c = 0; c < channels; c++)
				p.samples.push_back(
				    alpha && c == channels - 1
				        ? (1u << depth) - 1
				        : png_pattern_sample(x, y, c, depth));
	if (type == png_palette)
		for (unsigned i = 0; i < 1u << depth; i++) {
			// The second byte differs for every index up to depth 8, so a mixed-up index shows as
			// another colour.
			p.palette += (char)(i * 3 + 1);
			p.palette += (char)(255 - i);
			p.palette += (char)(i * 7 % 256);
		}
	return p;
}

unsigned *
png_pixel(png_picture &picture, long x, long y)
{
	// The pointer leads into samples, so writing through it changes the picture; resizing samples
	// may invalidate it.
	return &picture.samples[((size_t)y * picture.width + x) *
	                        png_channels(picture.colour_type)];
}

unsigned
png_repeated_bits(unsigned sample, int depth)
{
	unsigned out = 0;
	// At depth 4 the sample 0xa becomes 0xaa, and at depth 1 a 1 becomes 0xff; at depth 8 one turn
	// leaves it as it is.
	for (int filled = 0; filled < 8; filled += depth)
		out = out << depth | sample;
	return out & 0xff;
}

std::string
png_expected_pixels(png_picture picture)
{
	std::string out;
	for (long y = 0; y < picture.height; y++)
		for (long x = 0; x < picture.width; x++) {
			const unsigned *s = png_pixel(picture, x, y);
			switch (picture.colour_type) {
			case png_grey:
			case png_grey_alpha:
				// Grey is repeated for red, green and blue; an alpha sample is left out.
				out.append(3, (char)png_repeated_bits(
				                  s[0], picture.bit_depth));
				break;
			case png_palette:
				out += picture.palette.substr(s[0] * 3, 3);
				break;
			default:
				// Stopping at 3 leaves out the alpha of RGBA. The samples are not scaled, so they
				// must be 8 bits deep.
				for (int c = 0; c < 3; c++)
					out += (char)s[c];
			}
		}
	return out;
}

png_picture
png_with_texts(png_picture picture, int count)
{
	// The NUL that separates keyword and text is added as a string of its own, because inside the
	// literal it would end the conversion early.
	for (int i = 0; i < count; i++)
		picture.before_image.push_back(
		    {"tEXt",
		     "Comment" + std::string(1, '\0') + std::to_string(i)});
	return picture;
}
