/* SPDX-License-Identifier: MIT */
#include "report.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

static bool quiet;

/* The reason the first write to standard output failed, or 0. */
static int output_error;

/* Remembers why standard output failed, if it has. */
static void
note_output_result(int result)
{
	if (result < 0 && output_error == 0)
		output_error = system_error();
}

int
open_standard_streams(void)
{
	for (int fd = 0; fd <= 2; fd++) {
		if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
			continue;
		/* The lowest free descriptor: this one. */
		int opened = open("/dev/null", O_RDWR);
		if (opened == -1)
			return -1;
		if (opened != fd) {
			close(opened);
			errno = EBADF;
			return -1;
		}
	}
	return setvbuf(stdout, nullptr, _IOLBF, BUFSIZ) == 0 ? 0 : -1;
}

void
be_quiet(void)
{
	quiet = true;
}

void
print(const char *format, ...)
{
	va_list arguments;

	va_start(arguments, format);
	note_output_result(vprintf(format, arguments));
	va_end(arguments);
}

void
progress(const char *format, ...)
{
	va_list arguments;

	if (quiet)
		return;
	note_output_result(fputs("+ ", stdout));
	va_start(arguments, format);
	note_output_result(vprintf(format, arguments));
	va_end(arguments);
	note_output_result(putchar('\n'));
}

int
notice(int status, const char *format, ...)
{
	va_list arguments;

	note_output_result(fputs("** IMPORTANT **: ", stdout));
	va_start(arguments, format);
	note_output_result(vprintf(format, arguments));
	va_end(arguments);
	note_output_result(putchar('\n'));
	return status;
}

int
check_standard_output(const char *tool)
{
	note_output_result(fflush(stdout) == 0 ? 0 : -1);
	if (output_error == 0 && !ferror(stdout))
		return 0;
	fprintf(stderr, "%s: cannot write standard output: %s\n", tool,
	        strerror(output_error != 0 ? output_error : EIO));
	return status_system;
}

int
system_error(void)
{
	return errno != 0 ? errno : EIO;
}
