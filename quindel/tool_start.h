/* SPDX-License-Identifier: MIT */
/*
 * How both tools begin a run, before either does anything of its own.
 */
#ifndef TOOL_START_H
#define TOOL_START_H

#include "command_line.h"

/*
 * Runs tool: opens the standard streams, reads the command line, answers
 * -h, --version and -l, and sets the run up: a run whose data goes to
 * standard output refused where that is a terminal, and its report sent
 * to standard error; progress lines left out under -q; writes that fail
 * reported instead of ending the process; and the signals that end a run
 * caught, so that they remove its temporary files first.  Then does the
 * tool's own run, the command line given.
 * Returns the exit status: 0 after an answer, 2 for a command line the
 * tool does not take, 7 after a failure of the set-up (without a notice
 * where the standard streams themselves could not be opened), or what
 * run returns.
 */
int run_tool(int argc, char **argv, const tool_description *tool,
             int (*run)(const command_line *line));

#endif
