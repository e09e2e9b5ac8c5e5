/* SPDX-License-Identifier: MIT */
#include "open_file.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

int
look_at(int directory, const char *path, struct stat *info)
{
	/* O_PATH opens nothing: neither device drivers nor FIFOs see it. */
	int looked = openat(directory, path, O_PATH | O_CLOEXEC);
	if (looked == -1)
		return -1;
	if (fstat(looked, info) == -1) {
		int error = errno;
		close(looked);
		errno = error;
		return -1;
	}
	return looked;
}

int
open_looked_at(int looked, const struct stat *seen, int directory,
               const char *path, int flags)
{
	char reopen[32];
	struct stat opened;

	flags |= O_NOCTTY | O_CLOEXEC;
	snprintf(reopen, sizeof reopen, "/proc/self/fd/%d", looked);
	int fd = open(reopen, flags);
	if (fd != -1 || errno != ENOENT)
		return fd;
	/* No /proc: the name is all there is to open. */
	fd = openat(directory, path, flags);
	if (fd == -1)
		return -1;
	int error;
	if (fstat(fd, &opened) == -1)
		error = errno;
	else if (!same_file(&opened, seen))
		error = ESTALE;
	else
		return fd;
	close(fd);
	errno = error;
	return -1;
}

bool
same_file(const struct stat *a, const struct stat *b)
{
	return a->st_dev == b->st_dev && a->st_ino == b->st_ino;
}
