/* SPDX-License-Identifier: MIT */
#include "temporary_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

/*
 * What every temporary name carries after ".NAME.": no user and no other
 * tool would choose it, so that a file named so is certainly one of ours.
 */
static const char temporary_mark[] = "quindel-tmp-";

/* How many random letters and digits end a temporary name. */
enum { temporary_letters = 6 };

/* The pending files: each a directory and a name that a caller keeps. */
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

void
block_ending_signals(sigset_t *saved)
{
	sigset_t blocked;

	sigemptyset(&blocked);
	for (int signal_number : ending_signals)
		sigaddset(&blocked, signal_number);
	sigprocmask(SIG_BLOCK, &blocked, saved);
}

void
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

void
forget_temporary(const char *temporary)
{
	/* One store of a pointer: the handler sees the file listed or not,
	   never half of either, so no signal needs blocking for it. */
	for (volatile pending_file &file : pending)
		if (file.name == temporary)
			file.name = nullptr;
}

void
remove_temporary(int directory, const char *temporary)
{
	int saved_errno = errno;
	sigset_t saved;

	block_ending_signals(&saved);
	unlinkat(directory, temporary, 0);
	forget_temporary(temporary);
	restore_signal_mask(&saved);
	errno = saved_errno;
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

int
create_pending_file(int directory, const char *name, mode_t mode)
{
	sigset_t saved;

	block_ending_signals(&saved);
	int fd =
	    openat(directory, name,
	           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
	if (fd != -1 && add_pending(directory, name) == -1) {
		close(fd);
		unlinkat(directory, name, 0);
		fd = -1;
		errno = EMFILE;
	}
	int error = errno;
	restore_signal_mask(&saved);
	errno = error;
	return fd;
}

int
create_temporary(int directory, const char *name, mode_t mode, char *temporary)
{
	for (int attempt = 0; attempt < 100; attempt++) {
		int length = snprintf(temporary, temporary_name_size, ".%s.%s",
		                      name, temporary_mark);
		if (length < 0 ||
		    (size_t)length + temporary_letters >= temporary_name_size) {
			errno = ENAMETOOLONG;
			return -1;
		}
		random_letters(temporary + length, temporary_letters);
		temporary[length + temporary_letters] = '\0';
		int fd = create_pending_file(directory, temporary, mode);
		if (fd != -1 || errno != EEXIST)
			return fd;
	}
	errno = EEXIST;
	return -1;
}
