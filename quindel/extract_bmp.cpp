/*
 * extract_bmp: unpacks the bitmap container "marvost.cid" from the current
 * directory into one PPM (P6) file per catalogue image in "../data".
 *
 * All or nothing: each image is written to a hidden temporary file beside
 * its name, and only when every image has been read and the container found
 * complete and intact are the temporary files renamed over their names.  On
 * any failure they are removed and "../data" is left as it was.
 *
 * Exit status: 0 when every image was replaced; 2 for a command line it does
 * not take; 5 when the container is missing, unreadable or a directory; 6
 * when it ended early or is damaged; 7 when an image cannot be written or
 * memory runs out.
 */
#include "bitmap_catalogue.h"
#include "command_line.h"
#include "container_reader.h"
#include "replace_file.h"
#include "report.h"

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
    "read and found intact: on any failure ../data is left as it was.\n"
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

/* The name of one image's temporary file. */
typedef char temporary_image_path[image_path_size + temporary_path_extra];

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

/* Prints why the image at path cannot be written.  Returns 7. */
static int
cannot_write(const char *path, int error)
{
	return notice(status_system, "Cannot write %s: %s", path,
	              strerror(error));
}

/*
 * Writes row's header and body to file, read at the container's current
 * position with a single read into a buffer of exactly the body size.
 * Returns 0, or the status after printing the notice.
 */
static int
write_image(FILE *file, container_reader *container, const bitmap_entry *row,
            const char *path)
{
	size_t size = body_size(row);

	if (fprintf(file, "P6\n%d %d\n255\n", row->width, row->height) < 0)
		return cannot_write(path, system_error());
	unsigned char *pixels = (unsigned char *)malloc(size);
	if (pixels == nullptr)
		return cannot_write(path, ENOMEM);

	int status = read_container(container, pixels, size);
	if (status == 0 && fwrite(pixels, size, 1, file) != 1)
		status = cannot_write(path, system_error());
	free(pixels);
	return status;
}

/*
 * Moves row's image from the container's current read position into a new
 * hidden temporary file beside its name, whose name is stored in temp_path.
 * Returns 0, leaving that file to the caller to put in place or remove, or
 * the status after printing the notice, the file removed.
 */
static int
grab_bitmap(container_reader *container, const bitmap_entry *row,
            temporary_image_path temp_path)
{
	char path[image_path_size];

	printf("+ Dumping bitmap %s (%dx%d)\n", row->name, row->width,
	       row->height);
	image_path(path, row);
	int fd = create_temporary_beside(path, temp_path,
	                                 sizeof(temporary_image_path));
	if (fd == -1)
		return cannot_write(path, system_error());
	FILE *file = fdopen(fd, "wb");
	if (file == nullptr) {
		int error = system_error();
		close(fd);
		discard_temporary(temp_path);
		return cannot_write(path, error);
	}

	int status = write_image(file, container, row, path);
	if (fclose(file) != 0 && status == 0)
		status = cannot_write(path, system_error());
	if (status != 0)
		discard_temporary(temp_path);
	return status;
}

/* Removes the first count temporary files of the run. */
static void
discard_images(temporary_image_path temp_paths[], size_t count)
{
	for (size_t i = 0; i < count; i++)
		discard_temporary(temp_paths[i]);
}

/*
 * Renames every temporary file over its image's name, in catalogue order.
 * When one cannot be renamed, it and the rest are removed: the images
 * before it are new, the others as they were, and each is whole.
 * Returns 0, or 7 after printing the notice.
 */
static int
commit_images(temporary_image_path temp_paths[])
{
	char path[image_path_size];

	for (size_t i = 0; i < bitmap_count; i++) {
		image_path(path, &id_bitmaps[i]);
		if (commit_temporary(temp_paths[i], path) == -1) {
			int error = system_error();
			discard_images(temp_paths + i + 1,
			               bitmap_count - i - 1);
			return notice(status_system,
			              "Cannot replace %s: %s; images replaced: "
			              "%zu of %zu, the others are unchanged",
			              path, strerror(error), i, bitmap_count);
		}
	}
	return 0;
}

/*
 * Extracts every catalogue image in container order, then puts them all in
 * place.  The environment is not read.
 * Returns 0, 2, 5, 6 or 7 as described at the top.
 */
int
main(int argc, char **argv)
{
	int status = read_arguments(argc, argv, &extract_bmp_tool);
	if (status != run_goes_on)
		return status;
	if (catch_interruptions() == -1)
		return notice(status_system, "Cannot catch interruptions: %s",
		              strerror(system_error()));

	int fd;
	container_reader container;
	status = open_container(&fd, &container);
	if (status != 0)
		return status;

	temporary_image_path temp_paths[bitmap_count];
	size_t written = 0;
	while (status == 0 && written < bitmap_count) {
		status = grab_bitmap(&container, &id_bitmaps[written],
		                     temp_paths[written]);
		if (status == 0)
			written++;
	}
	if (status == 0)
		status = finish_container(&container);
	end_container_reader(&container);
	/* Only read from: closing it can lose nothing. */
	(void)close(fd);

	if (status == 0)
		return commit_images(temp_paths);
	discard_images(temp_paths, written);
	return status;
}
