/* SPDX-License-Identifier: MIT */
/*
 * PNG files of 8-bit RGB pixels, beside PPM: writing the pixels of an
 * image as a PNG file, and reading a PNG file, with checks, back into such
 * pixels.  Pixels are width x height x 3 bytes (red, green, blue), rows top
 * to bottom, no padding, as in a PPM body.
 *
 * Writing gives the same bytes for the same pixels, always: colour type 2
 * (RGB), 8 bits, not interlaced, and no chunks but IHDR, IDAT and IEND (no
 * time, no text, no gamma or colour chunks).
 *
 * Reading takes what image editors save: 8-bit RGB; greyscale and palette
 * images of 1, 2, 4 or 8 bits, expanded to RGB as Netpbm's pngtopnm
 * expands them (a grey sample to three equal ones, scaled to 0-255 by
 * repeating its bits; a palette index to its PLTE entry); interlaced
 * (Adam7) images; and images with alpha, or a tRNS chunk, as long as every
 * pixel is opaque.  Gamma and colour chunks (gAMA, iCCP, sRGB, cHRM) are
 * not applied: pixels are taken as stored.  The width and height are
 * checked against the expected ones before any pixel is decoded, and the
 * reader decodes into the caller's buffer; only an RGBA image, whose rows
 * are wider than the caller's, takes a buffer of its own, of width x
 * height x 4 bytes.  Every failure is returned, with what a notice needs
 * to say; nothing is printed.
 *
 * Built without libspng (-DHAVE_LIBSPNG=OFF, or where it is not
 * installed), every function returns png_not_built and does nothing.
 */
#ifndef PNG_IMAGE_H
#define PNG_IMAGE_H

#include <cstddef>

enum png_status {
	png_ok,
	png_not_built,   /* built without libspng: no PNG is read or written */
	png_not_png,     /* the file does not begin with the PNG signature */
	png_damaged,     /* damage says how */
	png_wrong_size,  /* width and height hold the image's size */
	png_sixteen_bit, /* 16 bits per sample, which the tools do not take */
	png_transparent, /* x and y hold the first pixel, in row-major
	                    order, that is not fully opaque */
	png_over_limits, /* more metadata than the reader keeps: see
	                    png_chunk_cache_limit */
	png_read_error,  /* reading failed: error_number says why */
	png_write_error, /* writing failed: error_number says why */
	png_no_memory,
};

/* How a damaged file is damaged. */
enum png_damage {
	png_damage_none,
	png_damage_truncated,  /* the file ends before its IEND chunk */
	png_damage_checksum,   /* a chunk's CRC is wrong */
	png_damage_header,     /* the IHDR chunk is missing or invalid */
	png_damage_image_data, /* the compressed pixel data is bad, or holds
	                          too few rows */
	png_damage_palette,    /* a pixel's palette index has no PLTE entry,
	                          or a palette image has no PLTE chunk */
	png_damage_chunks,     /* another chunk is invalid or out of place */
};

/* What reading or writing a PNG file came to. */
struct png_result {
	png_status status;
	png_damage damage; /* for png_damaged, else png_damage_none */
	long width;        /* the image's, from IHDR, once read; else 0 */
	long height;
	long x; /* for png_transparent: the first pixel that is not opaque */
	long y;
	int error_number; /* for png_read_error and png_write_error: errno */
	int library_code; /* libspng's code behind the status, 0 if none: for
	                     a developer, not for a notice */
};

/* The largest chunk, other than IDAT, that the reader looks into; a
   larger one is skipped. */
inline constexpr size_t png_chunk_limit = 1 << 20;
/* How much the reader keeps of the chunks it reads, all together, and how
   many chunks it keeps (text, colour and other chunks it knows; libspng's
   own count, which it does not let be changed): past either, it gives up
   with png_over_limits. */
inline constexpr size_t png_chunk_cache_limit = 1 << 21;
inline constexpr int png_chunk_count_limit = 1000;

/* True when the tools were built with libspng, and so read and write PNG. */
bool png_support_built(void);

/* A result of status, with the damage or errno it has, if any. */
png_result png_result_of(png_status status, png_damage damage = png_damage_none,
                         int error_number = 0);

/* True when width x height is a size a PNG image can have. */
bool is_png_size(long width, long height);

/*
 * Writes width x height pixels as a PNG file to fd, all of it, retrying a
 * write that a signal interrupts.  The file is compressed at zlib level 6,
 * once without row filters and once with adaptive filters, and the
 * smaller of the two is written, the unfiltered one where they are equal.
 * Nothing is written unless encoding succeeded.
 * Returns png_ok; png_write_error with error_number (EINVAL for a width or
 * height below 1 or over 2^31 - 1); png_no_memory; or png_not_built.
 */
png_result write_png_image(int fd, const unsigned char *pixels, long width,
                           long height);

/*
 * Reads the PNG file on fd, from its current offset up to and including
 * its IEND chunk, into pixels, which holds width x height x 3 bytes: the
 * width and height the image must have.  The bytes after IEND are not
 * read.
 * Returns png_ok; png_not_png; png_damaged with damage; png_wrong_size with
 * width and height; png_sixteen_bit; png_transparent with x and y;
 * png_over_limits; png_read_error with error_number (EINVAL for a width
 * or height below 1 or over 2^31 - 1); png_no_memory; or png_not_built.
 * The size is checked first, from IHDR, and nothing else is
 * allocated or decoded for an image of another size.  On any failure the
 * content of pixels is unspecified.
 */
png_result read_png_image(int fd, long width, long height,
                          unsigned char *pixels);

/* The same for a PNG file held in size bytes at bytes. */
png_result read_png_image_bytes(const unsigned char *bytes, size_t size,
                                long width, long height, unsigned char *pixels);

#endif
