/* SPDX-License-Identifier: MIT */
/*
 * The report of a run on a standard output that takes nothing: where it
 * carries only the report of a run that writes files, the notices of a
 * failure go to standard error, and a quiet run that has nothing to say
 * loses nothing; where it carries an answer, as -t and --compare give
 * one, the lost answer fails the run.
 */
#include "content.h"
#include "table.h"
#include "tool_runner.h"
#include "tools.h"
#include "tree.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <unistd.h>

namespace
{

using tables::operator<<;

/* A tree whose container ends early, after its first images. */
struct short_container_tree : game_tree {
	short_container_tree()
	{
		write_old_images(*this);
		write_container(*this,
		                gzip_bytes(new_content()).substr(0, 5000));
	}
};

/* What the failure says, and then where the report stopped. */
std::string
failure_on_standard_error(const char *reason)
{
	return std::string("extract_bmp: 'marvost.cid' ended early, after ") +
	       "BYTES of its 1709880 bytes; no image was changed\n" +
	       "extract_bmp: standard output: " + reason +
	       "; the progress lines stopped there, no image was changed\n";
}

/* err with the count of bytes of its first line made BYTES. */
std::string
without_count(const std::string &err)
{
	const std::string before = "ended early, after ";
	size_t start = err.find(before);
	if (start == std::string::npos)
		return err;
	start += before.size();
	size_t end = err.find(' ', start);
	return err.substr(0, start) + "BYTES" + err.substr(end);
}

struct failing_output_case {
	const char *label;
	std::vector<std::string> arguments;
};

using FailingExtractionIntoAFullOutput = table<failing_output_case>;

/*
 * A failing extraction into a full standard output: its notice reaches
 * standard error, after the tool's name, and the line that says where
 * the report stopped follows; nothing is changed.
 */
TEST_P(FailingExtractionIntoAFullOutput, SaysItsNoticeOnStandardError)
{
	short_container_tree tree;
	std::string before = tree_state(tree.root);
	run_options options;
	options.arguments = GetParam().arguments;
	options.output = output_full;

	run_result result =
	    run_program(EXTRACT_BMP_PATH, tree.quindel, options);

	EXPECT_EQ(result.status, 6);
	EXPECT_EQ(without_count(result.err),
	          failure_on_standard_error("No space left on device"));
	EXPECT_EQ(tree_state(tree.root), before);
}

INSTANTIATE_TEST_SUITE_P(Runs, FailingExtractionIntoAFullOutput,
                         testing::Values(failing_output_case{"verbose", {}},
                                         failing_output_case{"quiet", {"-q"}}),
                         row_label<failing_output_case>);

#ifndef NO_PRELOADING
/* Waits until the process pid has ended, reaped or not. */
bool
wait_until_ended(pid_t pid)
{
	for (int wait = 0; wait < 10000; wait++) {
		std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
		std::string number, name, state;
		if (!(stat >> number >> name >> state) || state == "Z")
			return true;
		usleep(1000);
	}
	return false;
}

/*
 * The same where the reader of standard output took the first line and
 * went before the failure, as head -1 does: the notice reaches standard
 * error too.
 */
TEST(FailingExtractionIntoAClosedPipe, SaysItsNoticeOnStandardError)
{
	short_container_tree tree;
	std::string before = tree_state(tree.root);
	run_options options;
	options.output = output_first_line;
	preload_calls(options, "STOP_CALLS", "openat@(create)");

	running_program running =
	    start_program(EXTRACT_BMP_PATH, tree.quindel, options);
	ASSERT_TRUE(wait_until_stopped(running));
	ASSERT_TRUE(wait_until_ended(running.helper));
	ASSERT_TRUE(signal_program(running, SIGCONT));
	run_result result = finish_program(running);

	EXPECT_EQ(result.status, 6);
	EXPECT_EQ(result.out, "+ Dumping bitmap title.ppm (640x480)\n");
	EXPECT_EQ(without_count(result.err),
	          failure_on_standard_error("Broken pipe"));
	EXPECT_EQ(tree_state(tree.root), before);
}
#endif

/*
 * A quiet extraction that succeeds has nothing to say: a full standard
 * output loses nothing, and the run says nothing anywhere.
 */
TEST(QuietExtractionIntoAFullOutput, SucceedsWithoutALine)
{
	game_tree tree;
	extract_bmp.prepare(tree);
	run_options options;
	options.arguments = {"-q"};
	options.output = output_full;

	run_result result =
	    run_program(EXTRACT_BMP_PATH, tree.quindel, options);

	EXPECT_EQ(result.status, 0);
	EXPECT_EQ(result.err, "");
	expect_images(tree.data, new_content());
}

/*
 * A run whose answer is its output (-t, --compare): into a full standard
 * output the answer is lost, so the run fails with 7; under -q, where -t
 * answers by its status alone, nothing is lost.
 */
struct answer_case {
	const char *label;
	const tool_under_test *tool;
	std::vector<std::string> arguments;
	int status;
	const char *err;
};

using AnswerIntoAFullOutput = table<answer_case>;

TEST_P(AnswerIntoAFullOutput, IsLostOnlyWithTheRun)
{
	const answer_case &c = GetParam();
	game_tree tree;
	write_images(tree.data, new_content());
	write_container(tree, new_container());
	std::string before = tree_state(tree.root);
	run_options options;
	options.arguments = c.arguments;
	options.output = output_full;

	run_result result = run_program(c.tool->path, tree.quindel, options);

	EXPECT_EQ(result.status, c.status);
	EXPECT_EQ(result.err, c.err);
	EXPECT_EQ(tree_state(tree.root), before);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, AnswerIntoAFullOutput,
    testing::Values(
        answer_case{"pack_test",
                    &pack_bmp,
                    {"-t"},
                    7,
                    "pack_bmp: cannot write standard output: No space left "
                    "on device\n"},
        answer_case{"pack_test_quiet", &pack_bmp, {"-q", "-t"}, 0, ""},
        answer_case{"container_test",
                    &extract_bmp,
                    {"-t"},
                    7,
                    "extract_bmp: cannot write standard output: No space "
                    "left on device\n"},
        answer_case{"comparison",
                    &extract_bmp,
                    {"--compare"},
                    7,
                    "extract_bmp: cannot write standard output: No space "
                    "left on device\n"}),
    row_label<answer_case>);

} // namespace
