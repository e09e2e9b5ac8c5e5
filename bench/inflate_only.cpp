/* SPDX-License-Identifier: MIT */
/*
 * inflate_only: inflates the images' bytes from the container with zlib's
 * inflate, image by image into one buffer, and the member that holds the
 * last of them to its end, as the extractor does, reading the file in the
 * same large reads; it writes nothing.  The reference for counting the
 * extractor's instructions.
 */
#include "bitmap_catalogue.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

int
main()
{
	static unsigned char pixels[921600];
	static unsigned char input[65536];
	z_stream stream = {};
	int fd = open(CONTAINER_PATH, O_RDONLY);

	inflateInit2(&stream, 15 + 16);
	for (size_t i = 0; i <= bitmap_count; i++) {
		/* After the images, the rest of their member. */
		size_t size = i < bitmap_count ? body_size(&id_bitmaps[i])
		                               : sizeof pixels;
		stream.next_out = pixels;
		stream.avail_out = (uInt)size;
		int result = Z_OK;
		while (stream.avail_out > 0 && result == Z_OK) {
			if (stream.avail_in == 0) {
				ssize_t got = read(fd, input, sizeof input);
				stream.next_in = input;
				stream.avail_in = got > 0 ? (uInt)got : 0;
			}
			result = inflate(&stream, Z_NO_FLUSH);
			if (result == Z_STREAM_END && i < bitmap_count &&
			    stream.avail_out > 0)
				result = inflateReset(&stream);
		}
	}
	inflateEnd(&stream);
	close(fd);
	return 0;
}
