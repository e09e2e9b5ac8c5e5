/* SPDX-License-Identifier: MIT */
/*
 * fail_calls: a library the tests preload into a tool to make some of its
 * calls misbehave, and to see which calls it makes.  Calls are counted per
 * function from the start of the process.
 *
 *   FAIL_CALLS="FUNCTION:N:ERRNO ..."  the Nth call of FUNCTION, or every
 *                                      one with N "*", fails with ERRNO
 *                                      (a name: EIO, ENOSPC, ...)
 *   STOP_CALLS="FUNCTION:N ..."        the Nth call of FUNCTION first stops
 *                                      the process with SIGSTOP, then goes
 *                                      ahead once it is continued
 *   CALL_LOG=FILE                      each call of the functions below is
 *                                      appended to FILE as one line: the
 *                                      function and what it was given
 *   CALL_MARKER=FILE                   created when a call fails or stops
 *                                      by a rule, so that a test can tell a
 *                                      run that met it from one that did not
 *
 * "malloc" counts malloc, calloc and realloc.  The others are open, openat,
 * read, fread, fchown, fchmod, fsetxattr, sync_file_range, fdatasync,
 * fsync, linkat, unlinkat, renameat and renameat2.  An openat that only
 * looks at a file (O_PATH) is logged with " (look)" after its path.  Every
 * call not chosen goes to the C library or the kernel unchanged.  Nothing
 * here allocates.
 */
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *pointer, size_t size);
size_t _IO_fread(void *buffer, size_t size, size_t count, FILE *file);
}

namespace
{

const char *const functions[] = {
    "malloc",   "open",      "openat",          "read",      "fread", "fchown",
    "fchmod",   "fsetxattr", "sync_file_range", "fdatasync", "fsync", "linkat",
    "unlinkat", "renameat",  "renameat2",
};
enum { function_count = sizeof functions / sizeof functions[0] };

long calls[function_count];

struct errno_name {
	const char *name;
	int value;
};
const errno_name errno_names[] = {
    {"EIO", EIO},       {"ENOSPC", ENOSPC}, {"ENOMEM", ENOMEM},
    {"EINVAL", EINVAL}, {"ENOSYS", ENOSYS}, {"EPERM", EPERM},
    {"EACCES", EACCES}, {"EXDEV", EXDEV},   {"ENOTSUP", ENOTSUP},
};

/* Creates the marker file, with system calls only. */
void
leave_marker(void)
{
	const char *marker = getenv("CALL_MARKER");
	if (marker == nullptr)
		return;
	long fd = syscall(SYS_openat, AT_FDCWD, marker,
	                  O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
	if (fd >= 0)
		syscall(SYS_close, fd);
}

/* Appends one line, "FUNCTION DETAIL", to the call log if there is one. */
void
log_call(const char *function, const char *detail)
{
	const char *log = getenv("CALL_LOG");
	if (log == nullptr)
		return;
	char line[1024];
	int length = snprintf(line, sizeof line, "%s %s\n", function, detail);
	if (length < 0 || (size_t)length >= sizeof line)
		return;
	long fd = syscall(SYS_openat, AT_FDCWD, log,
	                  O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
	if (fd < 0)
		return;
	syscall(SYS_write, fd, line, (size_t)length);
	syscall(SYS_close, fd);
}

/*
 * Looks through the rules in the variable for one about the count'th call
 * of function.  A rule is "FUNCTION:N" or "FUNCTION:N:VALUE", N a number
 * or "*".  Returns true when one applies, with *value pointing at its
 * VALUE, or at "" when it has none.
 */
bool
find_rule(const char *variable, const char *function, long count,
          const char **value)
{
	const char *rules = getenv(variable);
	size_t length = strlen(function);

	for (const char *rule = rules; rule != nullptr && *rule != '\0';) {
		while (*rule == ' ')
			rule++;
		const char *end = strchr(rule, ' ');
		if (end == nullptr)
			end = rule + strlen(rule);
		if (strncmp(rule, function, length) == 0 &&
		    rule[length] == ':') {
			const char *which = rule + length + 1;
			char *after = nullptr;
			long n = strtol(which, &after, 10);
			bool every = *which == '*';
			if (every)
				after = (char *)which + 1;
			if ((every || n == count) && after <= end) {
				*value = *after == ':' ? after + 1 : "";
				return true;
			}
		}
		rule = end;
	}
	return false;
}

/* The errno named at the start of text, up to a space or its end. */
int
errno_of(const char *text)
{
	for (const errno_name &e : errno_names) {
		size_t length = strlen(e.name);
		if (strncmp(text, e.name, length) == 0 &&
		    (text[length] == '\0' || text[length] == ' '))
			return e.value;
	}
	return EIO;
}

/*
 * Counts a call of function, logs it with detail, and stops the process
 * where a rule says so.  Returns the errno the call is to fail with, or 0
 * when it is to go ahead.
 */
int
intercept(const char *function, const char *detail)
{
	size_t index = 0;
	while (index < function_count &&
	       strcmp(functions[index], function) != 0)
		index++;
	long count = ++calls[index];
	const char *value;

	if (detail != nullptr)
		log_call(function, detail);
	if (find_rule("STOP_CALLS", function, count, &value)) {
		leave_marker();
		raise(SIGSTOP);
	}
	if (find_rule("FAIL_CALLS", function, count, &value)) {
		leave_marker();
		return errno_of(value);
	}
	return 0;
}

/* The same for calls whose detail is a number. */
int
intercept_number(const char *function, long number)
{
	char detail[32];
	snprintf(detail, sizeof detail, "%ld", number);
	return intercept(function, detail);
}

} // namespace

extern "C" void *
malloc(size_t size)
{
	int error = intercept("malloc", nullptr);
	if (error != 0) {
		errno = error;
		return nullptr;
	}
	return __libc_malloc(size);
}

extern "C" void *
calloc(size_t count, size_t size)
{
	int error = intercept("malloc", nullptr);
	if (error != 0) {
		errno = error;
		return nullptr;
	}
	return __libc_calloc(count, size);
}

extern "C" void *
realloc(void *pointer, size_t size)
{
	int error = intercept("malloc", nullptr);
	if (error != 0) {
		errno = error;
		return nullptr;
	}
	return __libc_realloc(pointer, size);
}

/* The mode argument of open and openat, which is there only to create. */
#define MODE_ARGUMENT(flags, last)                                             \
	mode_t mode = 0;                                                       \
	if (((flags)&O_CREAT) != 0 || ((flags)&O_TMPFILE) == O_TMPFILE) {      \
		va_list arguments;                                             \
		va_start(arguments, last);                                     \
		mode = (mode_t)va_arg(arguments, int);                         \
		va_end(arguments);                                             \
	}

extern "C" int
open(const char *path, int flags, ...)
{
	MODE_ARGUMENT(flags, flags);
	int error = intercept("open", path);
	if (error != 0) {
		errno = error;
		return -1;
	}
	return (int)syscall(SYS_openat, AT_FDCWD, path, flags, mode);
}

extern "C" int
openat(int directory, const char *path, int flags, ...)
{
	MODE_ARGUMENT(flags, flags);
	char detail[600];
	snprintf(detail, sizeof detail, "%s%s", path,
	         (flags & O_PATH) != 0 ? " (look)" : "");
	int error = intercept("openat", detail);
	if (error != 0) {
		errno = error;
		return -1;
	}
	return (int)syscall(SYS_openat, directory, path, flags, mode);
}

extern "C" ssize_t
read(int fd, void *buffer, size_t size)
{
	int error = intercept_number("read", fd);
	if (error != 0) {
		errno = error;
		return -1;
	}
	return syscall(SYS_read, fd, buffer, size);
}

extern "C" size_t
fread(void *buffer, size_t size, size_t count, FILE *file)
{
	int error = intercept_number("fread", fileno(file));
	if (error != 0) {
		errno = error;
		file->_flags |= _IO_ERR_SEEN;
		return 0;
	}
	return _IO_fread(buffer, size, count, file);
}

extern "C" int
fchown(int fd, uid_t owner, gid_t group)
{
	int error = intercept_number("fchown", fd);
	if (error != 0) {
		errno = error;
		return -1;
	}
	return (int)syscall(SYS_fchown, fd, owner, group);
}

extern "C" int
fchmod(int fd, mode_t mode)
{
	int error = intercept_number("fchmod", fd);
	if (error != 0) {
		errno = error;
		return -1;
	}
	return (int)syscall(SYS_fchmod, fd, mode);
}

extern "C" int
fsetxattr(int fd, const char *name, const void *value, size_t size, int flags)
{
	int error = intercept("fsetxattr", name);
	if (error != 0) {
		errno = error;
		return -1;
	}
	return (int)syscall(SYS_fsetxattr, fd, name, value, size, flags);
}

extern "C" int
sync_file_range(int fd, off64_t offset, off64_t size, unsigned flags)
{
	int error = intercept_number("sync_file_range", fd);
	if (error != 0) {
		errno = error;
		return -1;
	}
	return (int)syscall(SYS_sync_file_range, fd, offset, size, flags);
}

extern "C" int
fdatasync(int fd)
{
	int error = intercept_number("fdatasync", fd);
	if (error != 0) {
		errno = error;
		return -1;
	}
	return (int)syscall(SYS_fdatasync, fd);
}

extern "C" int
fsync(int fd)
{
	int error = intercept_number("fsync", fd);
	if (error != 0) {
		errno = error;
		return -1;
	}
	return (int)syscall(SYS_fsync, fd);
}

extern "C" int
linkat(int from_directory, const char *from, int to_directory, const char *to,
       int flags)
{
	char detail[600];
	snprintf(detail, sizeof detail, "%s %s", from, to);
	int error = intercept("linkat", detail);
	if (error != 0) {
		errno = error;
		return -1;
	}
	return (int)(syscall(SYS_linkat, from_directory, from, to_directory, to,
	                     flags));
}

extern "C" int
unlinkat(int directory, const char *path, int flags)
{
	int error = intercept("unlinkat", path);
	if (error != 0) {
		errno = error;
		return -1;
	}
	return (int)syscall(SYS_unlinkat, directory, path, flags);
}

extern "C" int
renameat(int from_directory, const char *from, int to_directory, const char *to)
{
	char detail[600];
	snprintf(detail, sizeof detail, "%s %s", from, to);
	int error = intercept("renameat", detail);
	if (error != 0) {
		errno = error;
		return -1;
	}
	return (int)syscall(SYS_renameat2, from_directory, from, to_directory,
	                    to, 0);
}

extern "C" int
renameat2(int from_directory, const char *from, int to_directory,
          const char *to, unsigned flags)
{
	char detail[600];
	snprintf(detail, sizeof detail, "%s %s %s", from, to,
	         flags == RENAME_EXCHANGE    ? "exchange"
	         : flags == RENAME_NOREPLACE ? "noreplace"
	                                     : "plain");
	int error = intercept("renameat2", detail);
	if (error != 0) {
		errno = error;
		return -1;
	}
	return (int)syscall(SYS_renameat2, from_directory, from, to_directory,
	                    to, flags);
}
