/* SPDX-License-Identifier: MIT */
/*
 * Rules at the edges of a run, of the packer mostly: a stream to standard
 * output that an image refuses is left without its end, so that no reader
 * takes it for a whole one; the command lines that name the container
 * twice or nowhere; the original a failed pack kept is removed; the runs
 * that only read the images share them with other readers and wait for a
 * writer; an image whose status alone changes while it is read is still
 * the same image.  And a raw container that begins as gzip does is read
 * as gzip, and said so.
 */
#include "content.h"
#include "table.h"
#include "tool_runner.h"
#include "tools.h"
#include "tree.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

using tables::operator<<;

/*
 * An image refused in the middle of pack_bmp -c: the stream stops where
 * it stands, without the end of its gzip member, so that gzip and
 * extract_bmp both refuse what came through.
 */
TEST(RefusedStream, HasNoEnd)
{
	game_tree tree;
	write_images(tree.data, new_content());
	write_file(tree.data + "/terra_blue.ppm", "P6\n21 20\n255\n");
	run_options options;
	options.arguments = {"-c"};

	run_result result = run_program(PACK_BMP_PATH, tree.quindel, options);

	EXPECT_EQ(result.status, 6);
	EXPECT_EQ(last_line(result.err),
	          "** IMPORTANT **: ../data/terra_blue.ppm is 21x20 where "
	          "20x20 is needed\n");
	std::string stream = tree.root + "/stream";
	write_file(stream, result.out);
	run_options reading;
	reading.input_path = stream;
	reading.arguments = {"-t", "-f", "-"};
	run_result read = run_program(EXTRACT_BMP_PATH, tree.quindel, reading);
	EXPECT_EQ(read.status, 6) << read.out;
	EXPECT_EQ(read.out.find(": OK, "), std::string::npos) << read.out;

	std::string gzip = installed({"/usr/bin/gzip", "/bin/gzip"});
	if (gzip.empty())
		GTEST_SKIP() << "gzip is not installed";
	run_options testing_it;
	testing_it.arguments = {"-t", stream};
	EXPECT_NE(run_program(gzip, tree.root, testing_it).status, 0);
}

/* Command lines that name the container twice, or nowhere. */
struct refused_case {
	const char *label;
	std::vector<std::string> arguments;
	const char *complaint; /* after "pack_bmp: " */
};

using PackRefuses = table<refused_case>;

TEST_P(PackRefuses, TheCommandLine)
{
	game_tree tree;
	pack_bmp.prepare(tree);
	std::string before = tree_state(tree.root);
	run_options options;
	options.arguments = GetParam().arguments;

	run_result result = run_program(PACK_BMP_PATH, tree.quindel, options);

	EXPECT_EQ(result.status, 2);
	EXPECT_EQ(result.out, "");
	EXPECT_EQ(result.err,
	          std::string("pack_bmp: ") + GetParam().complaint + "\n");
	EXPECT_EQ(tree_state(tree.root), before);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, PackRefuses,
    testing::Values(refused_case{"standard_output_twice",
                                 {"-f", "-", "-f", "-"},
                                 "-f can be given only once"},
                    refused_case{"stdout_and_a_file",
                                 {"-c", "-f", "-"},
                                 "-c and -f cannot be used together"},
                    refused_case{"a_file_and_stdout",
                                 {"-f", "-", "-c"},
                                 "-c and -f cannot be used together"},
                    refused_case{
                        "empty_name", {"-f", ""}, "-f takes a name, not ''"}),
    row_label<refused_case>);

/*
 * /dev/fd/1 is standard output as a name in /proc, no file to replace:
 * refused, with the option that writes there.
 */
TEST(PackToADescriptor, IsRefusedWithTheWayToStandardOutput)
{
	game_tree tree;
	pack_bmp.prepare(tree);
	run_options options;
	options.arguments = {"-f", "/dev/fd/1"};

	expect_failure_changes_nothing(
	    tree, PACK_BMP_PATH, options, 7,
	    "** IMPORTANT **: Cannot write /dev/fd/1: it is in /proc, a "
	    "descriptor of a process; -c writes the container to standard "
	    "output; the container was not changed\n");
}

/*
 * A pack whose commit is refused, in a sticky shared directory where the
 * container is another user's: the copy of the original it made in that
 * run is removed with the rest, and nothing is changed.
 */
TEST(FailedPack, RemovesTheOriginalItKept)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "another user's container needs root to set up";
	game_tree tree;
	pack_bmp.prepare(tree);
	run_options options;
	run_unprivileged(tree, options);
	ASSERT_EQ(chmod(tree.quindel.c_str(), 01777), 0);
	ASSERT_EQ(chown((tree.quindel + "/marvost.cid").c_str(), 1234, 1234),
	          0);

	expect_failure_changes_nothing(
	    tree, PACK_BMP_PATH, options, 7,
	    progress_lines("Packing", 27) +
	        "+ Keeping the container it replaces as ./marvost.cid.orig\n" +
	        changes_not_known("./marvost.cid", 17) +
	        "** IMPORTANT **: Cannot write ./marvost.cid: Operation not "
	        "permitted; the container was not changed\n");
}

/*
 * The packer's runs that only read the images, -t and -c, lock ../data
 * as other readers do: they run beside a shared lock, and beside an
 * extract_bmp --compare in the midst of its reading, and wait for an
 * exclusive one, as a run that writes images holds.
 */
struct reader_case {
	const char *label;
	std::vector<std::string> arguments;
	bool to_stdout; /* the report goes to standard error */
};

using ReadOnlyPack = table<reader_case>;

/* Runs pack_bmp with the arguments and --wait=0, and checks it did. */
void
expect_read_without_waiting(const game_tree &tree, const reader_case &c)
{
	run_options options;
	options.arguments = c.arguments;
	options.arguments.push_back("--wait=0");

	run_result result = run_program(PACK_BMP_PATH, tree.quindel, options);

	EXPECT_EQ(result.status, 0) << result.out << result.err;
	if (c.to_stdout) {
		EXPECT_TRUE(result.out == new_container());
		EXPECT_EQ(result.err, progress_lines("Packing", 27));
	} else {
		EXPECT_EQ(result.out,
		          "../data: OK, 27 images, 1709880 bytes\n");
	}
}

/* A tree whose images and container agree. */
struct agreeing_tree : game_tree {
	agreeing_tree()
	{
		write_images(data, new_content());
		write_container(*this, new_container());
	}
};

TEST_P(ReadOnlyPack, RunsBesideASharedLock)
{
	agreeing_tree tree;
	int lock = open(tree.data.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	ASSERT_NE(lock, -1);
	ASSERT_EQ(flock(lock, LOCK_SH), 0);

	expect_read_without_waiting(tree, GetParam());
	close(lock);
}

#ifndef NO_PRELOADING
TEST_P(ReadOnlyPack, RunsBesideAComparison)
{
	agreeing_tree tree;
	run_options comparing;
	comparing.arguments = {"--compare"};
	preload_calls(comparing, "STOP_CALLS", "openat@sidebar_large.ppm");
	running_program comparison =
	    start_program(EXTRACT_BMP_PATH, tree.quindel, comparing);
	ASSERT_TRUE(wait_until_stopped(comparison));

	expect_read_without_waiting(tree, GetParam());

	ASSERT_TRUE(signal_program(comparison, SIGCONT));
	run_result result = finish_program(comparison);
	EXPECT_EQ(result.status, 0);
	EXPECT_EQ(result.out, "0 of 27 images differ\n");
}
#endif

TEST_P(ReadOnlyPack, WaitsForAnExclusiveLock)
{
	agreeing_tree tree;
	int lock = open(tree.data.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	ASSERT_NE(lock, -1);
	ASSERT_EQ(flock(lock, LOCK_EX), 0);
	std::string before = tree_state(tree.root);
	run_options options;
	options.arguments = GetParam().arguments;
	options.arguments.push_back("--wait=1");

	run_result result = run_program(PACK_BMP_PATH, tree.quindel, options);
	close(lock);

	EXPECT_EQ(result.status, 7);
	std::string said =
	    "+ Waiting for another run using ../data (at most 1 s)\n"
	    "** IMPORTANT **: Another run holds ../data; gave up after 1 s";
	if (GetParam().to_stdout) {
		EXPECT_EQ(result.out, "");
		EXPECT_EQ(result.err, said + "\n");
	} else {
		EXPECT_EQ(result.out,
		          said + "; the container was not changed\n");
	}
	EXPECT_EQ(tree_state(tree.root), before);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, ReadOnlyPack,
    testing::Values(reader_case{"test", {"-t"}, false},
                    reader_case{"to_standard_output", {"-c"}, true}),
    row_label<reader_case>);

#ifndef NO_PRELOADING
/*
 * title.ppm changed while the packer is stopped in the midst of reading
 * it, its header read and its pixels not: a change of its status alone
 * (a link to it, its mode) leaves its content, and the pack succeeds; a
 * change of its content, of the same size, is refused.
 */
struct change_case {
	const char *label;
	void (*change)(const std::string &image);
	bool refused;
};

using ChangeWhilePacked = table<change_case>;

TEST_P(ChangeWhilePacked, CountsOnlyItsContent)
{
	const change_case &c = GetParam();
	game_tree tree;
	write_images(tree.data, new_content());
	write_container(tree, "the old container");
	std::string title = tree.data + "/title.ppm";

	/* The read of its pixels, in a run of another tree. */
	game_tree logged;
	write_images(logged.data, new_content());
	write_container(logged, "the old container");
	run_options logging;
	std::string log = logged.root + "/calls";
	preload_calls(logging, "CALL_LOG", log);
	ASSERT_EQ(run_program(PACK_BMP_PATH, logged.quindel, logging).status,
	          0);
	long body_read = count_of_call(log, "fread", "", "openat title.ppm");
	ASSERT_GT(body_read, 0);

	run_options options;
	options.arguments = {"-q"};
	preload_calls(options, "STOP_CALLS",
	              "fread:" + std::to_string(body_read));
	running_program running =
	    start_program(PACK_BMP_PATH, tree.quindel, options);
	ASSERT_TRUE(wait_until_stopped(running));
	c.change(title);
	ASSERT_TRUE(signal_program(running, SIGCONT));
	run_result result = finish_program(running);

	if (c.refused) {
		EXPECT_EQ(result.status, 6);
		EXPECT_EQ(result.out,
		          "** IMPORTANT **: ../data/title.ppm changed while it "
		          "was read; the container was not changed\n");
		EXPECT_EQ(read_file(tree.quindel + "/marvost.cid"),
		          "the old container");
		EXPECT_FALSE(path_exists(tree.quindel + "/marvost.cid.orig"));
	} else {
		EXPECT_EQ(result.status, 0) << result.out;
		EXPECT_EQ(result.out, "");
		EXPECT_TRUE(read_file(tree.quindel + "/marvost.cid") ==
		            new_container());
	}
	EXPECT_EQ(leftover_files(tree), std::vector<std::string>());
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ChangeWhilePacked,
    testing::Values(
        change_case{"hard_link",
                    [](const std::string &image) {
	                    ASSERT_EQ(
	                        link(image.c_str(), (image + ".link").c_str()),
	                        0);
                    },
                    false},
        change_case{"mode",
                    [](const std::string &image) {
	                    ASSERT_EQ(chmod(image.c_str(), 0600), 0);
                    },
                    false},
        change_case{"content",
                    [](const std::string &image) {
	                    int fd = open(image.c_str(), O_WRONLY | O_CLOEXEC);
	                    ASSERT_NE(fd, -1);
	                    ASSERT_EQ(pwrite(fd, "\x7f\x7f\x7f", 3, 1000), 3);
	                    close(fd);
                    },
                    true}),
    row_label<change_case>);
#endif

/*
 * A container of exactly the images' bytes, uncompressed, whose first
 * bytes happen to be gzip's magic: read as gzip, as every reader of gzip
 * reads it, and refused as a gzip stream that is none, with zlib's reason.
 */
struct gzip_magic_case {
	const char *label;
	std::string start; /* the first bytes of the raw content */
	const char *reason;
};

using RawContainerLikeGzip = table<gzip_magic_case>;

TEST_P(RawContainerLikeGzip, IsReadAsGzipAndRefused)
{
	const gzip_magic_case &c = GetParam();
	game_tree tree;
	write_old_images(tree);
	std::string content = new_content();
	content.replace(0, c.start.size(), c.start);
	ASSERT_EQ(content.size(), 1709880u);
	write_container(tree, content);
	std::string notice =
	    std::string("** IMPORTANT **: 'marvost.cid' starts like a gzip "
	                "stream but is none (") +
	    c.reason +
	    "); a container that begins with the bytes 1f 8b is read as gzip; "
	    "no image was changed\n";
	run_options options;

	for (const char *mode : {"-q", "-t"}) {
		SCOPED_TRACE(mode);
		options.arguments = {mode};
		expect_failure_changes_nothing(tree, EXTRACT_BMP_PATH, options,
		                               6, notice);
	}
}

INSTANTIATE_TEST_SUITE_P(
    Starts, RawContainerLikeGzip,
    testing::Values(
        gzip_magic_case{"magic_alone", std::string("\x1f\x8b\x00", 3),
                        "unknown compression method"},
        /* A whole gzip header, then a deflate block of type 3. */
        gzip_magic_case{"magic_and_header",
                        std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00"
                                    "\x03\x07",
                                    11),
                        "invalid block type"}),
    row_label<gzip_magic_case>);

} // namespace
