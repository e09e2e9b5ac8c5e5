/* SPDX-License-Identifier: MIT */
#include "old_container.h"

#include "bitmap_catalogue.h"
#include "open_file.h"
#include "report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// Checks a new set of image bodies against an old container, reading it in step and counting the
// bodies that differ. body_changed must be called once per image in container order, because each
// call consumes the next body from the reader. Once readable turns false it stays false, and later
// comparisons read nothing. Closing can still clear it, so the counts are settled only after
// close_old_container.
void
open_old_container(old_container *old, int directory, const char *name,
                   const char *shown)
{
	struct stat seen;

	memset(old, 0, sizeof *old);
	old->fd = open_regular(directory, name, O_RDONLY, &seen);
	if (old->fd < 0) {
		snprintf(old->failure, sizeof old->failure,
		         "Cannot read %s: %s", quoted_name(shown),
		         strerror(old->fd == wrong_kind ? EINVAL : errno));
		// Folds wrong_kind (-2) into -1, the one value that close_old_container takes as nothing
		// to close.
		old->fd = -1;
		return;
	}
	old->started =
	    init_container_reader(&old->reader, old->fd, shown, old->failure,
	                          sizeof old->failure) == 0;
	old->readable = old->started;
}

bool
body_changed(old_container *old, const unsigned char *pixels, size_t size)
{
	unsigned char chunk[65536];
	bool differs = false;

	// Goes on after a difference, so that the reader ends at the next body's start. A body of
	// 150000 bytes takes reads of 65536, 65536 and 18928.
	for (size_t done = 0; old->readable && done < size;) {
		size_t want =
		    size - done < sizeof chunk ? size - done : sizeof chunk;
		if (read_container(&old->reader, chunk, want) != 0)
			old->readable = false;
		else if (memcmp(chunk, pixels + done, want) != 0)
			differs = true;
		done += want;
	}
	if (!old->readable)
		return false;
	old->compared++;
	if (differs)
		old->changed++;
	return differs;
}

void
report_changes(const old_container *old)
{
	if (!old->readable)
		progress("What changed is not known: %s", old->failure);
	else if (old->changed == 0)
		progress("No image changed; the container is rewritten the "
		         "same");
	else
		progress("%zu of %zu images changed", old->changed,
		         old->compared);
}

void
close_old_container(old_container *old)
{
	if (old->fd == -1)
		return;
	/* Its check value tells whether what was read can be trusted. */
	if (old->readable && (old->compared < bitmap_count ||
	                      finish_container(&old->reader) != 0))
		old->readable = false;
	// Tests started, not readable: a reader that failed midway must still be ended.
	if (old->started)
		end_container_reader(&old->reader);
	/* Only read from: closing it can lose nothing. */
	(void)close(old->fd);
	old->fd = -1;
}
