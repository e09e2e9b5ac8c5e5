/* SPDX-License-Identifier: MIT */
/*
 * floor_extract: the work of an extraction that nothing can leave out,
 * and no more, as the benchmark's floor: inflate and check the images with
 * zlib and write each to its final name, truncating what stands there.
 * Neither all or nothing nor durable: no temporary files, no syncs.
 *
 * Exit status 0, or 1 with a message on standard error.
 */
#include "bitmap_catalogue.h"
#include "floor_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

static const char program[] = "floor_extract";

/* Prints why the image of row cannot be written.  Returns 1. */
static int
cannot_write(const bitmap_entry *row)
{
	fprintf(stderr, "%s: %s/%s: %s\n", program, IMAGE_DIRECTORY, row->name,
	        strerror(errno));
	return 1;
}

/*
 * Inflates row's image and writes it under its name in directory.
 * Returns 0, or 1 after the message.
 */
static int
extract_one(floor_reader *reader, const bitmap_entry *row, int directory)
{
	static unsigned char pixels[largest_body];
	size_t size = body_size(row);

	if (read_floor_images(reader, pixels, size) == -1)
		return 1;
	int fd = openat(directory, row->name,
	                O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
	if (fd == -1)
		return cannot_write(row);
	if (write_image(fd, row->width, row->height, pixels, size) == -1) {
		close(fd);
		return cannot_write(row);
	}
	return close(fd) == -1 ? cannot_write(row) : 0;
}

/* Extracts every image of the container.  Returns 0 or 1. */
int
main()
{
	floor_reader reader;
	int status = 0;

	int directory = open(IMAGE_DIRECTORY, O_RDONLY | O_DIRECTORY);
	if (directory == -1) {
		fprintf(stderr, "%s: %s: %s\n", program, IMAGE_DIRECTORY,
		        strerror(errno));
		return 1;
	}
	if (open_floor_reader(&reader, program, CONTAINER_PATH) == -1)
		return 1;
	for (size_t i = 0; i < bitmap_count && status == 0; i++)
		status = extract_one(&reader, &id_bitmaps[i], directory);
	if (status == 0 && finish_floor_reader(&reader) == -1)
		status = 1;
	close_floor_reader(&reader);
	close(directory);
	return status;
}
