/* SPDX-License-Identifier: MIT */
/*
 * The tools where no /proc reopens what they looked at: a name is then
 * opened again, without waiting for a FIFO's writer, and kept only when
 * it is the very file looked at, so that a FIFO put in its place between
 * the look and the open never holds the run; and the attributes of an
 * image the runner may not open are read by its name.  "No /proc" is
 * made up, by making the reopen fail as it fails there, or real, in a
 * mount namespace of the test's own where /proc is an empty tmpfs.
 */
#include "content.h"
#include "table.h"
#include "tool_runner.h"
#include "tools.h"
#include "tree.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace
{

using tables::operator<<;

#ifndef NO_PRELOADING
/* A tree whose images are the container's, and the container. */
void
write_new_tree(const game_tree &tree)
{
	write_images(tree.data, new_content());
	write_container(tree, new_container());
}

/*
 * A FIFO put under an image's name while the tool reopens what it looked
 * at, where there is no /proc: the image is refused as replaced, and the
 * run neither waits for a writer of the FIFO nor reads it.
 */
struct fifo_case {
	const char *label;
	const char *program;
	std::vector<std::string> arguments;
	int status;
	const char *notice; /* after "** IMPORTANT **: " */
	const char *last;   /* the line after the notice, if any */
};

using FifoSwappedAtItsOpen = table<fifo_case>;

TEST_P(FifoSwappedAtItsOpen, IsRefusedWithoutWaiting)
{
	const fifo_case &c = GetParam();
	run_options options;
	options.arguments = c.arguments;

	/* Which open reopens title.ppm, in a run of another tree. */
	game_tree logged;
	write_new_tree(logged);
	std::string log = logged.root + "/calls";
	run_options logging = options;
	preload_calls(logging, "CALL_LOG", log);
	ASSERT_EQ(run_program(c.program, logged.quindel, logging).status, 0);
	long reopen = count_of_call(log, "open", "", "openat title.ppm (look)");
	ASSERT_GT(reopen, 0);

	game_tree tree;
	write_new_tree(tree);
	std::string path = tree.data + "/title.ppm";
	std::vector<std::string> before = list_tree(tree.root);
	preload_calls(options, "FAIL_CALLS",
	              "open:" + std::to_string(reopen) + ":ENOENT");
	preload_calls(options, "STOP_CALLS", "open:" + std::to_string(reopen));
	/* A run held by the FIFO would be killed long before this. */
	options.timeout_seconds = 10;
	running_program running =
	    start_program(c.program, tree.quindel, options);
	ASSERT_TRUE(wait_until_stopped(running));
	ASSERT_EQ(mkfifo((path + ".new").c_str(), 0644), 0);
	ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
	ASSERT_TRUE(signal_program(running, SIGCONT));
	run_result result = finish_program(running);

	EXPECT_EQ(result.signal, 0) << "held by the FIFO";
	EXPECT_EQ(result.status, c.status);
	std::string notice = std::string("** IMPORTANT **: ") + c.notice + "\n";
	EXPECT_NE(result.out.find(notice), std::string::npos) << result.out;
	EXPECT_EQ(last_line(result.out), c.last != nullptr ? c.last : notice);
	EXPECT_EQ(result.out.find(": OK, "), std::string::npos);
	EXPECT_EQ(list_tree(tree.root), before);
	struct stat info;
	ASSERT_EQ(lstat(path.c_str(), &info), 0);
	EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

INSTANTIATE_TEST_SUITE_P(
    Runs, FifoSwappedAtItsOpen,
    testing::Values(
        /* -t goes on to the other images, which are good. */
        fifo_case{"pack_test",
                  PACK_BMP_PATH,
                  {"-t"},
                  6,
                  "../data/title.ppm was replaced while it was opened; the "
                  "container was not changed",
                  nullptr},
        fifo_case{"comparison",
                  EXTRACT_BMP_PATH,
                  {"--compare"},
                  7,
                  "../data/title.ppm was replaced while it was opened; no "
                  "image was changed",
                  "0 of 27 images differ, 1 could not be read\n"}),
    row_label<fifo_case>);
#endif

const std::string unshare_path =
    installed({"/usr/bin/unshare", "/bin/unshare"});
const std::string setpriv_path =
    installed({"/usr/bin/setpriv", "/bin/setpriv"});

/*
 * Why no mount namespace without /proc can be made here, or "" where one
 * can.
 */
std::string
why_no_namespace(const game_tree &tree)
{
	if (geteuid() != 0)
		return "a mount namespace needs root";
	if (unshare_path.empty() || setpriv_path.empty())
		return "unshare or setpriv (util-linux) is not installed";
	run_options probe;
	probe.arguments = {
	    "-m",      "--propagation",
	    "private", "sh",
	    "-c",      "mount -t tmpfs none /proc && ! test -e /proc/self"};
	if (run_program(unshare_path, tree.quindel, probe).status != 0)
		return "no mount namespace can be made here";
	return "";
}

/*
 * Runs program in the tree's quindel/ as the unprivileged user 65534, in
 * a mount namespace of its own where /proc is an empty tmpfs.
 */
run_result
run_without_proc(const game_tree &tree, const char *program,
                 const std::vector<std::string> &arguments)
{
	run_options options;
	options.timeout_seconds = 20;
	options.arguments = {
	    "-m",
	    "--propagation",
	    "private",
	    "sh",
	    "-c",
	    "mount -t tmpfs none /proc && exec \"$0\" --reuid=65534 "
	    "--regid=65534 --clear-groups \"$@\"",
	    setpriv_path,
	    program};
	options.arguments.insert(options.arguments.end(), arguments.begin(),
	                         arguments.end());
	return run_program(unshare_path, tree.quindel, options);
}

/* True when the kernel reads attributes by a name in a directory. */
bool
reads_attributes_by_name(void)
{
#ifndef SYS_getxattrat
	const long getxattrat = 464; /* on every architecture */
#else
	const long getxattrat = SYS_getxattrat;
#endif
	return syscall(getxattrat, AT_FDCWD, "/", 0, "user.none", nullptr, 0) !=
	           -1 ||
	       errno != ENOSYS;
}

/*
 * In a real system without /proc, the runner extracts over an image it
 * may not open, in its own directory: the image's ACL, read by its name,
 * is kept.  A comparison and the packer's test read every image by its
 * name again, and nothing blocks.
 */
TEST(WithoutProc, ExtractionKeepsTheAclOfAnImageThatCannotBeOpened)
{
	const std::string acl =
	    access_acl("user::rw- user:1:rw- group::--- mask::rw- other::---");
	game_tree tree;
	write_old_images(tree);
	write_container(tree, new_container());
	ASSERT_EQ(chmod(tree.root.c_str(), 0755), 0);
	ASSERT_EQ(chown(tree.data.c_str(), 65534, 65534), 0);
	std::string title = tree.data + "/title.ppm";
#ifdef NO_PRELOADING
	/* A build where nothing can be preloaded is a sanitizer's. */
	GTEST_SKIP() << "a sanitizer's runtime reads /proc";
#endif
	std::string why = why_no_namespace(tree);
	if (!why.empty())
		GTEST_SKIP() << why;
	if (!reads_attributes_by_name())
		GTEST_SKIP() << "this kernel reads attributes by name only "
		                "through /proc (it has no getxattrat)";
	if (setxattr(title.c_str(), "system.posix_acl_access", acl.data(),
	             acl.size(), 0) == -1)
		GTEST_SKIP() << "no ACLs here: " << strerror(errno);
	struct stat before;
	ASSERT_EQ(stat(title.c_str(), &before), 0);

	run_result result = run_without_proc(tree, EXTRACT_BMP_PATH, {"title"});

	EXPECT_EQ(result.status, 0) << result.out << result.err;
	EXPECT_EQ(result.out, "+ Dumping bitmap title.ppm (640x480)\n");
	EXPECT_TRUE(read_file(title) ==
	            image_file_of(new_content(), expected_images[0]));
	EXPECT_EQ(attribute_of(title, "system.posix_acl_access"), acl);
	struct stat after;
	ASSERT_EQ(stat(title.c_str(), &after), 0);
	EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
	EXPECT_EQ(after.st_uid, 65534u);
	EXPECT_EQ(leftover_files(tree), std::vector<std::string>());

	/* Every image readable, and the container's. */
	ASSERT_EQ(chmod(title.c_str(), 0644), 0);
	write_images(tree.data, new_content());
	result = run_without_proc(tree, EXTRACT_BMP_PATH, {"--compare"});
	EXPECT_EQ(result.status, 0) << result.out;
	EXPECT_EQ(result.out, "0 of 27 images differ\n");
	result = run_without_proc(tree, PACK_BMP_PATH, {"-t"});
	EXPECT_EQ(result.status, 0) << result.out;
	EXPECT_EQ(result.out, "../data: OK, 27 images, 1709880 bytes\n");
}

} // namespace
