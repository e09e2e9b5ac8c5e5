/* SPDX-License-Identifier: MIT */
/*
 * libFuzzer target for the PPM header reader.  Besides crashes and
 * sanitizer reports it checks what the reader promises: an accepted header
 * has fields in range and leaves the file inside the input, at the body.
 */
#include "ppm_header.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size == 0)
		return 0; /* fmemopen needs a buffer of at least one byte */
	FILE *file = fmemopen((void *)data, size, "rb");
	if (file == nullptr)
		abort();
	ppm_header header = read_ppm_header(file);
	long position = ftell(file);
	fclose(file);

	if (position < 0 || (size_t)position > size)
		abort();
	if (header.status == ppm_header_ok) {
		if (header.width < 0 || header.width > ppm_field_limit ||
		    header.height < 0 || header.height > ppm_field_limit ||
		    header.maxval < 0 || header.maxval > ppm_field_limit)
			abort();
		/* The body starts after at least "P6 0 0 0" and a delimiter,
		   which is whitespace. */
		if (position < 9 || data[0] != 'P' || data[1] != '6')
			abort();
		int d = header.delimiter;
		if (d != ' ' && d != '\t' && d != '\n' && d != '\r' &&
		    d != '\v' && d != '\f')
			abort();
	}
	return 0;
}
