/* SPDX-License-Identifier: MIT */
#include "png_image.h"

#include <cerrno>
#include <cstdint>

bool
png_support_built(void)
{
	return HAVE_LIBSPNG;
}

png_result
png_result_of(png_status status, png_damage damage, int error_number)
{
	return {status, damage, 0, 0, 0, 0, error_number, 0};
}

#if HAVE_LIBSPNG

#include <cstdlib>
#include <cstring>
#include <spng.h>
#include <unistd.h>
#include <zlib.h>

/* The largest width or height a PNG file may have: 2^31 - 1. */
static const long png_largest_side = 2147483647;

bool
is_png_size(long width, long height)
{
	return width >= 1 && width <= png_largest_side && height >= 1 &&
	       height <= png_largest_side;
}

/* The signature, then IHDR: length, type, 13 bytes of data and the CRC. */
static const unsigned char png_signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
static const size_t png_start_size = 8 + 4 + 4 + 13 + 4;

/* Where the decoder's bytes come from: bytes, and then fd unless it is -1. */
struct png_source {
	const unsigned char *bytes;
	size_t size;
	size_t used; /* of bytes, so far */
	int fd;
	int read_errno; /* of a read from fd that failed, else 0 */
	bool ended;     /* a read found the source's end */
};

/*
 * Reads up to size bytes from fd into buffer, as many calls as it takes,
 * retrying a read that a signal interrupts.
 * Returns the count read, less than size only at the end of the file, or
 * -1 with errno set.
 */
static ssize_t
read_fully(int fd, unsigned char *buffer, size_t size)
{
	size_t done = 0;
	while (done < size) {
		ssize_t n = read(fd, buffer + done, size - done);
		if (n == -1 && errno == EINTR)
			continue;
		if (n == -1)
			return -1;
		if (n == 0)
			break;
		done += (size_t)n;
	}
	return (ssize_t)done;
}

/*
 * Gives libspng the next length bytes of the source, at destination.
 * Returns 0; SPNG_IO_EOF where the source ends first; or SPNG_IO_ERROR
 * with the read's errno kept in the source.
 */
static int
read_source(spng_ctx *, void *user, void *destination, size_t length)
{
	png_source *source = (png_source *)user;
	unsigned char *to = (unsigned char *)destination;
	size_t from_bytes = source->size - source->used;
	if (from_bytes > length)
		from_bytes = length;
	memcpy(to, source->bytes + source->used, from_bytes);
	source->used += from_bytes;
	if (from_bytes == length)
		return 0;
	ssize_t n = 0;
	if (source->fd != -1)
		n = read_fully(source->fd, to + from_bytes,
		               length - from_bytes);
	if (n == -1) {
		source->read_errno = errno;
		return SPNG_IO_ERROR;
	}
	if ((size_t)n == length - from_bytes)
		return 0;
	source->ended = true;
	return SPNG_IO_EOF;
}

/* The big-endian 32-bit number at bytes. */
static uint32_t
big_endian_32(const unsigned char *bytes)
{
	return (uint32_t)bytes[0] << 24 | (uint32_t)bytes[1] << 16 |
	       (uint32_t)bytes[2] << 8 | bytes[3];
}

/*
 * Looks at the first size bytes of a PNG file, the signature and IHDR, and
 * compares the image's size with the expected one, before libspng reads
 * anything, so that an image of another size, however large, is refused
 * with its size.  Fills in *result, with the image's width and height
 * where they can be read.
 * Returns true when decoding may go on: a PNG file with an intact IHDR of
 * the expected size.
 */
static bool
check_start(const unsigned char *start, size_t size, long width, long height,
            png_result *result)
{
	size_t compared = size < sizeof png_signature ? size : 8;
	if (compared > 0 && memcmp(start, png_signature, compared) != 0) {
		*result = png_result_of(png_not_png);
		return false;
	}
	if (size < png_start_size) {
		*result = png_result_of(png_damaged, png_damage_truncated);
		return false;
	}
	const unsigned char *ihdr = start + 8;
	if (big_endian_32(ihdr) != 13 || memcmp(ihdr + 4, "IHDR", 4) != 0) {
		*result = png_result_of(png_damaged, png_damage_header);
		return false;
	}
	if (crc32(0, ihdr + 4, 4 + 13) != big_endian_32(ihdr + 4 + 4 + 13)) {
		*result = png_result_of(png_damaged, png_damage_checksum);
		return false;
	}
	long found_width = big_endian_32(ihdr + 8);
	long found_height = big_endian_32(ihdr + 12);
	if (!is_png_size(found_width, found_height)) {
		*result = png_result_of(png_damaged, png_damage_header);
		return false;
	}
	*result = png_result_of(png_ok);
	result->width = found_width;
	result->height = found_height;
	if (found_width != width || found_height != height) {
		result->status = png_wrong_size;
		return false;
	}
	return true;
}

/*
 * The result for a code that libspng returned, reading source.
 * Returns png_damaged with its damage, png_over_limits, png_no_memory or
 * png_read_error with the read's errno; code is kept in library_code.
 */
static png_result
library_failure(int code, const png_source *source)
{
	png_result result = png_result_of(png_damaged, png_damage_chunks);
	/* libspng numbers its codes in groups: those of IHDR, from
	   SPNG_EWIDTH to SPNG_ENOIHDR, and those of the compressed pixels,
	   from SPNG_EIDAT_TOO_SHORT to SPNG_EFILTER. */
	if (code == SPNG_IO_ERROR)
		result = png_result_of(png_read_error, png_damage_none,
		                       source->read_errno);
	else if (code == SPNG_EMEM)
		result = png_result_of(png_no_memory);
	else if (code == SPNG_ECHUNK_LIMITS)
		result = png_result_of(png_over_limits);
	else if (code == SPNG_IO_EOF || code == SPNG_EOF)
		result.damage = png_damage_truncated;
	else if (code == SPNG_ECHUNK_CRC)
		result.damage = png_damage_checksum;
	else if (code >= SPNG_EWIDTH && code <= SPNG_ENOIHDR)
		result.damage = png_damage_header;
	else if (code >= SPNG_EIDAT_TOO_SHORT && code <= SPNG_EFILTER)
		result.damage = png_damage_image_data;
	else if (code == SPNG_EPLTE_IDX || code == SPNG_ENOPLTE)
		result.damage = png_damage_palette;
	result.library_code = code;
	return result;
}

/* The sample of x in a row of samples of depth bits, packed high bits first. */
static unsigned
sample_at(const unsigned char *row, long x, int depth)
{
	if (depth == 8)
		return row[x];
	long bit = x * depth;
	int shift = 8 - depth - (int)(bit % 8);
	return (unsigned)(row[bit / 8] >> shift) & ((1u << depth) - 1);
}

/* What a decoded image is, as read from its chunks. */
struct decoded_image {
	const unsigned char *rows; /* as stored, deinterlaced */
	size_t stride;             /* bytes from one row to the next */
	long width;
	long height;
	spng_ihdr ihdr;
	spng_plte palette;     /* for colour type 3 */
	bool has_transparency; /* a tRNS chunk */
	spng_trns transparency;
};

/* True when the pixel at x of row is not fully opaque. */
static bool
is_transparent(const decoded_image *image, const unsigned char *row, long x)
{
	const spng_trns *key = &image->transparency;
	const unsigned char *p;
	switch (image->ihdr.color_type) {
	case SPNG_COLOR_TYPE_GRAYSCALE:
		return image->has_transparency &&
		       sample_at(row, x, image->ihdr.bit_depth) == key->gray;
	case SPNG_COLOR_TYPE_TRUECOLOR:
		p = row + x * 3;
		return image->has_transparency && p[0] == key->red &&
		       p[1] == key->green && p[2] == key->blue;
	case SPNG_COLOR_TYPE_INDEXED: {
		unsigned index = sample_at(row, x, image->ihdr.bit_depth);
		return image->has_transparency &&
		       index < key->n_type3_entries &&
		       key->type3_alpha[index] != 255;
	}
	case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
		return row[x * 2 + 1] != 255;
	default:
		return row[x * 4 + 3] != 255;
	}
}

/*
 * Checks every pixel of image: a palette index must have a PLTE entry,
 * and the pixel must be opaque.
 * Returns png_ok; png_damaged for an index without an entry, wherever it
 * is; or png_transparent with the first pixel that is not opaque.
 */
static png_result
check_pixels(const decoded_image *image)
{
	bool indexed = image->ihdr.color_type == SPNG_COLOR_TYPE_INDEXED;
	png_result result = png_result_of(png_ok);
	for (long y = 0; y < image->height; y++) {
		const unsigned char *row =
		    image->rows + (size_t)y * image->stride;
		for (long x = 0; x < image->width; x++) {
			if (indexed &&
			    sample_at(row, x, image->ihdr.bit_depth) >=
			        image->palette.n_entries)
				return png_result_of(png_damaged,
				                     png_damage_palette);
			if (result.status == png_ok &&
			    is_transparent(image, row, x)) {
				result.status = png_transparent;
				result.x = x;
				result.y = y;
				/* Only an index can still be bad. */
				if (!indexed)
					return result;
			}
		}
	}
	return result;
}

/*
 * Expands the pixels of image into RGB pixels, which may be where image's
 * rows are: rows and pixels are taken from the last to the first, so that
 * no pixel is overwritten before it is read.
 */
static void
expand_to_rgb(const decoded_image *image, unsigned char *pixels)
{
	int depth = image->ihdr.bit_depth;
	unsigned largest_sample = (1u << depth) - 1;
	int channels =
	    image->ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR ? 3 : 4;
	for (long y = image->height; y-- > 0;) {
		const unsigned char *row =
		    image->rows + (size_t)y * image->stride;
		unsigned char *out = pixels + (size_t)y * image->width * 3;
		for (long x = image->width; x-- > 0;) {
			unsigned char rgb[3];
			switch (image->ihdr.color_type) {
			case SPNG_COLOR_TYPE_GRAYSCALE:
				rgb[0] =
				    (unsigned char)(sample_at(row, x, depth) *
				                    255 / largest_sample);
				rgb[1] = rgb[2] = rgb[0];
				break;
			case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
				rgb[0] = rgb[1] = rgb[2] = row[x * 2];
				break;
			case SPNG_COLOR_TYPE_INDEXED: {
				const spng_plte_entry *entry =
				    &image->palette
				         .entries[sample_at(row, x, depth)];
				rgb[0] = entry->red;
				rgb[1] = entry->green;
				rgb[2] = entry->blue;
				break;
			}
			default: /* RGB, or RGBA with alpha left out */
				memcpy(rgb, row + x * channels, 3);
				break;
			}
			memcpy(out + x * 3, rgb, 3);
		}
	}
}

/*
 * Reads the palette and transparency chunks of the image that ctx has
 * decoded into image->rows.
 * Returns 0, or libspng's code.
 */
static int
read_colour_chunks(spng_ctx *ctx, decoded_image *image)
{
	image->palette.n_entries = 0;
	if (image->ihdr.color_type == SPNG_COLOR_TYPE_INDEXED) {
		int code = spng_get_plte(ctx, &image->palette);
		if (code != 0)
			return code == SPNG_ECHUNKAVAIL ? SPNG_ENOPLTE : code;
	}
	int code = spng_get_trns(ctx, &image->transparency);
	image->has_transparency = code == 0;
	return code == SPNG_ECHUNKAVAIL ? 0 : code;
}

/*
 * Decodes the image that ctx, whose IHDR has been read, holds, into
 * pixels, with the checks of read_png_image.  The pixels are decoded as
 * stored into pixels where they fit, or else into a buffer of their own,
 * then checked and expanded to RGB.
 * Returns png_ok or what went wrong.
 */
static png_result
decode_pixels(spng_ctx *ctx, const png_source *source, decoded_image *image,
              unsigned char *pixels)
{
	size_t rgb_size = (size_t)image->width * image->height * 3;
	size_t stored_size;
	int code = spng_decoded_image_size(ctx, SPNG_FMT_PNG, &stored_size);
	if (code != 0)
		return library_failure(code, source);
	unsigned char *rows = pixels;
	unsigned char *own_rows = nullptr;
	if (stored_size > rgb_size) {
		own_rows = (unsigned char *)malloc(stored_size);
		if (own_rows == nullptr)
			return png_result_of(png_no_memory);
		rows = own_rows;
	}
	image->rows = rows;
	image->stride = stored_size / image->height;
	/* libspng puts the pixels of an interlaced image of less than 8 bits
	   together by or-ing them into place. */
	if (image->ihdr.interlace_method != SPNG_INTERLACE_NONE &&
	    image->ihdr.bit_depth < 8)
		memset(rows, 0, stored_size);

	/* No transformation: tRNS and gamma are not applied. */
	code = spng_decode_image(ctx, rows, stored_size, SPNG_FMT_PNG, 0);
	/* The chunks after the pixels, up to IEND, are checked too.  A file
	   cut inside IEND's CRC passes libspng, but not here. */
	if (code == 0)
		code = spng_decode_chunks(ctx);
	if (code == 0 && source->ended)
		code = SPNG_IO_EOF;
	if (code == 0)
		code = read_colour_chunks(ctx, image);
	png_result result = png_result_of(png_ok);
	if (code != 0)
		result = library_failure(code, source);
	else
		result = check_pixels(image);
	if (result.status == png_ok)
		expand_to_rgb(image, pixels);
	free(own_rows);
	return result;
}

/*
 * Sets ctx up to read source, with limits that take the expected image and
 * no more, reads its IHDR and decodes it into pixels.
 * Returns png_ok or what went wrong.
 */
static png_result
decode_with(spng_ctx *ctx, png_source *source, long width, long height,
            unsigned char *pixels)
{
	/* A checksum is checked in every chunk, an ancillary one too: a
	   damaged tRNS would otherwise be left out, and its transparency
	   with it. */
	int code = spng_set_crc_action(ctx, SPNG_CRC_ERROR, SPNG_CRC_ERROR);
	if (code == 0)
		code = spng_set_image_limits(ctx, (uint32_t)width,
		                             (uint32_t)height);
	if (code == 0)
		code = spng_set_chunk_limits(ctx, png_chunk_limit,
		                             png_chunk_cache_limit);
	if (code == 0)
		code = spng_set_png_stream(ctx, read_source, source);
	decoded_image image;
	if (code == 0)
		code = spng_get_ihdr(ctx, &image.ihdr);
	if (code != 0)
		return library_failure(code, source);

	png_result result = png_result_of(png_ok);
	if (image.ihdr.bit_depth == 16)
		result.status = png_sixteen_bit;
	else {
		image.width = width;
		image.height = height;
		result = decode_pixels(ctx, source, &image, pixels);
	}
	result.width = width;
	result.height = height;
	return result;
}

/* Checks the start of source, then decodes it.  Returns what it came to. */
static png_result
decode_png(png_source *source, long width, long height, unsigned char *pixels)
{
	if (!is_png_size(width, height))
		return png_result_of(png_read_error, png_damage_none, EINVAL);
	png_result result;
	if (!check_start(source->bytes, source->size, width, height, &result))
		return result;
	spng_ctx *ctx = spng_ctx_new(0);
	if (ctx == nullptr)
		return png_result_of(png_no_memory);
	result = decode_with(ctx, source, width, height, pixels);
	spng_ctx_free(ctx);
	return result;
}

png_result
read_png_image(int fd, long width, long height, unsigned char *pixels)
{
	unsigned char start[png_start_size];
	ssize_t n = read_fully(fd, start, sizeof start);
	if (n == -1)
		return png_result_of(png_read_error, png_damage_none, errno);
	png_source source = {start, (size_t)n, 0, fd, 0, false};
	return decode_png(&source, width, height, pixels);
}

png_result
read_png_image_bytes(const unsigned char *bytes, size_t size, long width,
                     long height, unsigned char *pixels)
{
	png_source source = {bytes, size, 0, -1, 0, false};
	return decode_png(&source, width, height, pixels);
}

#else

png_result
read_png_image(int, long, long, unsigned char *)
{
	return png_result_of(png_not_built);
}

png_result
read_png_image_bytes(const unsigned char *, size_t, long, long, unsigned char *)
{
	return png_result_of(png_not_built);
}

#endif
