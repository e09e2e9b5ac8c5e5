/* SPDX-License-Identifier: MIT */
#include "work_directory.h"

#include "open_file.h"
#include "report.h"
#include "run_record.h"
#include "temporary_file.h"

#include <cerrno>
#include <cstdio>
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

/* Prints that the leftover entry of d could not be removed, and why. */
static void
cannot_remove(const work_directory *d, const char *entry)
{
	notice(0, "Cannot remove %s/%s, left by a run that did not finish: %s",
	       shown_name(d->path), shown_name(entry),
	       strerror(system_error()));
}

/* Removes the leftover entry of d, with a line that says so. */
static void
remove_leftover(const work_directory *d, const char *entry)
{
	if (unlinkat(d->fd, entry, 0) == -1) {
		cannot_remove(d, entry);
		return;
	}
	progress("Removing %s/%s, left by a run that did not finish",
	         shown_name(d->path), shown_name(entry));
}

/* Says why the marked file entry of d is left where it is. */
static void
leave(const work_directory *d, const char *entry, const char *why)
{
	announce("Leaving %s/%s%s", shown_name(d->path), shown_name(entry),
	         why);
}

/*
 * Removes entry, a file with the temporary mark that no record lists,
 * when it is certainly a leftover of a run of this user's that did not
 * finish: a regular file, the user's own, that no process has open (a
 * write lease is granted only then).  One that another process has open,
 * or where that cannot be told, is left, and a line says so.
 */
static void
sweep_unlisted(const work_directory *d, const char *entry)
{
	struct stat named;
	char why[128];

	int fd = open_regular(d->fd, entry, O_RDONLY | O_NOFOLLOW, &named);
	/* Not a file a run makes: someone's own, whatever its name. */
	if (fd == wrong_kind || named.st_mode == 0)
		return;
	if (named.st_uid != geteuid()) {
		if (fd >= 0)
			close(fd);
		leave(d, entry, ", another user's, which no record lists");
		return;
	}
	if (fd == -1 || fcntl(fd, F_SETLEASE, F_WRLCK) == -1) {
		int error = errno;
		if (error == EAGAIN || error == EBUSY)
			snprintf(why, sizeof why,
			         ", which another process has open");
		else
			snprintf(why, sizeof why,
			         ": whether another process has it open cannot "
			         "be told (%s)",
			         strerror(error));
		if (fd >= 0)
			close(fd);
		leave(d, entry, why);
		return;
	}
	remove_leftover(d, entry);
	close(fd);
}

/* The mix, among mixes, of the set of d that name is in, or null. */
static image_mix *
mix_of(const work_directory *d, const char *name, image_mix mixes[])
{
	for (size_t k = 0; k < d->set_count && k < max_file_sets; k++)
		for (size_t n = 0; n < d->sets[k].count; n++)
			if (strcmp(d->sets[k].names[n], name) == 0)
				return &mixes[k];
	return nullptr;
}

/*
 * Removes, from d, every file that the record of a run which did not
 * finish lists, whoever owns it, and nothing else: a temporary file of
 * one of d's names that is still the one made, or the old file an
 * exchange left under its name.  Says, in mixes, one for each of d's
 * sets, how many of the files of the set it meant to replace had their
 * new ones in place.  Returns 0, or -1 with errno set when the record
 * cannot be read.
 */
static int
sweep_recorded(const work_directory *d, image_mix mixes[])
{
	recorded_file files[max_pending];
	size_t count;
	struct stat info;

	for (size_t k = 0; k < max_file_sets; k++)
		mixes[k] = {0, 0};
	int found = read_record(d->fd, files, max_pending, &count);
	if (found != 1)
		return found;
	for (size_t i = 0; i < count; i++) {
		const recorded_file *file = &files[i];
		const char *name = nullptr;
		for (size_t n = 0; n < d->name_count && name == nullptr; n++)
			if (is_temporary_of(file->temporary, d->names[n]))
				name = d->names[n];
		if (name == nullptr)
			continue;
		image_mix *mix = mix_of(d, name, mixes);
		if (mix != nullptr)
			mix->total++;
		if (mix != nullptr &&
		    fstatat(d->fd, name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
		    info.st_dev == file->device && info.st_ino == file->inode)
			mix->new_count++;
		if (fstatat(d->fd, file->temporary, &info,
		            AT_SYMLINK_NOFOLLOW) == 0 &&
		    info.st_dev == file->device &&
		    (info.st_ino == file->inode ||
		     (file->old_inode != 0 && info.st_ino == file->old_inode)))
			remove_leftover(d, file->temporary);
	}
	if (remove_record(d->fd) == -1)
		cannot_remove(d, RUN_RECORD_NAME);
	return 0;
}

/*
 * Calls sweep_unlisted for every file in d with the temporary mark of one
 * of its names.  Returns 0, or -1 with errno set when d cannot be read.
 */
static int
sweep_marked(const work_directory *d)
{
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
		for (size_t i = 0; i < d->name_count; i++)
			if (is_temporary_of(entry->d_name, d->names[i]))
				sweep_unlisted(d, entry->d_name);
		errno = 0;
	}
	int error = errno;
	closedir(entries);
	errno = error;
	return error == 0 ? 0 : -1;
}

/*
 * Says what the leftovers of a run that did not finish mean for set,
 * one of d's, as left counts them, and the note of its mix says them:
 * where that run had put some of the set's files in place and not all,
 * that they are a mix, now and in every run after, until one replaces
 * them all.  Stores the mix in *mix.  Returns 0, or -1 with errno set.
 */
static int
judge_set(const work_directory *d, const file_set *set, image_mix left,
          image_mix *mix)
{
	if (read_mix_note(d->fd, set->mix_note, mix) == -1)
		return -1;
	/* A commit that had begun and not ended; one that ended whole,
	   with only its clearing up left, makes a mix whole. */
	bool mixed = left.new_count > 0 && left.new_count < left.total;
	bool whole =
	    left.total == set->count && !mixed && left.new_count == left.total;
	if ((mixed || whole) &&
	    write_mix_note(d->fd, set->mix_note,
	                   mixed ? left : image_mix{0, 0}) == -1)
		return -1;
	if (mixed || whole)
		*mix = mixed ? left : image_mix{0, 0};
	if (mix->total > 0)
		announce("The %s in %s are a mix of old and new ones, as a run "
		         "that did not finish left them: %zu of %zu are new; "
		         "%s makes them whole",
		         set->what, shown_name(d->path), mix->new_count,
		         mix->total, set->remedy);
	return 0;
}

/*
 * Removes the leftovers of d and says what they mean for each of its
 * sets.  Returns 0, or 7 after printing the notice.
 */
static int
sweep(work_directory *d)
{
	image_mix left[max_file_sets];

	if (d->name_count == 0)
		return 0;
	if (sweep_recorded(d, left) == -1 || sweep_marked(d) == -1)
		return cannot_use(d, status_system, system_error());
	for (size_t k = 0; k < d->set_count && k < max_file_sets; k++)
		if (judge_set(d, &d->sets[k], left[k], &d->mixes[k]) == -1)
			return cannot_use(d, status_system, system_error());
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
	for (size_t i = 0; i < count; i++) {
		directories[i].fd = -1;
		for (image_mix &mix : directories[i].mixes)
			mix = {0, 0};
		begin_record(&directories[i].record, -1);
	}
	for (size_t i = 0; i < count && status == 0; i++) {
		work_directory *d = &directories[i];
		d->fd = open(d->path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
		/* One to write into, missing, is the user's to make. */
		if (d->fd == -1 && errno == ENOENT && d->hint_mkdir)
			status =
			    notice(d->status,
			           "Cannot %s %s: %s; mkdir %s makes it, or "
			           "-d names another",
			           d->verb, shown_name(d->shown),
			           strerror(ENOENT), shell_word(d->path));
		else if (d->fd == -1)
			status = cannot_use(d, d->status, system_error());
		begin_record(&d->record, d->fd);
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
end_work(work_directory *d, bool whole)
{
	if (end_record(&d->record) == -1)
		notice(0, "Cannot remove %s/%s: %s; the next run removes it",
		       shown_name(d->path), RUN_RECORD_NAME,
		       strerror(system_error()));
	if (!whole || d->replaced_set >= d->set_count ||
	    d->mixes[d->replaced_set].total == 0)
		return;
	const char *note = d->sets[d->replaced_set].mix_note;
	if (write_mix_note(d->fd, note, image_mix{0, 0}) == -1)
		notice(0, "Cannot remove %s/%s: %s", shown_name(d->path), note,
		       strerror(system_error()));
}

void
close_work_directories(work_directory directories[], size_t count)
{
	for (size_t i = 0; i < count; i++) {
		if (directories[i].fd != -1) {
			end_record(&directories[i].record);
			close(directories[i].fd);
		}
		directories[i].fd = -1;
	}
}
