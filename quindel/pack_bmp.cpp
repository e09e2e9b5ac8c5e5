/*
 * pack_bmp: packs the catalogue's images from "../data" back into the bitmap
 * container "marvost.cid" in the current directory, the inverse of
 * extract_bmp.  Each image must be a raw PPM (P6) with maxval 255 and
 * exactly its catalogue size; the container is a gzip stream of their bodies
 * back to back, made the same byte for byte on every run.
 *
 * Exit status: 0 when the container was written; 6 when an image is
 * missing, unreadable or not what the catalogue needs; 7 when the container
 * cannot be written.  On failure the old container is left as it was.
 */
#include "bitmap_catalogue.h"
#include "ppm_header.h"
#include "replace_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <zlib.h>

enum {
	status_bad_image = 6,
	status_write_failed = 7,
};

/* One fixed level, so that the same images always give the same bytes. */
#define CONTAINER_WRITE_MODE "wb9"

/* Room for one notice line, the longest path and zlib's reason included. */
typedef char notice_text[1024];

/*
 * Explains in notice why a header that read_ppm_header did not accept, or
 * that does not fit the catalogue row, is wrong.
 * Returns 0 when the header fits the row, else status_bad_image.
 */
static int
check_header(const ppm_header *header, const char *path, int32_t width,
             int32_t height, notice_text notice)
{
	const char *field = ppm_field_name(header->field);

	switch (header->status) {
	case ppm_header_ok:
		break;
	case ppm_header_not_p6:
		snprintf(notice, sizeof(notice_text),
		         "%s is not a raw PPM (P6) image", path);
		return status_bad_image;
	case ppm_header_plain_p3:
		snprintf(notice, sizeof(notice_text),
		         "%s is a plain PPM (P3) image; save it as a raw PPM "
		         "(P6)",
		         path);
		return status_bad_image;
	case ppm_header_truncated:
		snprintf(notice, sizeof(notice_text),
		         "%s ends inside its PPM header", path);
		return status_bad_image;
	case ppm_header_not_number:
		snprintf(notice, sizeof(notice_text),
		         "%s has a %s that is not a decimal number", path,
		         field);
		return status_bad_image;
	case ppm_header_too_large:
		snprintf(notice, sizeof(notice_text),
		         "%s has a %s larger than %ld", path, field,
		         ppm_field_limit);
		return status_bad_image;
	case ppm_header_zero:
		snprintf(notice, sizeof(notice_text), "%s has a %s of 0", path,
		         field);
		return status_bad_image;
	case ppm_header_bad_maxval:
		snprintf(notice, sizeof(notice_text),
		         "%s has maxval %ld, more than PPM allows", path,
		         header->maxval);
		return status_bad_image;
	case ppm_header_read_error:
		snprintf(notice, sizeof(notice_text), "Cannot read %s: %s",
		         path, strerror(system_error()));
		return status_bad_image;
	}

	if (header->width != width || header->height != height) {
		snprintf(notice, sizeof(notice_text),
		         "%s is %ldx%ld where %dx%d is needed", path,
		         header->width, header->height, width, height);
		return status_bad_image;
	}
	if (header->maxval != 255) {
		snprintf(notice, sizeof(notice_text),
		         "%s has maxval %ld where 255 is needed", path,
		         header->maxval);
		return status_bad_image;
	}
	return 0;
}

/*
 * Explains in notice why the container cannot be written, from zlib's state
 * or, for a system error, errno.
 */
static void
explain_container_error(gzFile container, notice_text notice)
{
	int zlib_error = Z_OK;
	const char *message = gzerror(container, &zlib_error);
	if (zlib_error == Z_ERRNO || zlib_error == Z_OK)
		message = strerror(system_error());
	snprintf(notice, sizeof(notice_text), "Cannot write %s: %s",
	         CONTAINER_PATH, message);
}

/*
 * Reads the body of an image whose header fitted its row, checks that
 * nothing follows it, and appends it to the container with one write.
 * Returns 0, status_bad_image or status_write_failed, with notice filled
 * in on failure.
 */
static int
copy_body(FILE *image, const char *path, size_t size, gzFile container,
          notice_text notice)
{
	unsigned char *pixels = (unsigned char *)malloc(size);
	if (pixels == nullptr) {
		snprintf(notice, sizeof(notice_text), "Cannot read %s: %s",
		         path, strerror(ENOMEM));
		return status_bad_image;
	}

	int status = 0;
	size_t got = fread(pixels, 1, size, image);
	int after_body = got == size ? getc(image) : EOF;
	if (ferror(image)) {
		snprintf(notice, sizeof(notice_text), "Cannot read %s: %s",
		         path, strerror(system_error()));
		status = status_bad_image;
	} else if (got < size) {
		snprintf(notice, sizeof(notice_text),
		         "%s ends after %zu of its %zu pixel bytes", path, got,
		         size);
		status = status_bad_image;
	} else if (after_body != EOF) {
		snprintf(notice, sizeof(notice_text),
		         "%s has more data after its %zu pixel bytes", path,
		         size);
		status = status_bad_image;
	} else if (gzwrite(container, pixels, (unsigned)size) != (int)size) {
		explain_container_error(container, notice);
		status = status_write_failed;
	}
	free(pixels);
	return status;
}

/*
 * Appends the body of one image, read from its PPM file in the image
 * directory, to the container.
 * Returns 0, status_bad_image or status_write_failed, with notice filled
 * in on failure.
 */
static int
pack_bitmap(gzFile container, const char *name, int32_t width, int32_t height,
            notice_text notice)
{
	char path[512];

	printf("+ Packing bitmap %s (%dx%d)\n", name, width, height);
	if (image_path(path, sizeof path, name) == -1) {
		snprintf(notice, sizeof(notice_text), "Cannot read %s/%s: %s",
		         IMAGE_DIRECTORY, name, strerror(ENAMETOOLONG));
		return status_bad_image;
	}
	FILE *image = fopen(path, "rb");
	if (image == nullptr) {
		snprintf(notice, sizeof(notice_text), "Cannot read %s: %s",
		         path, strerror(system_error()));
		return status_bad_image;
	}

	ppm_header header = read_ppm_header(image);
	int status = check_header(&header, path, width, height, notice);
	if (status == 0)
		status = copy_body(image, path, (size_t)width * height * 3,
		                   container, notice);
	fclose(image);
	return status;
}

/*
 * Packs every catalogue image, in container order, into a new container
 * written under a temporary name and renamed over "marvost.cid" when
 * complete.  Command-line arguments and the environment are not read.
 * Returns 0, 6 or 7 as described at the top.
 */
int
main()
{
	char temp_path[512];
	notice_text notice = "";

	int fd = create_temporary_beside(CONTAINER_PATH, temp_path,
	                                 sizeof temp_path);
	if (fd == -1) {
		printf("** IMPORTANT **: Cannot write %s: %s\n", CONTAINER_PATH,
		       strerror(system_error()));
		return status_write_failed;
	}
	gzFile container = gzdopen(fd, CONTAINER_WRITE_MODE);
	if (container == nullptr) {
		printf("** IMPORTANT **: Cannot write %s: %s\n", CONTAINER_PATH,
		       strerror(system_error()));
		close(fd);
		discard_temporary(temp_path);
		return status_write_failed;
	}

	int status = 0;
	for (int i = 0; i < bitmap_count && status == 0; i++) {
		const bitmap_entry *row = &id_bitmaps[i];
		status = pack_bitmap(container, row->name, row->width,
		                     row->height, notice);
	}

	/* Closing finishes the stream: its last bytes are written only now. */
	errno = 0;
	int close_result = gzclose(container);
	if (status == 0 && close_result != Z_OK) {
		snprintf(notice, sizeof notice, "Cannot write %s: %s",
		         CONTAINER_PATH,
		         close_result == Z_ERRNO ? strerror(system_error())
		                                 : "zlib could not finish it");
		status = status_write_failed;
	}
	if (status != 0) {
		discard_temporary(temp_path);
	} else if (commit_temporary(temp_path, CONTAINER_PATH) == -1) {
		snprintf(notice, sizeof notice, "Cannot write %s: %s",
		         CONTAINER_PATH, strerror(system_error()));
		status = status_write_failed;
	}
	if (status != 0)
		printf("** IMPORTANT **: %s\n", notice);
	return status;
}
