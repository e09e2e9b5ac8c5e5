/* SPDX-License-Identifier: MIT */
#include "command_line.h"

#include "png_image.h"
#include "report.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>

/* The options, in the order in which a refusal names them. */
enum option_id {
	option_container,
	option_data,
	option_keep_old_files,
	option_test,
	option_list,
	option_quiet,
	option_no_backup,
	option_wait,
	option_to_stdout,
	option_stdout,
	option_compare,
	option_format,
	option_help,
	option_version,
	option_count,
};

/* The modes, in the order in which a refusal looks at them: the answers
   that come alone first. */
static const option_id modes[] = {
    option_help,      option_version, option_test,   option_list,
    option_to_stdout, option_stdout,  option_compare};

/* A set of options, one bit an option_id. */
typedef unsigned option_set;

static constexpr option_set
bit(option_id id)
{
	return 1u << id;
}

/*
 * One option: its names, the tools that take it, and where its answer
 * goes, as the one of flag, text or seconds that it has.  An option that
 * says what a run does, one of the modes, also says which options may go
 * with it, for each tool, and whether image names may; any other would
 * do nothing in that run.
 */
struct option_row {
	const char *long_name = nullptr;
	char letter = 0;           /* of the short option, or 0 */
	bool takes_images = false; /* for a mode */
	unsigned tools = 0;        /* of tool_kind */
	bool command_line::*flag = nullptr;
	const char *command_line::*text = nullptr;
	int command_line::*seconds = nullptr;
	image_format command_line::*format = nullptr;
	option_set with_extractor = 0; /* for a mode */
	option_set with_packer = 0;
};

static const option_row option_rows[option_count] = {
    {.long_name = "container",
     .letter = 'f',
     .tools = extractor | packer,
     .text = &command_line::container},
    {.long_name = "data",
     .letter = 'd',
     .tools = extractor | packer,
     .text = &command_line::data},
    {.long_name = "keep-old-files",
     .letter = 'k',
     .tools = extractor,
     .flag = &command_line::keep_old_files},
    {.long_name = "test",
     .letter = 't',
     .tools = extractor | packer,
     .flag = &command_line::test,
     .with_extractor = bit(option_container) | bit(option_quiet),
     .with_packer = bit(option_data) | bit(option_quiet) | bit(option_wait) |
                    bit(option_format)},
    {.long_name = "list",
     .letter = 'l',
     .tools = extractor | packer,
     .flag = &command_line::list},
    {.long_name = "quiet",
     .letter = 'q',
     .tools = extractor | packer,
     .flag = &command_line::quiet},
    {.long_name = "no-backup",
     .tools = packer,
     .flag = &command_line::no_backup},
    {.long_name = "wait",
     .tools = extractor | packer,
     .seconds = &command_line::wait_seconds},
    {.long_name = "to-stdout",
     .letter = 'O',
     .takes_images = true,
     .tools = extractor,
     .flag = &command_line::to_stdout,
     .with_extractor =
         bit(option_container) | bit(option_quiet) | bit(option_format)},
    {.long_name = "stdout",
     .letter = 'c',
     .tools = packer,
     .flag = &command_line::to_stdout,
     .with_packer = bit(option_data) | bit(option_quiet) | bit(option_wait) |
                    bit(option_format)},
    {.long_name = "compare",
     .takes_images = true,
     .tools = extractor,
     .flag = &command_line::compare,
     .with_extractor = bit(option_container) | bit(option_data) |
                       bit(option_quiet) | bit(option_wait) |
                       bit(option_format)},
    {.long_name = "format",
     .tools = extractor | packer,
     .format = &command_line::format},
    {.long_name = "help",
     .letter = 'h',
     .tools = extractor | packer,
     .flag = &command_line::help},
    {.long_name = "version",
     .tools = extractor | packer,
     .flag = &command_line::version},
};

/* What getopt_long returns for a row without a letter: beyond any byte. */
static const int long_only = 256;

/* The longest wait for a lock that --wait takes: a day. */
static const long longest_wait_seconds = 86400;

/* How a refusal names an option: its short form where it has one. */
static const char *
option_name(option_id id)
{
	static char names[option_count][4];
	const option_row *row = &option_rows[id];

	if (row->letter == 0) {
		static char long_names[option_count][32];
		snprintf(long_names[id], sizeof long_names[id], "--%s",
		         row->long_name);
		return long_names[id];
	}
	snprintf(names[id], sizeof names[id], "-%c", row->letter);
	return names[id];
}

/* Refuses an argument.  Returns status_usage. */
static int
refuse(const tool_description *tool, const char *what, const char *argument)
{
	fprintf(stderr, "%s: %s %s\nusage: %s %s\n", tool->name, what,
	        quoted_name(argument), tool->name, tool->usage);
	return status_usage;
}

int
refuse_command_line(const tool_description *tool, const char *format, ...)
{
	va_list arguments;

	fprintf(stderr, "%s: ", tool->name);
	va_start(arguments, format);
	vfprintf(stderr, format, arguments);
	va_end(arguments);
	fputc('\n', stderr);
	return status_usage;
}

/*
 * Refuses the option that getopt_long could not take, which stands at
 * argv[optind - 1]: unknown, or missing its argument.
 * Returns status_usage.
 */
static int
refuse_option(const tool_description *tool, char **argv, bool missing)
{
	const char *what =
	    missing ? "option needs an argument" : "invalid option";
	const char *given = argv[optind - 1];

	/* A short option, perhaps in a group such as -kx: name it alone. */
	if (optopt > 0 && optopt < long_only && strncmp(given, "--", 2) != 0) {
		char short_option[] = {'-', (char)optopt, '\0'};
		return refuse(tool, what, short_option);
	}
	return refuse(tool, what, given);
}

/*
 * Reads the seconds of --wait from text into *seconds.  Returns 0, or
 * status_usage after refusing it.
 */
static int
read_wait(const tool_description *tool, const char *text, int *seconds)
{
	char *end = nullptr;

	errno = 0;
	long value = strtol(text, &end, 10);
	if (text[0] < '0' || text[0] > '9' || *end != '\0' || errno != 0 ||
	    value > longest_wait_seconds)
		return refuse_command_line(
		    tool,
		    "--wait takes a number of seconds from 0 to %ld, not %s",
		    longest_wait_seconds, quoted_name(text));
	*seconds = (int)value;
	return 0;
}

/*
 * Reads the format of --format from text into *format: "ppm" or "png",
 * the latter only where the tool was built with PNG.  Returns 0, or
 * status_usage after refusing it.
 */
static int
read_format(const tool_description *tool, const char *text,
            image_format *format)
{
	if (strcmp(text, "ppm") == 0)
		*format = ppm_format;
	else if (strcmp(text, "png") != 0)
		return refuse_command_line(tool,
		                           "--format takes ppm or png, not %s",
		                           quoted_name(text));
	else if (!png_support_built())
		return refuse_command_line(
		    tool,
		    "--format=png cannot be used: this %s was built without "
		    "PNG, and reads and writes PPM only",
		    tool->name);
	else
		*format = png_format;
	return 0;
}

/* Prints the name, version and licence, as GNU tools do.  0 or 7. */
static int
print_version(const tool_description *tool)
{
	print("%s (%s) %s\n"
	      "Copyright (C) %s.\n"
	      "License MIT: <https://spdx.org/licenses/MIT.html>.\n"
	      "This is free software: you are free to change and redistribute "
	      "it.\n"
	      "There is NO WARRANTY, to the extent permitted by law.\n",
	      tool->name, QUINDEL_PACKAGE, QUINDEL_VERSION, QUINDEL_COPYRIGHT);
	return check_standard_output();
}

/* True when the row is one of tool's options. */
static bool
is_taken_by(const option_row *row, const tool_description *tool)
{
	return (row->tools & tool->kind) != 0;
}

/*
 * Checks that the options given, and the image names, can go together:
 * each mode given, in the rows' order, with every other option given.
 * Returns 0, or status_usage after the refusal.
 */
static int
check_together(const tool_description *tool, option_set given,
               const command_line *line)
{
	for (option_id mode : modes) {
		const option_row *row = &option_rows[mode];
		if ((given & bit(mode)) == 0)
			continue;
		option_set with =
		    bit(mode) | (tool->kind == extractor ? row->with_extractor
		                                         : row->with_packer);
		for (int option = 0; option < option_count; option++)
			if ((given & ~with & bit((option_id)option)) != 0)
				return refuse_command_line(
				    tool, "%s and %s cannot be used together",
				    option_name(mode),
				    option_name((option_id)option));
		if (!row->takes_images && line->image_count > 0)
			return refuse_command_line(
			    tool, "%s takes no image names, such as %s",
			    option_name(mode), quoted_name(line->images[0]));
	}
	return 0;
}

/*
 * Stores the answer of the option of row id, with its argument, in *line.
 * A value given twice would leave the first ignored: it is refused.
 * Returns 0, or status_usage after a refusal.
 */
static int
take_option(const tool_description *tool, option_id id, option_set typed,
            command_line *line)
{
	const option_row *row = &option_rows[id];

	if (row->flag == nullptr && (typed & bit(id)) != 0)
		return refuse_command_line(tool, "%s can be given only once",
		                           option_name(id));
	if (row->text != nullptr && optarg[0] == '\0')
		return refuse_command_line(tool, "%s takes a name, not ''",
		                           option_name(id));
	if (row->flag != nullptr)
		line->*row->flag = true;
	else if (row->text != nullptr)
		line->*row->text = optarg;
	else if (row->format != nullptr) {
		line->format_given = true;
		return read_format(tool, optarg, &(line->*row->format));
	} else
		return read_wait(tool, optarg, &(line->*row->seconds));
	return 0;
}

/*
 * Refuses an option that follows an image name, unless "--" ended the
 * options.  Returns 0, or status_usage after the refusal.
 */
static int
check_operands(const tool_description *tool, char **argv, int first)
{
	bool ended = first > 1 && strcmp(argv[first - 1], "--") == 0;

	for (int i = first; argv[i] != nullptr && !ended; i++)
		if (argv[i][0] == '-' && argv[i][1] != '\0')
			return refuse_command_line(
			    tool, "options come before image names: %s",
			    quoted_name(argv[i]));
	return 0;
}

/*
 * Fills in getopt_long's tables of tool's options: the short ones, after
 * "+" (options come first) and ":" (a missing argument is told apart), in
 * letters, and the long ones in options, ended by a row of zeros.
 */
static void
getopt_tables(const tool_description *tool, char *letters,
              struct option options[])
{
	size_t count = 0;

	*letters++ = '+';
	*letters++ = ':';
	for (int id = 0; id < option_count; id++) {
		const option_row *row = &option_rows[id];
		if (!is_taken_by(row, tool))
			continue;
		int takes_argument =
		    row->flag == nullptr ? required_argument : no_argument;
		if (row->letter != 0) {
			*letters++ = row->letter;
			if (takes_argument == required_argument)
				*letters++ = ':';
		}
		int value = row->letter != 0 ? row->letter : long_only + id;
		options[count++] = {row->long_name, takes_argument, nullptr,
		                    value};
	}
	*letters = '\0';
	options[count] = {nullptr, 0, nullptr, 0};
}

/* The row of the option that getopt_long returned as value. */
static option_id
row_of(int value)
{
	if (value >= long_only)
		return (option_id)(value - long_only);
	for (int id = 0; id < option_count; id++)
		if (option_rows[id].letter == value)
			return (option_id)id;
	return option_count;
}

int
read_arguments(int argc, char **argv, const tool_description *tool,
               command_line *line)
{
	char letters[2 + 2 * option_count + 1];
	struct option long_options[option_count + 1];
	option_set typed = 0;
	int value;

	getopt_tables(tool, letters, long_options);
	memset(line, 0, sizeof *line);
	line->wait_seconds = -1;
	/* The messages are the tool's own, naming the argument as given. */
	opterr = 0;
	while ((value = getopt_long(argc, argv, letters, long_options,
	                            nullptr)) != -1) {
		if (value == ':' || value == '?')
			return refuse_option(tool, argv, value == ':');
		option_id id = row_of(value);
		if (take_option(tool, id, typed, line) != 0)
			return status_usage;
		typed |= bit(id);
	}
	line->images = argv + optind;
	line->image_count = argc - optind;
	bool answers = line->help || line->version;
	if (line->image_count > 0 && (tool->kind != extractor || answers))
		return refuse(tool, "unexpected argument", argv[optind]);

	/* The packer's "-f -" is its -c, unless -c is given as well. */
	option_set given = typed;
	if (tool->kind == packer && line->container != nullptr &&
	    strcmp(line->container, "-") == 0 &&
	    (typed & bit(option_stdout)) == 0) {
		given = (given & ~bit(option_container)) | bit(option_stdout);
		line->container = nullptr;
		line->to_stdout = true;
	}
	int status = check_operands(tool, argv, optind);
	if (status == 0)
		status = check_together(tool, given, line);
	if (status != 0)
		return status;

	if (line->help) {
		print("usage: %s %s\n\n%s", tool->name, tool->usage,
		      tool->help);
		return check_standard_output();
	}
	if (line->version)
		return print_version(tool);
	return run_goes_on;
}
