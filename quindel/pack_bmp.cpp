/* SPDX-License-Identifier: MIT */
/*
 * pack_bmp: packs the catalogue's images from "../data" back into the bitmap
 * container "marvost.cid" in the current directory, the inverse of
 * extract_bmp.  Each image must be a raw PPM (P6) with maxval 255 and
 * exactly its catalogue size; the container is a gzip stream of their bodies
 * back to back, made the same byte for byte on every run.  The first
 * container it replaces is kept as "marvost.cid.orig".
 *
 * Exit status: 0 when the container was written, or every image is good
 * (-t); 2 for a command line it does not take; 6 when "../data" or an
 * image is missing, unreadable or not what the catalogue needs; 7 when the
 * container cannot be written, standard output does not take the report,
 * or memory runs out.  On failure the old container is left as it was.
 */
#include "bitmap_catalogue.h"
#include "command_line.h"
#include "old_container.h"
#include "open_file.h"
#include "ppm_header.h"
#include "replace_file.h"
#include "report.h"
#include "tool_start.h"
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
    packer,
    /* "+": options come first; ":": a missing argument is told apart. */
    "+:f:d:tlqhc",
    "[-chlqt] [-d DIR] [-f FILE] [--no-backup] [--wait=SECONDS] [--version]",
    "Packs the game's 27 images, PPM (P6) files in ../data, into its bitmap\n"
    "container ./marvost.cid; run it from the game's quindel/ directory.\n"
    "Each image must be a raw PPM with maxval 255 and the size the game\n"
    "expects.  The container is replaced only when it is complete: on any\n"
    "failure the old one is left as it was.  The first container it\n"
    "replaces is kept as marvost.cid.orig.  Only a regular file, or a\n"
    "symbolic link to one, is replaced.\n"
    "\n"
    "  -f, --container=FILE  write the container FILE, not ./marvost.cid;\n"
    "                        - is standard output, as with -c\n"
    "  -c, --stdout          write the container to standard output, and\n"
    "                        keep no original\n"
    "  -d, --data=DIR        read the images from DIR, not ../data\n"
    "  -t, --test            check every image as packing would; write\n"
    "                        nothing\n"
    "  -l, --list            list the images: name, size, offset, bytes\n"
    "  -q, --quiet           print no progress lines, nor -t's answer, only\n"
    "                        notices\n"
    "      --no-backup       keep no FILE.orig of the replaced container\n"
    "      --wait=SECONDS    wait at most SECONDS for another run using the\n"
    "                        directories (60 unless given)\n"
    "  -h, --help            print this help\n"
    "      --version         print the version and the licence\n"
    "\n"
    "Exit status:\n"
    "  0  the container was written, or the images are good (-t)\n"
    "  2  the command line was wrong\n"
    "  6  an image is missing, unreadable, or of the wrong format or size\n"
    "  7  the container could not be written, standard output failed, or\n"
    "     memory ran out\n"
    "\n"
    "See pack_bmp(1) and marvost.cid(5).\n",
};

/* One fixed level, so that the same images always give the same bytes. */
#define CONTAINER_WRITE_MODE "wb9"

/* What a run packs, and where to. */
struct packing {
	const char *data;      /* the image directory, as given */
	const char *container; /* the container, as given or ./marvost.cid */
	char container_directory[PATH_MAX]; /* where the container is */
	const char *container_name;         /* its name there */
	char backup_name[NAME_MAX + 1];     /* the original's, or "" when the
	                                       name would be too long */
	bool test;
	bool no_backup;
};

/*
 * Sets up *plan from the command line, the container split into its
 * directory and its name.  Returns 0, or -1 with errno set when it names
 * no file.
 */
static int
plan_packing(const command_line *line, packing *plan)
{
	plan->data = line->data != nullptr ? line->data : IMAGE_DIRECTORY;
	plan->container =
	    line->container != nullptr ? line->container : CONTAINER_PATH;
	plan->test = line->test;
	plan->no_backup = line->no_backup;

	const char *slash = strrchr(plan->container, '/');
	int length;
	if (slash == nullptr) {
		plan->container_name = plan->container;
		length = snprintf(plan->container_directory, PATH_MAX, ".");
	} else {
		plan->container_name = slash + 1;
		/* "/x" is in the root directory. */
		int directory_length = slash == plan->container
		                           ? 1
		                           : (int)(slash - plan->container);
		length = snprintf(plan->container_directory, PATH_MAX, "%.*s",
		                  directory_length, plan->container);
	}
	if (length < 0 || length >= PATH_MAX) {
		errno = ENAMETOOLONG;
		return -1;
	}
	if (plan->container_name[0] == '\0' ||
	    strcmp(plan->container_name, ".") == 0 ||
	    strcmp(plan->container_name, "..") == 0) {
		errno = EISDIR;
		return -1;
	}
	length = snprintf(plan->backup_name, sizeof plan->backup_name,
	                  "%s.orig", plan->container_name);
	if (length < 0 || (size_t)length >= sizeof plan->backup_name)
		plan->backup_name[0] = '\0';
	return 0;
}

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
struct image_format {
	const char *magic;
	size_t length;
	const char *what;
	const char *fix;
};

static const image_format other_formats[] = {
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
	for (const image_format &format : other_formats)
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
struct read_body {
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
                  const read_body *body)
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

/* Prints why the container, shown as shown, cannot be written.  7. */
static int
cannot_write_container(const char *shown, const char *reason)
{
	return notice(status_system, "Cannot write %s: %s", shown, reason);
}

/* The container being written, and how notices name it. */
struct container_output {
	gzFile stream;
	const char *shown;
	old_container *old; /* the one it replaces, to compare with, or null */
};

/*
 * Explains, from zlib's state or errno, why the container cannot be
 * written.  Returns 7 after printing the notice.
 */
static int
container_failure(const container_output *container)
{
	int zlib_error = Z_OK;
	const char *reason = gzerror(container->stream, &zlib_error);

	if (zlib_error == Z_ERRNO || zlib_error == Z_OK)
		reason = strerror(system_error());
	else if (zlib_error == Z_MEM_ERROR)
		reason = strerror(ENOMEM);
	else if (strstr(reason, ": ") != nullptr)
		/* zlib puts the name it was opened by before its reason. */
		reason = strstr(reason, ": ") + 2;
	return cannot_write_container(container->shown, reason);
}

/*
 * A buffer that holds the body of any image, one for the whole run, so
 * that no body costs an allocation of its own.  Returns it, or null after
 * printing the notice (7) for the image directory, shown as data.
 */
static unsigned char *
allocate_body_buffer(const char *data)
{
	unsigned char *pixels = (unsigned char *)malloc(largest_body_size());
	if (pixels == nullptr)
		cannot_read(status_system, data, ENOMEM);
	return pixels;
}

/* An image being read: its stream, its path as shown, and its state. */
struct image_file {
	FILE *file;
	const char *path;
	struct stat opened; /* when it was opened */
};

/*
 * True when the image is no longer as it was when it was opened: its size
 * or its times of change differ.
 */
static bool
changed_since_opened(const image_file *image)
{
	const struct stat *opened = &image->opened;
	struct stat now;

	if (fstat(fileno(image->file), &now) == -1)
		return true;
	return now.st_size != opened->st_size ||
	       now.st_mtim.tv_sec != opened->st_mtim.tv_sec ||
	       now.st_mtim.tv_nsec != opened->st_mtim.tv_nsec ||
	       now.st_ctim.tv_sec != opened->st_ctim.tv_sec ||
	       now.st_ctim.tv_nsec != opened->st_ctim.tv_nsec;
}

/*
 * Reads the body of an image whose header fitted its row into pixels, the
 * run's body buffer, checks that nothing follows it and that the file did
 * not change while it was read, and appends it to the container with one
 * write, or to none when container is null.
 * Returns 0, or 6 or 7 after printing the notice.
 */
static int
copy_body(const image_file *image, const ppm_header *header, size_t size,
          unsigned char *pixels, const container_output *container)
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
		read_body body = {pixels, size, after, after_count,
		                  after_count};
		if (body_start >= 0 &&
		    image->opened.st_size > body_start + (long)size)
			body.extra =
			    (size_t)(image->opened.st_size - body_start) - size;
		status = refuse_extra_data(path, header, &body);
	} else if (container != nullptr && gzwrite(container->stream, pixels,
	                                           (unsigned)size) != (int)size)
		status = container_failure(container);
	return status;
}

/*
 * Opens row's image in directory for reading, shown as image->path, and
 * stores what it was when opened.  Only a regular file is opened, the
 * very one that was looked at, through its symbolic links: a FIFO, a
 * device or a socket is never opened, even while a link is flipped.
 * Returns 0 with image->file open, or 6 or 7 after printing the notice.
 */
static int
open_image(int directory, const bitmap_entry *row, image_file *image)
{
	const char *path = image->path;
	struct stat seen;

	int looked = look_at(directory, row->name, &seen);
	if (looked == -1)
		return cannot_read(open_failure_status(errno), path,
		                   system_error());
	int status = 0;
	if (S_ISDIR(seen.st_mode))
		status = cannot_read(status_bad_input, path, EISDIR);
	else if (!S_ISREG(seen.st_mode))
		status =
		    notice(status_bad_input, "%s is not a regular file", path);
	int fd = -1;
	if (status == 0) {
		fd = open_looked_at(looked, &seen, directory, row->name,
		                    O_RDONLY | O_NONBLOCK);
		if (fd == -1 && errno == ESTALE)
			status =
			    notice(status_bad_input,
			           "%s was replaced while it was opened", path);
		else if (fd == -1)
			status = cannot_read(open_failure_status(errno), path,
			                     system_error());
	}
	close(looked);
	if (status != 0)
		return status;
	if (fstat(fd, &image->opened) == -1) {
		int error = system_error();
		close(fd);
		return cannot_read(status_system, path, error);
	}
	image->file = fdopen(fd, "rb");
	if (image->file == nullptr) {
		int error = system_error();
		close(fd);
		return cannot_read(status_system, path, error);
	}
	return 0;
}

/*
 * Appends the body of row's image, read from its PPM file in directory,
 * data as notices show it, to the container; with none, checks it as
 * packing would.  Returns 0, or 6 or 7 after printing the notice.
 */
static int
pack_bitmap(const container_output *container, int directory, const char *data,
            const bitmap_entry *row, unsigned char *pixels)
{
	char path[PATH_MAX + NAME_MAX + 2];
	image_file image = {nullptr, path, {}};

	/* Said when it is packed, with whether it changed. */
	if (container != nullptr)
		begin_progress("Packing bitmap %s (%dx%d)", row->name,
		               row->width, row->height);
	snprintf(path, sizeof path, "%s/%s", data, row->name);
	int status = open_image(directory, row, &image);
	if (status != 0)
		return status;

	ppm_header header = read_ppm_header(image.file);
	status = check_header(&header, path, image.file, row);
	if (status == 0)
		status = copy_body(&image, &header, body_size(row), pixels,
		                   container);
	/* Only read from: closing it can lose nothing. */
	(void)fclose(image.file);
	if (status == 0 && container != nullptr)
		end_progress(
		    container->old != nullptr &&
		            body_changed(container->old, pixels, body_size(row))
		        ? ", changed"
		        : "");
	return status;
}

/*
 * Packs every catalogue image from images, data as notices show it, in
 * container order, into the file open on output, as one gzip stream;
 * shown is how notices name the container, and old, where not null, the
 * container it replaces, to say which images change.
 * Returns 0, or 6 or 7 after printing the notice.
 */
static int
pack_images(int images, const char *data, int output, const char *shown,
            old_container *old)
{
	/* zlib closes what it is given: the caller keeps its own. */
	int fd = dup(output);
	if (fd == -1)
		return cannot_write_container(shown, strerror(system_error()));
	container_output container = {gzdopen(fd, CONTAINER_WRITE_MODE), shown,
	                              old};
	if (container.stream == nullptr) {
		int error = system_error();
		close(fd);
		return cannot_write_container(shown, strerror(error));
	}

	unsigned char *pixels = allocate_body_buffer(data);
	int status = pixels == nullptr ? status_system : 0;
	for (size_t i = 0; i < bitmap_count && status == 0; i++)
		status = pack_bitmap(&container, images, data, &id_bitmaps[i],
		                     pixels);
	free(pixels);

	/* Closing finishes the stream: its last bytes are written only now. */
	errno = 0;
	int close_result = gzclose(container.stream);
	if (status == 0 && close_result != Z_OK)
		status = cannot_write_container(
		    shown, close_result == Z_ERRNO ? strerror(system_error())
		           : close_result == Z_MEM_ERROR
		               ? strerror(ENOMEM)
		               : "zlib could not finish it");
	return status;
}

/*
 * Checks every catalogue image in images, data as notices show it, as
 * packing would, writing nothing, and says so when all are good.
 * Returns 0, or 6 or 7 after printing a notice for each one that is not.
 */
static int
test_images(int images, const char *data)
{
	unsigned char *pixels = allocate_body_buffer(data);
	if (pixels == nullptr)
		return status_system;
	int status = 0;
	for (size_t i = 0; i < bitmap_count; i++) {
		int image_status =
		    pack_bitmap(nullptr, images, data, &id_bitmaps[i], pixels);
		if (image_status > status)
			status = image_status;
	}
	free(pixels);
	if (status != 0)
		return status;
	print_unless_quiet("%s: OK, %zu images, %zu bytes\n", data,
	                   bitmap_count, container_body_bytes);
	return check_standard_output(pack_bmp_tool.name);
}

/*
 * Refuses to replace what stands under the container's name in directory
 * unless it is a regular file or a symbolic link to one: a device, a FIFO
 * or a socket is never replaced, nor a link to one, nor a link into /proc,
 * which stands for an open file of a process (/dev/stdout), not a file of
 * the user's.  Returns 0, or 7 after printing the notice.
 */
static int
check_target(int directory, const packing *plan)
{
	struct stat info;
	char target[16];

	if (fstatat(directory, plan->container_name, &info,
	            AT_SYMLINK_NOFOLLOW) == -1)
		return errno == ENOENT
		           ? 0
		           : cannot_write_container(plan->container,
		                                    strerror(system_error()));
	if (S_ISREG(info.st_mode))
		return 0;
	if (S_ISDIR(info.st_mode))
		return cannot_write_container(plan->container,
		                              strerror(EISDIR));
	if (!S_ISLNK(info.st_mode))
		return notice(status_system,
		              "Cannot write %s: it is %s, not a regular file",
		              plan->container, file_type_name(info.st_mode));
	ssize_t length = readlinkat(directory, plan->container_name, target,
	                            sizeof target - 1);
	if (length >= 6 && strncmp(target, "/proc/", 6) == 0)
		return notice(
		    status_system,
		    "Cannot write %s: it is a symbolic link into /proc, "
		    "to a descriptor; -c writes the container to "
		    "standard output",
		    plan->container);
	if (fstatat(directory, plan->container_name, &info, 0) == -1)
		return errno == ENOENT
		           ? notice(
		                 status_system,
		                 "Cannot write %s: it is a dangling symbolic "
		                 "link",
		                 plan->container)
		           : cannot_write_container(plan->container,
		                                    strerror(system_error()));
	if (S_ISREG(info.st_mode))
		return 0;
	return notice(status_system,
	              "Cannot write %s: it is a symbolic link to %s, not to a "
	              "regular file",
	              plan->container, file_type_name(info.st_mode));
}

/*
 * Keeps the container that container_file replaces under the container's
 * name and ".orig", on disk, unless asked not to or one is kept already,
 * and says so once it is kept.
 * Returns 0, or 7 after printing the notice.
 */
static int
keep_original(replacement *container_file, const packing *plan)
{
	if (plan->no_backup || !container_file->replaces)
		return 0;
	if (plan->backup_name[0] == '\0')
		return cannot_write_container(plan->container,
		                              strerror(ENAMETOOLONG));
	if (keep_replaced_file(container_file, plan->backup_name) == -1)
		return notice(status_system,
		              "Cannot keep %s as %s.orig: %s; --no-backup "
		              "packs without keeping it",
		              plan->container, plan->container,
		              strerror(system_error()));
	if (container_file->backed_up)
		progress("Keeping the container it replaces as %s.orig",
		         plan->container);
	return 0;
}

/*
 * Packs the images into a new container in directory and puts it in place
 * of the old one, which is kept first.
 * Returns 0, 6 or 7 as described at the top.
 */
static int
pack_into(int images, int directory, const packing *plan)
{
	replacement container_file;
	commit_failure failure = {0, 0};

	int status = check_target(directory, plan);
	if (status != 0)
		return status;
	if (begin_replacement(&container_file, directory,
	                      plan->container_name) == -1)
		return cannot_write_container(plan->container,
		                              strerror(system_error()));
	old_container old;
	if (container_file.replaces)
		open_old_container(&old, directory, plan->container_name,
		                   plan->container);
	status =
	    pack_images(images, plan->data, container_file.fd, plan->container,
	                container_file.replaces ? &old : nullptr);
	if (container_file.replaces)
		close_old_container(&old);
	if (status == 0 && (start_writeback(&container_file) == -1 ||
	                    finish_data(&container_file) == -1))
		status = cannot_write_container(plan->container,
		                                strerror(system_error()));
	if (status == 0)
		status = keep_original(&container_file, plan);
	if (status == 0 && container_file.replaces)
		report_changes(&old);
	if (status == 0)
		status = check_standard_output(pack_bmp_tool.name);
	if (status != 0) {
		discard_replacement(&container_file);
		return status;
	}
	if (commit_replacements(&container_file, 1, &failure) == -1) {
		if (failure.replaced == 0)
			return cannot_write_container(plan->container,
			                              strerror(system_error()));
		/* Renamed in place and not undone: the directory is not on
		   disk yet.  The original, if one was kept, stays kept. */
		return notice(
		    status_system,
		    "Cannot write %s: %s; the new container stands in "
		    "its place%s%s%s",
		    plan->container, strerror(system_error()),
		    container_file.backed_up ? ", the old one as " : "",
		    container_file.backed_up ? plan->container : "",
		    container_file.backed_up ? ".orig" : "");
	}
	if (container_file.old_left != 0)
		notice(
		    0,
		    "Cannot remove %s/%s, the container it replaced: %s; the "
		    "next run removes it",
		    plan->container_directory, container_file.temporary,
		    strerror(container_file.old_left));
	return 0;
}

/*
 * Opens and locks the image directory, and packs its images into a new
 * container beside the old one or to standard output, or checks them, as
 * the command line says.  The environment is not read.
 * Returns 0, 6 or 7 as described at the top.
 */
static int
pack(const command_line *line)
{
	packing plan;

	if (plan_packing(line, &plan) == -1)
		return cannot_write_container(plan.container,
		                              strerror(system_error()));

	const char *image_names[bitmap_count];
	for (size_t i = 0; i < bitmap_count; i++)
		image_names[i] = id_bitmaps[i].name;
	/* Beside the container, the copy of its original is made too. */
	const char *container_names[] = {plan.container_name, plan.backup_name};
	/* A test writes nothing, so removes nothing either. */
	work_directory directories[] = {
	    {plan.data, image_names, plan.test ? 0 : bitmap_count, true, "read",
	     plan.data, status_bad_input, false, -1},
	    {plan.container_directory, container_names,
	     plan.backup_name[0] != '\0' ? 2u : 1u, false, "write",
	     plan.container, status_system, false, -1},
	};
	/* Standard output needs no directory of its own. */
	size_t count = plan.test || line->to_stdout ? 1 : 2;
	int status =
	    open_work_directories(directories, count, line->wait_seconds);
	if (status != 0)
		return status;
	if (plan.test)
		status = test_images(directories[0].fd, plan.data);
	else if (line->to_stdout)
		status = pack_images(directories[0].fd, plan.data,
		                     STDOUT_FILENO, "standard output", nullptr);
	else
		status = pack_into(directories[0].fd, directories[1].fd, &plan);
	/* Closing them releases the locks, after the commit. */
	close_work_directories(directories, count);
	return status;
}

int
main(int argc, char **argv)
{
	return run_tool(argc, argv, &pack_bmp_tool, pack);
}
