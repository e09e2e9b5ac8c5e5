#include "replace_file.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

/*
 * The pending files, as pointers to their callers' path buffers.  The list
 * changes only while the signals that read it are blocked, so the handler
 * always sees it whole.
 */
enum { max_pending = 32 };
static const char *volatile pending[max_pending];

static const int interruptions[] = {SIGINT, SIGTERM, SIGHUP};

/* Removes every pending file and ends the process by the same signal. */
static void
remove_pending_and_end(int signal_number)
{
	for (const char *path : pending)
		if (path != nullptr)
			unlink(path);
	/* The handler was reset on entry: this ends the process. */
	raise(signal_number);
}

/* Blocks the interrupting signals, storing the mask to restore in *saved. */
static void
block_interruptions(sigset_t *saved)
{
	sigset_t blocked;

	sigemptyset(&blocked);
	for (int signal_number : interruptions)
		sigaddset(&blocked, signal_number);
	sigprocmask(SIG_BLOCK, &blocked, saved);
}

static void
restore_signal_mask(const sigset_t *saved)
{
	sigprocmask(SIG_SETMASK, saved, nullptr);
}

int
catch_interruptions(void)
{
	struct sigaction action;

	memset(&action, 0, sizeof action);
	action.sa_handler = remove_pending_and_end;
	action.sa_flags = SA_RESETHAND;
	sigemptyset(&action.sa_mask);
	for (int signal_number : interruptions)
		sigaddset(&action.sa_mask, signal_number);

	for (int signal_number : interruptions) {
		struct sigaction old;
		if (sigaction(signal_number, nullptr, &old) == -1)
			return -1;
		if (old.sa_handler == SIG_IGN)
			continue;
		if (sigaction(signal_number, &action, nullptr) == -1)
			return -1;
	}
	return 0;
}

/* Adds path to the pending files.  Returns 0, or -1 when the list is full. */
static int
add_pending(const char *path)
{
	for (const char *volatile &slot : pending) {
		if (slot == nullptr) {
			slot = path;
			return 0;
		}
	}
	errno = EMFILE;
	return -1;
}

static void
remove_from_pending(const char *path)
{
	for (const char *volatile &slot : pending)
		if (slot == path)
			slot = nullptr;
}

/* A value that differs from one call, process and moment to the next. */
static uint64_t
next_name_seed(void)
{
	static uint64_t counter;
	struct timespec now;

	clock_gettime(CLOCK_REALTIME, &now);
	uint64_t x = (uint64_t)now.tv_nsec ^ ((uint64_t)now.tv_sec << 30) ^
	             ((uint64_t)getpid() << 16) ^ ++counter;
	/* splitmix64's finaliser spreads every input bit over the result. */
	x += 0x9e3779b97f4a7c15ULL;
	x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
	x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
	return x ^ (x >> 31);
}

/*
 * Replaces the "XXXXXX" that ends path with letters and digits and creates
 * that file exclusively with mode, trying other names while one exists.
 * Returns its descriptor, or -1 with errno set.
 */
static int
create_unique(char *path, mode_t mode)
{
	static const char letters[] = "abcdefghijklmnopqrstuvwxyz"
	                              "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
	char *name = path + strlen(path) - 6;

	for (int attempt = 0; attempt < 100; attempt++) {
		uint64_t seed = next_name_seed();
		for (int i = 0; i < 6; i++) {
			name[i] = letters[seed % (sizeof letters - 1)];
			seed /= sizeof letters - 1;
		}
		int fd =
		    open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
		if (fd != -1 || errno != EEXIST)
			return fd;
	}
	return -1;
}

/*
 * Gives the file open on fd the permission bits of old and, where the
 * process may, its owner and group, as rewriting old in place would have
 * kept them.  Returns 0, or -1 with errno set.
 */
static int
keep_mode_and_owner(int fd, const struct stat *old)
{
	/* Only a privileged process may give a file away: others keep it. */
	if (fchown(fd, old->st_uid, old->st_gid) == -1 && errno != EPERM)
		return -1;
	/* After the owner, which clears set-id bits; those are not kept. */
	return fchmod(fd, old->st_mode & 0777);
}

int
create_temporary_beside(const char *final_path, char *temp_path,
                        size_t temp_size)
{
	struct stat old;
	bool replacing_file = false;

	if (lstat(final_path, &old) == 0) {
		if (S_ISDIR(old.st_mode)) {
			errno = EISDIR;
			return -1;
		}
		replacing_file = S_ISREG(old.st_mode);
	} else if (errno != ENOENT) {
		return -1;
	}

	const char *slash = strrchr(final_path, '/');
	int directory_length =
	    slash == nullptr ? 0 : (int)(slash - final_path + 1);
	int length =
	    snprintf(temp_path, temp_size, "%.*s.%s.XXXXXX", directory_length,
	             final_path, final_path + directory_length);
	if (length < 0 || (size_t)length >= temp_size) {
		errno = ENAMETOOLONG;
		return -1;
	}

	/* A replacement is private until it has the old file's mode. */
	sigset_t saved;
	block_interruptions(&saved);
	int fd = create_unique(temp_path, replacing_file ? 0600 : 0666);
	if (fd != -1 && add_pending(temp_path) == -1) {
		close(fd);
		unlink(temp_path);
		fd = -1;
		errno = EMFILE;
	}
	int error = errno;
	restore_signal_mask(&saved);
	if (fd == -1) {
		errno = error;
		return -1;
	}

	if (replacing_file && keep_mode_and_owner(fd, &old) == -1) {
		error = errno;
		close(fd);
		discard_temporary(temp_path);
		errno = error;
		return -1;
	}
	return fd;
}

int
commit_temporary(const char *temp_path, const char *final_path)
{
	sigset_t saved;

	block_interruptions(&saved);
	int result = rename(temp_path, final_path);
	int error = errno;
	if (result == 0)
		remove_from_pending(temp_path);
	restore_signal_mask(&saved);
	if (result == -1) {
		errno = error;
		discard_temporary(temp_path);
	}
	return result;
}

void
discard_temporary(const char *temp_path)
{
	int saved_errno = errno;
	sigset_t saved;

	block_interruptions(&saved);
	unlink(temp_path);
	remove_from_pending(temp_path);
	restore_signal_mask(&saved);
	errno = saved_errno;
}
