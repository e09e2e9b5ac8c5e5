/* SPDX-License-Identifier: MIT */
#include "report.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static bool quiet;

/* Where progress lines and notices go: standard output, unless that
   carries the data itself. */
static FILE *report_stream = stdout;

/* What lines on standard error begin with. */
static const char *tool_name = "";

/* The reason the first write to standard output failed, or 0. */
static int output_error;

/* Standard output was closed at the start, and is /dev/null now. */
static bool output_was_closed;

/* What every notice of a failure ends with, or "". */
static const char *failure_ending = "";

/* Standard output may fail without failing the run: it carries only the
   report of a run that writes files. */
static bool report_may_be_lost;

/* A progress line begun and not yet printed, if pending. */
static char pending_progress[256];
static bool pending;

/* Remembers why standard output failed, if it has. */
static void
note_output_result(int result)
{
	if (result < 0 && output_error == 0)
		output_error = system_error();
}

/* Remembers why the report failed, where it goes to standard output. */
static void
note_report_result(int result)
{
	if (report_stream == stdout)
		note_output_result(result);
}

int
open_standard_streams(const char *tool)
{
	tool_name = tool;
	for (int fd = 0; fd <= 2; fd++) {
		if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
			continue;
		/* The lowest free descriptor: this one. */
		output_was_closed = output_was_closed || fd == STDOUT_FILENO;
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

bool
standard_output_was_closed(void)
{
	return output_was_closed;
}

int
ignore_write_signals(void)
{
	struct sigaction ignoring;

	memset(&ignoring, 0, sizeof ignoring);
	ignoring.sa_handler = SIG_IGN;
	sigemptyset(&ignoring.sa_mask);
	if (sigaction(SIGPIPE, &ignoring, nullptr) == -1)
		return -1;
	return sigaction(SIGXFSZ, &ignoring, nullptr);
}

void
be_quiet(void)
{
	quiet = true;
}

void
report_to_standard_error(void)
{
	report_stream = stderr;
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
print_unless_quiet(const char *format, ...)
{
	va_list arguments;

	if (quiet)
		return;
	va_start(arguments, format);
	note_output_result(vprintf(format, arguments));
	va_end(arguments);
}

/* Prints the pending progress line, if any, with suffix after it. */
static void
print_pending_progress(const char *suffix)
{
	if (!pending)
		return;
	pending = false;
	note_report_result(
	    fprintf(report_stream, "+ %s%s\n", pending_progress, suffix));
}

/* True when the report has stopped: standard output took no more. */
static bool
report_stopped(void)
{
	return report_may_be_lost && report_stream == stdout &&
	       (output_error != 0 || ferror(stdout));
}

/*
 * Prints prefix, the formatted text, ending and a line feed as a report
 * line.
 */
static void
print_line(const char *prefix, const char *format, va_list arguments,
           const char *ending)
{
	print_pending_progress("");
	if (report_stopped())
		return;
	note_report_result(fputs(prefix, report_stream));
	note_report_result(vfprintf(report_stream, format, arguments));
	note_report_result(fputs(ending, report_stream));
	note_report_result(fputc('\n', report_stream));
}

void
progress(const char *format, ...)
{
	va_list arguments;

	if (quiet)
		return;
	va_start(arguments, format);
	print_line("+ ", format, arguments, "");
	va_end(arguments);
}

void
begin_progress(const char *format, ...)
{
	va_list arguments;

	print_pending_progress("");
	if (quiet)
		return;
	va_start(arguments, format);
	vsnprintf(pending_progress, sizeof pending_progress, format, arguments);
	va_end(arguments);
	pending = true;
}

void
end_progress(const char *suffix)
{
	print_pending_progress(suffix);
}

void
announce(const char *format, ...)
{
	va_list arguments;

	va_start(arguments, format);
	print_line("+ ", format, arguments, "");
	va_end(arguments);
}

/* Prints the line on standard error if standard output has failed. */
static void
echo_if_output_failed(const char *format, va_list arguments, const char *ending)
{
	/* Line-buffered: what was printed has gone out, or failed, by now. */
	if (report_stream != stdout || (output_error == 0 && !ferror(stdout)))
		return;
	fprintf(stderr, "%s: ", tool_name);
	vfprintf(stderr, format, arguments);
	fprintf(stderr, "%s\n", ending);
}

/* Prints a notice that ends with ending. */
static void
print_notice(const char *format, va_list arguments, const char *ending)
{
	va_list copy;

	va_copy(copy, arguments);
	print_line("** IMPORTANT **: ", format, arguments, ending);
	echo_if_output_failed(format, copy, ending);
	va_end(copy);
}

int
vnotice(int status, const char *format, va_list arguments)
{
	bool failure = status == status_missing_container ||
	               status == status_bad_input || status == status_system;

	print_notice(format, arguments, failure ? failure_ending : "");
	return status;
}

int
notice(int status, const char *format, ...)
{
	va_list arguments;

	va_start(arguments, format);
	vnotice(status, format, arguments);
	va_end(arguments);
	return status;
}

int
notice_as_is(int status, const char *format, ...)
{
	va_list arguments;

	va_start(arguments, format);
	print_notice(format, arguments, "");
	va_end(arguments);
	return status;
}

void
set_failure_ending(const char *ending)
{
	failure_ending = ending;
}

void
let_report_be_lost(void)
{
	report_may_be_lost = true;
}

void
report_end(const char *outcome)
{
	if (!report_stopped())
		return;
	fprintf(stderr,
	        "%s: standard output: %s; the progress lines stopped there, "
	        "%s\n",
	        tool_name, strerror(output_error != 0 ? output_error : EIO),
	        outcome);
}

/* Prints a report line of the fixed text, as print_line does. */
static void
print_report_line(const char *prefix, const char *text)
{
	print_pending_progress("");
	note_report_result(fprintf(report_stream, "%s%s\n", prefix, text));
}

int
two_line_notice(int status, const char *first, const char *second)
{
	print_report_line("** IMPORTANT **: ", first);
	/* Under the first line's text, past "** IMPORTANT **: ". */
	print_report_line("                 ", second);
	if (report_stream == stdout && (output_error != 0 || ferror(stdout)))
		fprintf(stderr, "%s: %s %s\n", tool_name, first, second);
	return status;
}

int
check_standard_output(void)
{
	note_output_result(fflush(stdout) == 0 ? 0 : -1);
	if (output_error == 0 && !ferror(stdout))
		return 0;
	/* Only the report: the run goes on, and says so at its end. */
	if (report_may_be_lost && report_stream == stdout)
		return 0;
	fprintf(stderr, "%s: cannot write standard output: %s\n", tool_name,
	        strerror(output_error != 0 ? output_error : EIO));
	return status_system;
}

/* Where the names shown last lie, each as long as an escaped path. */
enum { name_slots = 4, name_slot_size = shown_name_size };
static char name_slots_text[name_slots][name_slot_size];
static int next_name_slot;

/*
 * The length of the UTF-8 character of printable text that starts at s,
 * or 0 for a control character, a C1 control or a byte that starts no
 * character.
 */
static size_t
printable_length(const unsigned char *s)
{
	if (s[0] >= 0x20 && s[0] < 0x7f)
		return 1;
	size_t length = s[0] >= 0xc2 && s[0] <= 0xdf   ? 2
	                : s[0] >= 0xe0 && s[0] <= 0xef ? 3
	                : s[0] >= 0xf0 && s[0] <= 0xf4 ? 4
	                                               : 0;
	for (size_t i = 1; i < length; i++)
		if ((s[i] & 0xc0) != 0x80)
			return 0;
	/* U+0080 to U+009F, which terminals may take as controls. */
	if (length == 2 && s[0] == 0xc2 && s[1] < 0xa0)
		return 0;
	/* Overlong forms, surrogates and code points past U+10FFFF. */
	if ((length == 3 && s[0] == 0xe0 && s[1] < 0xa0) ||
	    (length == 3 && s[0] == 0xed && s[1] >= 0xa0) ||
	    (length == 4 && s[0] == 0xf0 && s[1] < 0x90) ||
	    (length == 4 && s[0] == 0xf4 && s[1] >= 0x90))
		return 0;
	return length;
}

/* True when name is printable text through and through. */
static bool
is_printable(const char *name)
{
	const unsigned char *s = (const unsigned char *)name;

	while (*s != '\0') {
		size_t length = printable_length(s);
		if (length == 0)
			return false;
		s += length;
	}
	return true;
}

/*
 * Writes name into slot as a shell reads it back: printable text in
 * single quotes, a quote as \', any other byte as $'\n' or $'\033'.
 */
static void
escape_name(const char *name, char *slot)
{
	static const char named[] = "\a\b\t\n\v\f\r";
	static const char letters[] = "abtnvfr";
	const unsigned char *s = (const unsigned char *)name;
	char *out = slot, *end = slot + name_slot_size - 8;
	bool in_quotes = false;

	while (*s != '\0' && out < end) {
		size_t length = printable_length(s);
		if (length > 0 && *s != '\'') {
			if (!in_quotes)
				*out++ = '\'';
			in_quotes = true;
			memcpy(out, s, length);
			out += length;
			s += length;
			continue;
		}
		if (in_quotes)
			*out++ = '\'';
		in_quotes = false;
		const char *letter = *s != 0 ? strchr(named, *s) : nullptr;
		if (*s == '\'')
			out += sprintf(out, "\\'");
		else if (letter != nullptr)
			out += sprintf(out, "$'\\%c'", letters[letter - named]);
		else
			out += sprintf(out, "$'\\%03o'", *s);
		s++;
	}
	if (in_quotes)
		*out++ = '\'';
	*out = '\0';
}

/* The next slot for a name shown. */
static char *
name_slot(void)
{
	char *slot = name_slots_text[next_name_slot];
	next_name_slot = (next_name_slot + 1) % name_slots;
	return slot;
}

const char *
shown_name(const char *name)
{
	if (is_printable(name))
		return name;
	char *slot = name_slot();
	escape_name(name, slot);
	return slot;
}

const char *
shell_word(const char *name)
{
	static const char plain[] = "abcdefghijklmnopqrstuvwxyz"
	                            "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
	                            "._-/+,:@%";

	if (name[0] != '\0' && name[strspn(name, plain)] == '\0')
		return name;
	return quoted_name(name);
}

const char *
quoted_name(const char *name)
{
	char *slot = name_slot();
	if (is_printable(name))
		snprintf(slot, name_slot_size, "'%s'", name);
	else
		escape_name(name, slot);
	return slot;
}

int
system_error(void)
{
	return errno != 0 ? errno : EIO;
}

const char *
file_type_name(unsigned mode)
{
	switch (mode & S_IFMT) {
	case S_IFREG:
		return "a regular file";
	case S_IFDIR:
		return "a directory";
	case S_IFLNK:
		return "a symbolic link";
	case S_IFIFO:
		return "a FIFO";
	case S_IFSOCK:
		return "a socket";
	case S_IFCHR:
		return "a character device";
	case S_IFBLK:
		return "a block device";
	}
	return "a file of an unknown type";
}
