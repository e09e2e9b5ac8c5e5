/* SPDX-License-Identifier: MIT */
#include "image_compare.h"

#include "open_file.h"
#include "png_fault.h"
#include "ppm_header.h"
#include "report.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

/* Prints why the image file name cannot be read.  Returns 7. */
static int
cannot_read(const char *data, const char *name, int error)
{
	return notice(status_system, "Cannot read %s/%s: %s", shown_name(data),
	              name, strerror(error));
}

/*
 * True when what is left of file is exactly the size bytes at body, and
 * nothing after them; a read error leaves the file's error flag set.
 */
static bool
rest_is(FILE *file, const unsigned char *body, size_t size)
{
	unsigned char chunk[65536];

	for (size_t done = 0; done < size;) {
		size_t want =
		    size - done < sizeof chunk ? size - done : sizeof chunk;
		size_t got = fread(chunk, 1, want, file);
		if (got != want || memcmp(chunk, body + done, got) != 0)
			return false;
		done += got;
	}
	return getc(file) == EOF;
}

/*
 * Tells how the open file stands to row's image, whose body is pixels:
 * the same bytes, or another header that any reader takes for the same
 * one before the same pixels, or different.
 */
static image_difference
compare_open_file(FILE *file, const bitmap_entry *row,
                  const unsigned char *pixels)
{
	char header[32];
	unsigned char start[sizeof header];

	int length = snprintf(header, sizeof header, IMAGE_HEADER_FORMAT,
	                      row->width, row->height);
	size_t got = fread(start, 1, (size_t)length, file);
	if (got == (size_t)length && memcmp(start, header, got) == 0)
		return rest_is(file, pixels, body_size(row)) ? image_same
		                                             : image_differs;
	if (ferror(file) || fseek(file, 0, SEEK_SET) != 0)
		return image_differs;
	ppm_header read = read_ppm_header(file);
	if (read.status != ppm_header_ok || read.width != row->width ||
	    read.height != row->height || read.maxval != 255)
		return image_differs;
	return rest_is(file, pixels, body_size(row)) ? image_same_pixels
	                                             : image_differs;
}

/*
 * Compares the PNG file open on fd, named name, with row's image, whose
 * body is pixels, by its pixels, and stores how it stands in
 * *comparison.  Returns 0, or 7 after printing the notice.
 */
static int
compare_png_file(int fd, const char *data, const char *name,
                 const bitmap_entry *row, const unsigned char *pixels,
                 image_comparison *comparison)
{
	unsigned char *decoded = (unsigned char *)malloc(body_size(row));
	if (decoded == nullptr)
		return cannot_read(data, name, ENOMEM);
	png_result read = read_png_image(fd, row->width, row->height, decoded);
	bool same = read.status == png_ok &&
	            memcmp(decoded, pixels, body_size(row)) == 0;
	free(decoded);
	comparison->png = read;
	switch (read.status) {
	case png_ok:
		comparison->difference = same ? image_same : image_differs;
		return 0;
	case png_read_error:
		return cannot_read(data, name, read.error_number);
	case png_no_memory:
		return cannot_read(data, name, ENOMEM);
	case png_not_built:
	case png_write_error:
		/* Never: --format=png is refused where PNG is not built. */
		return cannot_read(data, name, ENOTSUP);
	case png_not_png:
	case png_damaged:
	case png_wrong_size:
	case png_sixteen_bit:
	case png_transparent:
	case png_over_limits:
		break;
	}
	comparison->difference = image_png_fault;
	return 0;
}

int
compare_image(int directory, const char *data, const bitmap_entry *row,
              image_format format, const unsigned char *pixels,
              image_comparison *comparison)
{
	const char *name = image_name(row, format);
	struct stat seen;

	comparison->difference = image_unreadable;
	comparison->png = {};
	int fd = open_regular(directory, name, O_RDONLY, &seen);
	if (fd == -1 && errno == ENOENT) {
		comparison->difference = image_missing;
		return 0;
	}
	/* Links in a circle lead to no file, regular or not. */
	if (fd == wrong_kind || (fd == -1 && errno == ELOOP)) {
		comparison->difference = image_not_regular;
		return 0;
	}
	if (fd == -1 && errno == ESTALE)
		return notice(status_system,
		              "%s/%s was replaced while it was opened",
		              shown_name(data), name);
	if (fd == -1)
		return cannot_read(data, name, system_error());
	if (format == png_format) {
		int status =
		    compare_png_file(fd, data, name, row, pixels, comparison);
		/* Only read from: closing it can lose nothing. */
		(void)close(fd);
		return status;
	}
	FILE *file = fdopen(fd, "rb");
	if (file == nullptr) {
		int error = system_error();
		close(fd);
		return cannot_read(data, name, error);
	}
	comparison->difference = compare_open_file(file, row, pixels);
	int status = ferror(file) ? cannot_read(data, name, system_error()) : 0;
	/* Only read from: closing it can lose nothing. */
	(void)fclose(file);
	return status;
}

const char *
comparison_said(const image_comparison *comparison, const bitmap_entry *row,
                char *said, size_t size)
{
	const char *text = nullptr;

	switch (comparison->difference) {
	case image_same:
	case image_unreadable:
		return nullptr;
	case image_same_pixels:
		text = "differs from the container: same pixels, another "
		       "header";
		break;
	case image_differs:
		text = "differs from the container";
		break;
	case image_missing:
		text = "is missing";
		break;
	case image_not_regular:
		text = "is not a regular file";
		break;
	case image_png_fault:
		return png_fault(&comparison->png, row, said, size);
	}
	snprintf(said, size, "%s", text);
	return said;
}
