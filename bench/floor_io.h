/* SPDX-License-Identifier: MIT */
/*
 * What the benchmark's floors share: reading the container's images with
 * zlib's inflate, checked as the extractor checks them, and writing one
 * image to a file.
 *
 * The reader inflates the gzip members straight into the caller's
 * buffers, in large reads.  Every member that holds image bytes is
 * inflated to its end, where zlib verifies its CRC-32 and length, and what
 * follows a member that ended while image bytes are still due must be
 * another member.  Whatever follows the member that holds the last image
 * byte is never read.  Every failure is reported on standard error, once,
 * where it is found.
 */
#ifndef FLOOR_IO_H
#define FLOOR_IO_H

#include <cstddef>
#include <zlib.h>

/* Room for the largest image body, 640 x 480 pixels of 3 bytes. */
inline constexpr size_t largest_body = 921600;

struct floor_reader {
	const char *program; /* as the messages name it */
	int fd;
	bool in_member;   /* inside a gzip member that has not ended */
	bool end_of_file; /* read has returned 0 */
	z_stream stream;
	unsigned char input[65536];
};

/*
 * Opens the container at path and starts reading it, naming program in
 * the messages.  Returns 0, or -1 after the message, nothing left open.
 */
int open_floor_reader(floor_reader *reader, const char *program,
                      const char *path);

/*
 * Inflates the next size bytes of image content into buffer.
 * Returns 0, or -1 after the message.
 */
int read_floor_images(floor_reader *reader, unsigned char *buffer, size_t size);

/*
 * Inflates the rest of the member that holds the last image byte, so
 * that zlib checks it.  Returns 0 for an intact container, or -1 after
 * the message.
 */
int finish_floor_reader(floor_reader *reader);

/* Releases what open_floor_reader acquired. */
void close_floor_reader(floor_reader *reader);

/*
 * Writes the PPM header of the image of width by height pixels and its
 * size bytes of pixels to fd, in one call unless the system takes fewer.
 * Returns 0, or -1 with errno set.
 */
int write_image(int fd, int width, int height, const unsigned char *pixels,
                size_t size);

#endif
