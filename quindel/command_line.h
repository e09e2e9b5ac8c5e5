/* SPDX-License-Identifier: MIT */
/*
 * The command line both tools share, in the conventions of tar, unzip and
 * gzip: short and long options, every one optional, options before
 * operands.  With none, each tool does what it always did.  -h, --help,
 * --version and -l answer at once without touching any file.
 */
#ifndef COMMAND_LINE_H
#define COMMAND_LINE_H

#include <getopt.h>

/* What a tool says of itself and which options it takes. */
struct tool_description {
	const char *name;          /* "extract_bmp" */
	const char *short_options; /* for getopt_long, after "+:" */
	const struct option *long_options;
	bool takes_images; /* IMAGE operands */
	const char *usage; /* what follows the name on the usage line */
	const char *help;  /* what follows the usage line for --help */
};

/* The options every tool can be given, by their getopt_long values. */
enum option_value {
	option_container = 'f',
	option_data = 'd',
	option_keep_old_files = 'k',
	option_list = 'l',
	option_quiet = 'q',
	option_test = 't',
	option_help = 'h',
	/* Long options only, beyond any byte that names a short one. */
	option_long_help = 256,
	option_version,
	option_no_backup,
	option_wait,
};

/* What the command line asks for. */
struct command_line {
	const char *container; /* -f: the container as given, or null */
	const char *data;      /* -d: the image directory as given, or null */
	bool keep_old_files;   /* -k */
	bool test;             /* -t */
	bool quiet;            /* -q */
	bool no_backup;        /* --no-backup */
	int wait_seconds;      /* --wait: for another run's lock */
	char *const *images;   /* the IMAGE operands */
	int image_count;
};

/* The exit status for a command line the tool does not take. */
inline constexpr int status_usage = 2;

/* What read_arguments returns when the run is to go on. */
inline constexpr int run_goes_on = -1;

/*
 * Reads the command line into *line.  -h or --help prints the usage line
 * and the tool's help on standard output, --version its name, version and
 * licence, and -l the table of the catalogue's images.  An option the
 * tool does not take, one without its argument, options that cannot go
 * together, or an operand the tool does not take is refused: a line
 * naming it, then the usage line, both on standard error.
 * Returns run_goes_on when the run is to go on; 0 after the help, the
 * version or the list, or 7 when standard output did not take them; and
 * status_usage after a refusal.
 */
int read_arguments(int argc, char **argv, const tool_description *tool,
                   command_line *line);

/*
 * Refuses what the command line asked for, with the message on standard
 * error and no usage line.  Returns status_usage.
 */
int refuse_command_line(const tool_description *tool, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

#endif
