/* SPDX-License-Identifier: MIT */
/*
 * Where a pack sends the images it reads: the one thing its modes differ
 * in.  The run walks the catalogue once, whatever the mode, and appends
 * each image's body to its container, chosen at the start:
 *
 *   container file  a new container under a temporary name beside the old
 *                   one, put on disk, the old one kept as FILE.orig the
 *                   first time, then put in place in one commit; the old
 *                   one is read alongside to say which images changed;
 *   standard        the container goes to standard output as it is made;
 *     output
 *   nowhere         nothing is written: the images are only checked,
 *                   and found good, as the image directory's notices
 *                   name it.
 *
 * The container is one gzip stream of the bodies back to back, compressed
 * at one fixed level, so that the same images always give the same bytes.
 * A container notices name as it was given, or as "standard output".
 */
#ifndef CONTAINER_WRITER_H
#define CONTAINER_WRITER_H

#include "old_container.h"
#include "replace_file.h"
#include "work_directory.h"

#include <zlib.h>

enum container_kind {
	container_file,
	container_to_stdout,
	container_nowhere,
};

struct container_output {
	container_kind kind;
	const char *shown;         /* how notices name it */
	work_directory *directory; /* where a container file is made */
	const char *backup;        /* the original's name, or null for none */
	int fd;                    /* what the stream is written to, or -1 */
	z_stream stream;
	bool deflating; /* stream is to be ended */
	unsigned char *out;
	replacement file; /* the new container file */
	bool file_begun;
	old_container old; /* the container it replaces */
	bool comparing;    /* with old */
};

/*
 * Sets up a container of kind: for a container file, name in directory,
 * open and locked, shown as shown, whose original is kept under backup
 * unless that is null.  A device, a
 * FIFO, a socket, a directory, a dangling link or a link to anything but a
 * regular file under name is refused before anything is made.
 * Returns 0, or 7 after printing the notice, with nothing to close.
 */
int open_container_output(container_output *c, container_kind kind,
                          work_directory *directory, const char *name,
                          const char *shown, const char *backup);

/*
 * Appends body, of size bytes, to the container, and stores in *changed
 * whether it is known to differ from the old container's.
 * Returns 0, or 7 after printing the notice.
 */
int append_body(container_output *c, const unsigned char *body, size_t size,
                bool *changed);

/*
 * Once every image has been appended: ends the stream and puts the
 * container in place, on disk, the original kept, then committed, saying
 * how many images changed; or, where nothing is written, says that every
 * image is good.
 * Returns 0, or 7 after printing the notice.
 */
int finish_container_output(container_output *c);

/*
 * Releases what open_container_output acquired; a container file not put
 * in place is removed, and an original kept for it in this run too.
 */
void close_container_output(container_output *c);

#endif
