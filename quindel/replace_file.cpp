/* SPDX-License-Identifier: MIT */
#include "replace_file.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if HAVE_XATTR
#include <sys/xattr.h>
#endif

/*
 * The pending files: each a directory and a name in one of the callers'
 * replacements.  The list changes only while the signals that read it are
 * blocked, so that the handler always sees it whole.
 */
enum { max_pending = 32 };
struct pending_file {
	int directory;
	const char *name;
};
static volatile pending_file pending[max_pending];

/* The signals that end a process by default and that a user sends. */
static const int ending_signals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM,
                                     SIGALRM, SIGUSR1, SIGUSR2};

/* Signals that would end the process for a write that fails. */
static const int ignored_signals[] = {SIGPIPE, SIGXFSZ};

/* The umask, read once: a new file gets 0666 less it. */
static mode_t creation_mask;

/* Removes every pending file and ends the process by the same signal. */
static void
remove_pending_and_end(int signal_number)
{
	for (volatile pending_file &file : pending)
		if (file.name != nullptr)
			unlinkat(file.directory, file.name, 0);
	/* The handler was reset on entry: this ends the process. */
	raise(signal_number);
}

/* Blocks the ending signals, storing the mask to restore in *saved. */
static void
block_ending_signals(sigset_t *saved)
{
	sigset_t blocked;

	sigemptyset(&blocked);
	for (int signal_number : ending_signals)
		sigaddset(&blocked, signal_number);
	sigprocmask(SIG_BLOCK, &blocked, saved);
}

static void
restore_signal_mask(const sigset_t *saved)
{
	sigprocmask(SIG_SETMASK, saved, nullptr);
}

/* Sets the action of signal_number unless it was ignored at start. */
static int
set_unless_ignored(int signal_number, const struct sigaction *action)
{
	struct sigaction old;

	if (sigaction(signal_number, nullptr, &old) == -1)
		return -1;
	if (old.sa_handler == SIG_IGN)
		return 0;
	return sigaction(signal_number, action, nullptr);
}

int
init_replacing(void)
{
	struct sigaction ending;
	struct sigaction ignoring;

	creation_mask = umask(0);
	umask(creation_mask);

	memset(&ending, 0, sizeof ending);
	ending.sa_handler = remove_pending_and_end;
	ending.sa_flags = SA_RESETHAND;
	sigemptyset(&ending.sa_mask);
	for (int signal_number : ending_signals)
		sigaddset(&ending.sa_mask, signal_number);
	for (int signal_number : ending_signals)
		if (set_unless_ignored(signal_number, &ending) == -1)
			return -1;

	memset(&ignoring, 0, sizeof ignoring);
	ignoring.sa_handler = SIG_IGN;
	sigemptyset(&ignoring.sa_mask);
	for (int signal_number : ignored_signals)
		if (sigaction(signal_number, &ignoring, nullptr) == -1)
			return -1;
	return 0;
}

/* Adds a file to the pending files.  Returns 0, or -1 when full. */
static int
add_pending(int directory, const char *name)
{
	for (volatile pending_file &file : pending) {
		if (file.name == nullptr) {
			file.directory = directory;
			file.name = name;
			return 0;
		}
	}
	errno = EMFILE;
	return -1;
}

static void
remove_from_pending(const char *name)
{
	for (volatile pending_file &file : pending)
		if (file.name == name)
			file.name = nullptr;
}

bool
is_temporary_of(const char *entry, const char *name)
{
	size_t length = strlen(name);

	if (entry[0] != '.' || strncmp(entry + 1, name, length) != 0 ||
	    entry[1 + length] != '.')
		return false;
	const char *suffix = entry + 2 + length;
	for (int i = 0; i < 6; i++) {
		char c = suffix[i];
		if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
		      (c >= '0' && c <= '9')))
			return false;
	}
	return suffix[6] == '\0';
}

#if HAVE_XATTR
/*
 * Gives the file open on fd the extended attribute called name of the file
 * open on old_fd, its POSIX ACL among them.  One the file system does not
 * take, or a security attribute the process may not set, is left out.
 * Returns 0, or -1 with errno set.
 */
static int
copy_attribute(int fd, int old_fd, const char *name)
{
	ssize_t size = fgetxattr(old_fd, name, nullptr, 0);
	if (size == -1)
		return errno == ENODATA ? 0 : -1;
	void *value = malloc(size > 0 ? (size_t)size : 1);
	if (value == nullptr)
		return -1;
	int result = 0;
	size = fgetxattr(old_fd, name, value, (size_t)size);
	if (size == -1 || fsetxattr(fd, name, value, (size_t)size, 0) == -1)
		result = -1;
	int error = errno;
	free(value);
	if (result == -1 && size != -1 &&
	    (error == ENOTSUP ||
	     (error == EPERM && strncmp(name, "security.", 9) == 0)))
		return 0;
	errno = error;
	return result;
}

/* Copies every extended attribute of old_fd's file to fd's.  0 or -1. */
static int
copy_attributes_from(int fd, int old_fd)
{
	ssize_t size = flistxattr(old_fd, nullptr, 0);
	if (size <= 0)
		return size == 0 || errno == ENOTSUP ? 0 : -1;
	char *names = (char *)malloc((size_t)size);
	if (names == nullptr)
		return -1;
	int result = 0;
	size = flistxattr(old_fd, names, (size_t)size);
	if (size == -1)
		result = -1;
	for (ssize_t at = 0; result == 0 && at < size;
	     at += (ssize_t)strlen(names + at) + 1)
		result = copy_attribute(fd, old_fd, names + at);
	int error = errno;
	free(names);
	errno = error;
	return result;
}
#endif

/*
 * Gives the file open on fd the extended attributes of name in directory.
 * A file the process may not read has none it could copy.
 * Returns 0, or -1 with errno set.
 */
static int
copy_extended_attributes(int fd, int directory, const char *name)
{
#if HAVE_XATTR
	int old_fd =
	    openat(directory, name,
	           O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
	if (old_fd == -1)
		return errno == EACCES ? 0 : -1;
	int result = copy_attributes_from(fd, old_fd);
	int error = errno;
	close(old_fd);
	errno = error;
	return result;
#else
	(void)fd;
	(void)directory;
	(void)name;
	return 0;
#endif
}

/*
 * Gives the file open on fd what old, the regular file name in directory,
 * has besides its data: its owner and group where the process may give
 * them, its permission bits, set-id bits aside, and its extended
 * attributes.  Returns 0, or -1 with errno set.
 */
static int
keep_attributes(int fd, int directory, const char *name, const struct stat *old)
{
	/* Only a privileged process may give a file away: others keep it. */
	if (fchown(fd, old->st_uid, old->st_gid) == -1 && errno != EPERM)
		return -1;
	/* After the owner, which clears set-id bits; those are not kept. */
	if (fchmod(fd, old->st_mode & 0777) == -1)
		return -1;
	/* After the mode, which an ACL refines. */
	return copy_extended_attributes(fd, directory, name);
}

int
begin_replacement(replacement *r, int directory, const char *name)
{
	struct stat old;

	r->directory = directory;
	r->name = name;
	r->backup = nullptr;
	r->fd = -1;
	r->replaces = false;
	r->backed_up = false;
	r->placing = not_placed;
	if (fstatat(directory, name, &old, AT_SYMLINK_NOFOLLOW) == 0) {
		if (S_ISDIR(old.st_mode)) {
			errno = EISDIR;
			return -1;
		}
		r->replaces = true;
	} else if (errno != ENOENT) {
		return -1;
	}
	int length =
	    snprintf(r->temporary, sizeof r->temporary, ".%s.XXXXXX", name);
	if (length < 0 || (size_t)length >= sizeof r->temporary) {
		errno = ENAMETOOLONG;
		return -1;
	}

	/* mkostemp makes it private: 0600, until it has its final mode. */
	sigset_t saved;
	block_ending_signals(&saved);
	int fd = mkostemp(r->temporary, O_CLOEXEC);
	if (fd != -1 && add_pending(directory, r->temporary) == -1) {
		close(fd);
		unlinkat(directory, r->temporary, 0);
		fd = -1;
		errno = EMFILE;
	}
	int error = errno;
	restore_signal_mask(&saved);
	if (fd == -1) {
		errno = error;
		return -1;
	}
	r->fd = fd;

	int result = r->replaces && S_ISREG(old.st_mode)
	                 ? keep_attributes(fd, directory, name, &old)
	                 : fchmod(fd, 0666 & ~creation_mask);
	if (result == -1) {
		discard_replacement(r);
		return -1;
	}
	return 0;
}

int
start_writeback(replacement *r)
{
#if HAVE_SYNC_FILE_RANGE
	/* Only a head start for finish_data: a system without it has none. */
	if (sync_file_range(r->fd, 0, 0, SYNC_FILE_RANGE_WRITE) == -1 &&
	    errno != ENOSYS && errno != EINVAL)
		return -1;
#else
	(void)r;
#endif
	return 0;
}

int
finish_data(replacement *r)
{
	if (fdatasync(r->fd) == -1)
		return -1;
	int result = close(r->fd);
	r->fd = -1;
	return result;
}

void
discard_replacement(replacement *r)
{
	int saved_errno = errno;
	sigset_t saved;

	if (r->fd != -1) {
		close(r->fd);
		r->fd = -1;
	}
	block_ending_signals(&saved);
	unlinkat(r->directory, r->temporary, 0);
	remove_from_pending(r->temporary);
	restore_signal_mask(&saved);
	errno = saved_errno;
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
	if (renameat2(r->directory, r->temporary, r->directory, r->name,
	              flags) == 0) {
		r->placing = r->replaces ? placed_by_exchange : placed_as_new;
		return 0;
	}
	if (errno != EINVAL && errno != ENOSYS)
		return -1;
#endif
	if (renameat(r->directory, r->temporary, r->directory, r->name) == -1)
		return -1;
	r->placing = r->replaces ? placed_over_old : placed_as_new;
	return 0;
}

/* Keeps the file that r replaces under r's backup name.  0 or -1. */
static int
keep_backup(replacement *r)
{
	if (r->backup == nullptr || !r->replaces)
		return 0;
	if (linkat(r->directory, r->name, r->directory, r->backup, 0) == 0) {
		r->backed_up = true;
		return 0;
	}
	/* One made since stays: a backup is never overwritten. */
	return errno == EEXIST ? 0 : -1;
}

/*
 * Undoes the placing of the first count replacements, last first.
 * Returns how many of them stay in place.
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
		if (r->backed_up)
			unlinkat(r->directory, r->backup, 0);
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
		replacement *r = &replacements[placed];
		result = keep_backup(r);
		if (result == 0)
			result = place(r);
		if (result == 0)
			placed++;
		else if (r->backed_up)
			unlinkat(r->directory, r->backup, 0);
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
		if (result == -1 || r->placing == placed_by_exchange)
			unlinkat(r->directory, r->temporary, 0);
		remove_from_pending(r->temporary);
	}
	restore_signal_mask(&saved);
	errno = error;
	return result;
}
