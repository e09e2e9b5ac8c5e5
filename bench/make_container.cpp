/* SPDX-License-Identifier: MIT */
/*
 * make_container: writes a deterministic gzip container for the benchmark:
 * one gzip member of 1,709,880 bytes of image content, smooth gradients
 * with a little noise that compress to about two thirds of their size,
 * followed by a second member of a number of pseudo-random bytes that
 * belong to no image.
 *
 * Usage: make_container OUT TRAILING_BYTES.  Exit status 0, or 1 with a
 * message on standard error.
 */
#include "bitmap_catalogue.h"

#include <cstdio>
#include <cstdlib>
#include <zlib.h>

static unsigned long noise_state = 88172645463325252UL;

/* The next value of a xorshift generator: the same on every machine. */
static unsigned long
next_noise(void)
{
	noise_state ^= noise_state << 13;
	noise_state ^= noise_state >> 7;
	noise_state ^= noise_state << 17;
	return noise_state;
}

static int
fail(const char *what)
{
	fprintf(stderr, "make_container: %s\n", what);
	return 1;
}

int
main(int argc, char **argv)
{
	static unsigned char chunk[921600];

	if (argc != 3)
		return fail("usage: make_container out trailing-bytes");
	long trailing = atol(argv[2]);
	gzFile out = gzopen(argv[1], "wb6");
	if (out == nullptr)
		return fail("cannot create the container");

	for (size_t i = 0; i < bitmap_count; i++) {
		const bitmap_entry *row = &id_bitmaps[i];
		unsigned char *p = chunk;
		for (int y = 0; y < row->height; y++)
			for (int x = 0; x < row->width; x++) {
				unsigned long n = next_noise();
				*p++ = (unsigned char)(x / 3 + (n & 3));
				*p++ = (unsigned char)(y / 2 + ((n >> 2) & 3));
				*p++ = (unsigned char)((x + y + i * 40) / 4 +
				                       ((n >> 4) & 1));
			}
		unsigned size = (unsigned)body_size(row);
		if (gzwrite(out, chunk, size) != (int)size)
			return fail("cannot write");
	}
	if (gzclose(out) != Z_OK)
		return fail("cannot finish the container");
	if (trailing == 0)
		return 0;
	out = gzopen(argv[1], "ab6");
	if (out == nullptr)
		return fail("cannot append to the container");
	while (trailing > 0) {
		long n = trailing < (long)sizeof chunk ? trailing
		                                       : (long)sizeof chunk;
		for (long i = 0; i < n; i++)
			chunk[i] = (unsigned char)next_noise();
		if (gzwrite(out, chunk, (unsigned)n) != (int)n)
			return fail("cannot write");
		trailing -= n;
	}
	if (gzclose(out) != Z_OK)
		return fail("cannot finish the container");
	return 0;
}
