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
		if (header.width < 1 || header.width > ppm_field_limit ||
		    header.height < 1 || header.height > ppm_field_limit ||
		    header.maxval < 1 || header.maxval > 65535)
			abort();
		/* The body starts after at least "P6 1 1 1" and a delimiter. */
		if (position < 9 || data[0] != 'P' || data[1] != '6')
			abort();
	}
	return 0;
}
