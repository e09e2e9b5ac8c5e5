/* SPDX-License-Identifier: MIT */
#include "image_compare.h"

#include "open_file.h"
#include "ppm_header.h"
#include "report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

/* Prints why the image file cannot be read.  Returns 7. */
static int
cannot_read(const char *data, const bitmap_entry *row, int error)
{
	return notice(status_system, "Cannot read %s/%s: %s", shown_name(data),
	              row->name, strerror(error));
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

int
compare_image(int directory, const char *data, const bitmap_entry *row,
              const unsigned char *pixels, image_difference *difference)
{
	struct stat seen;

	int fd = open_regular(directory, row->name, O_RDONLY, &seen);
	if (fd == -1 && errno == ENOENT) {
		*difference = image_missing;
		return 0;
	}
	/* Links in a circle lead to no file, regular or not. */
	if (fd == wrong_kind || (fd == -1 && errno == ELOOP)) {
		*difference = image_not_regular;
		return 0;
	}
	if (fd == -1 && errno == ESTALE)
		return notice(status_system,
		              "%s/%s was replaced while it was opened",
		              shown_name(data), row->name);
	if (fd == -1)
		return cannot_read(data, row, system_error());
	FILE *file = fdopen(fd, "rb");
	if (file == nullptr) {
		int error = system_error();
		close(fd);
		return cannot_read(data, row, error);
	}
	*difference = compare_open_file(file, row, pixels);
	int status = ferror(file) ? cannot_read(data, row, system_error()) : 0;
	/* Only read from: closing it can lose nothing. */
	(void)fclose(file);
	return status;
}
