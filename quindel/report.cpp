#include "report.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>

int
notice(int status, const char *format, ...)
{
	va_list arguments;

	fputs("** IMPORTANT **: ", stdout);
	va_start(arguments, format);
	vprintf(format, arguments);
	va_end(arguments);
	putchar('\n');
	return status;
}

int
system_error(void)
{
	return errno != 0 ? errno : EIO;
}
