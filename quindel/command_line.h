/*
 * The command line both tools share: they run without arguments, and
 * answer -h or --help and --version without touching any file.
 */
#ifndef COMMAND_LINE_H
#define COMMAND_LINE_H

/* What a tool says of itself when asked. */
struct tool_description {
	const char *name; /* "extract_bmp" */
	const char *help; /* what follows the usage line for --help */
};

/* The exit status for a command line the tool does not take. */
inline constexpr int status_usage = 2;

/* What read_arguments returns when the run is to go on. */
inline constexpr int run_goes_on = -1;

/*
 * Reads the command line.  -h or --help prints the usage line and the
 * tool's help on standard output, and --version its name and version.  Any
 * other argument is refused: a line naming it, then the usage line, both on
 * standard error.
 * Returns run_goes_on when there are no arguments; 0 after the help or the
 * version, or 7 when standard output did not take them; and status_usage
 * after a refused argument.
 */
int read_arguments(int argc, char **argv, const tool_description *tool);

#endif
