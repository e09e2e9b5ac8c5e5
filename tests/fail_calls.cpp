/*
 * fail_calls: a library the tests preload into a tool to make one call
 * misbehave, counted from the start of the process:
 *
 *   FAIL_CALL=malloc FAIL_CALL_AT=N   the Nth call of malloc, calloc or
 *                                     realloc returns NULL with ENOMEM
 *   FAIL_CALL=rename FAIL_CALL_AT=N   the Nth rename fails with EIO
 *   FAIL_CALL=open FAIL_CALL_AT=N     the Nth open first stops the process
 *                                     with SIGSTOP, then goes ahead
 *
 * and FAIL_CALL_MARKER=FILE is created when that happens, so that a test
 * can tell a run that met the failure from one that ended before it.
 * Everything else is passed to the C library or the kernel unchanged.
 */
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *pointer, size_t size);
}

/* Creates the marker file with system calls only: no allocation. */
static void
leave_marker(void)
{
	const char *marker = getenv("FAIL_CALL_MARKER");
	if (marker == nullptr)
		return;
	long fd = syscall(SYS_openat, AT_FDCWD, marker,
	                  O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
	if (fd >= 0)
		syscall(SYS_close, fd);
}

/* Counts a call of function; true for the one that is to misbehave. */
static bool
is_chosen_call(const char *function)
{
	static long calls;
	const char *chosen = getenv("FAIL_CALL");
	const char *at = getenv("FAIL_CALL_AT");

	if (chosen == nullptr || at == nullptr || strcmp(chosen, function) != 0)
		return false;
	if (++calls != atol(at))
		return false;
	leave_marker();
	return true;
}

extern "C" void *
malloc(size_t size)
{
	if (is_chosen_call("malloc")) {
		errno = ENOMEM;
		return nullptr;
	}
	return __libc_malloc(size);
}

extern "C" void *
calloc(size_t count, size_t size)
{
	if (is_chosen_call("malloc")) {
		errno = ENOMEM;
		return nullptr;
	}
	return __libc_calloc(count, size);
}

extern "C" void *
realloc(void *pointer, size_t size)
{
	if (is_chosen_call("malloc")) {
		errno = ENOMEM;
		return nullptr;
	}
	return __libc_realloc(pointer, size);
}

extern "C" int
rename(const char *old_path, const char *new_path)
{
	if (is_chosen_call("rename")) {
		errno = EIO;
		return -1;
	}
	return (int)syscall(SYS_renameat2, AT_FDCWD, old_path, AT_FDCWD,
	                    new_path, 0);
}

extern "C" int
open(const char *path, int flags, ...)
{
	mode_t mode = 0;
	if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
		va_list arguments;
		va_start(arguments, flags);
		mode = (mode_t)va_arg(arguments, int);
		va_end(arguments);
	}
	if (is_chosen_call("open"))
		raise(SIGSTOP);
	return (int)syscall(SYS_openat, AT_FDCWD, path, flags, mode);
}
