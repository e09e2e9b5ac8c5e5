#include "command_line.h"

#include "report.h"

#include <cstdio>
#include <getopt.h>

/* Long options get values of their own, so that optopt tells them apart. */
enum {
	option_help = 'h',
	option_long_help = 256,
	option_version,
};

static const struct option long_options[] = {
    {"help", no_argument, nullptr, option_long_help},
    {"version", no_argument, nullptr, option_version},
    {nullptr, 0, nullptr, 0},
};

static const char usage_options[] = "[-h | --help | --version]";

/* Refuses an argument.  Returns status_usage. */
static int
refuse(const tool_description *tool, const char *what, const char *argument)
{
	fprintf(stderr, "%s: %s '%s'\nusage: %s %s\n", tool->name, what,
	        argument, tool->name, usage_options);
	return status_usage;
}

int
read_arguments(int argc, char **argv, const tool_description *tool)
{
	bool help = false;
	bool version = false;
	int option;

	/* The messages are the tool's own, naming the argument as given. */
	opterr = 0;
	while ((option = getopt_long(argc, argv, "+h", long_options,
	                             nullptr)) != -1) {
		switch (option) {
		case option_help:
		case option_long_help:
			help = true;
			break;
		case option_version:
			version = true;
			break;
		default:
			if (optopt > 0 && optopt < option_long_help) {
				char short_option[] = {'-', (char)optopt, '\0'};
				return refuse(tool, "invalid option",
				              short_option);
			}
			return refuse(tool, "invalid option", argv[optind - 1]);
		}
	}
	if (optind < argc)
		return refuse(tool, "unexpected argument", argv[optind]);

	if (help) {
		print("usage: %s %s\n\n%s", tool->name, usage_options,
		      tool->help);
		return check_standard_output(tool->name);
	}
	if (version) {
		print("%s %s\n", tool->name, QUINDEL_VERSION);
		return check_standard_output(tool->name);
	}
	return run_goes_on;
}
