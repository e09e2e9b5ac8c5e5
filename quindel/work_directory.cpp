/* SPDX-License-Identifier: MIT */
#include "work_directory.h"

#include "replace_file.h"
#include "report.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

int
open_directory(const char *path)
{
	return open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

/* Waits for flock, which a signal may interrupt.  Returns 0 or -1. */
static int
flock_waiting(int fd, int operation)
{
	int result;

	do
		result = flock(fd, operation);
	while (result == -1 && errno == EINTR);
	return result;
}

int
lock_directory(int directory, const char *shown)
{
	if (flock_waiting(directory, LOCK_EX | LOCK_NB) == 0)
		return 0;
	if (errno != EWOULDBLOCK)
		return -1;
	progress("Waiting for another run using %s", shown);
	return flock_waiting(directory, LOCK_EX);
}

/* True when entry is named as a temporary of one of the names. */
static bool
is_leftover_name(const char *entry, const char *const names[], size_t count)
{
	for (size_t i = 0; i < count; i++)
		if (is_temporary_of(entry, names[i]))
			return true;
	return false;
}

int
remove_leftovers(int directory, const char *shown, const char *const names[],
                 size_t count)
{
	/* A stream of its own: closedir closes what it reads. */
	int fd = openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (fd == -1)
		return -1;
	DIR *entries = fdopendir(fd);
	if (entries == nullptr) {
		int error = errno;
		close(fd);
		errno = error;
		return -1;
	}

	struct dirent *entry;
	errno = 0;
	while ((entry = readdir(entries)) != nullptr) {
		struct stat info;
		const char *name = entry->d_name;
		if (is_leftover_name(name, names, count) &&
		    fstatat(directory, name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
		    S_ISREG(info.st_mode) && unlinkat(directory, name, 0) == 0)
			progress(
			    "Removing %s/%s, left by a run that was killed",
			    shown, name);
		errno = 0;
	}
	int error = errno;
	closedir(entries);
	errno = error;
	return error == 0 ? 0 : -1;
}
