/* SPDX-License-Identifier: MIT */
#include "container_reader.h"

#include "bitmap_catalogue.h"
#include "report.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

/* Large reads: the compressed images take up about a megabyte. */
enum { input_size = 65536 };

/* The most bytes a magic number below takes. */
enum { longest_magic = 6 };

/* Files of other compressors, which the game cannot read either. */
struct foreign_format {
	const char *name;
	const char *magic;
	size_t length;
};

static const foreign_format foreign_formats[] = {
    {"bzip2", "BZh", 3},
    {"xz", "\xfd\x37zXZ", 6},
    {"zstd", "\x28\xb5\x2f\xfd", 4},
    {"zip", "PK\x03\x04", 4},
    {"zip", "PK\x05\x06", 4},
    {"lzip", "LZIP", 4},
    {"compress", "\x1f\x9d", 2},
};

/*
 * Reports a failure of reader: as a notice, or, for a reader started with
 * a buffer for its failures, into that buffer.  Returns status.
 */
static int reader_notice(const container_reader *reader, int status,
                         const char *format, ...)
    __attribute__((format(printf, 3, 4)));

static int
reader_notice(const container_reader *reader, int status, const char *format,
              ...)
{
	va_list arguments;

	va_start(arguments, format);
	if (reader->failure != nullptr)
		vsnprintf(reader->failure, reader->failure_size, format,
		          arguments);
	else
		vnotice(status, format, arguments);
	va_end(arguments);
	return status;
}

/* True when the bytes the reader holds begin a gzip member. */
static bool
holds_gzip_magic(const container_reader *reader)
{
	return reader->stream.avail_in >= 2 &&
	       reader->stream.next_in[0] == 0x1f &&
	       reader->stream.next_in[1] == 0x8b;
}

static int
ended_early(const container_reader *reader)
{
	return reader_notice(reader, status_bad_input,
	                     "%s ended early, after %zu of its %zu bytes",
	                     quoted_name(reader->name), reader->delivered,
	                     container_body_bytes);
}

/* Reports the file of another compressor.  Returns 6. */
static int
foreign_container(const container_reader *reader)
{
	return reader_notice(
	    reader, status_bad_input,
	    "%s is compressed with %s; it must be compressed with "
	    "gzip, or not at all",
	    quoted_name(reader->name), reader->foreign);
}

/*
 * Reports an uncompressed container of length bytes, "more than" at more,
 * or, where its magic says so, another compressor's file.  Returns 6.
 */
static int
not_a_container(const container_reader *reader, const char *more, size_t length)
{
	if (reader->foreign != nullptr)
		return foreign_container(reader);
	return reader_notice(
	    reader, status_bad_input,
	    "%s is not a bitmap container: %s%zu bytes where %zu "
	    "are needed",
	    quoted_name(reader->name), more, length, container_body_bytes);
}

static int
cannot_read(const container_reader *reader, int error)
{
	return reader_notice(
	    reader, error == ENOMEM ? status_system : status_bad_input,
	    "Cannot read %s: %s", quoted_name(reader->name), strerror(error));
}

/*
 * Reads up to size bytes of the file into buffer, retrying interrupted
 * reads, and stores how many came in *got; 0 at the end of the file.
 * Returns 0, or the status after printing the notice.
 */
static int
read_some(container_reader *reader, unsigned char *buffer, size_t size,
          size_t *got)
{
	ssize_t n;

	*got = 0;
	do
		n = read(reader->fd, buffer, size);
	while (n == -1 && errno == EINTR);
	if (n == -1)
		return cannot_read(reader, system_error());
	if (n == 0)
		reader->end_of_file = true;
	*got = (size_t)n;
	reader->bytes_read += n;
	return 0;
}

/*
 * Makes the reader hold at least want bytes of input, fewer only at the
 * end of the file.  Returns 0, or the status after printing the notice.
 */
static int
hold_input(container_reader *reader, size_t want)
{
	z_stream *stream = &reader->stream;

	if (stream->avail_in >= want || reader->end_of_file)
		return 0;
	memmove(reader->input, stream->next_in, stream->avail_in);
	stream->next_in = reader->input;
	while (stream->avail_in < want && !reader->end_of_file) {
		size_t got;
		int status = read_some(reader, reader->input + stream->avail_in,
		                       input_size - stream->avail_in, &got);
		if (status != 0)
			return status;
		stream->avail_in += (uInt)got;
	}
	return 0;
}

/*
 * Tells what an uncompressed-looking container is: the images' content
 * when it is exactly as long, whatever its first bytes.  The magic of
 * another compressor only names what it is when it is not; a stream's
 * length shows only at its end.  Returns 0 or 6.
 */
static int
judge_uncompressed(container_reader *reader)
{
	const z_stream *stream = &reader->stream;

	for (const foreign_format &format : foreign_formats)
		if (stream->avail_in >= format.length &&
		    memcmp(stream->next_in, format.magic, format.length) == 0)
			reader->foreign = format.name;
	if (!reader->is_stream &&
	    reader->file_size != (long long)container_body_bytes)
		return not_a_container(reader, "", (size_t)reader->file_size);
	return 0;
}

int
init_container_reader(container_reader *reader, int fd, const char *name,
                      char *failure, size_t failure_size)
{
	struct stat info;

	memset(reader, 0, sizeof *reader);
	reader->name = name;
	reader->fd = fd;
	reader->failure = failure;
	reader->failure_size = failure_size;
	if (fstat(fd, &info) == -1)
		return cannot_read(reader, system_error());
	if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode))
		return reader_notice(reader, status_bad_input,
		                     "%s is a device, not a bitmap container",
		                     quoted_name(name));
	reader->is_stream = !S_ISREG(info.st_mode);
	/* A file is read from where it stands, as standard input may be. */
	off_t at = reader->is_stream ? 0 : lseek(fd, 0, SEEK_CUR);
	reader->file_size = reader->is_stream
	                        ? -1
	                        : (long long)info.st_size - (at > 0 ? at : 0);

	reader->input = (unsigned char *)malloc(input_size);
	if (reader->input == nullptr)
		return cannot_read(reader, ENOMEM);
	reader->stream.next_in = reader->input;
	int status = hold_input(reader, longest_magic);
	if (status == 0 && reader->stream.avail_in == 0 && reader->end_of_file)
		status = reader_notice(reader, status_bad_input, "%s is empty",
		                       quoted_name(name));
	else if (status == 0) {
		reader->compressed = holds_gzip_magic(reader);
		if (!reader->compressed)
			status = judge_uncompressed(reader);
	}
	if (status == 0 && reader->compressed) {
		/* 15 + 16: a gzip wrapper only, with the largest window. */
		int result = inflateInit2(&reader->stream, 15 + 16);
		if (result == Z_MEM_ERROR)
			status = cannot_read(reader, ENOMEM);
		else if (result != Z_OK)
			status = reader_notice(
			    reader, status_system, "Cannot read %s: %s",
			    quoted_name(name), zError(result));
		reader->in_member = status == 0;
	}
	if (status != 0) {
		free(reader->input);
		reader->input = nullptr;
	}
	return status;
}

/*
 * Reads size bytes of uncompressed content: what the reader holds first,
 * then straight from the file.  Returns 0, or 6 or 7 after the notice.
 */
static int
read_uncompressed(container_reader *reader, unsigned char *buffer, size_t size)
{
	z_stream *stream = &reader->stream;
	size_t held = size < stream->avail_in ? size : stream->avail_in;

	memcpy(buffer, stream->next_in, held);
	stream->next_in += held;
	stream->avail_in -= (uInt)held;
	reader->delivered += held;
	for (size_t done = held; done < size;) {
		size_t got;
		int status =
		    read_some(reader, buffer + done, size - done, &got);
		if (status != 0)
			return status;
		if (got == 0)
			return reader->is_stream
			           ? not_a_container(reader, "",
			                             reader->delivered)
			           : ended_early(reader);
		done += got;
		reader->delivered += got;
	}
	return 0;
}

/*
 * Starts the member that follows one that has ended before the images
 * did.  Bytes that do not begin with the gzip magic are no member: the
 * container is damaged there, unless it simply ends.
 * Returns 0, or 6 or 7 after printing the notice.
 */
static int
start_next_member(container_reader *reader)
{
	int status = hold_input(reader, 2);
	if (status != 0)
		return status;
	if (reader->stream.avail_in == 0)
		return ended_early(reader);
	if (!holds_gzip_magic(reader))
		return reader_notice(
		    reader, status_bad_input,
		    "%s is damaged: what follows a gzip member is "
		    "no gzip member, after %zu of its %zu bytes",
		    quoted_name(reader->name), reader->delivered,
		    container_body_bytes);
	if (inflateReset(&reader->stream) != Z_OK)
		return reader_notice(
		    reader, status_system, "Cannot read %s: %s",
		    quoted_name(reader->name), zError(Z_STREAM_ERROR));
	reader->in_member = true;
	reader->past_first_member = true;
	return 0;
}

/*
 * Explains a result of inflate that is neither progress nor the end of a
 * member: the compressed data stopped, or inflate found it damaged.
 * Returns 6 or 7 after printing the notice.
 */
static int
inflate_failure(const container_reader *reader, int result)
{
	const char *reason = reader->stream.msg;

	if (result == Z_MEM_ERROR)
		return cannot_read(reader, ENOMEM);
	/* The images' bytes uncompressed, as chance began them with the
	   magic: read as gzip, as every reader of gzip reads them. */
	if (reader->delivered == 0 && !reader->past_first_member &&
	    reader->file_size == (long long)container_body_bytes)
		return reader_notice(
		    reader, status_bad_input,
		    "%s starts like a gzip stream but is none (%s); a "
		    "container that begins with the bytes 1f 8b is read as "
		    "gzip",
		    quoted_name(reader->name),
		    result == Z_BUF_ERROR ? "it ends inside its first member"
		    : reason != nullptr   ? reason
		                          : zError(result));
	if (result == Z_BUF_ERROR)
		return reader->delivered < container_body_bytes
		           ? ended_early(reader)
		           : reader_notice(
		                 reader, status_bad_input,
		                 "%s is damaged: unexpected end of file",
		                 quoted_name(reader->name));
	return reader_notice(reader, status_bad_input, "%s is damaged: %s",
	                     quoted_name(reader->name),
	                     reason != nullptr ? reason : zError(result));
}

/*
 * Inflates into buffer until it is full or the current member ends.
 * Returns 0, or 6 or 7 after printing the notice.
 */
static int
inflate_member(container_reader *reader, unsigned char *buffer, size_t size)
{
	z_stream *stream = &reader->stream;
	size_t done = 0;

	while (done < size && reader->in_member) {
		if (stream->avail_in == 0 && !reader->end_of_file) {
			size_t got;
			int status =
			    read_some(reader, reader->input, input_size, &got);
			if (status != 0)
				return status;
			stream->next_in = reader->input;
			stream->avail_in = (uInt)got;
		}
		size_t room = size - done < UINT_MAX ? size - done : UINT_MAX;
		stream->next_out = buffer + done;
		stream->avail_out = (uInt)room;
		int result = inflate(stream, Z_NO_FLUSH);
		size_t produced = room - stream->avail_out;
		reader->delivered += produced;
		done += produced;
		if (result == Z_STREAM_END)
			reader->in_member = false;
		else if (result != Z_OK)
			return inflate_failure(reader, result);
	}
	return 0;
}

int
read_container(container_reader *reader, unsigned char *buffer, size_t size)
{
	if (!reader->compressed)
		return read_uncompressed(reader, buffer, size);

	size_t start = reader->delivered;
	while (reader->delivered - start < size) {
		int status = 0;
		if (!reader->in_member)
			status = start_next_member(reader);
		if (status == 0) {
			size_t done = reader->delivered - start;
			status =
			    inflate_member(reader, buffer + done, size - done);
		}
		if (status != 0)
			return status;
	}
	return 0;
}

/*
 * Inflates the rest of the member that holds the last image byte, for its
 * check value, as long as the content after the images is no longer than
 * they are.  Returns 0, or 6 or 7 after printing the notice.
 */
static int
finish_member(container_reader *reader)
{
	unsigned char scratch[16384];

	while (reader->in_member) {
		int status = inflate_member(reader, scratch, sizeof scratch);
		if (status != 0)
			return status;
		if (content_after_images(reader) > container_body_bytes)
			return reader_notice(
			    reader, status_bad_input,
			    "%s is not a bitmap container: more "
			    "than %zu bytes follow its images",
			    quoted_name(reader->name), container_body_bytes);
	}
	return 0;
}

int
finish_container(container_reader *reader)
{
	if (reader->compressed)
		return finish_member(reader);
	if (!reader->is_stream)
		return 0;
	int status = hold_input(reader, 1);
	if (status == 0 && reader->stream.avail_in > 0)
		status =
		    not_a_container(reader, "more than ", container_body_bytes);
	return status;
}

size_t
content_after_images(const container_reader *reader)
{
	return reader->delivered - container_body_bytes;
}

long long
bytes_after_content(const container_reader *reader)
{
	if (reader->is_stream)
		return -1;
	return reader->file_size - reader->bytes_read +
	       (long long)reader->stream.avail_in;
}

void
end_container_reader(container_reader *reader)
{
	if (reader->compressed)
		(void)inflateEnd(&reader->stream);
	free(reader->input);
	reader->input = nullptr;
}
