/*
 * extract_bmp: unpacks the bitmap container "marvost.cid" from the current
 * directory into one PPM (P6) file per catalogue image in "../data".
 *
 * All or nothing: each image is written to a hidden temporary file beside
 * its name, and only when every image has been read, the container found
 * complete and intact and every image's data put on disk are the temporary
 * files given their names, in one commit.  On any failure they are removed
 * and "../data" is left as it was.  One run at a time uses "../data".
 *
 * Exit status: 0 when every image was replaced; 2 for a command line it does
 * not take; 5 when the container is missing, unreadable or a directory; 6
 * when it ended early, is damaged or is no container; 7 when an image cannot
 * be written, standard output does not take the report, or memory runs out.
 */
#include "bitmap_catalogue.h"
#include "command_line.h"
#include "container_reader.h"
#include "replace_file.h"
#include "report.h"
#include "work_directory.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static const tool_description extract_bmp_tool = {
    "extract_bmp",
    "Unpacks the game's bitmap container ./marvost.cid into its 27 images,\n"
    "written as PPM (P6) files to ../data; run it from the game's quindel/\n"
    "directory.  The images are replaced only when the whole container was\n"
    "read and found intact, all at once: on any failure ../data is left as\n"
    "it was.\n"
    "\n"
    "Exit status:\n"
    "  0  all 27 images were written\n"
    "  2  the command line was wrong\n"
    "  5  marvost.cid is missing, unreadable or a directory\n"
    "  6  marvost.cid ended early, is damaged or is no container\n"
    "  7  an image could not be written, or memory ran out\n"
    "\n"
    "See extract_bmp(1) and marvost.cid(5).\n",
};

/* Prints the notice for a container that is missing.  Returns 5. */
static int
missing_container(void)
{
	printf("** IMPORTANT **: Copy in a working file `marvost.cid' into "
	       "this (quindel/)\n");
	printf("                 directory, or Bad Things will happen.\n");
	return status_missing_container;
}

/*
 * Opens the container and starts reading it.  A directory opens like a
 * file, but is no container.
 * Returns 0 with *fd open and *container started; 5 when there is no
 * container to open; or 6 or 7 from starting to read it, the notice
 * printed and nothing left open.
 */
static int
open_container(int *fd, container_reader *container)
{
	struct stat info;

	*fd = open(CONTAINER_PATH, O_RDONLY | O_CLOEXEC);
	if (*fd == -1)
		return missing_container();
	if (fstat(*fd, &info) == -1 || S_ISDIR(info.st_mode)) {
		close(*fd);
		return missing_container();
	}
	int status = init_container_reader(container, *fd, "marvost.cid");
	if (status != 0)
		close(*fd);
	return status;
}

/* Prints why the image of row cannot be written.  Returns 7. */
static int
cannot_write(const bitmap_entry *row, int error)
{
	return notice(status_system, "Cannot write %s/%s: %s", IMAGE_DIRECTORY,
	              row->name, strerror(error));
}

/* Writes size bytes to fd, as many calls as it takes.  Returns 0 or -1. */
static int
write_all(int fd, const unsigned char *bytes, size_t size)
{
	while (size > 0) {
		ssize_t n = write(fd, bytes, size);
		if (n == -1 && errno == EINTR)
			continue;
		if (n == -1)
			return -1;
		bytes += n;
		size -= (size_t)n;
	}
	return 0;
}

/*
 * Writes row's header and body to fd, the body read at the container's
 * current position with a single read into a buffer of exactly its size.
 * Returns 0, or the status after printing the notice.
 */
static int
write_image(int fd, container_reader *container, const bitmap_entry *row)
{
	char header[32];
	size_t size = body_size(row);

	int length = snprintf(header, sizeof header, "P6\n%d %d\n255\n",
	                      row->width, row->height);
	if (write_all(fd, (const unsigned char *)header, (size_t)length) == -1)
		return cannot_write(row, system_error());
	unsigned char *pixels = (unsigned char *)malloc(size);
	if (pixels == nullptr)
		return cannot_write(row, ENOMEM);

	int status = read_container(container, pixels, size);
	if (status == 0 && write_all(fd, pixels, size) == -1)
		status = cannot_write(row, system_error());
	free(pixels);
	return status;
}

/*
 * Moves row's image from the container's current read position into a new
 * hidden temporary file in directory, the working directory, beside its
 * name, and starts writing it out.
 * Returns 0, leaving that file in *image for the caller to put in place or
 * discard, or the status after printing the notice, the file removed.
 */
static int
grab_bitmap(container_reader *container, const bitmap_entry *row, int directory,
            replacement *image)
{
	progress("Dumping bitmap %s (%dx%d)", row->name, row->width,
	         row->height);
	if (begin_replacement(image, directory, row->name) == -1)
		return cannot_write(row, system_error());
	int status = write_image(image->fd, container, row);
	if (status == 0 && start_writeback(image) == -1)
		status = cannot_write(row, system_error());
	if (status != 0)
		discard_replacement(image);
	return status;
}

/* Discards the first count images of the run. */
static void
discard_images(replacement images[], size_t count)
{
	for (size_t i = 0; i < count; i++)
		discard_replacement(&images[i]);
}

/*
 * Puts the data of every image on disk.  Returns 0, or 7 after printing
 * the notice; the images are left for the caller to discard.
 */
static int
finish_images(replacement images[])
{
	for (size_t i = 0; i < bitmap_count; i++)
		if (finish_data(&images[i]) == -1)
			return cannot_write(&id_bitmaps[i], system_error());
	return 0;
}

/*
 * Gives every image its name in one commit, all or nothing.
 * Returns 0, or 7 after printing the notice.
 */
static int
commit_images(replacement images[])
{
	commit_failure failure;

	if (commit_replacements(images, bitmap_count, &failure) == 0)
		return 0;
	int error = system_error();
	if (failure.index == bitmap_count)
		return notice(status_system,
		              "Cannot write %s: %s; no image was changed",
		              IMAGE_DIRECTORY, strerror(error));
	const char *name = id_bitmaps[failure.index].name;
	if (failure.replaced == 0)
		return notice(status_system,
		              "Cannot replace %s/%s: %s; no image was changed",
		              IMAGE_DIRECTORY, name, strerror(error));
	return notice(status_system,
	              "Cannot replace %s/%s: %s; images replaced: %zu of %zu, "
	              "the others are unchanged",
	              IMAGE_DIRECTORY, name, strerror(error), failure.replaced,
	              bitmap_count);
}

/*
 * Extracts every catalogue image in container order into directory, the
 * working directory, then puts them all in place in one commit.
 * Returns 0, 6 or 7 as described at the top.
 */
static int
extract_images(container_reader *container, int directory)
{
	replacement images[bitmap_count];
	size_t begun = 0;
	int status = 0;

	while (status == 0 && begun < bitmap_count) {
		status = grab_bitmap(container, &id_bitmaps[begun], directory,
		                     &images[begun]);
		if (status == 0)
			begun++;
	}
	if (status == 0)
		status = finish_container(container);
	if (status == 0)
		status = finish_images(images);
	if (status == 0)
		status = check_standard_output(extract_bmp_tool.name);
	if (status == 0)
		return commit_images(images);
	discard_images(images, begun);
	return status;
}

/* Prints why the image directory cannot be used.  Returns 7. */
static int
cannot_use_directory(int error)
{
	return notice(status_system, "Cannot write %s: %s", IMAGE_DIRECTORY,
	              strerror(error));
}

/*
 * Opens and locks the image directory, makes it the working directory,
 * removes what a killed run left in it, and extracts the images into it.
 * Returns 0, 6 or 7 as described at the top.
 */
static int
extract_into_image_directory(container_reader *container)
{
	const char *names[bitmap_count];

	int directory = open_directory(IMAGE_DIRECTORY);
	if (directory == -1)
		return cannot_use_directory(system_error());
	int status = 0;
	if (lock_directory(directory, IMAGE_DIRECTORY) == -1 ||
	    fchdir(directory) == -1)
		status = cannot_use_directory(system_error());
	for (size_t i = 0; i < bitmap_count; i++)
		names[i] = id_bitmaps[i].name;
	if (status == 0 && remove_leftovers(directory, IMAGE_DIRECTORY, names,
	                                    bitmap_count) == -1)
		status = cannot_use_directory(system_error());
	if (status == 0)
		status = extract_images(container, directory);
	/* Closing it releases the lock, after the commit. */
	close(directory);
	return status;
}

/*
 * Extracts every catalogue image in container order, then puts them all in
 * place.  The environment is not read.
 * Returns 0, 2, 5, 6 or 7 as described at the top.
 */
int
main(int argc, char **argv)
{
	if (open_standard_streams() == -1)
		return status_system;
	int status = read_arguments(argc, argv, &extract_bmp_tool);
	if (status != run_goes_on)
		return status;
	if (init_replacing() == -1)
		return notice(status_system, "Cannot catch interruptions: %s",
		              strerror(system_error()));

	int fd;
	container_reader container;
	status = open_container(&fd, &container);
	if (status != 0)
		return status;
	status = extract_into_image_directory(&container);
	end_container_reader(&container);
	/* Only read from: closing it can lose nothing. */
	(void)close(fd);
	return status;
}
