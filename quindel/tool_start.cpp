/* SPDX-License-Identifier: MIT */
#include "tool_start.h"

#include "bitmap_listing.h"
#include "report.h"
#include "temporary_file.h"

#include <cstring>
#include <unistd.h>

/*
 * Does everything of run_tool but the tool's own run.  Returns
 * run_goes_on when the run is to go on, or the exit status.
 */
static int
start_tool(int argc, char **argv, const tool_description *tool,
           command_line *line)
{
	if (open_standard_streams(tool->name) == -1)
		return status_system;
	int status = read_arguments(argc, argv, tool, line);
	if (status != run_goes_on)
		return status;
	if (line->list)
		return list_images();
	if (line->to_stdout) {
		/* Data to nowhere would be lost without a word. */
		if (standard_output_was_closed())
			return refuse_command_line(
			    tool,
			    "standard output is closed; the %s has "
			    "nowhere to go",
			    tool->kind == extractor ? "images' data"
			                            : "container");
		/* As gzip does: binary data would only garble a terminal. */
		if (isatty(STDOUT_FILENO))
			return refuse_command_line(
			    tool,
			    "%s not written to a terminal; redirect "
			    "standard output",
			    tool->kind == extractor ? "images are"
			                            : "a container is");
		report_to_standard_error();
	}
	if (line->quiet)
		be_quiet();
	if (ignore_write_signals() == -1 || catch_ending_signals() == -1)
		return notice(status_system, "Cannot catch interruptions: %s",
		              strerror(system_error()));
	return run_goes_on;
}

int
run_tool(int argc, char **argv, const tool_description *tool,
         int (*run)(const command_line *line))
{
	command_line line;

	int status = start_tool(argc, argv, tool, &line);
	return status == run_goes_on ? run(&line) : status;
}
