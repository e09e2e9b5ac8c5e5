/* SPDX-License-Identifier: MIT */
/*
 * Running a built tool as a separate process: its command line,
 * environment, standard streams, limits and user; stopping it at a chosen
 * call and sending it signals; making its calls fail through the preloaded
 * library of misbehaving calls; and checking a failure that must change
 * nothing in its game tree.
 */
#ifndef TOOL_RUNNER_H
#define TOOL_RUNNER_H

#include "tree.h"

#include <cstddef>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

/* Where a program's standard output goes. */
enum output_target {
	output_captured,   /* a file, read into run_result.out */
	output_full,       /* /dev/full: every write fails with ENOSPC */
	output_closed,     /* descriptor 1 is closed */
	output_first_line, /* a pipe whose reader takes one line, then
	                      closes it; that line is run_result.out */
	output_terminal,   /* a terminal, whose output is not kept */
};

struct run_options {
	std::vector<std::string> arguments;
	std::string input;            /* written to standard input, a pipe, */
	size_t input_first_piece = 0; /* in two pieces where not 0: this
	                                 many bytes, the rest 0.2 s later */
	std::string input_path; /* else opened as standard input, if set, */
	long input_offset = 0;  /* read from here on */
	output_target output = output_captured;
	bool error_closed = false; /* descriptor 2 is closed, nothing kept */
	std::vector<std::string> environment; /* NAME=value, added */
	std::vector<int> ignored_signals; /* ignored from the start, as nohup */
	long file_size_limit = -1; /* RLIMIT_FSIZE in bytes, -1 for none */
	mode_t umask_value = 022;
	int timeout_seconds = 60; /* then it is killed with SIGKILL */
	long user_id = -1; /* a root test runs the program as this user */
	/* A root test runs the program in a mount namespace of its own with
	   this as its root directory, the system's /usr and /proc bound into
	   it; where that cannot be done, the status is 125. */
	std::string root_directory;
	std::vector<unsigned> groups; /* and in these supplementary groups */
};

struct run_result {
	int status = -1; /* exit status, or 128 + signal */
	int signal = 0;  /* the signal that ended it, or 0 */
	std::string out;
	std::string err;
};

/*
 * A program started by start_program and not yet finished.  A test that
 * leaves it unfinished, on any path out, assertion failures included,
 * has it killed and reaped.
 */
struct running_program {
	pid_t pid = -1;
	pid_t helper = -1;   /* that feeds its input or reads its output */
	std::string capture; /* the directory that receives its output */
	int timeout_seconds = 60;
	bool reaped = false; /* it ended, and its wait_status is kept */
	int wait_status = 0;
	int terminal = -1; /* the side of its terminal kept until it ends */

	running_program() = default;
	running_program(running_program &&other) noexcept;
	running_program(const running_program &) = delete;
	running_program &operator=(const running_program &) = delete;
	running_program &operator=(running_program &&) = delete;
	~running_program();
};

/*
 * Starts program in directory cwd.  Standard input is a pipe that receives
 * options.input, or /dev/null when there is none.  Where the test suite's
 * environment has QUINDEL_TEST_TOOL_WRAPPER, its words come before the
 * program, as "valgrind --error-exitcode=99" runs it under memcheck.
 */
running_program start_program(const std::string &program,
                              const std::string &cwd,
                              const run_options &options = run_options());
/*
 * Waits until a started program has stopped itself (SIGSTOP), as a rule of
 * STOP_CALLS makes it.  Returns false, after a failure, when it ended or
 * did not stop within its timeout.
 */
bool wait_until_stopped(running_program &program);
/*
 * Sends a signal to a started program that has not been reaped.  Never
 * signals anything else: without a program, it fails the test instead.
 * Returns whether the signal was sent.
 */
bool signal_program(const running_program &program, int signal_number);
/*
 * Tells, without waiting, whether a started program has stopped itself
 * since it last went on; one that has ended is reaped and has not.
 */
bool has_stopped(running_program &program);
/* Waits for a started program to end, killing it at its timeout. */
run_result finish_program(running_program &program);
/* Runs program in directory cwd, as start_program starts it. */
run_result run_program(const std::string &program, const std::string &cwd,
                       const run_options &options = run_options());

/* What a program has written to standard output so far. */
std::string output_so_far(const running_program &program);

/* The last line of a program's output, its line feed included. */
std::string last_line(const std::string &out);

/* The signals that end a run unless a tool catches them, as table rows. */
struct signal_case {
	const char *label;
	int signal_number;
};
extern const std::vector<signal_case> ending_signals;

/*
 * Makes a program run with options preload the tests' library of
 * misbehaving calls, with variable set to value: FAIL_CALLS or STOP_CALLS
 * and their rules, CALL_LOG or CALL_MARKER and a file.  A rule chooses a
 * call by its count, "fchmod:5" or "fsync:*:EIO", or as the first that
 * names a path, "renameat2@title.ppm:ENOSPC" or "openat@title.ppm" (which
 * an O_PATH look at it matches too, logged as "title.ppm (look)").
 * fail_calls.cpp describes them.
 */
void preload_calls(run_options &options, const char *variable,
                   const std::string &value);

/* The lines of a call log that begin with one of the functions, in order. */
std::vector<std::string>
logged_calls(const std::string &log, const std::vector<std::string> &functions);

/*
 * The count, as a rule "FUNCTION:N" counts it, of the first call of
 * function that a call log shows after the first call of after; 0 when
 * there is none.
 */
long first_call_after(const std::string &log, const std::string &function,
                      const std::string &after);

/*
 * Runs program in directory cwd as options say, with a call log, and
 * returns the count, as a rule "open:N" counts it, of the open that opens
 * the file name once it has been looked at ("openat NAME (look)"), by
 * what was looked at; 0 where there is none.
 */
long reopen_in_a_logged_run(const std::string &program, const std::string &cwd,
                            run_options options, const std::string &name);

/*
 * The count, as a rule "FUNCTION:N" counts it, of the first call of
 * function that a call log shows whose detail begins with detail, after
 * the first line of the log that begins with after, where after is not
 * empty; 0 when there is none.  So "unlinkat" and ".title.ppm.quindel-tmp-"
 * choose the removal of a temporary file whatever its random name.
 */
long count_of_call(const std::string &log, const std::string &function,
                   const std::string &detail, const std::string &after = "");

/*
 * Runs program in directory cwd with the arguments once for each
 * allocation it makes: first with its first allocation failing, then its
 * second, and so on, until a run ends without meeting the failure.  Calls
 * check with the result of every run and whether it met the failure.
 * Returns how many runs met a failed allocation.
 */
int run_failing_each_allocation(
    const std::string &program, const std::string &cwd,
    const std::function<void(const run_result &result, bool met)> &check,
    const std::vector<std::string> &arguments = {});

/*
 * Makes the program of a test that runs as root run as an unprivileged user
 * instead, with the tree open to it for reading, so that permissions count.
 */
void run_unprivileged(const game_tree &tree, run_options &options);

/*
 * Runs program in the tree's quindel/ and checks a failure: its status,
 * its exact output, nothing on standard error, and the whole tree exactly
 * as it was.
 */
void expect_failure_changes_nothing(const game_tree &tree,
                                    const std::string &program,
                                    const run_options &options, int status,
                                    const std::string &out);

struct tool_under_test;

/* A failure that a test prepares, and what the tool reports for it. */
struct failure_case {
	const char *label;
	const tool_under_test *tool; /* in the tree it runs in with success */
	void (*prepare)(const game_tree &tree, run_options &options);
	size_t progress_lines; /* printed before the notice */
	int status;
	const char *notice; /* after "** IMPORTANT **: " */
};

#endif
