/* SPDX-License-Identifier: MIT */
#include "replace_file.h"
#include "open_file.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#if HAVE_XATTR
#include <sys/xattr.h>
#endif
#if HAVE_LIBURING
#include <liburing.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

/*
 * What every temporary name carries after ".NAME.": no user and no other
 * tool would choose it, so that a file named so is certainly one of ours.
 */
static const char temporary_mark[] = "quindel-tmp-";

/* How many random letters and digits end a temporary name. */
enum { temporary_letters = 6 };

/*
 * The pending files: each a directory and a name in one of the callers'
 * replacements.  The list changes only while the signals that read it are
 * blocked, so that the handler always sees it whole.
 */
struct pending_file {
	int directory;
	const char *name;
};
static volatile pending_file pending[max_pending];

/* The signals that end a process by default and that a user sends. */
static const int ending_signals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM,
                                     SIGALRM, SIGUSR1, SIGUSR2};

#if QUINDEL_COVERAGE
/* What a coverage build recorded, written out before a signal ends it. */
extern "C" void __gcov_dump(void);
#endif

/* Removes every pending file and ends the process by the same signal. */
static void
remove_pending_and_end(int signal_number)
{
	for (volatile pending_file &file : pending)
		if (file.name != nullptr)
			unlinkat(file.directory, file.name, 0);
#if QUINDEL_COVERAGE
	__gcov_dump();
#endif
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
catch_ending_signals(void)
{
	struct sigaction ending;

	memset(&ending, 0, sizeof ending);
	ending.sa_handler = remove_pending_and_end;
	ending.sa_flags = SA_RESETHAND;
	sigemptyset(&ending.sa_mask);
	for (int signal_number : ending_signals)
		sigaddset(&ending.sa_mask, signal_number);
	for (int signal_number : ending_signals)
		if (set_unless_ignored(signal_number, &ending) == -1)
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

static bool
is_letter_or_digit(char c)
{
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
	       (c >= '0' && c <= '9');
}

bool
is_temporary_of(const char *entry, const char *name)
{
	size_t length = strlen(name);
	size_t mark_length = sizeof temporary_mark - 1;

	if (entry[0] != '.' || strncmp(entry + 1, name, length) != 0 ||
	    entry[1 + length] != '.' ||
	    strncmp(entry + 2 + length, temporary_mark, mark_length) != 0)
		return false;
	const char *letters = entry + 2 + length + mark_length;
	for (int i = 0; i < temporary_letters; i++)
		if (!is_letter_or_digit(letters[i]))
			return false;
	return letters[temporary_letters] == '\0';
}

/* Fills letters with count random letters and digits. */
static void
random_letters(char *letters, size_t count)
{
	static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz"
	                               "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
	static unsigned long long state;
	unsigned char bytes[temporary_letters];

	if (count > sizeof bytes)
		count = sizeof bytes;
	if (getrandom(bytes, count, GRND_NONBLOCK) != (ssize_t)count) {
		/* Without the kernel's randomness: the clock and the pid. */
		struct timespec now;
		clock_gettime(CLOCK_REALTIME, &now);
		state ^= (unsigned long long)now.tv_nsec ^
		         ((unsigned long long)now.tv_sec << 30) ^
		         ((unsigned long long)getpid() << 45);
		for (size_t i = 0; i < count; i++) {
			state = state * 6364136223846793005ULL +
			        1442695040888963407ULL;
			bytes[i] = (unsigned char)(state >> 56);
		}
	}
	for (size_t i = 0; i < count; i++)
		letters[i] = alphabet[bytes[i] % (sizeof alphabet - 1)];
}

/*
 * Creates r's pending temporary file beside r->name, with mode as the
 * creation mode (which the umask or the directory's default ACL refines),
 * under a new random name.  Returns the descriptor, open for writing, or
 * -1 with errno set.
 */
static int
create_temporary(replacement *r, mode_t mode)
{
	for (int attempt = 0; attempt < 100; attempt++) {
		int length = snprintf(r->temporary, sizeof r->temporary,
		                      ".%s.%s", r->name, temporary_mark);
		if (length < 0 ||
		    (size_t)length + temporary_letters >= sizeof r->temporary) {
			errno = ENAMETOOLONG;
			return -1;
		}
		random_letters(r->temporary + length, temporary_letters);
		r->temporary[length + temporary_letters] = '\0';

		sigset_t saved;
		block_ending_signals(&saved);
		int fd = openat(
		    r->directory, r->temporary,
		    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
		if (fd != -1 && add_pending(r->directory, r->temporary) == -1) {
			close(fd);
			unlinkat(r->directory, r->temporary, 0);
			fd = -1;
			errno = EMFILE;
		}
		int error = errno;
		restore_signal_mask(&saved);
		if (fd != -1 || error != EEXIST) {
			errno = error;
			return fd;
		}
	}
	errno = EEXIST;
	return -1;
}

/*
 * Where the old file's extended attributes are read from: the open file,
 * or, where the process may not open it, its path, by which they can be
 * read all the same.
 */
struct attribute_source {
	int fd;
	const char *path; /* where fd is -1, or null */
};

#if HAVE_XATTR
/* The extended attribute that holds a file's POSIX access ACL. */
static const char access_acl[] = "system.posix_acl_access";

static ssize_t
get_attribute(const attribute_source *source, const char *name, void *value,
              size_t size)
{
	if (source->fd != -1)
		return fgetxattr(source->fd, name, value, size);
	return lgetxattr(source->path, name, value, size);
}

static ssize_t
list_attributes(const attribute_source *source, char *names, size_t size)
{
	if (source->fd != -1)
		return flistxattr(source->fd, names, size);
	return llistxattr(source->path, names, size);
}

/*
 * Gives the file open on fd the extended attribute called name of the old
 * file, its POSIX ACL among them.  One the file system does not take, a
 * security attribute the process may not set, or one gone meanwhile, is
 * left out.  Returns 0, or -1 with errno set.
 */
static int
copy_attribute(int fd, const attribute_source *source, const char *name)
{
	ssize_t size = get_attribute(source, name, nullptr, 0);
	if (size == -1)
		return errno == ENODATA ? 0 : -1;
	void *value = malloc(size > 0 ? (size_t)size : 1);
	if (value == nullptr)
		return -1;
	int result = 0;
	size = get_attribute(source, name, value, (size_t)size);
	if (size == -1 || fsetxattr(fd, name, value, (size_t)size, 0) == -1)
		result = -1;
	int error = errno;
	free(value);
	if (result == -1 &&
	    (size == -1
	         ? error == ENODATA
	         : error == ENOTSUP ||
	               (error == EPERM && strncmp(name, "security.", 9) == 0)))
		return 0;
	errno = error;
	return result;
}

/* True when the count bytes of names, as listxattr gives them, hold name. */
static bool
lists_name(const char *names, ssize_t count, const char *name)
{
	for (ssize_t at = 0; at < count; at += (ssize_t)strlen(names + at) + 1)
		if (strcmp(names + at, name) == 0)
			return true;
	return false;
}

/*
 * Gives the file open on fd every extended attribute of the old file, and,
 * where it took an access ACL from its directory's default one
 * (inherited), none that the old file lacks.  Attributes that cannot be
 * read by the old file's path (no /proc) are none.
 * Returns 0, or -1 with errno set.
 */
static int
copy_attributes_from(int fd, const attribute_source *source, bool inherited)
{
	ssize_t size = list_attributes(source, nullptr, 0);
	if (size == -1 && source->fd == -1 &&
	    (errno == ENOENT || errno == EACCES))
		return 0;
	if (size <= 0)
		size = size == 0 || errno == ENOTSUP ? 0 : -1;
	if (size == -1)
		return -1;
	char *names = (char *)malloc(size > 0 ? (size_t)size : 1);
	if (names == nullptr)
		return -1;
	int result = 0;
	if (size > 0)
		size = list_attributes(source, names, (size_t)size);
	if (size == -1)
		result = -1;
	if (result == 0 && inherited && !lists_name(names, size, access_acl) &&
	    fremovexattr(fd, access_acl) == -1 && errno != ENODATA &&
	    errno != ENOTSUP)
		result = -1;
	for (ssize_t at = 0; result == 0 && at < size;
	     at += (ssize_t)strlen(names + at) + 1)
		result = copy_attribute(fd, source, names + at);
	int error = errno;
	free(names);
	errno = error;
	return result;
}
#endif

#if HAVE_XATTR
/*
 * True when a file made in directory takes an access ACL from its default
 * one, or where that is not known; asked once a directory.
 */
static bool
inherits_access_acl(int directory)
{
	static int asked = -1;
	static bool inherits = true;

	if (asked != directory) {
		asked = directory;
		inherits = fgetxattr(directory, "system.posix_acl_default",
		                     nullptr, 0) != -1 ||
		           (errno != ENODATA && errno != ENOTSUP);
	}
	return inherits;
}
#endif

/*
 * Gives the file open on fd, made in directory, what the old file,
 * described by *old, its attributes read from source, has besides its
 * data: its owner and group where the process may give them, else its
 * group alone where the process may give that, its permission bits,
 * set-id bits aside, and its extended attributes.
 * Returns 0, or -1 with errno set.
 */
static int
keep_attributes(int fd, int directory, const attribute_source *source,
                const struct stat *old)
{
	/* Only a privileged process may give a file away; a member of the
	   old file's group may still give it that group. */
	if (fchown(fd, old->st_uid, old->st_gid) == -1) {
		if (errno != EPERM)
			return -1;
		if (fchown(fd, (uid_t)-1, old->st_gid) == -1 && errno != EPERM)
			return -1;
	}
	/* After the owner, which clears set-id bits; those are not kept. */
	if (fchmod(fd, old->st_mode & 01777) == -1)
		return -1;
#if HAVE_XATTR
	/* After the mode, which an ACL refines. */
	return copy_attributes_from(fd, source, inherits_access_acl(directory));
#else
	(void)directory;
	(void)source;
	return 0;
#endif
}

/*
 * Begins r, its name and directory set, as a copy of what the old file,
 * described by *old, its attributes read from source, has besides its
 * data, or, without one (old null), as a new file.  Returns 0 with r->fd
 * open, or -1 with errno set and nothing left behind.
 */
static int
begin_temporary(replacement *r, const attribute_source *source,
                const struct stat *old)
{
	/* Private until it has the old file's mode and owner. */
	r->fd = create_temporary(r, old != nullptr ? 0600 : 0666);
	if (r->fd == -1)
		return -1;
	if (old != nullptr &&
	    keep_attributes(r->fd, r->directory, source, old) == -1) {
		discard_replacement(r);
		return -1;
	}
	return 0;
}

/* Sets r up to replace name in directory, nothing done yet. */
static void
init_replacement(replacement *r, int directory, const char *name)
{
	r->directory = directory;
	r->name = name;
	r->backup = nullptr;
	r->fd = -1;
	r->replaces = false;
	r->backed_up = false;
	r->old_left = 0;
	r->placing = not_placed;
	r->temporary[0] = '\0';
}

/*
 * Opens the regular file name in directory, described by *old, to read
 * its extended attributes.  Returns the descriptor, -1 with errno 0 where
 * the process may not read it, or -1 with errno set.
 */
static int
open_old_file(int directory, const char *name, const struct stat *old)
{
	struct stat opened;

	int fd =
	    openat(directory, name,
	           O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
	if (fd == -1) {
		if (errno == EACCES)
			errno = 0;
		return -1;
	}
	if (fstat(fd, &opened) == -1 || !same_file(&opened, old)) {
		/* Replaced since it was looked at: begin again later. */
		close(fd);
		errno = EAGAIN;
		return -1;
	}
	return fd;
}

int
begin_replacement(replacement *r, int directory, const char *name)
{
	struct stat old;

	init_replacement(r, directory, name);
	if (fstatat(directory, name, &old, AT_SYMLINK_NOFOLLOW) == 0) {
		if (S_ISDIR(old.st_mode)) {
			errno = EISDIR;
			return -1;
		}
		r->replaces = true;
	} else if (errno != ENOENT) {
		return -1;
	}
	if (!r->replaces || !S_ISREG(old.st_mode))
		return begin_temporary(r, nullptr, nullptr);

	int old_fd = open_old_file(directory, name, &old);
	if (old_fd == -1 && errno != 0)
		return -1;
	/* One the process may not read has its attributes read by path. */
	char path[32 + NAME_MAX];
	snprintf(path, sizeof path, "/proc/self/fd/%d/%s", directory, name);
	attribute_source source = {old_fd, path};
	int result = begin_temporary(r, &source, &old);
	int error = errno;
	if (old_fd != -1)
		close(old_fd);
	errno = error;
	return result;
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
 * Syncs the files of the count replacements with one io_uring submission,
 * an fsync for each, and waits for all of them.  Sets *done unless the
 * system refuses io_uring, where the caller syncs them one by one.
 * Returns 0, or -1 with errno set and *failed the first that failed.
 */
static int
sync_at_once(replacement replacements[], size_t count, size_t *failed,
             bool *done)
{
	struct io_uring ring;
	int results[max_pending];

	*done = false;
	if (count == 0 || count > max_pending ||
	    in_memory(replacements[0].fd) ||
	    io_uring_queue_init((unsigned)count, &ring, 0) < 0)
		return 0;
	for (size_t i = 0; i < count; i++) {
		struct io_uring_sqe *sqe = io_uring_get_sqe(&ring);
		io_uring_prep_fsync(sqe, replacements[i].fd, 0);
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

int
finish_all_data(replacement replacements[], size_t count, size_t *failed)
{
#if HAVE_LIBURING
	bool done;
	int result = sync_at_once(replacements, count, failed, &done);
	if (done)
		return result == 0 ? close_all(replacements, count, failed)
		                   : -1;
#endif
	for (size_t i = 0; i < count; i++) {
		if (fsync(replacements[i].fd) == -1) {
			*failed = i;
			return -1;
		}
	}
	return close_all(replacements, count, failed);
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
	if (r->backed_up) {
		unlinkat(r->directory, r->backup, 0);
		r->backed_up = false;
	}
	errno = saved_errno;
}

int
write_all(int fd, const unsigned char *bytes, size_t size)
{
	while (size > 0) {
		ssize_t n = write(fd, bytes, size);
		if (n == -1 && errno == EINTR)
			continue;
		if (n == -1)
			return -1;
		bytes += n;
		size -= (size_t)n;
	}
	return 0;
}

/* Copies what remains of the file open on from to to.  Returns 0 or -1. */
static int
copy_bytes(int from, int to)
{
	unsigned char chunk[65536];

	for (;;) {
		ssize_t n = read(from, chunk, sizeof chunk);
		if (n == -1 && errno == EINTR)
			continue;
		if (n <= 0)
			return (int)n;
		if (write_all(to, chunk, (size_t)n) == -1)
			return -1;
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
 * Keeps a copy of the file that r replaces under backup: written aside
 * with its attributes, put on disk, then named.  Sets r->backed_up when
 * it made one.  Returns 0, or -1 with errno set and nothing left.
 */
static int
copy_to_backup(replacement *r, const char *backup)
{
	struct stat old;
	replacement copy;

	int old_fd = openat(r->directory, r->name,
	                    O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
	if (old_fd == -1)
		return -1;
	init_replacement(&copy, r->directory, backup);
	int result = fstat(old_fd, &old);
	if (result == 0 && !S_ISREG(old.st_mode)) {
		errno = EINVAL;
		result = -1;
	}
	attribute_source source = {old_fd, nullptr};
	if (result == 0)
		result = begin_temporary(&copy, &source, &old);
	if (result == 0 &&
	    (copy_bytes(old_fd, copy.fd) == -1 || finish_data(&copy) == -1)) {
		discard_replacement(&copy);
		result = -1;
	}
	int error = errno;
	close(old_fd);
	if (result == -1) {
		errno = error;
		return -1;
	}

	bool named;
	sigset_t saved;
	block_ending_signals(&saved);
	result = name_copy(&copy, backup, &named);
	error = errno;
	/* Gone after a rename; after a link, or none, it is left to remove. */
	unlinkat(copy.directory, copy.temporary, 0);
	remove_from_pending(copy.temporary);
	restore_signal_mask(&saved);
	r->backed_up = result == 0 && named;
	errno = error;
	return result;
}

int
keep_replaced_file(replacement *r, const char *backup)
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
	if (linkat(r->directory, r->name, r->directory, backup, 0) == 0) {
		r->backed_up = true;
	} else {
		if (errno == EEXIST)
			return 0;
		/* A file of another owner, or a system without hard links. */
		bool refused =
		    errno == EPERM || errno == EMLINK || errno == ENOTSUP;
		if (!refused || copy_to_backup(r, backup) == -1)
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
		remove_from_pending(r->temporary);
		/* A file that stays replaced keeps its backup, its only copy.
		 */
		if (result == -1 && r->backed_up && r->placing == not_placed) {
			unlinkat(r->directory, r->backup, 0);
			r->backed_up = false;
		}
	}
	restore_signal_mask(&saved);
	errno = error;
	return result;
}
