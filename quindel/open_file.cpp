/* SPDX-License-Identifier: MIT */
#include "open_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

/* True when a file described by info is of one of kinds. */
static bool
is_of_kind(const struct stat *info, unsigned kinds)
{
	return ((kinds & regular_file) != 0 && S_ISREG(info->st_mode)) ||
	       ((kinds & fifo_file) != 0 && S_ISFIFO(info->st_mode));
}

/* Makes reads of fd wait for data again.  Returns 0, or -1. */
static int
clear_nonblocking(int fd)
{
	int status_flags = fcntl(fd, F_GETFL);
	if (status_flags == -1)
		return -1;
	return fcntl(fd, F_SETFL, status_flags & ~O_NONBLOCK);
}

/*
 * Opens the file that looked, an O_PATH descriptor of path in directory,
 * refers to, and that was seen as *seen, with flags.  Where the system
 * cannot reopen a descriptor (no /proc), path is opened again, without
 * waiting for a FIFO's writer, and kept only if it is the file seen.
 * Returns the descriptor, or -1 with errno set: ESTALE for another file.
 */
static int
open_what_was_looked_at(int looked, const struct stat *seen, int directory,
                        const char *path, int flags)
{
	char reopen[32];
	struct stat opened;

	snprintf(reopen, sizeof reopen, "/proc/self/fd/%d", looked);
	int fd = open(reopen, flags & ~O_NOFOLLOW);
	if (fd != -1 || errno != ENOENT)
		return fd;
	/* No /proc: the name is all there is to open, and what it stands
	   for by now may be a FIFO, which must not hold the run. */
	fd = openat(directory, path, flags | O_NONBLOCK);
	if (fd == -1)
		return -1;
	int error = 0;
	if (fstat(fd, &opened) == -1)
		error = errno;
	else if (!same_file(&opened, seen))
		error = ESTALE;
	if (error == 0 && (flags & O_NONBLOCK) == 0 &&
	    clear_nonblocking(fd) == -1)
		error = errno;
	if (error == 0)
		return fd;
	close(fd);
	errno = error;
	return -1;
}

int
open_regular(int directory, const char *path, int flags, struct stat *info,
             unsigned kinds)
{
	memset(info, 0, sizeof *info);
	/* O_PATH opens nothing: neither device drivers nor FIFOs see it. */
	int looked =
	    openat(directory, path, O_PATH | O_CLOEXEC | (flags & O_NOFOLLOW));
	if (looked == -1)
		return -1;
	int fd = -1;
	if (fstat(looked, info) == -1)
		memset(info, 0, sizeof *info);
	else if (!is_of_kind(info, kinds))
		fd = wrong_kind;
	else
		fd = open_what_was_looked_at(looked, info, directory, path,
		                             flags | O_NOCTTY | O_CLOEXEC);
	int error = errno;
	close(looked);
	errno = error;
	return fd;
}

bool
same_file(const struct stat *a, const struct stat *b)
{
	return a->st_dev == b->st_dev && a->st_ino == b->st_ino;
}
