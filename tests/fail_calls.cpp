/* SPDX-License-Identifier: MIT */
/*
 * fail_calls: a library the tests preload into a tool to make some of its
 * calls misbehave, and to see which calls it makes.
 *
 *   FAIL_CALLS="RULE[:ERRNO] ..."  the call a RULE chooses fails with ERRNO
 *                                  (a name: EIO, ENOSPC, ...; EIO when
 *                                  none is given)
 *   STOP_CALLS="RULE ..."          the call a RULE chooses first stops the
 *                                  process with SIGSTOP, then goes ahead
 *                                  once it is continued
 *   CALL_LOG=FILE                  each call of the functions below is
 *                                  appended to FILE as one line: the
 *                                  function and its detail, what it was
 *                                  given
 *   CALL_MARKER=FILE               created when a call fails or stops by a
 *                                  rule, so that a test can tell a run
 *                                  that met it from one that did not
 *
 * A RULE chooses calls of one FUNCTION, by their count or by a path:
 *
 *   FUNCTION:N     the Nth call of FUNCTION, counted from the start of the
 *                  process, or every one with N "*"
 *   FUNCTION@PATH  the first call of FUNCTION whose detail names PATH as
 *                  one of its space-separated words; later calls that
 *                  name it go ahead
 *
 * "malloc" counts malloc, calloc and realloc, and has no detail; once
 * the process is exiting, an allocation is never chosen, nor counted:
 * what allocates then, the coverage build's writing of its records, is
 * none of the tool's own work.  "pread" counts pread and pread64.  The
 * others are open, openat, read, write, close, fread, fchown, fchmod,
 * fgetxattr, flistxattr, fsetxattr, sync_file_range, fdatasync, fsync,
 * flock, fstatat, readdir, linkat, unlinkat, renameat and renameat2.  The
 * detail of open, openat, fstatat and unlinkat is the path, with
 * " (look)" after it for an openat that only looks at a file (O_PATH) and
 * " (create)" for one that may create it (O_CREAT), so that
 * "openat@(create)" chooses the first file made; of linkat and renameat
 * "FROM TO"; of renameat2 "FROM TO" and how it renames, "exchange",
 * "noreplace" or "plain"; of fgetxattr and fsetxattr the attribute's
 * name; of the others the descriptor (readdir's that of its directory),
 * which a count chooses better than a path.
 * Every call not chosen goes to the C library or the kernel unchanged.
 *
 * Where the tools use io_uring, "io_uring_queue_init" is the setting up of
 * a ring (its detail the entries asked for: a rule makes it fail as the
 * system call would, with ENOSYS or EPERM), "io_uring_submit_and_wait" the
 * submission (its detail the completions waited for), and
 * "io_uring_fsync" each fsync in a submission, in the order submitted,
 * its detail the descriptor: a rule that fails one makes its completion
 * report the errno, as a sync that failed in the kernel would.
 *
 * Nothing here allocates: it runs inside malloc and in signal handlers.
 * What a path rule has matched is counted in a static array, for the first
 * max_rules rules of each variable; a path rule after them never applies.
 */
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#if HAVE_LIBURING
#include <liburing.h>
#endif

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *pointer, size_t size);
size_t _IO_fread(void *buffer, size_t size, size_t count, FILE *file);
}

namespace
{

const char *const functions[] = {
    "malloc",
    "open",
    "openat",
    "read",
    "pread",
    "write",
    "close",
    "fread",
    "fchown",
    "fchmod",
    "fgetxattr",
    "flistxattr",
    "fsetxattr",
    "sync_file_range",
    "fdatasync",
    "fsync",
    "flock",
    "fstatat",
    "readdir",
    "linkat",
    "unlinkat",
    "renameat",
    "renameat2",
    "io_uring_queue_init",
    "io_uring_submit_and_wait",
    "io_uring_fsync",
};
enum { function_count = sizeof functions / sizeof functions[0] };

long calls[function_count];

struct errno_name {
	const char *name;
	int value;
};
const errno_name errno_names[] = {
    {"EIO", EIO},         {"ENOSPC", ENOSPC}, {"ENOMEM", ENOMEM},
    {"EINVAL", EINVAL},   {"ENOSYS", ENOSYS}, {"EPERM", EPERM},
    {"EACCES", EACCES},   {"EXDEV", EXDEV},   {"ENOTSUP", ENOTSUP},
    {"ENODATA", ENODATA}, {"ENOLCK", ENOLCK}, {"ENOENT", ENOENT},
    {"EMFILE", EMFILE},   {"ENFILE", ENFILE}, {"EINTR", EINTR},
};

/* Set once the tool's main has returned: the process is exiting. */
bool exiting;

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

/* The variables that hold rules, and how many path rules of each count. */
enum rule_variable { stop_rules, fail_rules };
const char *const rule_variables[] = {"STOP_CALLS", "FAIL_CALLS"};
enum { max_rules = 64 };

/* The calls each path rule has matched so far, by its place in its variable. */
long path_matches[2][max_rules];

/* Whether text holds the length bytes at word as one of its words. */
bool
names_word(const char *text, const char *word, size_t length)
{
	for (const char *at = text; *at != '\0';) {
		const char *end = strchr(at, ' ');
		if (end == nullptr)
			end = at + strlen(at);
		if ((size_t)(end - at) == length &&
		    strncmp(at, word, length) == 0)
			return true;
		at = *end == ' ' ? end + 1 : end;
	}
	return false;
}

/*
 * Looks through the rules in the variable for one that chooses the
 * count'th call of function, whose detail is detail (or null).  A rule is
 * "FUNCTION:N[:VALUE]", N a number or "*", or "FUNCTION@PATH[:VALUE]".
 * Every path rule that the call matches counts it, even after one has
 * applied, so that each rule chooses the first call it matches.  Returns
 * true when one applies, with *value pointing at the VALUE of the first
 * that does, or at "" when it has none.
 */
bool
find_rule(rule_variable variable, const char *function, long count,
          const char *detail, const char **value)
{
	const char *rules = getenv(rule_variables[variable]);
	size_t length = strlen(function);
	bool found = false;

	size_t index = 0;
	for (const char *rule = rules; rule != nullptr && *rule != '\0';
	     index++) {
		while (*rule == ' ')
			rule++;
		const char *end = strchr(rule, ' ');
		if (end == nullptr)
			end = rule + strlen(rule);
		bool applies = false;
		const char *after = end;
		if (strncmp(rule, function, length) == 0 &&
		    rule[length] == ':') {
			const char *which = rule + length + 1;
			char *number_end = nullptr;
			long n = strtol(which, &number_end, 10);
			bool every = *which == '*';
			after = every ? which + 1 : number_end;
			applies = (every || n == count) && after <= end;
		} else if (strncmp(rule, function, length) == 0 &&
		           rule[length] == '@' && detail != nullptr) {
			const char *path = rule + length + 1;
			after = path;
			while (after < end && *after != ':')
				after++;
			if (index < max_rules &&
			    names_word(detail, path, (size_t)(after - path)))
				applies = ++path_matches[variable][index] == 1;
		}
		if (applies && !found) {
			*value = after < end && *after == ':' ? after + 1 : "";
			found = true;
		}
		rule = end;
	}
	return found;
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
	if (find_rule(stop_rules, function, count, detail, &value)) {
		leave_marker();
		raise(SIGSTOP);
	}
	if (find_rule(fail_rules, function, count, detail, &value)) {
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

/* The tool's main, which main_then_exit runs. */
using main_function = int (*)(int, char **, char **);
main_function tools_main;

/* Runs the tool's main, then notes that the process is exiting. */
int
main_then_exit(int argc, char **argv, char **environment)
{
	int status = tools_main(argc, argv, environment);
	exiting = true;
	return status;
}

} // namespace

/*
 * Starts the process as the C library does, but with main_then_exit for
 * main: what runs once main has returned, the exit handlers and the
 * destructors that write the coverage build's records among it, is none
 * of the tool's own work.
 */
extern "C" int
__libc_start_main(main_function main, int argc, char **argv,
                  void (*init)(void), void (*fini)(void),
                  void (*rtld_fini)(void), void *stack_end)
{
	using real_function =
	    int (*)(main_function, int, char **, void (*)(void),
	            void (*)(void), void (*)(void), void *);
	/* Its own allocations, if any, are none of the tool's either. */
	exiting = true;
	real_function real =
	    (real_function)dlsym(RTLD_NEXT, "__libc_start_main");
	exiting = false;
	tools_main = main;
	return real(main_then_exit, argc, argv, init, fini, rtld_fini,
	            stack_end);
}

extern "C" void *
malloc(size_t size)
{
	if (exiting)
		return __libc_malloc(size);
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
	if (exiting)
		return __libc_calloc(count, size);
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
	if (exiting)
		return __libc_realloc(pointer, size);
	int error = intercept("malloc", nullptr);
	if (error != 0) {
		errno = error;
		return nullptr;
	}
	return __libc_realloc(pointer, size);
}

/*
 * True for a file that the coverage build's runtime writes as a tool ends:
 * its opening is none of the tool's own calls.
 */
static bool
is_coverage_record(const char *path)
{
	size_t length = strlen(path);
	return length > 5 && strcmp(path + length - 5, ".gcda") == 0;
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
	if (is_coverage_record(path))
		return (int)syscall(SYS_openat, AT_FDCWD, path, flags, mode);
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
	         (flags & O_PATH) != 0    ? " (look)"
	         : (flags & O_CREAT) != 0 ? " (create)"
	                                  : "");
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

extern "C" ssize_t
pread(int fd, void *buffer, size_t size, off_t offset)
{
	int error = intercept_number("pread", fd);
	if (error != 0) {
		errno = error;
		return -1;
	}
	return syscall(SYS_pread64, fd, buffer, size, offset);
}

extern "C" ssize_t
pread64(int fd, void *buffer, size_t size, off64_t offset)
{
	int error = intercept_number("pread", fd);
	if (error != 0) {
		errno = error;
		return -1;
	}
	return syscall(SYS_pread64, fd, buffer, size, offset);
}

extern "C" ssize_t
write(int fd, const void *buffer, size_t size)
{
	int error = intercept_number("write", fd);
	if (error != 0) {
		errno = error;
		return -1;
	}
	return syscall(SYS_write, fd, buffer, size);
}

/* A close made to fail leaves its descriptor open: the run is short. */
extern "C" int
close(int fd)
{
	int error = intercept_number("close", fd);
	if (error != 0) {
		errno = error;
		return -1;
	}
	return (int)syscall(SYS_close, fd);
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

extern "C" ssize_t
fgetxattr(int fd, const char *name, void *value, size_t size)
{
	int error = intercept("fgetxattr", name);
	if (error != 0) {
		errno = error;
		return -1;
	}
	return syscall(SYS_fgetxattr, fd, name, value, size);
}

extern "C" ssize_t
flistxattr(int fd, char *names, size_t size)
{
	int error = intercept_number("flistxattr", fd);
	if (error != 0) {
		errno = error;
		return -1;
	}
	return syscall(SYS_flistxattr, fd, names, size);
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
flock(int fd, int operation)
{
	int error = intercept_number("flock", fd);
	if (error != 0) {
		errno = error;
		return -1;
	}
	return (int)syscall(SYS_flock, fd, operation);
}

extern "C" int
fstatat(int directory, const char *path, struct stat *info, int flags)
{
	using real_function = int (*)(int, const char *, struct stat *, int);
	static real_function real = (real_function)dlsym(RTLD_NEXT, "fstatat");
	int error = intercept("fstatat", path);
	if (error != 0) {
		errno = error;
		return -1;
	}
	return real(directory, path, info, flags);
}

/* A readdir that fails ends the listing with errno set, as the C library's. */
extern "C" struct dirent *
readdir(DIR *directory)
{
	using real_function = struct dirent *(*)(DIR *);
	static real_function real = (real_function)dlsym(RTLD_NEXT, "readdir");
	int error = intercept_number("readdir", dirfd(directory));
	if (error != 0) {
		errno = error;
		return nullptr;
	}
	return real(directory);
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

#if HAVE_LIBURING
extern "C" int
io_uring_queue_init(unsigned entries, struct io_uring *ring, unsigned flags)
{
	using real_function = int (*)(unsigned, struct io_uring *, unsigned);
	static real_function real =
	    (real_function)dlsym(RTLD_NEXT, "io_uring_queue_init");
	int error = intercept_number("io_uring_queue_init", entries);
	if (error != 0)
		return -error;
	return real(entries, ring, flags);
}

extern "C" int
io_uring_submit_and_wait(struct io_uring *ring, unsigned wait_nr)
{
	using real_function = int (*)(struct io_uring *, unsigned);
	static real_function real =
	    (real_function)dlsym(RTLD_NEXT, "io_uring_submit_and_wait");
	enum { most = 64 };
	__u64 failing[most];
	int errors[most];
	unsigned failures = 0;

	int error = intercept_number("io_uring_submit_and_wait", wait_nr);
	if (error != 0)
		return -error;
	/* The entries about to be submitted, in their order. */
	for (unsigned at = ring->sq.sqe_head; at != ring->sq.sqe_tail; at++) {
		struct io_uring_sqe *sqe =
		    &ring->sq.sqes[at & *ring->sq.kring_mask];
		if (sqe->opcode != IORING_OP_FSYNC)
			continue;
		error = intercept_number("io_uring_fsync", sqe->fd);
		if (error != 0 && failures < most) {
			failing[failures] = sqe->user_data;
			errors[failures++] = error;
		}
	}
	int result = real(ring, wait_nr);
	/* Their completions say that the chosen ones failed. */
	for (unsigned at = *ring->cq.khead; at != *ring->cq.ktail; at++) {
		struct io_uring_cqe *cqe =
		    &ring->cq.cqes[at & *ring->cq.kring_mask];
		for (unsigned i = 0; i < failures; i++)
			if (cqe->user_data == failing[i])
				cqe->res = -errors[i];
	}
	return result;
}
#endif
