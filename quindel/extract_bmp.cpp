/*
 * extract_bmp: unpacks the bitmap container "marvost.cid" from the current
 * directory into one PPM (P6) file per catalogue image in "../data".
 *
 * Exit status: 0 when every image was written from a complete, intact
 * container; 5 when the container cannot be opened; 6 when it ended early or
 * is damaged (every image is still written, missing bytes as zeros); 7 when an
 * image cannot be written (the run stops there).
 */
#include "bitmap_catalogue.h"
#include "replace_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

enum {
	status_no_container = 5,
	status_bad_container = 6,
	status_write_failed = 7,
};

/* What became of one image. */
struct grab_outcome {
	long bytes_from_container; /* body bytes the container supplied */
	int write_error; /* errno when the image was not written, or 0 */
};

/*
 * Writes the header and the body of one image to file, reading the body from
 * the container's current position with a single read into a buffer of
 * exactly the body size.  Bytes the container does not supply are written as
 * zeros; how many it did supply is stored in *bytes_from_container.
 * Returns 0, or the system's reason when the buffer cannot be allocated or a
 * write fails.
 */
static int
write_image(FILE *file, gzFile container, int32_t width, int32_t height,
            long *bytes_from_container)
{
	size_t size = (size_t)width * (size_t)height * 3;

	*bytes_from_container = 0;
	if (fprintf(file, "P6\n%d %d\n255\n", width, height) < 0)
		return system_error();

	unsigned char *pixels = (unsigned char *)malloc(size);
	if (pixels == nullptr)
		return ENOMEM;
	int got = gzread(container, pixels, (unsigned)size);
	/*
	 * A failed read has written an unknown, unverified part of the
	 * buffer: all of it counts as missing.
	 */
	if (got < 0)
		got = 0;
	memset(pixels + got, 0, size - (size_t)got);
	*bytes_from_container = got;

	int error = 0;
	if (fwrite(pixels, size, 1, file) != 1)
		error = system_error();
	free(pixels);
	return error;
}

/*
 * Moves one image from the container's current read position into its PPM
 * file in the image directory.  The file is written under a temporary name
 * and renamed when complete, so an image is either wholly replaced or, on
 * failure, left as it was.
 * Returns how many body bytes came from the container, and the system's
 * reason when the image could not be written.
 */
static grab_outcome
grab_bitmap(gzFile container, const char *name, int32_t width, int32_t height)
{
	grab_outcome outcome = {0, 0};
	char path[512];
	char temp_path[512];

	printf("+ Dumping bitmap %s (%dx%d)\n", name, width, height);
	if (image_path(path, sizeof path, name) == -1) {
		outcome.write_error = ENAMETOOLONG;
		return outcome;
	}
	int fd = create_temporary_beside(path, temp_path, sizeof temp_path);
	if (fd == -1) {
		outcome.write_error = system_error();
		return outcome;
	}
	FILE *file = fdopen(fd, "wb");
	if (file == nullptr) {
		outcome.write_error = system_error();
		close(fd);
		discard_temporary(temp_path);
		return outcome;
	}

	outcome.write_error = write_image(file, container, width, height,
	                                  &outcome.bytes_from_container);
	if (fclose(file) != 0 && outcome.write_error == 0)
		outcome.write_error = system_error();
	if (outcome.write_error != 0)
		discard_temporary(temp_path);
	else if (commit_temporary(temp_path, path) == -1)
		outcome.write_error = system_error();
	return outcome;
}

/* Prints the notice for a container that is missing or not a file. */
static void
print_missing_container_notice(void)
{
	printf("** IMPORTANT **: Copy in a working file `marvost.cid' into "
	       "this (quindel/)\n");
	printf("                 directory, or Bad Things will happen.\n");
}

/*
 * Returns zlib's reason for the container's error without the path that
 * zlib puts in front of it.
 */
static const char *
container_error_reason(const char *message)
{
	const char prefix[] = CONTAINER_PATH ": ";
	if (strncmp(message, prefix, sizeof prefix - 1) == 0)
		return message + sizeof prefix - 1;
	return message;
}

/*
 * Judges the container once every image has been written from it, total
 * being the body bytes it supplied.  Prints a notice when it ended early or
 * is damaged.
 * Returns 0 for a complete, intact container, else the status for a bad one.
 */
static int
judge_container(gzFile container, long total)
{
	int zlib_error = Z_OK;
	unsigned char next_byte;

	/*
	 * zlib checks the gzip trailer only when it is asked for more than the
	 * content holds; one byte more is enough, and never reads far past it.
	 */
	if (total == container_body_bytes)
		(void)gzread(container, &next_byte, 1);
	const char *message = gzerror(container, &zlib_error);

	/* Z_BUF_ERROR is zlib's word for a stream that stops in mid-file. */
	if (zlib_error != Z_OK && zlib_error != Z_BUF_ERROR) {
		printf("** IMPORTANT **: `marvost.cid' is damaged: %s\n",
		       container_error_reason(message));
		return status_bad_container;
	}
	if (total < container_body_bytes) {
		printf(
		    "** IMPORTANT **: `marvost.cid' ended early, after %ld of "
		    "its %ld bytes\n",
		    total, container_body_bytes);
		return status_bad_container;
	}
	if (zlib_error == Z_BUF_ERROR) {
		printf("** IMPORTANT **: `marvost.cid' is damaged: %s\n",
		       container_error_reason(message));
		return status_bad_container;
	}
	return 0;
}

/*
 * Extracts every catalogue image in container order.  Command-line arguments
 * and the environment are not read.
 * Returns 0, 6 or 7 as described at the top; exits with 5 when there is no
 * container to open.
 */
int
main()
{
	struct stat info;

	/* Opening a directory succeeds; it is still no container. */
	if (stat(CONTAINER_PATH, &info) == 0 && S_ISDIR(info.st_mode)) {
		print_missing_container_notice();
		exit(status_no_container);
	}
	gzFile container = gzopen(CONTAINER_PATH, "r");
	if (container == nullptr) {
		print_missing_container_notice();
		exit(status_no_container);
	}

	long total = 0;
	for (int i = 0; i < bitmap_count; i++) {
		const bitmap_entry *row = &id_bitmaps[i];
		grab_outcome outcome =
		    grab_bitmap(container, row->name, row->width, row->height);
		if (outcome.write_error != 0) {
			printf("** IMPORTANT **: Cannot write %s/%s: %s\n",
			       IMAGE_DIRECTORY, row->name,
			       strerror(outcome.write_error));
			gzclose(container);
			return status_write_failed;
		}
		total += outcome.bytes_from_container;
	}

	int status = judge_container(container, total);
	gzclose(container);
	return status;
}
