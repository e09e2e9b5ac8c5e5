/* SPDX-License-Identifier: MIT */
/*
 * How the tools report: progress lines beginning "+ " and notices
 * beginning "** IMPORTANT **: " on standard output, each notice printed
 * where its failure is found, with the system's reason for it.  A write to
 * standard output that fails is remembered, so that a run whose report was
 * lost is not taken for a success.
 */
#ifndef REPORT_H
#define REPORT_H

#include <climits>
#include <cstdarg>
#include <cstddef>

/* The exit statuses the tools end with, besides 0. */
enum exit_status {
	status_usage = 2, /* a command line the tool does not take */
	status_missing_container = 5, /* extract_bmp has no container */
	status_bad_input = 6,         /* a bad container or image */
	status_system = 7,            /* a file cannot be written, or memory */
};

/*
 * Opens each of the descriptors 0, 1 and 2 that is closed on /dev/null,
 * so that no file a tool opens can take one, and makes standard output
 * line-buffered, so that a log shows each line as it happens.  Called
 * first thing; tool is the name that lines on standard error begin with.
 * Returns 0, or -1 with errno set.
 */
int open_standard_streams(const char *tool);

/* True when standard output was closed when the tool started. */
bool standard_output_was_closed(void);

/*
 * Ignores SIGPIPE and SIGXFSZ, which would end the process for a write
 * that fails: the write then fails, and is reported, as any other.
 * Returns 0, or -1 with errno set.
 */
int ignore_write_signals(void);

/* Leaves progress lines out from now on; notices are always printed. */
void be_quiet(void);

/*
 * Sends progress lines and notices to standard error from now on, for a
 * run whose standard output carries its data.
 */
void report_to_standard_error(void);

/* Prints the formatted text on standard output, as the help does. */
void print(const char *format, ...) __attribute__((format(printf, 1, 2)));

/* The same, but not under -q: for an answer the exit status gives too. */
void print_unless_quiet(const char *format, ...)
    __attribute__((format(printf, 1, 2)));

/*
 * Prints a progress line: "+ ", the formatted text and a line feed, where
 * notices go.
 */
void progress(const char *format, ...) __attribute__((format(printf, 1, 2)));

/*
 * Begins a progress line that end_progress completes with what is found
 * meanwhile; any other line printed before prints it as it stands first.
 */
void begin_progress(const char *format, ...)
    __attribute__((format(printf, 1, 2)));

/* Prints the progress line begun, with suffix after it. */
void end_progress(const char *suffix);

/* Prints a line as progress does, but under -q too: what a user must know. */
void announce(const char *format, ...) __attribute__((format(printf, 1, 2)));

/*
 * Prints "** IMPORTANT **: ", the formatted text and a line feed on
 * standard output, or standard error after report_to_standard_error.
 * When standard output does not take it, the text goes to standard error
 * instead, after the tool's name, so that a failure is never silent.
 * Returns status, so that a caller can end with
 * "return notice(status, ...)".
 */
int notice(int status, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

/* The same, with the text's arguments as a va_list. */
int vnotice(int status, const char *format, va_list arguments);

/*
 * The same, without the ending that set_failure_ending gives notices: for
 * a notice that says itself what changed.
 */
int notice_as_is(int status, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

/*
 * Ends every notice of a failure (status 5, 6 or 7) from now on with
 * ending, "; no image was changed": for a run that changes files only
 * when it succeeds.
 */
void set_failure_ending(const char *ending);

/*
 * Lets standard output fail while it carries only the report of a run
 * that writes files: the progress lines are dropped from there on, and
 * check_standard_output no longer fails the run.  report_end then says,
 * on standard error, that the report was cut short.
 */
void let_report_be_lost(void);

/*
 * Says, on standard error, where standard output failed while it carried
 * only the report, and outcome, what the run did: "all 27 images were
 * written".
 */
void report_end(const char *outcome);

/*
 * Prints a notice of two lines, as notice prints one, the second indented
 * under the first's text; where standard output does not take it, both
 * go to standard error as one line.  Returns status.
 */
int two_line_notice(int status, const char *first, const char *second);

/*
 * Flushes standard output and tells whether everything written to it so
 * far arrived.  If not, prints "TOOL: cannot write standard output: ..."
 * on standard error.  Returns 0, or 7.
 */
int check_standard_output(void);

/*
 * A name as a message shows it: as it is, where it is printable text,
 * else quoted as a POSIX shell would read it back, its control characters
 * and the bytes that are no UTF-8 written out, as in 'a'$'\n''b', so that
 * no name can start a line of its own, move the cursor or set a title.
 * quoted_name puts the name in quotes either way: 'title.ppm'.  What they
 * return lasts until the fourth call of either after it.
 */
const char *shown_name(const char *name);
const char *quoted_name(const char *name);

/*
 * A name as a command for a shell names it: as it is where it holds no
 * character a shell reads otherwise, else quoted as quoted_name does.
 */
const char *shell_word(const char *name);

/* Room for a name as shown, a path's escaped at the most. */
inline constexpr size_t shown_name_size = 4 * PATH_MAX + 16;

/* The current errno, or EIO where a failing call left none. */
int system_error(void);

/* What a file of the given st_mode is, for a notice: "a FIFO", ... */
const char *file_type_name(unsigned mode);

#endif
