/* SPDX-License-Identifier: MIT */
#include "floor_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

/* Prints why the container cannot be read.  Returns -1. */
static int
container_failure(const floor_reader *reader, const char *reason)
{
	fprintf(stderr, "%s: the container: %s\n", reader->program, reason);
	return -1;
}

int
open_floor_reader(floor_reader *reader, const char *program, const char *path)
{
	memset(reader, 0, sizeof *reader);
	reader->program = program;
	reader->fd = open(path, O_RDONLY | O_CLOEXEC);
	if (reader->fd == -1)
		return container_failure(reader, strerror(errno));
	/* 15 + 16: a gzip wrapper only, with the largest window. */
	int result = inflateInit2(&reader->stream, 15 + 16);
	if (result != Z_OK) {
		close(reader->fd);
		return container_failure(reader, zError(result));
	}
	reader->in_member = true;
	return 0;
}

/*
 * Reads more of the file once the reader holds no input.
 * Returns 0, or -1 after the message.
 */
static int
refill(floor_reader *reader)
{
	z_stream *stream = &reader->stream;
	ssize_t got;

	if (stream->avail_in > 0 || reader->end_of_file)
		return 0;
	do
		got = read(reader->fd, reader->input, sizeof reader->input);
	while (got == -1 && errno == EINTR);
	if (got == -1)
		return container_failure(reader, strerror(errno));
	reader->end_of_file = got == 0;
	stream->next_in = reader->input;
	stream->avail_in = (uInt)got;
	return 0;
}

/*
 * Inflates into buffer until it is full, starting the next member where
 * one ends; with discard set, buffer is scratch space, and only the rest
 * of the current member is inflated.  Returns 0, or -1 after the message.
 */
static int
inflate_into(floor_reader *reader, unsigned char *buffer, size_t size,
             bool discard)
{
	z_stream *stream = &reader->stream;

	stream->next_out = buffer;
	stream->avail_out = (uInt)size;
	while (discard ? reader->in_member : stream->avail_out > 0) {
		if (!reader->in_member) {
			/* zlib refuses what is no gzip member. */
			if (inflateReset(stream) != Z_OK)
				return container_failure(
				    reader, zError(Z_STREAM_ERROR));
			reader->in_member = true;
		}
		if (refill(reader) == -1)
			return -1;
		if (stream->avail_in == 0)
			return container_failure(reader, "it ends early");
		int result = inflate(stream, Z_NO_FLUSH);
		if (result == Z_STREAM_END)
			reader->in_member = false;
		else if (result != Z_OK)
			return container_failure(reader, stream->msg != nullptr
			                                     ? stream->msg
			                                     : zError(result));
		if (discard) {
			stream->next_out = buffer;
			stream->avail_out = (uInt)size;
		}
	}
	return 0;
}

int
read_floor_images(floor_reader *reader, unsigned char *buffer, size_t size)
{
	return inflate_into(reader, buffer, size, false);
}

int
finish_floor_reader(floor_reader *reader)
{
	unsigned char scratch[16384];
	return inflate_into(reader, scratch, sizeof scratch, true);
}

void
close_floor_reader(floor_reader *reader)
{
	(void)inflateEnd(&reader->stream);
	/* Only read from: closing it can lose nothing. */
	(void)close(reader->fd);
}

int
write_image(int fd, int width, int height, const unsigned char *pixels,
            size_t size)
{
	char header[32];
	int length =
	    snprintf(header, sizeof header, "P6\n%d %d\n255\n", width, height);
	struct iovec parts[2] = {{header, (size_t)length},
	                         {(void *)pixels, size}};
	struct iovec *part = parts;
	int left = 2;

	while (left > 0) {
		ssize_t n = writev(fd, part, left);
		if (n == -1 && errno == EINTR)
			continue;
		if (n == -1)
			return -1;
		for (; left > 0 && (size_t)n >= part->iov_len; part++, left--)
			n -= (ssize_t)part->iov_len;
		if (left > 0) {
			part->iov_base = (char *)part->iov_base + n;
			part->iov_len -= (size_t)n;
		}
	}
	return 0;
}
