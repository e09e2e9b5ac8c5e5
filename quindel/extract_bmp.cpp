/* SPDX-License-Identifier: MIT */
/*
 * extract_bmp: unpacks the bitmap container "marvost.cid" from the current
 * directory into one PPM (P6) file per catalogue image in "../data", or
 * one PNG file with --format=png, or the container and the directory
 * given, all images or those named.
 *
 * All or nothing: each image is written to a hidden temporary file beside
 * its name, and only when every image has been read, the container found
 * complete and intact and every image's data put on disk are the temporary
 * files given their names, in one commit.  On any failure they are removed
 * and "../data" is left as it was.  One run at a time uses "../data".
 *
 * Exit status: 0 when every image was replaced, the container is good (-t)
 * or every image is the container's (--compare); 1 when one is not
 * (--compare); 2 for a command line it does not take; 5 when the container
 * is missing, unreadable or a directory; 6 when it ended early, is damaged
 * or is no container; 7 when an image cannot be written, standard output
 * does not take the report, or memory runs out.
 */
#include "bitmap_catalogue.h"
#include "command_line.h"
#include "container_reader.h"
#include "image_destination.h"
#include "open_file.h"
#include "report.h"
#include "tool_start.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static const tool_description extract_bmp_tool = {
    "extract_bmp",
    extractor,
    "[-hklOqt] [--compare] [-d DIR] [-f FILE] [--format=ppm|png]\n"
    "       [--wait=SECONDS] [--version] [IMAGE...]",
    "Unpacks the game's bitmap container ./marvost.cid into its 27 images,\n"
    "written as PPM (P6) files to ../data, or as PNG files for editing;\n"
    "run it from the game's quindel/ directory.  The images are replaced\n"
    "only when the whole container was read and found intact, all at once:\n"
    "on any failure ../data is left as it was.\n"
    "\n"
    "  -f, --container=FILE  read the container FILE, not ./marvost.cid;\n"
    "                        - is standard input\n"
    "  -d, --data=DIR        write the images into DIR, not ../data\n"
    "  -k, --keep-old-files  leave the images that exist alone\n"
    "  -O, --to-stdout       write the images to standard output, one PPM\n"
    "                        after another, and no file\n"
    "  -t, --test            read and judge the container; write nothing\n"
    "      --compare         say which images in DIR differ from the\n"
    "                        container's; write nothing\n"
    "      --format=FORMAT   write, or compare, the images as ppm (the\n"
    "                        game's; the default) or png (NAME.png, for\n"
    "                        editors; pack_bmp reads them back); -O takes\n"
    "                        png for one image only\n"
    "  -l, --list            list the images: name, size, offset, bytes\n"
    "  -q, --quiet           print no progress lines, nor -t's answer, only\n"
    "                        notices\n"
    "      --wait=SECONDS    wait at most SECONDS for another run using the\n"
    "                        directory (60 unless given)\n"
    "  -h, --help            print this help\n"
    "      --version         print the version and the licence\n"
    "  IMAGE...              replace only these images (title.ppm,\n"
    "                        title.png, title)\n"
    "\n"
    "Exit status:\n"
    "  0  the images were written, or the container is good (-t), or every\n"
    "     image is the same (--compare)\n"
    "  1  an image differs from the container's (--compare)\n"
    "  2  the command line was wrong\n"
    "  5  marvost.cid is missing, unreadable or a directory\n"
    "  6  marvost.cid ended early, is damaged or is no container\n"
    "  7  an image could not be written (or, with --compare, read), the\n"
    "     images or the answer did not reach standard output, or memory\n"
    "     ran out; progress lines that standard output does not take are\n"
    "     only said to be lost\n"
    "\n"
    "See extract_bmp(1) and marvost.cid(5).\n",
};

/*
 * Finds the catalogue image that name names: its file name, with ".ppm",
 * with ".png" or without either, whatever the format of the run.
 * Returns its index, or -1.
 */
static int
find_image(const char *name)
{
	size_t length = strlen(name);

	for (size_t i = 0; i < bitmap_count; i++) {
		const bitmap_entry *row = &id_bitmaps[i];
		if (strcmp(row->name, name) == 0 ||
		    strcmp(image_name(row, png_format), name) == 0 ||
		    (strncmp(row->name, name, length) == 0 &&
		     strcmp(row->name + length, ".ppm") == 0))
			return (int)i;
	}
	return -1;
}

/*
 * Marks in wanted the images the command line names, or every image
 * where it names none.  A PNG stream holds one image, for PNG files
 * cannot be told apart once written back to back: -O with --format=png
 * needs exactly one named.  Returns 0, or 2 after refusing a name that
 * is no image's, or the images of such a stream.
 */
static int
choose_images(const command_line *line, bool wanted[bitmap_count])
{
	size_t count = 0;

	for (size_t i = 0; i < bitmap_count; i++)
		wanted[i] = line->image_count == 0;
	for (int i = 0; i < line->image_count; i++) {
		int index = find_image(line->images[i]);
		if (index == -1)
			return refuse_command_line(
			    &extract_bmp_tool,
			    "no image is named %s; extract_bmp -l lists them",
			    quoted_name(line->images[i]));
		count += !wanted[index];
		wanted[index] = true;
	}
	if (line->to_stdout && line->format == png_format && count != 1)
		return refuse_command_line(
		    &extract_bmp_tool,
		    "-O with --format=png writes exactly one image, and %zu "
		    "are named: PNG images written one after another cannot "
		    "be split again; name one, as in extract_bmp -O "
		    "--format=png title",
		    count);
	return 0;
}

/* Prints the notice for a container that is missing.  Returns 5. */
static int
missing_container(void)
{
	return two_line_notice(status_missing_container,
	                       "Copy in a working file `marvost.cid' into this "
	                       "(quindel/)",
	                       "directory, or Bad Things will happen.");
}

/*
 * Reports a container that cannot be opened: the notice that tells a
 * player where to copy it, or, for one named on the command line, why.
 * Returns 5.
 */
static int
cannot_open_container(const char *given, int error)
{
	if (given == nullptr)
		return missing_container();
	return notice(status_missing_container, "Cannot read %s: %s",
	              quoted_name(given), strerror(error));
}

/*
 * Opens the container, the one given, standard input for "-", or else
 * ./marvost.cid, and starts reading it.  A file is looked at first: a
 * directory is no container, and a device is refused without being
 * opened.
 * Returns 0 with *fd open and *container started; 5 when there is no
 * container to open; or 6 or 7 from starting to read it, the notice
 * printed and nothing left open.
 */
static int
open_container(const char *given, int *fd, container_reader *container)
{
	const char *path = given != nullptr ? given : CONTAINER_PATH;
	const char *name = given != nullptr ? given : "marvost.cid";
	struct stat seen;

	memset(container, 0, sizeof *container);
	if (strcmp(path, "-") == 0) {
		/* Its own descriptor, which the run may close as any other. */
		*fd = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
		if (*fd == -1)
			return cannot_open_container(given, system_error());
		if (fstat(*fd, &seen) == 0 && S_ISDIR(seen.st_mode)) {
			close(*fd);
			return cannot_open_container(given, EISDIR);
		}
	} else {
		*fd = open_regular(AT_FDCWD, path, O_RDONLY, &seen,
		                   regular_file | fifo_file);
		if (*fd == wrong_kind &&
		    (S_ISCHR(seen.st_mode) || S_ISBLK(seen.st_mode)))
			return notice(status_bad_input,
			              "%s is a device, not a bitmap container",
			              quoted_name(name));
		if (*fd == wrong_kind && S_ISDIR(seen.st_mode))
			return cannot_open_container(given, EISDIR);
		if (*fd == wrong_kind)
			return cannot_open_container(given, ENXIO);
		if (*fd == -1)
			return cannot_open_container(given, system_error());
	}
	int status = init_container_reader(container, *fd, name);
	if (status != 0)
		close(*fd);
	return status;
}

/*
 * A buffer that holds the body of any image, one for the whole run, so
 * that no body costs an allocation of its own.  Returns it, or null after
 * printing the notice (7) for container.
 */
static unsigned char *
allocate_body_buffer(const container_reader *container)
{
	unsigned char *pixels = (unsigned char *)malloc(largest_body_size());
	if (pixels == nullptr)
		notice(status_system, "Cannot read %s: %s",
		       quoted_name(container->name), strerror(ENOMEM));
	return pixels;
}

/*
 * Walks the catalogue once, in container order: reads each image's body
 * from the container, and hands each wanted one to the destination, then
 * judges the container and lets the destination finish.
 * Returns 0, 1, 6 or 7 as described at the top.
 */
static int
extract_images(container_reader *container, image_destination *destination,
               const bool wanted[bitmap_count])
{
	unsigned char *pixels = allocate_body_buffer(container);
	if (pixels == nullptr)
		return status_system;
	int status = 0;
	for (size_t i = 0; i < bitmap_count && status == 0; i++) {
		const bitmap_entry *row = &id_bitmaps[i];
		bool goes = wanted[i] && !keeps_image(destination, row);
		if (goes)
			status = begin_image(destination, row);
		if (status == 0)
			status =
			    read_container(container, pixels, body_size(row));
		if (status == 0 && goes)
			status = put_body(destination, row, pixels);
	}
	free(pixels);
	if (status == 0)
		status = finish_container(container);
	if (status == 0)
		status = finish_destination(destination, container);
	return status;
}

/* The destination that the command line chooses. */
static destination_kind
destination_of(const command_line *line)
{
	if (line->test)
		return to_nowhere;
	if (line->compare)
		return to_comparison;
	if (line->to_stdout)
		return to_standard_output;
	return to_image_files;
}

/*
 * Extracts the catalogue images as the command line says: into the image
 * directory, to standard output, or not at all, testing the container or
 * comparing the images with it.  The environment is not read.
 * Returns 0, 1, 5, 6 or 7 as described at the top.
 */
static int
extract(const command_line *line)
{
	bool wanted[bitmap_count];
	image_destination destination;
	container_reader container;
	int fd;

	int status = choose_images(line, wanted);
	if (status != 0)
		return status;
	destination_kind kind = destination_of(line);
	/* A run that fails changes no image, and each notice says so. */
	set_failure_ending("; no image was changed");
	/* The images are the work, and the progress lines only its report. */
	if (kind == to_image_files)
		let_report_be_lost();
	status = open_container(line->container, &fd, &container);
	if (status == 0) {
		status = open_destination(
		    &destination, kind, line->format,
		    line->data != nullptr ? line->data : IMAGE_DIRECTORY,
		    line->keep_old_files, line->wait_seconds);
		if (status == 0) {
			status =
			    extract_images(&container, &destination, wanted);
			/* Closing it releases the lock, after the commit. */
			close_destination(&destination);
		}
		end_container_reader(&container);
		/* Only read from: closing it can lose nothing. */
		(void)close(fd);
	}
	if (kind == to_image_files)
		report_end(status == 0 ? written_images(&destination)
		                       : "no image was changed");
	return status;
}

int
main(int argc, char **argv)
{
	return run_tool(argc, argv, &extract_bmp_tool, extract);
}
