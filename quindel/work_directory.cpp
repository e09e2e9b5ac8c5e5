/* SPDX-License-Identifier: MIT */
#include "work_directory.h"

#include "open_file.h"
#include "report.h"
#include "temporary_file.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

/* How often a run that waits tries the lock again: every 50 ms. */
static const long retry_nanoseconds = 50000000;

/* Prints why directory d cannot be used.  Returns status. */
static int
cannot_use(const work_directory *d, int status, int error)
{
	return notice(status, "Cannot %s %s: %s", d->verb, shown_name(d->shown),
	              strerror(error));
}

/* Tries to take the lock of d.  Returns 0, or -1 with errno set. */
static int
try_lock(const work_directory *d)
{
	int result;

	do
		result =
		    flock(d->fd, (d->shared ? LOCK_SH : LOCK_EX) | LOCK_NB);
	while (result == -1 && errno == EINTR);
	return result;
}

static double
seconds_now(void)
{
	struct timespec now;

	clock_gettime(CLOCK_MONOTONIC, &now);
	return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

/*
 * Takes the lock of d, waiting at most wait_seconds while another run
 * holds it.  Returns 0, or 7 after printing the notice.
 */
static int
lock_waiting(const work_directory *d, int wait_seconds)
{
	if (try_lock(d) == 0)
		return 0;
	if (errno != EWOULDBLOCK)
		return cannot_use(d, status_system, system_error());
	if (wait_seconds > 0)
		announce("Waiting for another run using %s (at most %d s)",
		         shown_name(d->shown), wait_seconds);
	double deadline = seconds_now() + wait_seconds;
	while (seconds_now() < deadline) {
		struct timespec pause = {0, retry_nanoseconds};
		nanosleep(&pause, nullptr);
		if (try_lock(d) == 0)
			return 0;
		if (errno != EWOULDBLOCK)
			return cannot_use(d, status_system, system_error());
	}
	return notice(status_system, "Another run holds %s; gave up after %d s",
	              shown_name(d->shown), wait_seconds);
}

/* True when entry is named as a temporary of one of d's names. */
static bool
is_leftover_name(const work_directory *d, const char *entry)
{
	for (size_t i = 0; i < d->name_count; i++)
		if (is_temporary_of(entry, d->names[i]))
			return true;
	return false;
}

/*
 * Removes entry from d when it is certainly a leftover of a run of this
 * user's that did not finish: a regular file, the user's own, that no
 * process has open (a write lease is granted only then).  Where the file
 * system grants no leases, or the user may not open the file, owner and
 * name decide.  Returns true when it was removed.
 */
static bool
remove_if_leftover(const work_directory *d, const char *entry)
{
	struct stat named;

	int fd = open_regular(d->fd, entry, O_RDONLY | O_NOFOLLOW, &named);
	bool removable = fd >= 0 || (fd == -1 && errno == EACCES);
	removable = removable && named.st_uid == geteuid();
	if (removable && fd >= 0 && fcntl(fd, F_SETLEASE, F_WRLCK) == -1)
		removable = errno != EAGAIN && errno != EBUSY;
	removable = removable && unlinkat(d->fd, entry, 0) == 0;
	if (fd >= 0)
		close(fd);
	return removable;
}

/*
 * Removes the leftovers of d, with a line for each.  Stores how many in
 * *removed.  Returns 0, or -1 with errno set when d cannot be read.
 */
static int
remove_leftovers(const work_directory *d, size_t *removed)
{
	*removed = 0;
	/* A stream of its own: closedir closes what it reads. */
	int fd = openat(d->fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
		const char *name = entry->d_name;
		if (is_leftover_name(d, name) && remove_if_leftover(d, name)) {
			progress("Removing %s/%s, left by a run that did not "
			         "finish",
			         shown_name(d->path), shown_name(name));
			(*removed)++;
		}
		errno = 0;
	}
	int error = errno;
	closedir(entries);
	errno = error;
	return error == 0 ? 0 : -1;
}

/*
 * Removes the leftovers of d and says what they may mean.
 * Returns 0, or 7 after printing the notice.
 */
static int
sweep(const work_directory *d)
{
	size_t removed;

	if (remove_leftovers(d, &removed) == -1)
		return cannot_use(d, status_system, system_error());
	/* One that stopped among its renames left some files new. */
	if (removed > 0 && d->together)
		announce("The files in %s may be a mix of old and new ones, "
		         "as a run that did not finish left them; a full run "
		         "makes them whole",
		         shown_name(d->path));
	return 0;
}

/* Orders two directories by device and inode. */
static bool
comes_before(const struct stat *a, const struct stat *b)
{
	if (a->st_dev != b->st_dev)
		return a->st_dev < b->st_dev;
	return a->st_ino < b->st_ino;
}

/*
 * Locks the count open directories, each once, in the order of their
 * devices and inodes.  Returns 0, or 7 after printing the notice.
 */
static int
lock_in_order(work_directory directories[], size_t count, int wait_seconds)
{
	struct stat info[8];
	size_t order[8];

	if (count > sizeof order / sizeof order[0])
		return cannot_use(&directories[0], status_system, EINVAL);
	for (size_t i = 0; i < count; i++) {
		if (fstat(directories[i].fd, &info[i]) == -1)
			return cannot_use(&directories[i], status_system,
			                  system_error());
		/* Insertion sort: there are one or two. */
		size_t at = i;
		while (at > 0 && comes_before(&info[i], &info[order[at - 1]])) {
			order[at] = order[at - 1];
			at--;
		}
		order[at] = i;
	}
	for (size_t k = 0; k < count; k++) {
		size_t i = order[k];
		/* Two locks of one directory would wait for each other. */
		if (k > 0 && !comes_before(&info[order[k - 1]], &info[i]))
			continue;
		int status = lock_waiting(&directories[i], wait_seconds);
		if (status != 0)
			return status;
	}
	return 0;
}

int
open_work_directories(work_directory directories[], size_t count,
                      int wait_seconds)
{
	int status = 0;

	if (wait_seconds < 0)
		wait_seconds = default_wait_seconds;
	for (size_t i = 0; i < count; i++)
		directories[i].fd = -1;
	for (size_t i = 0; i < count && status == 0; i++) {
		work_directory *d = &directories[i];
		d->fd = open(d->path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
		if (d->fd == -1)
			status = cannot_use(d, d->status, system_error());
	}
	if (status == 0)
		status = lock_in_order(directories, count, wait_seconds);
	for (size_t i = 0; i < count && status == 0; i++)
		status = sweep(&directories[i]);
	if (status != 0)
		close_work_directories(directories, count);
	return status;
}

void
close_work_directories(work_directory directories[], size_t count)
{
	for (size_t i = 0; i < count; i++) {
		if (directories[i].fd != -1)
			close(directories[i].fd);
		directories[i].fd = -1;
	}
}
