/* SPDX-License-Identifier: MIT */
#include "image_reader.h"

#include "open_file.h"
#include "png_fault.h"
#include "png_image.h"
#include "ppm_header.h"
#include "report.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

/* Prints why the image at path cannot be read.  Returns status. */
static int
cannot_read(int status, const char *path, int error)
{
	return notice(status, "Cannot read %s: %s", path, strerror(error));
}

/*
 * The status of an image that cannot be opened for error: 6 for a fault
 * of the image, 7 where the system ran out of descriptors or memory.
 */
static int
open_failure_status(int error)
{
	return error == EMFILE || error == ENFILE || error == ENOMEM
	           ? status_system
	           : status_bad_input;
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

/* An image format that is not a raw PPM, and what makes one of it. */
struct other_format {
	const char *magic;
	size_t length;
	const char *what;
	const char *fix;
};

static const other_format other_formats[] = {
    {"\x89PNG", 4, "a PNG image", "pngtopnm converts it"},
    {"\xff\xd8\xff", 3, "a JPEG image", "jpegtopnm converts it"},
    {"GIF8", 4, "a GIF image", "giftopnm converts it"},
    {"P1", 2, "a plain PBM bitmap (P1)", "ppmtoppm converts it"},
    {"P2", 2, "a plain PGM graymap (P2)", "ppmtoppm converts it"},
    {"P4", 2, "a PBM bitmap (P4)", "ppmtoppm converts it"},
    {"P5", 2, "a PGM graymap (P5)", "ppmtoppm converts it"},
    {"P7", 2, "a PAM image (P7)", "pamtopnm converts it"},
    {"\x1f\x8b", 2, "compressed with gzip", "gunzip unpacks it"},
};

/*
 * Says what the image at path, which is no PPM, is, where its first bytes
 * tell, and what makes a raw PPM of it.  Returns 6.
 */
static int
refuse_other_format(const char *path, FILE *file)
{
	unsigned char first[4];
	size_t got = 0;

	if (fseek(file, 0, SEEK_SET) == 0)
		got = fread(first, 1, sizeof first, file);
	for (const other_format &format : other_formats)
		if (got >= format.length &&
		    memcmp(first, format.magic, format.length) == 0)
			return notice(status_bad_input,
			              "%s is %s, not a raw PPM (P6); %s", path,
			              format.what, format.fix);
	return notice(status_bad_input,
	              "%s is not a raw PPM (P6) image; convert %s ppm:- makes "
	              "one of most images",
	              path, path);
}

/*
 * Checks a header that read_ppm_header returned from file against row.
 * Returns 0 when it fits, else 6 after printing the notice.
 */
static int
check_header(const ppm_header *header, const char *path, FILE *file,
             const bitmap_entry *row)
{
	const char *field = ppm_field_name(header->field);
	char byte[16];

	switch (header->status) {
	case ppm_header_ok:
		break;
	case ppm_header_not_p6:
		return refuse_other_format(path, file);
	case ppm_header_magic_run_on:
		return notice(status_bad_input, "%s needs whitespace after P6",
		              path);
	case ppm_header_plain_p3:
		return notice(status_bad_input,
		              "%s is a plain PPM (P3) image; save it as a raw "
		              "PPM (P6), as ppmtoppm does",
		              path);
	case ppm_header_truncated:
		/* As Netpbm says it: no header begun is no header cut short. */
		if (ftell(file) == 0)
			return notice(status_bad_input, "%s is empty", path);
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
		              "%s has maxval %ld where 255 is needed; pamdepth "
		              "255 converts it",
		              path, header->maxval);
	return 0;
}

/*
 * Names whitespace that follows a body, the count bytes at after: "a line
 * feed", "CR LF" or "2 whitespace characters", in name (32 bytes).
 * Returns name.
 */
static const char *
trailing_space_name(const unsigned char *after, size_t count, char (&name)[32])
{
	if (count == 1 && after[0] == '\n')
		snprintf(name, sizeof name, "a line feed");
	else if (count == 2 && after[0] == '\r' && after[1] == '\n')
		snprintf(name, sizeof name, "CR LF");
	else if (count == 1)
		snprintf(name, sizeof name, "a whitespace character");
	else
		snprintf(name, sizeof name, "%zu whitespace characters", count);
	return name;
}

/* An image's body as read, and what was read after it. */
struct body_read {
	const unsigned char *pixels;
	size_t size;                /* of pixels */
	const unsigned char *after; /* the first bytes after the body */
	size_t after_count;         /* of them, up to 3 */
	size_t extra;               /* the bytes after the body in all */
};

/*
 * Explains the extra bytes that follow an image's body.  Whitespace alone
 * after the body is named as such, as editors that end a file with a line
 * feed leave it.  Else, when as many whitespace characters begin the body
 * as there are extra bytes, the header was ended by more than one.
 * Returns 6 after printing the notice.
 */
static int
refuse_extra_data(const char *path, const ppm_header *header,
                  const body_read *body)
{
	const unsigned char *after = body->after;
	size_t extra = body->extra;
	char name[32];

	size_t trailing = 0;
	while (trailing < body->after_count && is_ppm_space(after[trailing]))
		trailing++;
	if (trailing == extra)
		return notice(status_bad_input,
		              "%s has %s after its %zu pixel bytes, where the "
		              "file must end",
		              path, trailing_space_name(after, extra, name),
		              body->size);
	size_t spaces = 0;
	while (spaces < extra && spaces < body->size &&
	       is_ppm_space(body->pixels[spaces]))
		spaces++;
	if (spaces == extra && header->delimiter == '\r' && extra == 1 &&
	    body->pixels[0] == '\n')
		return notice(status_bad_input,
		              "%s ends its header with CR LF; a single "
		              "whitespace character must end it",
		              path);
	if (spaces == extra)
		return notice(status_bad_input,
		              "%s ends its header with %zu whitespace "
		              "characters; exactly one must end it",
		              path, extra + 1);
	if (body->after_count == 3 && after[0] == 'P' && after[1] == '6' &&
	    is_ppm_space(after[2]))
		return notice(status_bad_input, "%s holds more than one image",
		              path);
	return notice(status_bad_input,
	              "%s has more data after its %zu pixel bytes", path,
	              body->size);
}

/* An image being read: its descriptor and stream, its path as shown, and
   its state. */
struct image_file {
	int fd;
	FILE *file; /* for a PPM file */
	const char *path;
	struct stat opened; /* when it was opened */
};

/*
 * True when the image's content is no longer as it was when it was
 * opened: its size or its time of modification differ.  A change of its
 * status alone, a link made or a mode changed, leaves its content.
 */
static bool
changed_since_opened(const image_file *image)
{
	const struct stat *opened = &image->opened;
	struct stat now;

	if (fstat(image->fd, &now) == -1)
		return true;
	return now.st_size != opened->st_size ||
	       now.st_mtim.tv_sec != opened->st_mtim.tv_sec ||
	       now.st_mtim.tv_nsec != opened->st_mtim.tv_nsec;
}

/*
 * Reads the body of an image whose header fitted its row into pixels, the
 * run's body buffer, and checks that nothing follows it and that the file
 * did not change while it was read.
 * Returns 0, or 6 or 7 after printing the notice.
 */
static int
read_body(const image_file *image, const ppm_header *header, size_t size,
          unsigned char *pixels)
{
	const char *path = image->path;
	int status = 0;
	unsigned char after[3];
	long body_start = ftell(image->file);
	size_t got = fread(pixels, 1, size, image->file);
	size_t after_count =
	    got == size ? fread(after, 1, sizeof after, image->file) : 0;
	if (ferror(image->file))
		status = cannot_read(status_bad_input, path, system_error());
	else if (changed_since_opened(image))
		status = notice(status_bad_input,
		                "%s changed while it was read", path);
	else if (got < size)
		status = notice(status_bad_input,
		                "%s ends after %zu of its %zu pixel bytes",
		                path, got, size);
	else if (after_count > 0) {
		/* A regular file: its size tells how much follows the body. */
		body_read body = {pixels, size, after, after_count,
		                  after_count};
		if (body_start >= 0 &&
		    image->opened.st_size > body_start + (long)size)
			body.extra =
			    (size_t)(image->opened.st_size - body_start) - size;
		status = refuse_extra_data(path, header, &body);
	}
	return status;
}

/*
 * Opens the image file name in directory for reading, shown as
 * image->path, and stores what it was when opened.  Only a regular file
 * is opened, the very one that was looked at, through its symbolic links:
 * a FIFO, a device or a socket is never opened, even while a link is
 * flipped.  Returns 0 with image->fd open, or 6 or 7 after printing the
 * notice.
 */
static int
open_image(int directory, const char *name, image_file *image)
{
	const char *path = image->path;

	int fd = open_regular(directory, name, O_RDONLY, &image->opened);
	if (fd == wrong_kind && S_ISDIR(image->opened.st_mode))
		return cannot_read(status_bad_input, path, EISDIR);
	if (fd == wrong_kind)
		return notice(status_bad_input, "%s is not a regular file",
		              path);
	if (fd == -1 && errno == ESTALE)
		return notice(status_bad_input,
		              "%s was replaced while it was opened", path);
	if (fd == -1)
		return cannot_read(open_failure_status(errno), path,
		                   system_error());
	image->fd = fd;
	return 0;
}

/*
 * Reads row's image from the PPM file open as image into pixels.
 * Returns 0, or 6 or 7 after printing the notice.
 */
static int
read_ppm_file(image_file *image, const bitmap_entry *row, unsigned char *pixels)
{
	image->file = fdopen(image->fd, "rb");
	if (image->file == nullptr)
		return cannot_read(status_system, image->path, system_error());
	ppm_header header = read_ppm_header(image->file);
	int status = check_header(&header, image->path, image->file, row);
	if (status == 0)
		status = read_body(image, &header, body_size(row), pixels);
	return status;
}

/*
 * Refuses the PNG file of row's image in data, shown as path, and names
 * the fix, as result tells of it.  Returns 6, or 7 where memory ran out.
 */
static int
refuse_png(const char *data, const char *path, const bitmap_entry *row,
           const png_result *result)
{
	char fault[160];
	char png[PATH_MAX + NAME_MAX + 2];
	char ppm[sizeof png];

	png_fault(result, row, fault, sizeof fault);
	switch (result->status) {
	case png_not_png:
		return notice(status_bad_input, "%s %s; save it as PNG again",
		              path, fault);
	case png_damaged:
		return notice(status_bad_input,
		              "%s %s; save it again from the editor", path,
		              fault);
	case png_sixteen_bit:
		return notice(status_bad_input,
		              "%s %s; export it with 8 bits per channel, or "
		              "convert it with pngtopnm | pamdepth 255 | "
		              "pnmtopng",
		              path, fault);
	case png_transparent:
		return notice(status_bad_input,
		              "%s %s: flatten it onto a background", path,
		              fault);
	case png_over_limits:
		return notice(status_bad_input,
		              "%s %s; save it without its metadata", path,
		              fault);
	case png_read_error:
		return cannot_read(status_bad_input, path,
		                   result->error_number);
	case png_no_memory:
		return cannot_read(status_system, path, ENOMEM);
	case png_not_built:
		snprintf(png, sizeof png, "%s/%s", data,
		         image_name(row, png_format));
		snprintf(ppm, sizeof ppm, "%s/%s", data, row->name);
		return notice(status_bad_input,
		              "%s is a PNG image, and this pack_bmp was built "
		              "without PNG; pngtopnm converts it: pngtopnm %s "
		              "> %s",
		              path, shell_word(png), shell_word(ppm));
	case png_wrong_size:
	case png_ok:
	case png_write_error:
		break;
	}
	/* As for a PPM file, a size is its own fix. */
	return notice(status_bad_input, "%s %s", path, fault);
}

/*
 * Reads row's image from its PNG file in data, open as image, into
 * pixels.  Returns 0, or 6 or 7 after printing the notice.
 */
static int
read_png_file(const image_file *image, const char *data,
              const bitmap_entry *row, unsigned char *pixels)
{
	/* As for a PPM file, none begun is none cut short. */
	if (image->opened.st_size == 0)
		return notice(status_bad_input, "%s is empty", image->path);
	png_result result =
	    read_png_image(image->fd, row->width, row->height, pixels);
	if (result.status != png_read_error && changed_since_opened(image))
		return notice(status_bad_input, "%s changed while it was read",
		              image->path);
	if (result.status == png_ok)
		return 0;
	return refuse_png(data, image->path, row, &result);
}

int
read_image(int directory, const char *data, const bitmap_entry *row,
           image_format format, unsigned char *pixels)
{
	const char *name = image_name(row, format);
	char path[shown_name_size + NAME_MAX + 2];
	image_file image = {-1, nullptr, path, {}};

	/* How every notice of this image names it. */
	snprintf(path, sizeof path, "%s/%s", shown_name(data), name);
	int status = open_image(directory, name, &image);
	if (status != 0)
		return status;

	if (format == png_format)
		status = read_png_file(&image, data, row, pixels);
	else
		status = read_ppm_file(&image, row, pixels);
	/* Only read from: closing it can lose nothing. */
	if (image.file != nullptr)
		(void)fclose(image.file);
	else
		(void)close(image.fd);
	return status;
}
