/* SPDX-License-Identifier: MIT */
/*
 * How both tools begin a run, before either does anything of its own.
 */
#ifndef TOOL_START_H
#define TOOL_START_H

#include "command_line.h"

/*
 * Opens the standard streams, reads the command line into *line, answers
 * -h, --version and -l, and sets the run up: a run whose data goes to
 * standard output refused where that is a terminal, and its report sent
 * to standard error; progress lines left out under -q; writes that fail
 * reported instead of ending the process; and the signals that end a run
 * caught, so that they remove its temporary files first.
 * Returns run_goes_on when the run is to go on, or the exit status: 0
 * after an answer, 2 for a command line the tool does not take, 7 after
 * a failure, its notice printed.
 */
int start_tool(int argc, char **argv, const tool_description *tool,
               command_line *line);

#endif
