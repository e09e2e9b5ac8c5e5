/* SPDX-License-Identifier: MIT */
/*
 * Reading the bitmap container, forward and once: a gzip stream of one or
 * more members, or the images' content uncompressed.
 *
 * A gzip container is inflated member by member, straight into the
 * caller's buffers.  It is good only when the member that holds the last
 * image byte has been inflated to its end, its check value and length
 * verified; whatever follows that member is never inflated.  A container
 * that does not begin with the gzip magic is taken as uncompressed only
 * when it holds exactly the images' bytes.
 *
 * Every failure is reported where it is found, with one notice, or told
 * into the caller's failure buffer where the reader was given one: 6 for
 * a container that is damaged, ends early or is no container at all, 7
 * when memory runs out.  "After printing the notice" below means either.
 */
#ifndef CONTAINER_READER_H
#define CONTAINER_READER_H

#include <cstddef>
#include <zlib.h>

struct container_reader {
	const char *name; /* as the notices name it */
	int fd;
	bool compressed;
	bool is_stream;      /* a pipe or FIFO: its length shows only at its
	                        end */
	const char *foreign; /* the compressor whose magic it begins with */
	bool in_member;      /* inside a gzip member that has not ended yet */
	bool past_first_member;
	bool end_of_file; /* read has returned 0 */
	unsigned char *input;
	z_stream stream;     /* next_in and avail_in hold what input has left */
	size_t delivered;    /* content bytes given out so far */
	long long file_size; /* of a regular file; -1 for a stream */
	long long bytes_read; /* from the file so far */
	char *failure;        /* where a failure is told instead of a notice */
	size_t failure_size;
};

/*
 * Starts reading the container open on fd, named name in the notices.
 * Reads its first bytes to tell what it is.  fd stays the caller's.  With
 * a failure buffer of failure_size bytes, every failure of the reader is
 * told there, without the notice's prefix, instead of being printed.
 * Returns 0; or 6 for a device, or a file without the gzip magic and of
 * another length than the images' (named as another compressor's file
 * where its magic says so); or 7 when memory runs out; the notice is
 * printed and nothing is left to end.
 */
int init_container_reader(container_reader *reader, int fd, const char *name,
                          char *failure = nullptr, size_t failure_size = 0);

/*
 * Reads the next size bytes of content into buffer.
 * Returns 0, or 6 or 7 after printing the notice.
 */
int read_container(container_reader *reader, unsigned char *buffer,
                   size_t size);

/*
 * Judges the container once every image has been read from it: inflates
 * the rest of the member that holds the last image byte, verifying its
 * check value and length, or sees an uncompressed stream end there.  The
 * content after the images may be as long as the images, no longer.
 * Returns 0 for a complete, intact container, or 6 or 7 after printing the
 * notice.
 */
int finish_container(container_reader *reader);

/* After finish_container: the content that followed the images. */
size_t content_after_images(const container_reader *reader);

/*
 * After finish_container: how many bytes of the file follow the member
 * that ends the images, which were never inflated; -1 for a stream, whose
 * end is not known.
 */
long long bytes_after_content(const container_reader *reader);

/* Releases what init_container_reader acquired. */
void end_container_reader(container_reader *reader);

#endif
