/* SPDX-License-Identifier: MIT */
#include "command_line.h"

#include "report.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>

/* The options both tools know, by their getopt_long values. */
enum option_value {
	option_container = 'f',
	option_data = 'd',
	option_keep_old_files = 'k',
	option_list = 'l',
	option_quiet = 'q',
	option_test = 't',
	option_help = 'h',
	option_to_stdout = 'O',
	option_stdout = 'c',
	/* Long options only, beyond any byte that names a short one. */
	option_version = 256,
	option_no_backup,
	option_wait,
	option_compare,
};

/* An option, and the tools that take it. */
struct known_option {
	struct option option;
	unsigned tools; /* of tool_kind */
};

static const known_option known_options[] = {
    {{"container", required_argument, nullptr, option_container},
     extractor | packer},
    {{"data", required_argument, nullptr, option_data}, extractor | packer},
    {{"keep-old-files", no_argument, nullptr, option_keep_old_files},
     extractor},
    {{"test", no_argument, nullptr, option_test}, extractor | packer},
    {{"list", no_argument, nullptr, option_list}, extractor | packer},
    {{"quiet", no_argument, nullptr, option_quiet}, extractor | packer},
    {{"no-backup", no_argument, nullptr, option_no_backup}, packer},
    {{"to-stdout", no_argument, nullptr, option_to_stdout}, extractor},
    {{"stdout", no_argument, nullptr, option_stdout}, packer},
    {{"compare", no_argument, nullptr, option_compare}, extractor},
    {{"wait", required_argument, nullptr, option_wait}, extractor | packer},
    {{"help", no_argument, nullptr, option_help}, extractor | packer},
    {{"version", no_argument, nullptr, option_version}, extractor | packer},
};

enum { known_option_count = sizeof known_options / sizeof known_options[0] };

/* The longest wait for a lock that --wait takes: a day. */
static const long longest_wait_seconds = 86400;

/* Refuses an argument.  Returns status_usage. */
static int
refuse(const tool_description *tool, const char *what, const char *argument)
{
	fprintf(stderr, "%s: %s '%s'\nusage: %s %s\n", tool->name, what,
	        argument, tool->name, tool->usage);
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
	if (optopt > 0 && optopt < option_version &&
	    strncmp(given, "--", 2) != 0) {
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
		    "--wait takes a number of seconds from 0 to %ld, not '%s'",
		    longest_wait_seconds, text);
	*seconds = (int)value;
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
	return check_standard_output(tool->name);
}

/* The options as a refusal names them, in the order it names them. */
enum given_option {
	given_container,
	given_data,
	given_keep_old_files,
	given_test,
	given_list,
	given_quiet,
	given_no_backup,
	given_wait,
	given_to_stdout,
	given_compare,
	given_help,
	given_version,
	given_option_count,
};

/* The answers asked for, which leave nothing in the command line. */
struct answers_asked {
	bool help;
	bool version;
};

/* True when option was given, as the command line read and the answers
   asked for show. */
static bool
is_given(const command_line *line, const answers_asked *asked, int option)
{
	switch (option) {
	case given_container:
		return line->container != nullptr;
	case given_data:
		return line->data != nullptr;
	case given_keep_old_files:
		return line->keep_old_files;
	case given_test:
		return line->test;
	case given_list:
		return line->list;
	case given_quiet:
		return line->quiet;
	case given_no_backup:
		return line->no_backup;
	case given_wait:
		return line->wait_seconds != -1;
	case given_to_stdout:
		return line->to_stdout;
	case given_compare:
		return line->compare;
	case given_help:
		return asked->help;
	case given_version:
		return asked->version;
	}
	return false;
}

static const char *
given_name(const tool_description *tool, int option)
{
	static const char *const names[given_option_count] = {
	    "-f",          "-d",     "-k",    "-t",        "-l", "-q",
	    "--no-backup", "--wait", nullptr, "--compare", "-h", "--version"};

	if (option == given_to_stdout)
		return tool->kind == extractor ? "-O" : "-c";
	return names[option];
}

/*
 * True when option does nothing, or contradicts, in a run of the kind
 * mode asks for: help, the version and the list answer alone; a test
 * reads and judges, and writes nothing; a run to standard output writes
 * no file; a comparison reads the images and writes nothing.
 */
static bool
excludes(const tool_description *tool, int mode, int option)
{
	bool extracts = tool->kind == extractor;

	switch (mode) {
	case given_help:
	case given_version:
	case given_list:
		return option != mode;
	case given_test:
		return option == given_list || option == given_keep_old_files ||
		       option == given_no_backup || option == given_to_stdout ||
		       option == given_compare ||
		       (extracts &&
		        (option == given_data || option == given_wait)) ||
		       (!extracts && option == given_container);
	case given_compare:
		return option == given_keep_old_files || option == given_list ||
		       option == given_to_stdout;
	case given_to_stdout:
		return option == given_keep_old_files ||
		       option == given_compare || option == given_no_backup ||
		       (extracts &&
		        (option == given_data || option == given_wait)) ||
		       (!extracts && option == given_container);
	}
	return false;
}

/*
 * Checks that the options given can go together.
 * Returns 0, or status_usage after the refusal.
 */
static int
check_together(const tool_description *tool, const answers_asked *asked,
               const command_line *line)
{
	static const int modes[] = {given_help, given_version,   given_test,
	                            given_list, given_to_stdout, given_compare};

	for (int mode : modes) {
		if (!is_given(line, asked, mode))
			continue;
		for (int option = 0; option < given_option_count; option++)
			if (is_given(line, asked, option) &&
			    excludes(tool, mode, option))
				return refuse_command_line(
				    tool, "%s and %s cannot be used together",
				    given_name(tool, mode),
				    given_name(tool, option));
		if ((mode == given_test || mode == given_list) &&
		    line->image_count > 0)
			return refuse_command_line(
			    tool, "%s takes no image names, such as '%s'",
			    given_name(tool, mode), line->images[0]);
	}
	return 0;
}

/*
 * Stores one option that getopt_long read, with its argument, in *line,
 * or in *asked for the answers.  Returns 0, or status_usage after a
 * refusal.
 */
static int
take_option(const tool_description *tool, int option, command_line *line,
            answers_asked *asked)
{
	/* A second value would leave the first ignored. */
	int valued = option == option_container ? given_container
	             : option == option_data    ? given_data
	             : option == option_wait    ? given_wait
	                                        : -1;
	if (valued != -1 && is_given(line, asked, valued))
		return refuse_command_line(tool, "%s can be given only once",
		                           given_name(tool, valued));
	switch (option) {
	case option_container:
		/* The packer's "-f -" is its -c. */
		if (tool->kind == packer && strcmp(optarg, "-") == 0) {
			line->to_stdout = true;
			break;
		}
		line->container = optarg;
		break;
	case option_data:
		line->data = optarg;
		break;
	case option_keep_old_files:
		line->keep_old_files = true;
		break;
	case option_list:
		line->list = true;
		break;
	case option_quiet:
		line->quiet = true;
		break;
	case option_test:
		line->test = true;
		break;
	case option_no_backup:
		line->no_backup = true;
		break;
	case option_wait:
		return read_wait(tool, optarg, &line->wait_seconds);
	case option_to_stdout:
	case option_stdout:
		line->to_stdout = true;
		break;
	case option_compare:
		line->compare = true;
		break;
	case option_help:
		asked->help = true;
		break;
	case option_version:
		asked->version = true;
		break;
	}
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
			    tool, "options come before image names: '%s'",
			    argv[i]);
	return 0;
}

int
read_arguments(int argc, char **argv, const tool_description *tool,
               command_line *line)
{
	struct option long_options[known_option_count + 1];
	answers_asked asked;
	size_t count = 0;
	int option;

	for (const known_option &known : known_options)
		if ((known.tools & tool->kind) != 0)
			long_options[count++] = known.option;
	long_options[count] = {nullptr, 0, nullptr, 0};
	memset(line, 0, sizeof *line);
	memset(&asked, 0, sizeof asked);
	line->wait_seconds = -1;
	/* The messages are the tool's own, naming the argument as given. */
	opterr = 0;
	while ((option = getopt_long(argc, argv, tool->short_options,
	                             long_options, nullptr)) != -1) {
		if (option == ':' || option == '?')
			return refuse_option(tool, argv, option == ':');
		if (take_option(tool, option, line, &asked) != 0)
			return status_usage;
	}
	line->images = argv + optind;
	line->image_count = argc - optind;
	bool answers = asked.help || asked.version;
	if (line->image_count > 0 && (tool->kind != extractor || answers))
		return refuse(tool, "unexpected argument", argv[optind]);
	int status = check_operands(tool, argv, optind);
	if (status == 0)
		status = check_together(tool, &asked, line);
	if (status != 0)
		return status;

	if (asked.help) {
		print("usage: %s %s\n\n%s", tool->name, tool->usage,
		      tool->help);
		return check_standard_output(tool->name);
	}
	if (asked.version)
		return print_version(tool);
	return run_goes_on;
}
