/* SPDX-License-Identifier: MIT */
#include "command_line.h"

#include "bitmap_catalogue.h"
#include "report.h"
#include "work_directory.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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
	if (optopt > 0 && optopt < option_long_help &&
	    strncmp(given, "--", 2) != 0) {
		char short_option[] = {'-', (char)optopt, '\0'};
		return refuse(tool, what, short_option);
	}
	return refuse(tool, what, given);
}

/* The longest wait for a lock that --wait takes: a day. */
static const long longest_wait_seconds = 86400;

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

/* Prints the table of the catalogue's images.  Returns 0, or 7. */
static int
list_images(const tool_description *tool)
{
	print("%-20s %5s %6s %8s %7s\n", "name", "width", "height", "offset",
	      "bytes");
	for (size_t i = 0; i < bitmap_count; i++) {
		const bitmap_entry *row = &id_bitmaps[i];
		print("%-20s %5d %6d %8zu %7zu\n", row->name, row->width,
		      row->height, body_offset(row), body_size(row));
	}
	return check_standard_output(tool->name);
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

/*
 * Checks that the options given can go together: -t and -l ask for
 * answers of their own, and what only a run that writes uses goes with
 * neither.  Returns 0, or status_usage after the refusal.
 */
static int
check_together(const tool_description *tool, const command_line *line,
               bool list, const char *const given[])
{
	const char *mode = line->test ? "-t" : list ? "-l" : nullptr;

	if (line->test && list)
		return refuse_command_line(tool,
		                           "-t and -l cannot be used together");
	if (mode == nullptr)
		return 0;
	if (line->keep_old_files)
		return refuse_command_line(
		    tool, "%s and -k cannot be used together", mode);
	if (line->no_backup)
		return refuse_command_line(
		    tool, "%s and --no-backup cannot be used together", mode);
	if (line->image_count > 0)
		return refuse_command_line(
		    tool, "%s takes no image names, such as '%s'", mode,
		    given[0]);
	return 0;
}

int
read_arguments(int argc, char **argv, const tool_description *tool,
               command_line *line)
{
	char short_options[32];
	bool help = false;
	bool version = false;
	bool list = false;
	int option;

	memset(line, 0, sizeof *line);
	line->wait_seconds = default_wait_seconds;
	/* "+": options come first; ":": a missing argument is told apart. */
	snprintf(short_options, sizeof short_options, "+:%s",
	         tool->short_options);
	/* The messages are the tool's own, naming the argument as given. */
	opterr = 0;
	while ((option = getopt_long(argc, argv, short_options,
	                             tool->long_options, nullptr)) != -1) {
		switch (option) {
		case option_container:
			line->container = optarg;
			break;
		case option_data:
			line->data = optarg;
			break;
		case option_keep_old_files:
			line->keep_old_files = true;
			break;
		case option_list:
			list = true;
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
			if (read_wait(tool, optarg, &line->wait_seconds) != 0)
				return status_usage;
			break;
		case option_help:
		case option_long_help:
			help = true;
			break;
		case option_version:
			version = true;
			break;
		case ':':
			return refuse_option(tool, argv, true);
		default:
			return refuse_option(tool, argv, false);
		}
	}
	line->images = argv + optind;
	line->image_count = argc - optind;
	if (line->image_count > 0 && !tool->takes_images)
		return refuse(tool, "unexpected argument", argv[optind]);
	if ((help || version) && line->image_count > 0)
		return refuse(tool, "unexpected argument", argv[optind]);
	int status = check_together(tool, line, list, argv + optind);
	if (status != 0)
		return status;

	if (help) {
		print("usage: %s %s\n\n%s", tool->name, tool->usage,
		      tool->help);
		return check_standard_output(tool->name);
	}
	if (version)
		return print_version(tool);
	if (list)
		return list_images(tool);
	return run_goes_on;
}
