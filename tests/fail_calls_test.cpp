/* SPDX-License-Identifier: MIT */
/*
 * The rules of the preloaded library of misbehaving calls that choose a
 * call by the path it names, run in the packer: the other tests trust them
 * to stop or fail the very call they name.
 */
#include "content.h"
#include "tool_runner.h"
#include "tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <regex>

namespace
{

#ifndef NO_PRELOADING
/*
 * Each path rule stops the first call of its function that names its path
 * as a whole word, and no later one: "marvost.cid" is not the
 * "marvost.cid.orig" of the copy's rename.  Two rules of one function
 * each find their own call.
 */
TEST(PathRule, StopsTheFirstCallThatNamesItsPathAsAWord)
{
	game_tree tree;
	write_images(tree.data, new_content());
	write_container(tree, "the old container");
	run_options options;
	options.timeout_seconds = 10;
	std::string log = tree.root + "/calls";
	preload_calls(options, "CALL_LOG", log);
	/* The original is then copied, opened again and renamed. */
	preload_calls(options, "FAIL_CALLS", "linkat@marvost.cid.orig:EPERM");
	preload_calls(options, "STOP_CALLS",
	              "openat@marvost.cid openat@title.ppm "
	              "renameat@marvost.cid");

	running_program running =
	    start_program(PACK_BMP_PATH, tree.quindel, options);
	ASSERT_TRUE(wait_until_stopped(running));
	EXPECT_EQ(last_line(read_file(log)), "openat marvost.cid (look)\n");
	ASSERT_TRUE(signal_program(running, SIGCONT));
	ASSERT_TRUE(wait_until_stopped(running));
	EXPECT_EQ(last_line(read_file(log)), "openat title.ppm (look)\n");
	ASSERT_TRUE(signal_program(running, SIGCONT));
	ASSERT_TRUE(wait_until_stopped(running));
	EXPECT_TRUE(std::regex_match(
	    last_line(read_file(log)),
	    std::regex("renameat \\.marvost\\.cid\\.quindel-tmp-[A-Za-z0-9]{6} "
	               "marvost\\.cid\n")))
	    << last_line(read_file(log));
	ASSERT_TRUE(signal_program(running, SIGCONT));

	EXPECT_EQ(finish_program(running).status, 0);
	std::vector<std::string> opened = logged_calls(log, {"openat"});
	/* Looked at once: the copy reads what was looked at. */
	EXPECT_EQ(std::count(opened.begin(), opened.end(),
	                     "openat marvost.cid (look)"),
	          1);
	EXPECT_EQ(read_file(tree.quindel + "/marvost.cid.orig"),
	          "the old container");
}
#endif

} // namespace
