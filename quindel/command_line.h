/* SPDX-License-Identifier: MIT */
/*
 * The command line both tools share, in the conventions of tar, unzip and
 * gzip: short and long options, every one optional, options before
 * operands.  With none, each tool does what it always did.  -h, --help
 * and --version answer at once without touching any file.
 */
#ifndef COMMAND_LINE_H
#define COMMAND_LINE_H

#include "bitmap_catalogue.h"

/* The tools, as the options they take are marked. */
enum tool_kind {
	extractor = 1,
	packer = 2,
};

/* What a tool says of itself. */
struct tool_description {
	const char *name; /* "extract_bmp" */
	tool_kind kind;
	const char *usage; /* what follows the name on the usage line */
	const char *help;  /* what follows the usage line for --help */
};

/* What the command line asks for. */
struct command_line {
	const char *container; /* -f: the container as given, or null */
	const char *data;      /* -d: the image directory as given, or null */
	bool keep_old_files;   /* -k */
	bool test;             /* -t */
	bool list;             /* -l */
	bool quiet;            /* -q */
	bool no_backup;        /* --no-backup */
	bool to_stdout;        /* -O, -c, or the packer's -f -: the data
	                          goes to standard output */
	bool compare;          /* --compare */
	image_format format;   /* --format: of the image files; PPM where
	                          not given */
	bool format_given;     /* --format */
	int wait_seconds;      /* --wait: for another run's lock; -1 for
	                          the default */
	bool help;             /* -h: answered by read_arguments */
	bool version;          /* --version: answered by read_arguments */
	char *const *images;   /* the IMAGE operands */
	int image_count;
};

/* What read_arguments returns when the run is to go on. */
inline constexpr int run_goes_on = -1;

/*
 * Reads the command line into *line.  -h or --help prints the usage line
 * and the tool's help on standard output, and --version its name, version
 * and licence.  An option the tool does not take, one without its
 * argument, an option after an image name, an operand the tool does not
 * take, or options that cannot go together, for one of them would do
 * nothing, is refused: a line naming it, on standard error, and the usage
 * line where the fault is a single argument.
 * Returns run_goes_on when the run is to go on; 0 after the help or the
 * version, or 7 when standard output did not take them; and 2 after a
 * refusal.
 */
int read_arguments(int argc, char **argv, const tool_description *tool,
                   command_line *line);

/*
 * Refuses what the command line asked for, with the message on standard
 * error and no usage line.  Returns 2.
 */
int refuse_command_line(const tool_description *tool, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

#endif
