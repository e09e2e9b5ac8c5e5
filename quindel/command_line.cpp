#include "command_line.h"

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

static void
print_usage(FILE *stream, const tool_description *tool)
{
	fprintf(stream, "usage: %s [-h | --help | --version]\n", tool->name);
}

/* Refuses an argument.  Returns status_usage. */
static int
refuse(const tool_description *tool, const char *what, const char *argument)
{
	fprintf(stderr, "%s: %s '%s'\n", tool->name, what, argument);
	print_usage(stderr, tool);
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
		print_usage(stdout, tool);
		printf("\n%s", tool->help);
		return 0;
	}
	if (version) {
		printf("%s %s\n", tool->name, QUINDEL_VERSION);
		return 0;
	}
	return run_goes_on;
}
