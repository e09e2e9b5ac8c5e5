/* SPDX-License-Identifier: MIT */
/*
 * The container that a pack replaces, read alongside the images being
 * packed, as far as telling which of them change needs, its check value
 * included, and no further: the old container is not needed for the pack,
 * so its damage is only said, never a failure.
 */
#ifndef OLD_CONTAINER_H
#define OLD_CONTAINER_H

#include "container_reader.h"

struct old_container {
	container_reader reader;
	int fd;          /* what it is read from, or -1 */
	bool owns_fd;    /* fd is to be closed with it */
	bool started;    /* reader is to be ended */
	bool readable;   /* so far: what changed is known */
	size_t compared; /* images */
	size_t changed;
	char failure[256]; /* why it could not be read, once not readable */
};

/*
 * Starts reading the old container, shown as shown, alongside: from fd,
 * open on its first byte, which stays the caller's, or, where fd is -1,
 * from name in directory, through its symbolic links.  Where it cannot
 * be read, the reason is kept for report_changes.
 */
void open_old_container(old_container *old, int directory, const char *name,
                        int fd, const char *shown);

/*
 * Reads the next body, of size bytes, from the old container and tells
 * whether it differs from pixels: true only where it is known to.
 */
bool body_changed(old_container *old, const unsigned char *pixels, size_t size);

/*
 * Once every image has been compared, judges the old container as the
 * extractor would, its check value included.  Its fd stays open.
 */
void finish_old_container(old_container *old);

/* Releases what open_old_container acquired, judging it first. */
void close_old_container(old_container *old);

/*
 * After finish_old_container: says in one progress line how many images
 * changed, that none did, or why that is not known.
 */
void report_changes(const old_container *old);

#endif
