/* SPDX-License-Identifier: MIT */
#include "image_destination.h"

#include "file_attributes.h"
#include "image_files.h"
#include "open_file.h"
#include "png_image.h"
#include "report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

/* Prints why the image file name cannot be written.  Returns 7. */
static int
cannot_write(const image_destination *d, const char *name, int error)
{
	/* Worded as the packer's: standard output is no image's file. */
	if (d->kind == to_standard_output)
		return notice_as_is(status_system,
		                    "Cannot write standard output: %s",
		                    strerror(error));
	return notice(status_system, "Cannot write %s/%s: %s",
	              shown_name(d->data), name, strerror(error));
}

/*
 * Prints why the image file name cannot be replaced: its extended
 * attributes cannot be read, to be kept.  Returns 7.
 */
static int
cannot_keep_attributes(const image_destination *d, const char *name, int error)
{
	char path[shown_name_size + NAME_MAX + 2];
	char hint[sizeof path + 64] = "";

	/* Its owner may read them once the file may be read. */
	snprintf(path, sizeof path, "%s/%s", d->data, name);
	if (error == EACCES)
		snprintf(hint, sizeof hint, "; chmod u+r %s lets them be read",
		         shell_word(path));
	snprintf(path, sizeof path, "%s/%s", shown_name(d->data), name);
	return notice(status_system,
	              "Cannot read the attributes of %s to keep them: %s%s",
	              path, strerror(error), hint);
}

int
open_destination(image_destination *d, destination_kind kind,
                 image_format format, const char *data, bool keep_old_files,
                 int wait_seconds)
{
	d->kind = kind;
	d->format = format;
	d->data = data;
	d->keep_old_files = keep_old_files;
	d->begun = 0;
	d->written = 0;
	d->fd = -1;
	for (size_t i = 0; i < bitmap_count; i++)
		d->compared[i] = false;
	d->directory = {};
	/* Whatever the format, the leftovers of a run of either go. */
	if (kind == to_image_files)
		d->directory = {.path = data,
		                .names = image_names.names,
		                .name_count = image_format_count * bitmap_count,
		                .sets = image_sets,
		                .set_count = image_format_count,
		                .replaced_set = (size_t)format,
		                .verb = "write",
		                .shown = data,
		                .status = status_system,
		                .hint_mkdir = true};
	else if (kind == to_comparison)
		d->directory = {.path = data,
		                .verb = "read",
		                .shown = data,
		                .status = status_system,
		                .shared = true};
	else
		return 0;
	return open_work_directories(&d->directory, 1, wait_seconds);
}

bool
keeps_image(image_destination *d, const bitmap_entry *row)
{
	struct stat info;

	const char *name = image_name(row, d->format);

	if (!d->keep_old_files ||
	    fstatat(d->directory.fd, name, &info, 0) == -1 ||
	    !S_ISREG(info.st_mode))
		return false;
	progress("Keeping bitmap %s (%dx%d), which exists", name, row->width,
	         row->height);
	return true;
}

int
begin_image(image_destination *d, const bitmap_entry *row)
{
	const char *name = image_name(row, d->format);
	char header[32];

	if (d->kind == to_comparison || d->kind == to_nowhere)
		return 0;
	progress("Dumping bitmap %s (%dx%d)", name, row->width, row->height);
	d->fd = STDOUT_FILENO;
	if (d->kind == to_image_files) {
		replacement *file = &d->files[d->begun];
		int result = begin_replacement(file, d->directory.fd, name,
		                               &d->directory.record);
		if (result == attributes_unreadable)
			return cannot_keep_attributes(d, name, errno);
		if (result == record_unwritable)
			return cannot_write(d, RUN_RECORD_NAME, system_error());
		/* The directory that takes no new file is what refuses. */
		if (result == -1 && (errno == EACCES || errno == EROFS))
			return notice(status_system, "Cannot write %s: %s",
			              shown_name(d->data), strerror(errno));
		if (result == -1)
			return cannot_write(d, name, system_error());
		d->begun++;
		d->fd = file->fd;
	}
	/* A PNG file is written whole once its pixels are known. */
	if (d->format == png_format)
		return 0;
	int length = snprintf(header, sizeof header, IMAGE_HEADER_FORMAT,
	                      row->width, row->height);
	if (write_all(d->fd, (const unsigned char *)header, (size_t)length) ==
	    -1)
		return cannot_write(d, name, system_error());
	return 0;
}

/*
 * Writes the pixels of row's image to d's descriptor, after its PPM
 * header, or as a PNG file.  Returns 0, or 7 after printing the notice.
 */
static int
write_pixels(const image_destination *d, const bitmap_entry *row,
             const unsigned char *pixels)
{
	const char *name = image_name(row, d->format);

	if (d->format == ppm_format) {
		if (write_all(d->fd, pixels, body_size(row)) == -1)
			return cannot_write(d, name, system_error());
		return 0;
	}
	png_result written =
	    write_png_image(d->fd, pixels, row->width, row->height);
	switch (written.status) {
	case png_ok:
		return 0;
	case png_write_error:
		return cannot_write(d, name, written.error_number);
	case png_no_memory:
		return cannot_write(d, name, ENOMEM);
	default:
		/* Never: --format=png is refused where PNG is not built, and
		   a write comes to nothing else. */
		return cannot_write(d, name, ENOTSUP);
	}
}

int
put_body(image_destination *d, const bitmap_entry *row,
         const unsigned char *pixels)
{
	size_t index = (size_t)(row - id_bitmaps);

	if (d->kind == to_nowhere)
		return 0;
	if (d->kind == to_comparison) {
		d->compared[index] = true;
		/* One that cannot be read is said, and the others compared. */
		if (compare_image(d->directory.fd, d->data, row, d->format,
		                  pixels, &d->comparisons[index]) != 0)
			d->comparisons[index].difference = image_unreadable;
		return 0;
	}
	int status = write_pixels(d, row, pixels);
	if (status == 0 && d->kind == to_image_files &&
	    start_writeback(&d->files[d->begun - 1]) == -1)
		return cannot_write(d, image_name(row, d->format),
		                    system_error());
	return status;
}

/* Says how much content followed the images, which no image holds. */
static void
report_content_ignored(const container_reader *container)
{
	size_t after = content_after_images(container);

	if (after > 0)
		progress("Ignoring %zu byte%s of content after the images",
		         after, after == 1 ? "" : "s");
}

/*
 * Says which old images could not be removed after a commit: they stay
 * under their temporary names, for the next run to remove.
 */
static void
report_old_images_left(const image_destination *d)
{
	for (size_t i = 0; i < d->begun; i++)
		if (d->files[i].old_left != 0)
			notice(
			    0,
			    "Cannot remove %s/%s, the image that %s replaced: "
			    "%s; the next run removes it",
			    shown_name(d->data), d->files[i].temporary,
			    d->files[i].name, strerror(d->files[i].old_left));
}

/*
 * Gives the image files begun their names in one commit, all or nothing.
 * Returns 0, or 7 after printing the notice.
 */
static int
commit_images(image_destination *d)
{
	commit_failure failure;

	if (commit_replacements(d->files, d->begun, &failure) == 0) {
		report_old_images_left(d);
		end_work(&d->directory, d->begun == bitmap_count);
		d->written = d->begun;
		d->begun = 0;
		return 0;
	}
	int error = system_error();
	/* The directory could not be synced, or one image not be replaced. */
	char failed[shown_name_size + NAME_MAX + 32];
	if (failure.index == d->begun)
		snprintf(failed, sizeof failed, "write %s",
		         shown_name(d->data));
	else
		snprintf(failed, sizeof failed, "replace %s/%s",
		         shown_name(d->data), d->files[failure.index].name);
	size_t count = d->begun;
	/* What the commit did not undo is no longer to be discarded. */
	d->begun = 0;
	if (failure.replaced == 0)
		return notice(status_system, "Cannot %s: %s", failed,
		              strerror(error));
	return notice_as_is(
	    status_system,
	    "Cannot %s: %s; images replaced: %zu of %zu, the others "
	    "are unchanged",
	    failed, strerror(error), failure.replaced, count);
}

/*
 * Puts the image files begun on disk, all at once, and gives them their
 * names; a report that standard output did not take is no reason not to.
 * Returns 0, or 7 after printing the notice.
 */
static int
finish_image_files(image_destination *d)
{
	size_t failed;

	if (finish_all_data(d->files, d->begun, &d->directory.record,
	                    &failed) == -1)
		return cannot_write(d,
		                    failed < d->begun ? d->files[failed].name
		                                      : RUN_RECORD_NAME,
		                    system_error());
	return commit_images(d);
}

/*
 * Says which images compared differ, one line each, then how many, and
 * how many could not be read, whose notices came as they were found.
 * Returns 0 when none differs, 1 when any does, or 7 when one could not
 * be read or standard output did not take it.
 */
static int
report_comparison(const image_destination *d)
{
	size_t compared = 0, differ = 0, unreadable = 0;
	char text[160];

	for (size_t i = 0; i < bitmap_count; i++) {
		const bitmap_entry *row = &id_bitmaps[i];
		if (!d->compared[i])
			continue;
		compared++;
		unreadable += d->comparisons[i].difference == image_unreadable;
		const char *said =
		    comparison_said(&d->comparisons[i], row, text, sizeof text);
		if (said == nullptr)
			continue;
		differ++;
		print_unless_quiet("%s %s\n", image_name(row, d->format), said);
	}
	if (unreadable > 0)
		print("%zu of %zu images differ, %zu could not be read\n",
		      differ, compared, unreadable);
	else
		print("%zu of %zu images differ\n", differ, compared);
	int status = check_standard_output();
	return status != 0 || unreadable > 0 ? status_system
	       : differ > 0                  ? 1
	                                     : 0;
}

/*
 * Says that the container is good, and what followed its images.
 * Returns 0, or 7 when standard output did not take it.
 */
static int
report_good_container(const container_reader *container)
{
	print_unless_quiet("%s: OK, %zu images, %zu bytes",
	                   shown_name(container->name), bitmap_count,
	                   container_body_bytes);
	size_t content_after = content_after_images(container);
	if (content_after > 0)
		print_unless_quiet("; %zu byte%s of content after them ignored",
		                   content_after,
		                   content_after == 1 ? "" : "s");
	long long bytes_after = bytes_after_content(container);
	if (bytes_after > 0)
		print_unless_quiet(
		    "; %lld byte%s after the member that ends them not read",
		    bytes_after, bytes_after == 1 ? "" : "s");
	print_unless_quiet("\n");
	return check_standard_output();
}

int
finish_destination(image_destination *d, const container_reader *container)
{
	switch (d->kind) {
	case to_image_files:
		report_content_ignored(container);
		return finish_image_files(d);
	case to_standard_output:
		report_content_ignored(container);
		return 0;
	case to_comparison:
		return report_comparison(d);
	case to_nowhere:
		return report_good_container(container);
	}
	return 0;
}

const char *
written_images(const image_destination *d)
{
	static char said[64];

	if (d->written == bitmap_count)
		snprintf(said, sizeof said, "all %zu images were written",
		         bitmap_count);
	else if (d->written == 1)
		snprintf(said, sizeof said, "1 image was written");
	else if (d->written > 0)
		snprintf(said, sizeof said, "%zu images were written",
		         d->written);
	else
		snprintf(said, sizeof said, "no image was written");
	return said;
}

void
close_destination(image_destination *d)
{
	for (size_t i = 0; i < d->begun; i++)
		discard_replacement(&d->files[i]);
	d->begun = 0;
	if (d->directory.fd != -1)
		close_work_directories(&d->directory, 1);
}
