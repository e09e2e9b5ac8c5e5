/* SPDX-License-Identifier: MIT */
/*
 * floor_durable: the cheapest extraction that is all or nothing and
 * durable, as the benchmark's durable floor.  It inflates and checks the
 * images with zlib, writes each to a hidden temporary file beside its name
 * (".NAME.floor") and starts its writeback; once the container is found
 * intact it syncs every file with fsync, one after another, renames them
 * all to their names and syncs the directory.  On a failure it removes the
 * temporary files, and ../data is left as it was.
 *
 * Exit status 0, or 1 with a message on standard error.
 */
#include "bitmap_catalogue.h"
#include "floor_io.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

static const char program[] = "floor_durable";

/* The images being extracted: their temporary files, open until synced. */
struct floor_images {
	int directory;
	size_t begun;
	int fds[bitmap_count];
	char temporaries[bitmap_count][NAME_MAX + 1];
};

/* Prints why name in ../data cannot be written.  Returns 1. */
static int
cannot_write(const char *name, int error)
{
	fprintf(stderr, "%s: %s/%s: %s\n", program, IMAGE_DIRECTORY, name,
	        strerror(error));
	return 1;
}

/*
 * Inflates row's image into a new temporary file beside its name and
 * starts its writeback.  Returns 0, the file added to images, or 1 after
 * the message.
 */
static int
write_temporary(floor_reader *reader, const bitmap_entry *row,
                floor_images *images)
{
	static unsigned char pixels[largest_body];
	size_t size = body_size(row);
	char *temporary = images->temporaries[images->begun];

	if (read_floor_images(reader, pixels, size) == -1)
		return 1;
	snprintf(temporary, NAME_MAX + 1, ".%s.floor", row->name);
	int fd = openat(images->directory, temporary,
	                O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
	if (fd == -1)
		return cannot_write(temporary, errno);
	images->fds[images->begun++] = fd;
	if (write_image(fd, row->width, row->height, pixels, size) == -1 ||
	    sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE) == -1)
		return cannot_write(temporary, errno);
	return 0;
}

/* Syncs the count files open on fds, one after another.  0, or -1. */
static int
sync_one_after_another(const int fds[], size_t count)
{
	for (size_t i = 0; i < count; i++)
		if (fsync(fds[i]) == -1)
			return -1;
	return 0;
}

/*
 * Gives every temporary file its name, then syncs the directory.
 * Returns 0, or 1 after the message.
 */
static int
rename_all(floor_images *images)
{
	for (size_t i = 0; i < bitmap_count; i++)
		if (renameat(images->directory, images->temporaries[i],
		             images->directory, id_bitmaps[i].name) == -1)
			return cannot_write(id_bitmaps[i].name, errno);
	if (fsync(images->directory) == -1)
		return cannot_write(".", errno);
	return 0;
}

/* Extracts every image of the container, all or nothing.  Returns 0 or 1. */
int
main()
{
	floor_reader reader;
	floor_images images;
	int status = 0;

	images.begun = 0;
	images.directory = open(IMAGE_DIRECTORY, O_RDONLY | O_DIRECTORY);
	if (images.directory == -1)
		return cannot_write(".", errno);
	if (open_floor_reader(&reader, program, CONTAINER_PATH) == -1)
		return 1;
	for (size_t i = 0; i < bitmap_count && status == 0; i++)
		status = write_temporary(&reader, &id_bitmaps[i], &images);
	if (status == 0 && finish_floor_reader(&reader) == -1)
		status = 1;
	close_floor_reader(&reader);
	if (status == 0 &&
	    sync_one_after_another(images.fds, images.begun) == -1)
		status = cannot_write("the images", errno);
	for (size_t i = 0; i < images.begun; i++)
		if (close(images.fds[i]) == -1 && status == 0)
			status = cannot_write(images.temporaries[i], errno);
	if (status == 0)
		status = rename_all(&images);
	/* Unlike the extractor, it does not undo the renames before one that
	   failed. */
	if (status != 0)
		for (size_t i = 0; i < images.begun; i++)
			unlinkat(images.directory, images.temporaries[i], 0);
	close(images.directory);
	return status;
}
