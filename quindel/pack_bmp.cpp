/*
 * pack_bmp: packs the catalogue's images from "../data" back into the bitmap
 * container "marvost.cid" in the current directory, the inverse of
 * extract_bmp.  Each image must be a raw PPM (P6) with maxval 255 and
 * exactly its catalogue size; the container is a gzip stream of their bodies
 * back to back, made the same byte for byte on every run.
 *
 * Exit status: 0 when the container was written; 2 for a command line it
 * does not take; 6 when "../data" or an image is missing, unreadable or not
 * what the catalogue needs; 7 when the container cannot be written,
 * standard output does not take the report, or memory runs out.  On failure
 * the old container is left as it was.
 */
#include "bitmap_catalogue.h"
#include "command_line.h"
#include "ppm_header.h"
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
#include <zlib.h>

static const tool_description pack_bmp_tool = {
    "pack_bmp",
    "Packs the game's 27 images, PPM (P6) files in ../data, into its bitmap\n"
    "container ./marvost.cid; run it from the game's quindel/ directory.\n"
    "Each image must be a raw PPM with maxval 255 and the size the game\n"
    "expects.  The container is replaced only when it is complete: on any\n"
    "failure the old one is left as it was.\n"
    "\n"
    "Exit status:\n"
    "  0  the container was written\n"
    "  2  the command line was wrong\n"
    "  6  an image is missing, unreadable, or of the wrong format or size\n"
    "  7  the container could not be written, or memory ran out\n"
    "\n"
    "See pack_bmp(1) and marvost.cid(5).\n",
};

/* One fixed level, so that the same images always give the same bytes. */
#define CONTAINER_WRITE_MODE "wb9"

/* The container, by the directory it is in and its name there. */
#define CONTAINER_DIRECTORY "."
#define CONTAINER_NAME "marvost.cid"

/* Prints why the image at path cannot be read.  Returns status. */
static int
cannot_read(int status, const char *path, int error)
{
	return notice(status, "Cannot read %s: %s", path, strerror(error));
}

/*
 * Names the byte c for a notice, in name (16 bytes): a visible character
 * in quotes, any other byte, a space, NUL or NBSP among them, in
 * hexadecimal.  Returns name.
 */
static const char *
byte_name(int c, char (&name)[16])
{
	if (c > ' ' && c < 0x7f)
		snprintf(name, sizeof name, "'%c'", c);
	else
		snprintf(name, sizeof name, "byte 0x%02x", (unsigned)c & 0xff);
	return name;
}

/*
 * Checks a header that read_ppm_header returned against row.
 * Returns 0 when it fits, else 6 after printing the notice.
 */
static int
check_header(const ppm_header *header, const char *path,
             const bitmap_entry *row)
{
	const char *field = ppm_field_name(header->field);
	char byte[16];

	switch (header->status) {
	case ppm_header_ok:
		break;
	case ppm_header_not_p6:
		return notice(status_bad_input,
		              "%s is not a raw PPM (P6) image", path);
	case ppm_header_magic_run_on:
		return notice(status_bad_input, "%s needs whitespace after P6",
		              path);
	case ppm_header_plain_p3:
		return notice(status_bad_input,
		              "%s is a plain PPM (P3) image; save it as a raw "
		              "PPM (P6)",
		              path);
	case ppm_header_truncated:
		return notice(status_bad_input, "%s ends inside its PPM header",
		              path);
	case ppm_header_not_number:
		return notice(status_bad_input,
		              "%s has a %s that is not a decimal number", path,
		              field);
	case ppm_header_field_run_on:
		/* After maxval comes the raster, which is no fault itself. */
		if (header->field == ppm_field_maxval)
			return notice(status_bad_input,
			              "%s needs whitespace after maxval", path);
		return notice(
		    status_bad_input,
		    "%s has %s after its %s where whitespace is needed", path,
		    byte_name(header->stray, byte), field);
	case ppm_header_too_large:
		return notice(status_bad_input, "%s has a %s larger than %ld",
		              path, field, ppm_field_limit);
	case ppm_header_read_error:
		return cannot_read(status_bad_input, path, system_error());
	}

	if (header->width != row->width || header->height != row->height)
		return notice(status_bad_input,
		              "%s is %ldx%ld where %dx%d is needed", path,
		              header->width, header->height, row->width,
		              row->height);
	if (header->maxval != 255)
		return notice(status_bad_input,
		              "%s has maxval %ld where 255 is needed", path,
		              header->maxval);
	return 0;
}

/*
 * Explains the extra bytes that follow an image's body of size bytes in
 * pixels; after holds the first after_count of them, up to 3.  When as
 * many whitespace characters begin the body as there are extra bytes, the
 * header was ended by more than one.
 * Returns 6 after printing the notice.
 */
static int
refuse_extra_data(const char *path, const ppm_header *header,
                  const unsigned char *pixels, size_t size, size_t extra,
                  const unsigned char *after, size_t after_count)
{
	size_t spaces = 0;
	while (spaces < extra && spaces < size && is_ppm_space(pixels[spaces]))
		spaces++;
	if (spaces == extra && header->delimiter == '\r' && extra == 1 &&
	    pixels[0] == '\n')
		return notice(status_bad_input,
		              "%s ends its header with CR LF; a single "
		              "whitespace character must end it",
		              path);
	if (spaces == extra)
		return notice(status_bad_input,
		              "%s ends its header with %zu whitespace "
		              "characters; exactly one must end it",
		              path, extra + 1);
	if (after_count == 3 && after[0] == 'P' && after[1] == '6' &&
	    is_ppm_space(after[2]))
		return notice(status_bad_input, "%s holds more than one image",
		              path);
	return notice(status_bad_input,
	              "%s has more data after its %zu pixel bytes", path, size);
}

/* Prints why the container cannot be written.  Returns 7. */
static int
cannot_write_container(const char *reason)
{
	return notice(status_system, "Cannot write %s: %s", CONTAINER_PATH,
	              reason);
}

/*
 * Explains, from zlib's state or errno, why the container cannot be
 * written.  Returns 7 after printing the notice.
 */
static int
container_failure(gzFile container)
{
	int zlib_error = Z_OK;
	const char *reason = gzerror(container, &zlib_error);

	if (zlib_error == Z_ERRNO || zlib_error == Z_OK)
		reason = strerror(system_error());
	else if (zlib_error == Z_MEM_ERROR)
		reason = strerror(ENOMEM);
	else if (strstr(reason, ": ") != nullptr)
		/* zlib puts the name it was opened by before its reason. */
		reason = strstr(reason, ": ") + 2;
	return cannot_write_container(reason);
}

/*
 * Reads the body of an image whose header fitted its row, checks that
 * nothing follows it, and appends it to the container with one write.
 * Returns 0, or 6 or 7 after printing the notice.
 */
static int
copy_body(FILE *image, const char *path, const ppm_header *header, size_t size,
          gzFile container)
{
	unsigned char *pixels = (unsigned char *)malloc(size);
	if (pixels == nullptr)
		return cannot_read(status_system, path, ENOMEM);

	int status = 0;
	struct stat info;
	unsigned char after[3];
	long body_start = ftell(image);
	size_t got = fread(pixels, 1, size, image);
	size_t after_count =
	    got == size ? fread(after, 1, sizeof after, image) : 0;
	if (ferror(image))
		status = cannot_read(status_bad_input, path, system_error());
	else if (got < size)
		status = notice(status_bad_input,
		                "%s ends after %zu of its %zu pixel bytes",
		                path, got, size);
	else if (after_count > 0) {
		/* A regular file: its size tells how much follows the body. */
		size_t extra = after_count;
		if (body_start >= 0 && fstat(fileno(image), &info) == 0 &&
		    info.st_size > body_start + (long)size)
			extra = (size_t)(info.st_size - body_start) - size;
		status = refuse_extra_data(path, header, pixels, size, extra,
		                           after, after_count);
	} else if (gzwrite(container, pixels, (unsigned)size) != (int)size)
		status = container_failure(container);
	free(pixels);
	return status;
}

/*
 * Opens row's image in directory for reading, shown as path.  Only a
 * regular file is opened, through at most the symbolic links that were
 * looked at, and it must still be the file looked at once open: a FIFO,
 * a device or a socket is never opened.
 * Returns the stream, or nullptr with *status set to 6 or 7 after printing
 * the notice.
 */
static FILE *
open_image(int directory, const bitmap_entry *row, const char *path,
           int *status)
{
	struct stat seen, opened;
	int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

	*status = status_bad_input;
	if (fstatat(directory, row->name, &seen, AT_SYMLINK_NOFOLLOW) == -1) {
		cannot_read(*status, path, system_error());
		return nullptr;
	}
	if (!S_ISLNK(seen.st_mode))
		flags |= O_NOFOLLOW;
	else if (fstatat(directory, row->name, &seen, 0) == -1) {
		cannot_read(*status, path, system_error());
		return nullptr;
	}
	if (S_ISDIR(seen.st_mode)) {
		cannot_read(*status, path, EISDIR);
		return nullptr;
	}
	if (!S_ISREG(seen.st_mode)) {
		notice(*status, "%s is not a regular file", path);
		return nullptr;
	}
	int fd = openat(directory, row->name, flags);
	if (fd == -1) {
		cannot_read(*status, path, system_error());
		return nullptr;
	}
	if (fstat(fd, &opened) == -1 || opened.st_dev != seen.st_dev ||
	    opened.st_ino != seen.st_ino) {
		close(fd);
		notice(*status, "%s was replaced while it was opened", path);
		return nullptr;
	}
	FILE *image = fdopen(fd, "rb");
	if (image == nullptr) {
		int error = system_error();
		close(fd);
		*status = cannot_read(status_system, path, error);
	}
	return image;
}

/*
 * Appends the body of row's image, read from its PPM file in directory,
 * to the container.
 * Returns 0, or 6 or 7 after printing the notice.
 */
static int
pack_bitmap(gzFile container, int directory, const bitmap_entry *row)
{
	char path[image_path_size];
	int status;

	progress("Packing bitmap %s (%dx%d)", row->name, row->width,
	         row->height);
	image_path(path, row);
	FILE *image = open_image(directory, row, path, &status);
	if (image == nullptr)
		return status;

	ppm_header header = read_ppm_header(image);
	status = check_header(&header, path, row);
	if (status == 0)
		status =
		    copy_body(image, path, &header, body_size(row), container);
	/* Only read from: closing it can lose nothing. */
	(void)fclose(image);
	return status;
}

/*
 * Packs every catalogue image from images, in container order, into the
 * file of replacement, as one gzip stream.
 * Returns 0, or 6 or 7 after printing the notice.
 */
static int
pack_images(int images, replacement *container_file)
{
	/* zlib closes what it is given: the replacement keeps its own. */
	int fd = dup(container_file->fd);
	if (fd == -1)
		return cannot_write_container(strerror(system_error()));
	gzFile container = gzdopen(fd, CONTAINER_WRITE_MODE);
	if (container == nullptr) {
		int error = system_error();
		close(fd);
		return cannot_write_container(strerror(error));
	}

	int status = 0;
	for (size_t i = 0; i < bitmap_count && status == 0; i++)
		status = pack_bitmap(container, images, &id_bitmaps[i]);

	/* Closing finishes the stream: its last bytes are written only now. */
	errno = 0;
	int close_result = gzclose(container);
	if (status == 0 && close_result != Z_OK)
		status = cannot_write_container(
		    close_result == Z_ERRNO       ? strerror(system_error())
		    : close_result == Z_MEM_ERROR ? strerror(ENOMEM)
		                                  : "zlib could not finish it");
	return status;
}

/*
 * Packs the images into a new container in directory, the working
 * directory, and puts it in place of the old one.
 * Returns 0, 6 or 7 as described at the top.
 */
static int
pack_into(int images, int directory)
{
	const char *const names[] = {CONTAINER_NAME};
	replacement container_file;
	commit_failure failure;

	if (remove_leftovers(directory, CONTAINER_DIRECTORY, names, 1) == -1 ||
	    begin_replacement(&container_file, directory, CONTAINER_NAME) == -1)
		return cannot_write_container(strerror(system_error()));
	int status = pack_images(images, &container_file);
	if (status == 0 && (start_writeback(&container_file) == -1 ||
	                    finish_data(&container_file) == -1))
		status = cannot_write_container(strerror(system_error()));
	if (status == 0)
		status = check_standard_output(pack_bmp_tool.name);
	if (status != 0) {
		discard_replacement(&container_file);
		return status;
	}
	if (commit_replacements(&container_file, 1, &failure) == -1)
		return cannot_write_container(strerror(system_error()));
	return 0;
}

/*
 * Opens and locks the image directory, and packs its images into a new
 * container beside the old one.  The environment is not read.
 * Returns 0, 2, 6 or 7 as described at the top.
 */
int
main(int argc, char **argv)
{
	if (open_standard_streams() == -1)
		return status_system;
	int status = read_arguments(argc, argv, &pack_bmp_tool);
	if (status != run_goes_on)
		return status;
	if (init_replacing() == -1)
		return notice(status_system, "Cannot catch interruptions: %s",
		              strerror(system_error()));

	int images = open_directory(IMAGE_DIRECTORY);
	if (images == -1)
		return cannot_read(status_bad_input, IMAGE_DIRECTORY,
		                   system_error());
	if (lock_directory(images, IMAGE_DIRECTORY) == -1) {
		status =
		    cannot_read(status_system, IMAGE_DIRECTORY, system_error());
		close(images);
		return status;
	}
	int directory = open_directory(CONTAINER_DIRECTORY);
	if (directory == -1 || fchdir(directory) == -1)
		status = cannot_write_container(strerror(system_error()));
	else
		status = pack_into(images, directory);
	if (directory != -1)
		close(directory);
	/* Closing it releases the lock, after the commit. */
	close(images);
	return status;
}
