/* SPDX-License-Identifier: MIT */
/* Writing PNG files: the encoder of the codec png_image.h describes. */
#include "png_image.h"

#include "open_file.h"

#include <cerrno>
#include <cstdint>

#if HAVE_LIBSPNG

#include <cstdlib>
#include <cstring>
#include <spng.h>
#include <zlib.h>

/* An encoded PNG file, gathered in memory. */
struct png_output {
	unsigned char *bytes;
	size_t size;
	size_t capacity;
	size_t bound;    /* the encoding is given up once it is larger */
	bool over_bound; /* it was */
	bool no_memory;  /* the buffer could not grow */
};

/*
 * Adds the length bytes at data to the output that user is.
 * Returns 0, or SPNG_IO_ERROR when the output would grow past its bound or
 * memory runs out, which the output then records.
 */
static int
append_output(spng_ctx *, void *user, void *data, size_t length)
{
	png_output *output = (png_output *)user;
	if (length > output->bound - output->size) {
		output->over_bound = true;
		return SPNG_IO_ERROR;
	}
	if (length > output->capacity - output->size) {
		size_t capacity = output->capacity * 2;
		if (capacity < output->size + length)
			capacity = output->size + length + 16384;
		void *grown = realloc(output->bytes, capacity);
		if (grown == nullptr) {
			output->no_memory = true;
			return SPNG_IO_ERROR;
		}
		output->bytes = (unsigned char *)grown;
		output->capacity = capacity;
	}
	memcpy(output->bytes + output->size, data, length);
	output->size += length;
	return 0;
}

/*
 * Encodes the pixels as a PNG file into output, at zlib level 6, with the
 * row filters filter_choice allows and the zlib strategy.
 * Returns 0, or libspng's code.
 */
static int
encode_png(const unsigned char *pixels, long width, long height,
           int filter_choice, int strategy, png_output *output)
{
	spng_ctx *ctx = spng_ctx_new(SPNG_CTX_ENCODER);
	if (ctx == nullptr)
		return SPNG_EMEM;
	/* 8-bit RGB, compression and filter method 0, not interlaced. */
	spng_ihdr ihdr = {(uint32_t)width, (uint32_t)height, 8, 2, 0, 0, 0};
	int code = spng_set_png_stream(ctx, append_output, output);
	if (code == 0)
		code = spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, 6);
	if (code == 0)
		code = spng_set_option(ctx, SPNG_IMG_COMPRESSION_STRATEGY,
		                       strategy);
	if (code == 0)
		code = spng_set_option(ctx, SPNG_FILTER_CHOICE, filter_choice);
	if (code == 0)
		code = spng_set_ihdr(ctx, &ihdr);
	if (code == 0)
		code =
		    spng_encode_image(ctx, pixels, (size_t)width * height * 3,
		                      SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
	spng_ctx_free(ctx);
	return code;
}

/*
 * The result of an encoding that returned code into output.
 * Returns png_ok, png_no_memory, or png_write_error with EINVAL for
 * anything else libspng refused.
 */
static png_result
encoding_result(int code, const png_output *output)
{
	if (code == 0)
		return png_result_of(png_ok);
	png_result result =
	    code == SPNG_EMEM || output->no_memory
	        ? png_result_of(png_no_memory)
	        : png_result_of(png_write_error, png_damage_none, EINVAL);
	result.library_code = code;
	return result;
}

png_result
write_png_image(int fd, const unsigned char *pixels, long width, long height)
{
	if (!is_png_size(width, height))
		return png_result_of(png_write_error, png_damage_none, EINVAL);
	/*
	 * Drawn images, with runs and repeats of the same pixels, often
	 * compress best without filters, and smooth ones with them: each is
	 * tried, the filtered one given up as soon as it is not the smaller.
	 */
	png_output unfiltered = {nullptr, 0, 0, SIZE_MAX, false, false};
	int code = encode_png(pixels, width, height, SPNG_FILTER_CHOICE_NONE,
	                      Z_DEFAULT_STRATEGY, &unfiltered);
	png_result result = encoding_result(code, &unfiltered);
	png_output filtered = {nullptr, 0,    0, unfiltered.size - 1,
	                       false,   false};
	if (result.status == png_ok) {
		code = encode_png(pixels, width, height, SPNG_FILTER_CHOICE_ALL,
		                  Z_FILTERED, &filtered);
		if (!filtered.over_bound)
			result = encoding_result(code, &filtered);
	}
	if (result.status == png_ok) {
		const png_output *smaller =
		    filtered.over_bound ? &unfiltered : &filtered;
		if (write_all(fd, smaller->bytes, smaller->size) == -1)
			result = png_result_of(png_write_error, png_damage_none,
			                       errno);
	}
	free(filtered.bytes);
	free(unfiltered.bytes);
	return result;
}

#else

png_result
write_png_image(int, const unsigned char *, long, long)
{
	return png_result_of(png_not_built);
}

#endif
