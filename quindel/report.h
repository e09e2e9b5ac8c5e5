/*
 * How the tools report a failure: one notice line on standard output,
 * printed where the failure is found, and the system's reason for it.
 */
#ifndef REPORT_H
#define REPORT_H

/* The exit statuses the tools end with, besides 0 and 2 for usage. */
enum {
	status_missing_container = 5, /* extract_bmp has no container */
	status_bad_input = 6,         /* a bad container or image */
	status_system = 7,            /* a file cannot be written, or memory */
};

/*
 * Prints "** IMPORTANT **: ", the formatted text and a line feed on
 * standard output.  Returns status, so that a caller can end with
 * "return notice(status, ...)".
 */
int notice(int status, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

/* The current errno, or EIO where a failing call left none. */
int system_error(void);

#endif
