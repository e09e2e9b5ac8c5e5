/* SPDX-License-Identifier: MIT */
#include "replace_file.h"

#include "file_attributes.h"
#include "open_file.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if HAVE_LIBURING
#include <liburing.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

/*
 * Begins r, its name and directory set, as a copy of what the old file,
 * described by *old, its attributes read from source, has besides its
 * data, or, without one (old null), as a new file, and lists it in its
 * run's record.  Returns 0 with r->fd open; or attributes_unreadable,
 * record_unwritable or -1, with errno set and nothing left behind.
 */
static int
begin_temporary(replacement *r, const attribute_source *source,
                const struct stat *old)
{
	/* Private until it has the old file's mode and owner. */
	r->fd = create_temporary(r->directory, r->name,
	                         old != nullptr ? 0600 : 0666, r->temporary);
	if (r->fd == -1)
		return -1;
	int result = 0;
	if (r->record != nullptr &&
	    record_file(r->record, r->temporary, r->fd, old) == -1)
		result = record_unwritable;
	if (result == 0 && old != nullptr)
		result = keep_attributes(r->fd, r->directory, source, old);
	if (result != 0)
		discard_replacement(r);
	return result;
}

/* Sets r up to replace name in directory, nothing done yet. */
static void
init_replacement(replacement *r, int directory, const char *name,
                 run_record *record)
{
	r->directory = directory;
	r->name = name;
	r->backup = nullptr;
	r->record = record;
	r->fd = -1;
	r->old_fd = -1;
	r->replaces = false;
	r->backed_up = false;
	r->exchanges = true;
	r->old_left = 0;
	r->placing = not_placed;
	r->temporary[0] = '\0';
}

int
begin_replacement(replacement *r, int directory, const char *name,
                  run_record *record)
{
	struct stat old;

	init_replacement(r, directory, name, record);
	/* The name itself: a symbolic link is replaced, not written through. */
	int old_fd = open_regular(directory, name, O_RDONLY | O_NOFOLLOW, &old);
	if (old.st_mode == 0)
		return errno == ENOENT ? begin_temporary(r, nullptr, nullptr)
		                       : -1;
	r->replaces = true;
	if (S_ISDIR(old.st_mode)) {
		errno = EISDIR;
		return -1;
	}
	if (old_fd == wrong_kind)
		return begin_temporary(r, nullptr, nullptr);
	if (old_fd == -1 && errno != EACCES)
		return -1;
	/* One the process may not read has its attributes read by name. */
	attribute_source source = {old_fd, directory, name, errno};
	int result = begin_temporary(r, &source, &old);
	if (result == 0) {
		r->old_fd = old_fd;
		return 0;
	}
	int error = errno;
	if (old_fd != -1)
		close(old_fd);
	errno = error;
	return result;
}

/*
 * Starts writing the data of the file open on fd to disk, without waiting.
 * Returns 0, also where the system cannot, or -1 with errno set.
 */
static int
start_writeback_of(int fd)
{
#if HAVE_SYNC_FILE_RANGE
	/* Only a head start for the sync: a system without it has none. */
	if (sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE) == -1 &&
	    errno != ENOSYS && errno != EINVAL)
		return -1;
#else
	(void)fd;
#endif
	return 0;
}

int
start_writeback(replacement *r)
{
	return start_writeback_of(r->fd);
}

int
finish_data(replacement *r)
{
	/* fsync, not fdatasync: the mode, owner and attributes too. */
	if (fsync(r->fd) == -1)
		return -1;
	int result = close(r->fd);
	r->fd = -1;
	return result;
}

/* Closes the files of the count replacements.  Returns 0, or -1. */
static int
close_all(replacement replacements[], size_t count, size_t *failed)
{
	for (size_t i = 0; i < count; i++) {
		int result = close(replacements[i].fd);
		replacements[i].fd = -1;
		if (result == -1) {
			*failed = i;
			return -1;
		}
	}
	return 0;
}

#if HAVE_LIBURING
/*
 * True when the file open on fd lies in memory only (tmpfs, ramfs), where
 * a sync waits for no disk and a ring would only cost its setting up.
 */
static bool
in_memory(int fd)
{
	struct statfs info;

	return fstatfs(fd, &info) == 0 &&
	       ((unsigned long)info.f_type == (unsigned long)TMPFS_MAGIC ||
	        (unsigned long)info.f_type == (unsigned long)RAMFS_MAGIC);
}

/*
 * Syncs the count files open on fds with one io_uring submission, an
 * fsync for each, and waits for all of them.  Sets *done unless the
 * system refuses io_uring, where the caller syncs them one by one.
 * Returns 0, or -1 with errno set and *failed the first that failed.
 */
static int
sync_at_once(const int fds[], size_t count, size_t *failed, bool *done)
{
	struct io_uring ring;
	int results[max_pending];

	*done = false;
	if (count == 0 || count > max_pending || in_memory(fds[0]) ||
	    io_uring_queue_init((unsigned)count, &ring, 0) < 0)
		return 0;
	for (size_t i = 0; i < count; i++) {
		struct io_uring_sqe *sqe = io_uring_get_sqe(&ring);
		io_uring_prep_fsync(sqe, fds[i], 0);
		/* Each completion says where its result goes. */
		results[i] = 1;
		io_uring_sqe_set_data(sqe, &results[i]);
	}
	int submitted = io_uring_submit_and_wait(&ring, (unsigned)count);
	for (int seen = 0; seen < submitted; seen++) {
		struct io_uring_cqe *cqe;
		if (io_uring_wait_cqe(&ring, &cqe) < 0)
			break;
		int *result = (int *)io_uring_cqe_get_data(cqe);
		if (result != nullptr)
			*result = cqe->res;
		io_uring_cqe_seen(&ring, cqe);
	}
	io_uring_queue_exit(&ring);
	/* Refused by a filter at submission: as if there were none. */
	if (submitted == -EPERM || submitted == -ENOSYS)
		return 0;
	*done = true;
	if (submitted < 0) {
		*failed = 0;
		errno = -submitted;
		return -1;
	}
	for (size_t i = 0; i < count; i++) {
		if (results[i] != 0) {
			*failed = i;
			errno = results[i] < 0 ? -results[i] : EIO;
			return -1;
		}
	}
	return 0;
}
#endif

/*
 * Syncs the count files open on fds, all at once where the system allows
 * it, else one after another.  Returns 0, or -1 with errno set and
 * *failed the first that failed.
 */
static int
sync_all(const int fds[], size_t count, size_t *failed)
{
#if HAVE_LIBURING
	bool done;
	int result = sync_at_once(fds, count, failed, &done);
	if (done)
		return result;
#endif
	for (size_t i = 0; i < count; i++) {
		if (fsync(fds[i]) == -1) {
			*failed = i;
			return -1;
		}
	}
	return 0;
}

int
finish_all_data(replacement replacements[], size_t count,
                const run_record *record, size_t *failed)
{
	int fds[max_pending];
	size_t syncs = 0;

	for (size_t i = 0; i < count && syncs < max_pending; i++)
		fds[syncs++] = replacements[i].fd;
	/*
	 * The record goes on disk with the files it lists, its writeback
	 * started before their syncs, as theirs was: its block is then
	 * allocated in their first commit rather than in a later one of its
	 * own, on a disk where each request counts.
	 */
	if (record != nullptr && record->fd != -1 && syncs < max_pending) {
		if (start_writeback_of(record->fd) == -1) {
			*failed = count;
			return -1;
		}
		fds[syncs++] = record->fd;
	}
	if (sync_all(fds, syncs, failed) == -1)
		return -1;
	return close_all(replacements, count, failed);
}

void
discard_replacement(replacement *r)
{
	int saved_errno = errno;

	if (r->fd != -1) {
		close(r->fd);
		r->fd = -1;
	}
	if (r->old_fd != -1) {
		close(r->old_fd);
		r->old_fd = -1;
	}
	remove_temporary(r->directory, r->temporary);
	if (r->backed_up) {
		unlinkat(r->directory, r->backup, 0);
		r->backed_up = false;
	}
	errno = saved_errno;
}

/*
 * Copies the whole file open on from to to, from its first byte, wherever
 * from's offset stands.  Returns 0, or -1 with errno set.
 */
static int
copy_bytes(int from, int to)
{
	unsigned char chunk[65536];
	off_t at = 0;

	for (;;) {
		ssize_t n = pread(from, chunk, sizeof chunk, at);
		if (n == -1 && errno == EINTR)
			continue;
		if (n <= 0)
			return (int)n;
		if (write_all(to, chunk, (size_t)n) == -1)
			return -1;
		at += n;
	}
}

/*
 * Gives copy, whose data is on disk, the name backup, unless something
 * stands there by now; the copy stays pending until it has the name.
 * Returns 0, setting *named when it took the name, or -1 with errno set.
 */
static int
name_copy(replacement *copy, const char *backup, bool *named)
{
	int directory = copy->directory;

	*named = false;
#if HAVE_RENAMEAT2
	if (renameat2(directory, copy->temporary, directory, backup,
	              RENAME_NOREPLACE) == 0) {
		*named = true;
		return 0;
	}
	if (errno == EEXIST)
		return 0;
	if (errno != EINVAL && errno != ENOSYS)
		return -1;
#endif
	/* The link fails where something stands; the rename cannot. */
	if (linkat(directory, copy->temporary, directory, backup, 0) == 0) {
		*named = true;
		return 0;
	}
	if (errno == EEXIST)
		return 0;
	if (renameat(directory, copy->temporary, directory, backup) == -1)
		return -1;
	*named = true;
	return 0;
}

/*
 * Puts record on disk, where it lists files: for one listed after the
 * record was synced with the others, before that file is named.
 * Returns 0, or -1 with errno set.
 */
static int
sync_record(const run_record *record)
{
	if (record == nullptr || record->fd == -1)
		return 0;
	return fsync(record->fd);
}

/*
 * Keeps a copy of the file that r replaces under backup: written aside
 * with its attributes, put on disk, then named.  Sets r->backed_up when
 * it made one.  Returns 0, or -1 with errno set and nothing left.
 */
static int
copy_to_backup(replacement *r, const char *backup, int content)
{
	struct stat old;
	replacement copy;

	/* Opened here only where it could not be read alongside. */
	int opened = -1;
	if (content == -1) {
		opened = open_regular(r->directory, r->name, O_RDONLY, &old);
		if (opened == wrong_kind)
			errno = EINVAL;
		if (opened < 0)
			return -1;
		content = opened;
	}
	int result = fstat(content, &old);
	init_replacement(&copy, r->directory, backup, r->record);
	attribute_source source = {content, -1, nullptr, 0};
	if (result == 0)
		result = begin_temporary(&copy, &source, &old) == 0 ? 0 : -1;
	/* Its entry in the record goes on disk with it. */
	if (result == 0 &&
	    (copy_bytes(content, copy.fd) == -1 || finish_data(&copy) == -1 ||
	     sync_record(r->record) == -1)) {
		discard_replacement(&copy);
		result = -1;
	}
	int error = errno;
	if (opened >= 0)
		close(opened);
	errno = error;
	if (result == -1)
		return -1;

	bool named;
	sigset_t saved;
	block_ending_signals(&saved);
	result = name_copy(&copy, backup, &named);
	/* Gone after a rename; after a link, or none, it is left to remove. */
	remove_temporary(copy.directory, copy.temporary);
	error = errno;
	restore_signal_mask(&saved);
	r->backed_up = result == 0 && named;
	errno = error;
	return result;
}

/*
 * Makes backup a second link to the file that r replaces: the very file
 * that was looked at where it is a regular file, through /proc, and
 * otherwise what stands under its name, a symbolic link.  Returns 0, or
 * -1 with errno set.
 */
static int
link_to_backup(replacement *r, const char *backup)
{
	char looked_at[32];
	struct stat info;

	if (r->old_fd != -1) {
		snprintf(looked_at, sizeof looked_at, "/proc/self/fd/%d",
		         r->old_fd);
		int result = linkat(AT_FDCWD, looked_at, r->directory, backup,
		                    AT_SYMLINK_FOLLOW);
		/* Where there is no /proc, the name is all there is. */
		if (result == 0 || errno != ENOENT ||
		    lstat(looked_at, &info) == 0)
			return result;
	}
	return linkat(r->directory, r->name, r->directory, backup, 0);
}

int
keep_replaced_file(replacement *r, const char *backup, int content)
{
	struct stat info;

	r->backup = backup;
	if (!r->replaces)
		return 0;
	/* One that stands there already is never overwritten. */
	if (fstatat(r->directory, backup, &info, AT_SYMLINK_NOFOLLOW) == 0)
		return 0;
	if (errno != ENOENT)
		return -1;
	if (link_to_backup(r, backup) == 0) {
		r->backed_up = true;
	} else {
		if (errno == EEXIST)
			return 0;
		/* A file of another owner, or a system without hard links. */
		bool refused =
		    errno == EPERM || errno == EMLINK || errno == ENOTSUP;
		if (!refused || copy_to_backup(r, backup, content) == -1)
			return -1;
	}
	if (r->backed_up && fsync(r->directory) == -1) {
		int error = errno;
		unlinkat(r->directory, backup, 0);
		r->backed_up = false;
		errno = error;
		return -1;
	}
	return 0;
}

/*
 * Puts r in place: exchanges it with the file it replaces, or gives it a
 * name that nothing stands under; where the system cannot do either, it
 * is renamed over whatever stands there.  Returns 0, or -1 with errno set.
 */
static int
place(replacement *r)
{
#if HAVE_RENAMEAT2
	unsigned flags = r->replaces ? RENAME_EXCHANGE : RENAME_NOREPLACE;
	if ((!r->replaces || r->exchanges) &&
	    renameat2(r->directory, r->temporary, r->directory, r->name,
	              flags) == 0) {
		r->placing = r->replaces ? placed_by_exchange : placed_as_new;
		return 0;
	}
	if ((!r->replaces || r->exchanges) && errno != EINVAL &&
	    errno != ENOSYS)
		return -1;
#endif
	if (renameat(r->directory, r->temporary, r->directory, r->name) == -1)
		return -1;
	r->placing = r->replaces ? placed_over_old : placed_as_new;
	return 0;
}

/*
 * Undoes the placing of the first count replacements, last first; those
 * that stay in place keep their placing.  Returns how many stay.
 */
static size_t
undo_placing(replacement replacements[], size_t count)
{
	size_t stay = 0;

	for (size_t i = count; i-- > 0;) {
		replacement *r = &replacements[i];
		int result = -1;
#if HAVE_RENAMEAT2
		if (r->placing == placed_by_exchange)
			result =
			    renameat2(r->directory, r->temporary, r->directory,
			              r->name, RENAME_EXCHANGE);
#endif
		if (r->placing == placed_as_new)
			result = unlinkat(r->directory, r->name, 0);
		if (result == -1 && r->placing != not_placed)
			stay++;
		else
			r->placing = not_placed;
	}
	return stay;
}

/* Puts the entries of each replacement's directory on disk.  0 or -1. */
static int
sync_directories(const replacement replacements[], size_t count)
{
	for (size_t i = 0; i < count; i++) {
		int directory = replacements[i].directory;
		if (i > 0 && directory == replacements[i - 1].directory)
			continue;
		if (fsync(directory) == -1)
			return -1;
	}
	return 0;
}

int
commit_replacements(replacement replacements[], size_t count,
                    commit_failure *failure)
{
	sigset_t saved;
	size_t placed = 0;
	int result = 0;

	block_ending_signals(&saved);
	while (placed < count && result == 0) {
		result = place(&replacements[placed]);
		if (result == 0)
			placed++;
	}
	if (result == 0)
		result = sync_directories(replacements, count);

	int error = errno;
	if (result == -1) {
		failure->index = placed;
		failure->replaced = undo_placing(replacements, placed);
	}
	for (size_t i = 0; i < count; i++) {
		replacement *r = &replacements[i];
		/* After an exchange the temporary holds the replaced file. */
		if ((result == -1 || r->placing == placed_by_exchange) &&
		    unlinkat(r->directory, r->temporary, 0) == -1 &&
		    result == 0)
			r->old_left = errno != 0 ? errno : EIO;
		forget_temporary(r->temporary);
		/* A file that stays replaced keeps its backup, its only copy.
		 */
		if (result == -1 && r->backed_up && r->placing == not_placed) {
			unlinkat(r->directory, r->backup, 0);
			r->backed_up = false;
		}
		if (r->old_fd != -1)
			close(r->old_fd);
		r->old_fd = -1;
	}
	restore_signal_mask(&saved);
	errno = error;
	return result;
}
