/* SPDX-License-Identifier: MIT */
#include "container_writer.h"

#include "bitmap_catalogue.h"
#include "file_attributes.h"
#include "open_file.h"
#include "report.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

/* One fixed level, so that the same images always give the same bytes. */
enum { container_level = 9 };

/* What the stream is written out in. */
enum { output_chunk = 16384 };

/* Prints why the container cannot be written.  Returns 7. */
static int
cannot_write(const container_output *c, const char *reason)
{
	return notice(status_system, "Cannot write %s: %s",
	              shown_name(c->shown), reason);
}

/* Prints why the record of the run's files cannot be written.  Returns 7. */
static int
cannot_write_record(const container_output *c, int error)
{
	return notice(status_system, "Cannot write %s/%s: %s",
	              shown_name(c->directory->path), RUN_RECORD_NAME,
	              strerror(error));
}

/*
 * Refuses to replace what stands under name in directory unless it is a
 * regular file or a symbolic link to one: a device, a FIFO or a socket is
 * never replaced, nor a link to one, nor a link into /proc, which stands
 * for an open file of a process (/dev/stdout), not a file of the user's.
 * Returns 0, or 7 after printing the notice.
 */
static int
check_target(const container_output *c, int directory, const char *name)
{
	struct stat info;
	struct statfs where;
	char target[16];

	/* /dev/fd/1 is in /proc, as /proc/self/fd/1 is. */
	if (fstatfs(directory, &where) == 0 &&
	    (unsigned long)where.f_type == (unsigned long)PROC_SUPER_MAGIC)
		return notice(
		    status_system,
		    "Cannot write %s: it is in /proc, a descriptor of "
		    "a process; -c writes the container to standard "
		    "output",
		    shown_name(c->shown));
	if (fstatat(directory, name, &info, AT_SYMLINK_NOFOLLOW) == -1)
		return errno == ENOENT
		           ? 0
		           : cannot_write(c, strerror(system_error()));
	if (S_ISREG(info.st_mode))
		return 0;
	if (S_ISDIR(info.st_mode))
		return cannot_write(c, strerror(EISDIR));
	if (!S_ISLNK(info.st_mode))
		return notice(status_system,
		              "Cannot write %s: it is %s, not a regular file",
		              shown_name(c->shown),
		              file_type_name(info.st_mode));
	ssize_t length = readlinkat(directory, name, target, sizeof target - 1);
	if (length >= 6 && strncmp(target, "/proc/", 6) == 0)
		return notice(
		    status_system,
		    "Cannot write %s: it is a symbolic link into /proc, "
		    "to a descriptor; -c writes the container to "
		    "standard output",
		    shown_name(c->shown));
	if (fstatat(directory, name, &info, 0) == -1)
		return errno == ENOENT
		           ? notice(
		                 status_system,
		                 "Cannot write %s: it is a dangling symbolic "
		                 "link",
		                 shown_name(c->shown))
		           : cannot_write(c, strerror(system_error()));
	if (S_ISREG(info.st_mode))
		return 0;
	return notice(status_system,
	              "Cannot write %s: it is a symbolic link to %s, not to a "
	              "regular file",
	              shown_name(c->shown), file_type_name(info.st_mode));
}

/*
 * Begins the new container file beside name in directory, and opens the
 * one it replaces to read alongside.  Returns 0, or 7 after printing the
 * notice.
 */
static int
begin_container_file(container_output *c, const char *name)
{
	int directory = c->directory->fd;

	int status = check_target(c, directory, name);
	if (status != 0)
		return status;
	int result =
	    begin_replacement(&c->file, directory, name, &c->directory->record);
	if (result == attributes_unreadable) {
		int error = errno;
		return notice(status_system,
		              "Cannot read the attributes of %s to keep them: "
		              "%s%s%s%s",
		              shown_name(c->shown), strerror(error),
		              error == EACCES ? "; chmod u+r " : "",
		              error == EACCES ? shell_word(c->shown) : "",
		              error == EACCES ? " lets them be read" : "");
	}
	if (result == record_unwritable)
		return cannot_write_record(c, system_error());
	if (result == -1)
		return cannot_write(c, strerror(system_error()));
	c->file_begun = true;
	c->fd = c->file.fd;
	/* The old container, read through what was looked at. */
	if (c->file.replaces) {
		open_old_container(&c->old, directory, name, c->file.old_fd,
		                   c->shown);
		c->comparing = true;
	}
	return 0;
}

int
open_container_output(container_output *c, container_kind kind,
                      work_directory *directory, const char *name,
                      const char *shown, const char *backup)
{
	memset(c, 0, sizeof *c);
	c->kind = kind;
	c->directory = directory;
	c->shown = kind == container_to_stdout ? "standard output" : shown;
	c->backup = backup;
	c->fd = kind == container_to_stdout ? STDOUT_FILENO : -1;
	if (kind == container_nowhere)
		return 0;
	int status = 0;
	if (kind == container_file)
		status = begin_container_file(c, name);
	if (status == 0) {
		c->out = (unsigned char *)malloc(output_chunk);
		/* 15 + 16: a gzip wrapper, with the largest window. */
		if (c->out == nullptr ||
		    deflateInit2(&c->stream, container_level, Z_DEFLATED,
		                 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
			status = cannot_write(c, strerror(ENOMEM));
		else
			c->deflating = true;
	}
	if (status != 0)
		close_container_output(c);
	return status;
}

/*
 * Compresses what the stream holds as input, with flush, and writes what
 * comes out.  Returns 0, or 7 after printing the notice.
 */
static int
deflate_input(container_output *c, int flush)
{
	z_stream *stream = &c->stream;
	int result;

	do {
		stream->next_out = c->out;
		stream->avail_out = output_chunk;
		result = deflate(stream, flush);
		if (result == Z_STREAM_ERROR)
			return cannot_write(c, "zlib could not finish it");
		size_t made = output_chunk - stream->avail_out;
		if (write_all(c->fd, c->out, made) == -1)
			return cannot_write(c, strerror(system_error()));
	} while (stream->avail_out == 0);
	return 0;
}

int
append_body(container_output *c, const unsigned char *body, size_t size,
            bool *changed)
{
	*changed = c->comparing && body_changed(&c->old, body, size);
	if (c->kind == container_nowhere)
		return 0;
	c->stream.next_in = (unsigned char *)body;
	c->stream.avail_in = (uInt)size;
	return deflate_input(c, Z_NO_FLUSH);
}

/*
 * Keeps the container that the new file replaces under its backup name,
 * on disk, unless none is to be kept or one is kept already, and says so
 * once it is kept.  Returns 0, or 7 after printing the notice.
 */
static int
keep_original(container_output *c)
{
	if (c->backup == nullptr || !c->file.replaces)
		return 0;
	if (keep_replaced_file(&c->file, c->backup,
	                       c->comparing ? c->old.fd : -1) == -1)
		return notice(status_system,
		              "Cannot keep %s as %s.orig: %s; --no-backup "
		              "packs without keeping it",
		              shown_name(c->shown), shown_name(c->shown),
		              strerror(system_error()));
	if (!c->file.backed_up)
		return 0;
	progress("Keeping the container it replaces as %s.orig",
	         shown_name(c->shown));
	/* Kept on disk: a failed commit has nothing to undo it for. */
	c->file.exchanges = false;
	return 0;
}

/*
 * Puts the new container file in place of the old one, on disk, keeping
 * the old one first.  Returns 0, or 7 after printing the notice.
 */
static int
put_file_in_place(container_output *c)
{
	commit_failure failure = {0, 0};
	size_t failed = 0;

	if (c->comparing)
		finish_old_container(&c->old);
	if (start_writeback(&c->file) == -1)
		return cannot_write(c, strerror(system_error()));
	if (finish_all_data(&c->file, 1, &c->directory->record, &failed) == -1)
		return failed == 1 ? cannot_write_record(c, system_error())
		                   : cannot_write(c, strerror(system_error()));
	int status = keep_original(c);
	if (status != 0)
		return status;
	/* A report that standard output did not take stops nothing. */
	if (c->comparing)
		report_changes(&c->old);
	/* Committed or undone: nothing is left to discard. */
	c->file_begun = false;
	if (commit_replacements(&c->file, 1, &failure) == -1) {
		if (failure.replaced == 0)
			return cannot_write(c, strerror(system_error()));
		/* Renamed in place and not undone: the directory is not on
		   disk yet.  The original, if one was kept, stays kept. */
		return notice_as_is(
		    status_system,
		    "Cannot write %s: %s; the new container stands in "
		    "its place%s%s%s",
		    shown_name(c->shown), strerror(system_error()),
		    c->file.backed_up ? ", the old one as " : "",
		    c->file.backed_up ? shown_name(c->shown) : "",
		    c->file.backed_up ? ".orig" : "");
	}
	if (c->file.old_left != 0)
		notice(0,
		       "Cannot remove %s/%s, the container it replaced: %s; "
		       "the next run removes it",
		       shown_name(c->directory->path),
		       shown_name(c->file.temporary),
		       strerror(c->file.old_left));
	end_work(c->directory, true);
	return 0;
}

int
finish_container_output(container_output *c)
{
	/* Every image is good: that is the answer. */
	if (c->kind == container_nowhere) {
		print_unless_quiet("%s: OK, %zu images, %zu bytes\n",
		                   shown_name(c->shown), bitmap_count,
		                   container_body_bytes);
		return check_standard_output();
	}
	c->stream.next_in = nullptr;
	c->stream.avail_in = 0;
	int status = deflate_input(c, Z_FINISH);
	if (status == 0 && c->kind == container_file)
		status = put_file_in_place(c);
	return status;
}

void
close_container_output(container_output *c)
{
	if (c->deflating)
		(void)deflateEnd(&c->stream);
	c->deflating = false;
	free(c->out);
	c->out = nullptr;
	if (c->comparing)
		close_old_container(&c->old);
	c->comparing = false;
	if (c->file_begun)
		discard_replacement(&c->file);
	c->file_begun = false;
}
