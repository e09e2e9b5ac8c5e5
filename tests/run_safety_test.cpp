/* SPDX-License-Identifier: MIT */
/*
 * What both tools promise about a run as a whole, run in temporary game
 * trees: one run at a time per ../data, one commit that nothing splits and
 * that is undone when it fails, data on disk before it is named, signals
 * that end a run cleanly, standard output checked, and nothing left behind
 * by a run that was killed.
 *
 * A run either changes nothing or gives the whole new result: the images
 * of the container for extract_bmp, the container of the images for
 * pack_bmp.
 */
#include "content.h"
#include "table.h"
#include "tool_runner.h"
#include "tools.h"
#include "tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <regex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

using tables::operator<<;

/* What a run that succeeds prints. */
std::string
all_lines(const tool_under_test &tool)
{
	return progress_lines(tool.verb, 27) + tool.before_commit;
}

/*
 * A test of each tool, in a game tree where it runs with success, and the
 * options of its run.
 */
class Tool : public table<tool_under_test>
{
      protected:
	const tool_under_test &tool = GetParam();
	game_tree tree;
	run_options options;

	void SetUp() override
	{
		tool.prepare(tree);
	}
};

TEST_P(Tool, RunsToTheWholeNewResult)
{

	run_result result = run_program(tool.path, tree.quindel);

	EXPECT_EQ(result.status, 0);
	EXPECT_EQ(result.out, all_lines(tool));
	EXPECT_TRUE(tool.is_new(tree));
	EXPECT_EQ(leftover_files(tree), std::vector<std::string>());
}

/* While another run holds the lock, a run says so and waits. */
TEST_P(Tool, WaitsWhileAnotherRunUsesTheImageDirectory)
{
	int lock = open(tree.data.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	ASSERT_NE(lock, -1);
	ASSERT_EQ(flock(lock, LOCK_EX), 0);
	std::string before = tree_state(tree.root);

	running_program running = start_program(tool.path, tree.quindel);
	const std::string waiting =
	    "+ Waiting for another run using ../data (at most 60 s)\n";
	for (int wait = 0; wait < 5000 && output_so_far(running) != waiting;
	     wait++)
		usleep(1000);
	ASSERT_EQ(output_so_far(running), waiting);
	usleep(100000);
	EXPECT_EQ(output_so_far(running), waiting);
	EXPECT_EQ(tree_state(tree.root), before);
	close(lock);
	run_result result = finish_program(running);

	EXPECT_EQ(result.status, 0);
	EXPECT_EQ(result.out, waiting + all_lines(tool));
	EXPECT_TRUE(tool.is_new(tree));
}

/*
 * The wait is bounded: past it the run fails, changing nothing, and the
 * wait is said under -q too.  With no time to wait, it fails at once.
 */
TEST_P(Tool, GivesUpWaitingAfterItsBound)
{
	int lock = open(tree.data.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	ASSERT_NE(lock, -1);
	ASSERT_EQ(flock(lock, LOCK_EX), 0);
	run_options options;
	options.arguments = {"-q", "--wait=1"};

	expect_failure_changes_nothing(
	    tree, tool.path, options, 7,
	    std::string("+ Waiting for another run using ../data (at most 1 "
	                "s)\n** IMPORTANT **: Another run holds ../data; gave "
	                "up after 1 s") +
	        tool.failure_ending + "\n");
	options.arguments = {"--wait=0"};
	expect_failure_changes_nothing(
	    tree, tool.path, options, 7,
	    std::string("** IMPORTANT **: Another run holds ../data; gave up "
	                "after 0 s") +
	        tool.failure_ending + "\n");
	close(lock);
}

/*
 * The bound of the wait is the time given, not more: --wait=1 gives up
 * after about a second (loosely bounded above, for a loaded machine).
 */
TEST_P(Tool, GivesUpWhenItsWaitIsOver)
{
	int lock = open(tree.data.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	ASSERT_NE(lock, -1);
	ASSERT_EQ(flock(lock, LOCK_EX), 0);
	options.arguments = {"-q", "--wait=1"};

	struct timespec start, end;
	clock_gettime(CLOCK_MONOTONIC, &start);
	run_result result = run_program(tool.path, tree.quindel, options);
	clock_gettime(CLOCK_MONOTONIC, &end);
	close(lock);

	EXPECT_EQ(result.status, 7);
	double seconds = (double)(end.tv_sec - start.tv_sec) +
	                 (double)(end.tv_nsec - start.tv_nsec) / 1e9;
	EXPECT_GE(seconds, 1.0);
	EXPECT_LT(seconds, 1.8);
}

/*
 * Standard output that takes nothing of the report: the run goes on, its
 * files are written, and one line on standard error says where the
 * report stopped.
 */
TEST_P(Tool, FullStandardOutputCostsOnlyTheReport)
{
	options.output = output_full;

	run_result result = run_program(tool.path, tree.quindel, options);

	EXPECT_EQ(result.status, 0);
	EXPECT_EQ(result.err, std::string(tool.label) +
	                          ": standard output: No space left on "
	                          "device; the progress lines stopped there, " +
	                          tool.written + "\n");
	EXPECT_TRUE(tool.is_new(tree));
	EXPECT_EQ(leftover_files(tree), std::vector<std::string>());
}

/*
 * A reader that takes the first line and goes, as head -1 does: the run
 * writes its files all the same, and says where the report stopped,
 * unless every line reached the pipe before the reader went.
 */
TEST_P(Tool, StandardOutputClosedByItsReaderCostsOnlyTheReport)
{
	options.output = output_first_line;

	run_result result = run_program(tool.path, tree.quindel, options);

	EXPECT_EQ(result.status, 0);
	EXPECT_EQ(result.out, progress_lines(tool.verb, 1));
	if (!result.err.empty()) {
		EXPECT_EQ(result.err,
		          std::string(tool.label) +
		              ": standard output: Broken pipe; the progress "
		              "lines stopped there, " +
		              tool.written + "\n");
	}
	EXPECT_TRUE(tool.is_new(tree));
	EXPECT_EQ(leftover_files(tree), std::vector<std::string>());
}

/*
 * Where standard output carries the data itself, its failure is the
 * run's: 7, the notice the same in both tools, and nothing changed.
 */
TEST_P(Tool, StandardOutputThatCarriesTheDataFailsTheRun)
{
	for (output_target output : {output_full, output_first_line}) {
		SCOPED_TRACE(output == output_full ? "full" : "closed");
		options.arguments = {tool.extracts ? "-O" : "-c"};
		options.output = output;
		std::string before = tree_state(tree.root);

		run_result result =
		    run_program(tool.path, tree.quindel, options);

		EXPECT_EQ(result.status, 7);
		EXPECT_EQ(last_line(result.err),
		          std::string("** IMPORTANT **: Cannot write standard "
		                      "output: ") +
		              (output == output_full ? "No space left on device"
		                                     : "Broken pipe") +
		              "\n");
		EXPECT_EQ(tree_state(tree.root), before);
	}
}

/* With standard output closed, no file of the run takes its place. */
TEST_P(Tool, ClosedStandardOutputTakesNoFile)
{
	options.output = output_closed;

	run_result result = run_program(tool.path, tree.quindel, options);

	EXPECT_EQ(result.status, 0);
	EXPECT_EQ(result.err, "");
	EXPECT_TRUE(tool.is_new(tree));
	EXPECT_EQ(leftover_files(tree), std::vector<std::string>());
}

INSTANTIATE_TEST_SUITE_P(Tools, Tool, testing::ValuesIn(tools),
                         row_label<tool_under_test>);

/* The images in data as one of the contents, or "mixed". */
std::string
images_in(const std::string &data)
{
	bool all_new = true, all_old = true;
	for (const expected_image &image : expected_images) {
		std::string bytes = read_file(data + "/" + image.name);
		all_new =
		    all_new && bytes == image_file_of(new_content(), image);
		all_old =
		    all_old && bytes == image_file_of(old_content(), image);
	}
	return all_new ? "new" : all_old ? "old" : "mixed";
}

const int concurrent_rounds = 8;

/* Two extractors of different containers into one ../data at once. */
TEST(RunsAtOnce, TwoExtractorsLeaveOneContainersImages)
{
	game_tree tree;
	std::string second = tree.root + "/second";
	ASSERT_EQ(mkdir(second.c_str(), 0755), 0);
	write_container(tree, gzip_bytes(new_content()));
	write_file(second + "/marvost.cid", gzip_bytes(old_content()));
	write_images(tree.data, old_content());

	for (int round = 0; round < concurrent_rounds; round++) {
		SCOPED_TRACE("round " + std::to_string(round));
		running_program one =
		    start_program(EXTRACT_BMP_PATH, tree.quindel);
		running_program two = start_program(EXTRACT_BMP_PATH, second);
		EXPECT_EQ(finish_program(one).status, 0);
		EXPECT_EQ(finish_program(two).status, 0);
		EXPECT_NE(images_in(tree.data), "mixed");
	}
}

/* A packer beside an extractor packs one whole set of images. */
TEST(RunsAtOnce, PackerBesideAnExtractorPacksOneWholeSet)
{
	game_tree tree;
	std::string second = tree.root + "/second";
	ASSERT_EQ(mkdir(second.c_str(), 0755), 0);
	write_file(second + "/marvost.cid", gzip_bytes(new_content()));
	const std::string old_container = gzip_bytes(old_content(), 9);

	for (int round = 0; round < concurrent_rounds; round++) {
		SCOPED_TRACE("round " + std::to_string(round));
		write_images(tree.data, old_content());
		running_program extractor =
		    start_program(EXTRACT_BMP_PATH, second);
		running_program packer =
		    start_program(PACK_BMP_PATH, tree.quindel);
		EXPECT_EQ(finish_program(extractor).status, 0);
		EXPECT_EQ(finish_program(packer).status, 0);
		std::string container =
		    read_file(tree.quindel + "/marvost.cid");
		EXPECT_TRUE(container == new_container() ||
		            container == old_container);
	}
}

/*
 * Runs that only read a directory share its lock: a comparison, and a
 * pack that checks the images or writes the container to standard
 * output, run beside another reader at once, and wait for a writer.  A
 * run that writes there waits for a reader too.
 */
struct sharing_case {
	const char *label;
	const tool_under_test *tool;
	std::vector<std::string> arguments; /* then --wait=0 */
	bool held_shared; /* by the test: a reader, else a writer */
	int status;       /* what the run ends with */
};

using LockSharing = table<sharing_case>;

TEST_P(LockSharing, RunsBesideAReaderOnlyWhereItReads)
{
	const sharing_case &c = GetParam();
	game_tree tree;
	c.tool->prepare(tree);
	int lock = open(tree.data.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	ASSERT_NE(lock, -1);
	ASSERT_EQ(flock(lock, c.held_shared ? LOCK_SH : LOCK_EX), 0);
	run_options options;
	options.arguments = c.arguments;
	options.arguments.push_back("--wait=0");

	run_result result = run_program(c.tool->path, tree.quindel, options);
	close(lock);

	EXPECT_EQ(result.status, c.status);
	bool waited =
	    (result.out + result.err)
	        .find("Another run holds ../data; gave up after 0 s") !=
	    std::string::npos;
	EXPECT_EQ(waited, c.status == 7) << result.out << result.err;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, LockSharing,
    testing::Values(
        /* The images of the tree are old: every one differs. */
        sharing_case{
            "compare_beside_a_reader", &extract_bmp, {"--compare"}, true, 1},
        sharing_case{
            "compare_beside_a_writer", &extract_bmp, {"--compare"}, false, 7},
        sharing_case{"extraction_beside_a_reader", &extract_bmp, {}, true, 7},
        sharing_case{"pack_test_beside_a_reader", &pack_bmp, {"-t"}, true, 0},
        sharing_case{"pack_test_beside_a_writer", &pack_bmp, {"-t"}, false, 7},
        sharing_case{"pack_to_standard_output_beside_a_reader",
                     &pack_bmp,
                     {"-c"},
                     true,
                     0},
        sharing_case{"pack_beside_a_reader", &pack_bmp, {}, true, 7}),
    row_label<sharing_case>);

/*
 * Files that only look like a run's leftovers, or that are no one's but
 * this user's run's to remove, survive the sweep, whatever their names.
 */
struct survivor_case {
	const char *label;
	const char *name;
	/* Makes it at path in a way of its own; null for a file of "mine". */
	bool (*make)(const std::string &path);
	bool held_open = false; /* by the test, a live process */
	const char *said = "";  /* the line that says why it is left */
	/* Run by another user than root, who owns ../data, where the test
	   runs as root. */
	bool unprivileged = false;
};

using SweepLeaves = table<survivor_case>;

TEST_P(SweepLeaves, WhatIsNotCertainlyALeftover)
{
	game_tree tree;
	extract_bmp.prepare(tree);
	std::string path = tree.data + "/" + GetParam().name;
	run_options options;
	/* What is no regular file is never opened: no wait for a FIFO. */
	options.timeout_seconds = 20;
	if (GetParam().unprivileged) {
		run_unprivileged(tree, options);
		if (options.user_id >= 0) {
			ASSERT_EQ(chown(tree.data.c_str(),
			                (uid_t)options.user_id,
			                (gid_t)options.user_id),
			          0);
		}
	}
	if (GetParam().make == nullptr)
		write_file(path, "mine");
	else if (!GetParam().make(path))
		GTEST_SKIP() << "cannot be made here: " << strerror(errno);
	int held = -1;
	if (GetParam().held_open) {
		held = open(path.c_str(), O_RDONLY | O_CLOEXEC);
		ASSERT_NE(held, -1);
	}

	run_result result =
	    run_program(EXTRACT_BMP_PATH, tree.quindel, options);

	EXPECT_EQ(result.status, 0);
	EXPECT_EQ(result.out, GetParam().said + progress_lines("Dumping", 27));
	EXPECT_TRUE(path_exists(path));
	if (GetParam().make == nullptr) {
		EXPECT_EQ(read_file(path), "mine");
	}
	expect_images(tree.data, new_content());
	if (held != -1)
		close(held);
}

INSTANTIATE_TEST_SUITE_P(
    Names, SweepLeaves,
    testing::Values(
        survivor_case{"backup_of_a_user", ".title.ppm.backup", nullptr},
        survivor_case{"name_of_an_earlier_version", ".title.ppm.a8Kq2Z",
                      nullptr},
        survivor_case{"marked_but_held_open", ".title.ppm.quindel-tmp-a8Kq2Z",
                      nullptr, true,
                      "+ Leaving ../data/.title.ppm.quindel-tmp-a8Kq2Z, "
                      "which another process has open\n"},
        survivor_case{"marked_symbolic_link", ".title.ppm.quindel-tmp-b8Kq2Z",
                      [](const std::string &path) {
	                      return symlink("title.ppm", path.c_str()) == 0;
                      }},
        survivor_case{"marked_but_of_another_user",
                      ".title.ppm.quindel-tmp-c8Kq2Z",
                      [](const std::string &path) {
	                      write_file(path, "theirs");
	                      errno = EPERM;
	                      return geteuid() == 0 &&
	                             chown(path.c_str(), 1234, 1234) == 0;
                      },
                      false,
                      "+ Leaving ../data/.title.ppm.quindel-tmp-c8Kq2Z, "
                      "another user's, which no record lists\n"},
        /* Only six letters or digits end a temporary name. */
        survivor_case{"marked_but_ending_in_a_dash",
                      ".title.ppm.quindel-tmp-a8Kq2-", nullptr},
        survivor_case{"marked_but_beginning_with_a_dash",
                      ".title.ppm.quindel-tmp--8Kq2Z", nullptr},
        survivor_case{"marked_but_ending_past_the_letters",
                      ".title.ppm.quindel-tmp-a8Kq2{", nullptr},
        survivor_case{"marked_but_a_letter_before_the_capitals",
                      ".title.ppm.quindel-tmp-a8@q2Z", nullptr},
        survivor_case{"marked_but_a_letter_past_the_digits",
                      ".title.ppm.quindel-tmp-a:Kq2Z", nullptr},
        /* Never opened, which would wait for a writer. */
        survivor_case{"marked_fifo", ".title.ppm.quindel-tmp-d8Kq2Z",
                      [](const std::string &path) {
	                      return mkfifo(path.c_str(), 0600) == 0;
                      }},
        /* The user's own, which the user may not open: not known to be
           unused. */
        survivor_case{"marked_but_unreadable", ".title.ppm.quindel-tmp-e8Kq2Z",
                      [](const std::string &path) {
	                      write_file(path, "mine");
	                      uid_t owner = geteuid() == 0 ? 65534 : geteuid();
	                      return chown(path.c_str(), owner, owner) == 0 &&
	                             chmod(path.c_str(), 0) == 0;
                      },
                      false,
                      "+ Leaving ../data/.title.ppm.quindel-tmp-e8Kq2Z: "
                      "whether another process has it open cannot be told "
                      "(Permission denied)\n",
                      true}),
    row_label<survivor_case>);

/*
 * A leftover's six random letters and digits may be any of them: the
 * first and the last of each range too.
 */
TEST(SweepRemoves, LeftoversWhateverTheirLetters)
{
	game_tree tree;
	extract_bmp.prepare(tree);
	const std::vector<std::string> left = {
	    ".title.ppm.quindel-tmp-azAZ09",
	    ".scroll_up.ppm.quindel-tmp-0aA9zZ"};
	for (const std::string &name : left)
		write_file(tree.data + "/" + name, "left");

	run_result result = run_program(EXTRACT_BMP_PATH, tree.quindel);

	EXPECT_EQ(result.status, 0);
	std::string removed;
	for (const std::string &name : left)
		removed += "+ Removing ../data/" + name +
		           ", left by a run that did not finish\n";
	/* In the order the directory lists them. */
	std::string other;
	for (size_t i = left.size(); i-- > 0;)
		other += "+ Removing ../data/" + left[i] +
		         ", left by a run that did not finish\n";
	std::string out = result.out.substr(0, removed.size());
	EXPECT_TRUE(out == removed || out == other) << result.out;
	EXPECT_EQ(
	    result.out.substr(std::min(removed.size(), result.out.size())),
	    progress_lines("Dumping", 27));
	for (const std::string &name : left)
		EXPECT_FALSE(path_exists(tree.data + "/" + name)) << name;
	expect_images(tree.data, new_content());
}

#ifndef NO_PRELOADING
/* Starts tool in the tree, stopped by a rule of STOP_CALLS. */
running_program
start_stopped(const tool_under_test &tool, const game_tree &tree,
              const char *rule, run_options options = run_options())
{
	preload_calls(options, "STOP_CALLS", rule);
	running_program running =
	    start_program(tool.path, tree.quindel, options);
	EXPECT_TRUE(wait_until_stopped(running)) << rule;
	return running;
}

/*
 * A run killed at once (SIGKILL) leaves its temporary files; the next run
 * removes them, with a line for each, and look-alikes stay.
 */
TEST_P(Tool, RemovesWhatAKilledRunLeft)
{
	std::string keep = tool.extracts ? tree.data : tree.quindel;
	std::string name = tool.extracts ? "title.ppm" : "marvost.cid";
	std::string mark = ".quindel-tmp-";
	std::vector<std::string> look_alikes = {
	    "." + name + mark + "abc12",    "." + name + mark + "abc1234",
	    "." + name + mark + "ab-123",   name + mark + "abc123",
	    ".other.ppm" + mark + "abc123", "." + name + ".abc123",
	    "X" + name + mark + "abc123",   "." + name + "_quindel-tmp-abc123"};
	for (const std::string &look_alike : look_alikes)
		write_file(keep + "/" + look_alike, "mine");
	std::string directory = keep + "/." + name + mark + "dir123";
	ASSERT_EQ(mkdir(directory.c_str(), 0755), 0);
	{
		running_program running =
		    start_stopped(tool, tree, tool.while_committing);
		ASSERT_TRUE(signal_program(running, SIGKILL));
		EXPECT_EQ(finish_program(running).signal, SIGKILL);
	}
	std::vector<std::string> left = leftover_files(tree);
	ASSERT_FALSE(left.empty());

	run_result result = run_program(tool.path, tree.quindel);

	EXPECT_EQ(result.status, 0);
	EXPECT_TRUE(tool.is_new(tree));
	std::vector<std::string> removed;
	for (std::string &path : left) {
		const std::regex data_temporary("data/(.*)");
		std::smatch match;
		removed.push_back(std::regex_match(path, match, data_temporary)
		                      ? "+ Removing ../data/" + match[1].str()
		                      : "+ Removing ./" +
		                            path.substr(path.find('/') + 1));
		removed.back() += ", left by a run that did not finish\n";
	}
	/* Stopped at its 14th rename, it left 13 images new. */
	if (tool.extracts)
		removed.push_back(
		    "+ The images in ../data are a mix of old and new ones, as "
		    "a run that did not finish left them: 13 of 27 are new; a "
		    "full run makes them whole\n");
	/* The container the killed run was replacing is kept already. */
	std::string progress = progress_lines(tool.verb, 27);
	if (!tool.extracts)
		progress += changes_not_known("./marvost.cid", 17);
	ASSERT_GE(result.out.size(), progress.size());
	ASSERT_EQ(result.out.substr(result.out.size() - progress.size()),
	          progress);
	std::string out =
	    result.out.substr(0, result.out.size() - progress.size());
	std::vector<std::string> lines;
	for (size_t start = 0; start < out.size();) {
		size_t end = out.find('\n', start);
		end = end == std::string::npos ? out.size() : end + 1;
		lines.push_back(out.substr(start, end - start));
		start = end;
	}
	std::sort(lines.begin(), lines.end());
	std::sort(removed.begin(), removed.end());
	EXPECT_EQ(lines, removed);
	EXPECT_EQ(leftover_files(tree), std::vector<std::string>());
	for (const std::string &look_alike : look_alikes)
		EXPECT_EQ(read_file(keep + "/" + look_alike), "mine");
	EXPECT_TRUE(path_exists(directory));
}

/*
 * A mix of old and new images that a killed run left is said by every
 * run that replaces images there, under -q too, until one replaces them
 * all; then no more.
 */
TEST(ExtractBmp, SaysTheImagesAreAMixUntilARunMakesThemWhole)
{
	game_tree tree;
	extract_bmp.prepare(tree);
	{
		running_program running = start_stopped(
		    extract_bmp, tree, extract_bmp.while_committing);
		ASSERT_TRUE(signal_program(running, SIGKILL));
		EXPECT_EQ(finish_program(running).signal, SIGKILL);
	}
	const std::string mix =
	    "+ The images in ../data are a mix of old and new ones, as a run "
	    "that did not finish left them: 13 of 27 are new; a full run makes "
	    "them whole\n";
	run_options options;

	for (const std::vector<std::string> &arguments :
	     {std::vector<std::string>{"-q", "title"},
	      std::vector<std::string>{"-q", "-k"},
	      std::vector<std::string>{"-q"}}) {
		SCOPED_TRACE(arguments.back());
		options.arguments = arguments;
		run_result result =
		    run_program(EXTRACT_BMP_PATH, tree.quindel, options);
		EXPECT_EQ(result.status, 0);
		EXPECT_EQ(result.out, mix);
	}
	run_result result =
	    run_program(EXTRACT_BMP_PATH, tree.quindel, options);
	EXPECT_EQ(result.status, 0);
	EXPECT_EQ(result.out, "");
	expect_images(tree.data, new_content());
	EXPECT_EQ(leftover_files(tree), std::vector<std::string>());
	EXPECT_FALSE(path_exists(tree.data + "/.quindel-mix"));
}

/*
 * Two packers of one container from different image directories: the
 * second waits for the first, which is stopped in its commit, instead of
 * taking its temporary file for a leftover; both end well, and the
 * original kept is the game's.
 */
TEST(RunsAtOnce, TwoPackersOfOneContainerTakeTurns)
{
	game_tree tree;
	std::string other = tree.root + "/other";
	ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
	write_images(tree.data, new_content());
	write_images(other, old_content());
	const std::string original = gzip_bytes(sample_content(5000, 3));
	write_container(tree, original);

	running_program first =
	    start_stopped(pack_bmp, tree, pack_bmp.while_committing);
	run_options options;
	options.arguments = {"-d", "../other"};
	running_program second =
	    start_program(PACK_BMP_PATH, tree.quindel, options);
	const std::string waiting =
	    "+ Waiting for another run using ./marvost.cid (at most 60 s)\n";
	for (int wait = 0; wait < 5000 && output_so_far(second).find(waiting) ==
	                                      std::string::npos;
	     wait++)
		usleep(1000);
	EXPECT_EQ(output_so_far(second), waiting);
	ASSERT_TRUE(signal_program(first, SIGCONT));

	EXPECT_EQ(finish_program(first).status, 0);
	run_result result = finish_program(second);
	EXPECT_EQ(result.status, 0);
	/* It tells the images it changes: all, from the first's. */
	EXPECT_EQ(result.out, waiting +
	                          progress_lines("Packing", 27, ", changed") +
	                          "+ 27 of 27 images changed\n");
	EXPECT_TRUE(read_file(tree.quindel + "/marvost.cid") ==
	            gzip_bytes(old_content(), 9));
	EXPECT_TRUE(read_file(tree.quindel + "/marvost.cid.orig") == original);
	EXPECT_EQ(leftover_files(tree), std::vector<std::string>());
}

/*
 * Three runs of one ../data: the two that wait for the first take the
 * lock in turn, not together.  While the one that took it is stopped in
 * the midst of its run, the other still waits; both then end well.
 */
TEST(RunsAtOnce, RunsWaitingForALockTakeItInTurn)
{
	game_tree tree;
	extract_bmp.prepare(tree);
	int lock = open(tree.data.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	ASSERT_NE(lock, -1);
	ASSERT_EQ(flock(lock, LOCK_EX), 0);
	run_options options;
	preload_calls(options, "STOP_CALLS", extract_bmp.while_writing);
	running_program runs[2] = {
	    start_program(EXTRACT_BMP_PATH, tree.quindel, options),
	    start_program(EXTRACT_BMP_PATH, tree.quindel, options)};
	const std::string waiting =
	    "+ Waiting for another run using ../data (at most 60 s)\n";
	for (int wait = 0; wait < 5000 && (output_so_far(runs[0]) != waiting ||
	                                   output_so_far(runs[1]) != waiting);
	     wait++)
		usleep(1000);
	ASSERT_EQ(output_so_far(runs[0]), waiting);
	ASSERT_EQ(output_so_far(runs[1]), waiting);
	close(lock);

	int first = -1;
	for (int wait = 0; wait < 10000 && first == -1; wait++) {
		for (int i = 0; i < 2 && first == -1; i++)
			if (has_stopped(runs[i]))
				first = i;
		usleep(1000);
	}
	ASSERT_NE(first, -1) << "neither took the lock";
	running_program &second = runs[1 - first];
	for (int wait = 0; wait < 200; wait++) {
		ASSERT_FALSE(has_stopped(second)) << "both hold the lock";
		usleep(1000);
	}
	EXPECT_EQ(output_so_far(second), waiting);
	ASSERT_TRUE(signal_program(runs[first], SIGCONT));
	run_result result = finish_program(runs[first]);
	EXPECT_EQ(result.status, 0);
	EXPECT_EQ(result.out, waiting + progress_lines("Dumping", 27));

	ASSERT_TRUE(wait_until_stopped(second));
	ASSERT_TRUE(signal_program(second, SIGCONT));
	result = finish_program(second);
	EXPECT_EQ(result.status, 0);
	EXPECT_EQ(result.out, waiting + progress_lines("Dumping", 27));
	expect_images(tree.data, new_content());
	EXPECT_EQ(leftover_files(tree), std::vector<std::string>());
}

/*
 * Two comparisons of one ../data run at once: while one is stopped in the
 * midst of its reading, lock held, the other runs to its end without a
 * wait.
 */
TEST(RunsAtOnce, TwoComparisonsRunTogether)
{
	game_tree tree;
	write_images(tree.data, new_content());
	write_container(tree, gzip_bytes(new_content()));
	run_options options;
	options.arguments = {"--compare"};
	/* The first image's header, read as it is compared. */
	running_program first =
	    start_stopped(extract_bmp, tree, "fread:1", options);
	options.arguments = {"--compare", "--wait=0"};

	run_result result =
	    run_program(EXTRACT_BMP_PATH, tree.quindel, options);
	EXPECT_EQ(result.status, 0);
	EXPECT_EQ(result.out, "0 of 27 images differ\n");

	ASSERT_TRUE(signal_program(first, SIGCONT));
	result = finish_program(first);
	EXPECT_EQ(result.status, 0);
	EXPECT_EQ(result.out, "0 of 27 images differ\n");
}

/*
 * A lock that fails while the run waits for it, for another reason than
 * another run holding it, is that failure: said at once, not waited out.
 */
TEST(ExtractBmp, LockFailingWhileItWaitsIsThatFailure)
{
	game_tree tree;
	extract_bmp.prepare(tree);
	int lock = open(tree.data.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	ASSERT_NE(lock, -1);
	ASSERT_EQ(flock(lock, LOCK_EX), 0);
	run_options options;
	/* The first try meets the lock held; the second fails. */
	preload_calls(options, "FAIL_CALLS", "flock:2:ENOLCK");
	options.timeout_seconds = 30;

	expect_failure_changes_nothing(
	    tree, EXTRACT_BMP_PATH, options, 7,
	    "+ Waiting for another run using ../data (at most 60 s)\n"
	    "** IMPORTANT **: Cannot write ../data: No locks available; no "
	    "image was changed\n");
	close(lock);
}

/*
 * The old images that cannot be removed after the commit are named: the
 * new ones are in place, so the run succeeds, and the next run removes
 * the copies left.
 */
TEST(ExtractBmp, NamesTheOldImagesItCannotRemove)
{
	game_tree tree;
	extract_bmp.prepare(tree);
	run_options options;
	preload_calls(options, "FAIL_CALLS", "unlinkat:*:EIO");

	run_result result =
	    run_program(EXTRACT_BMP_PATH, tree.quindel, options);

	EXPECT_EQ(result.status, 0);
	expect_images(tree.data, new_content());
	std::string notices = progress_lines("Dumping", 27);
	std::string out = result.out;
	ASSERT_EQ(out.substr(0, notices.size()), notices);
	std::vector<std::string> left = leftover_files(tree);
	ASSERT_EQ(left.size(), 27u);
	for (const expected_image &image : expected_images) {
		std::string hidden;
		for (const std::string &path : left)
			if (path.rfind("data/." + std::string(image.name) + ".",
			               0) == 0)
				hidden = path.substr(5);
		notices +=
		    "** IMPORTANT **: Cannot remove ../data/" + hidden +
		    ", the image that " + image.name +
		    " replaced: Input/output error; the next run removes "
		    "it\n";
	}
	/* Their record stays too, for the next run to read. */
	notices += "** IMPORTANT **: Cannot remove ../data/.quindel-record: "
	           "Input/output error; the next run removes it\n";
	EXPECT_EQ(out, notices);

	result = run_program(EXTRACT_BMP_PATH, tree.quindel);
	EXPECT_EQ(result.status, 0);
	EXPECT_EQ(leftover_files(tree), std::vector<std::string>());
}

/*
 * The syncs of all 27 images in flight at once, through io_uring, or one
 * after another where io_uring is refused: either way every image is on
 * disk before the first rename, and a sync that fails names its image and
 * changes nothing.
 */
struct syncs_case {
	const char *label;
	const char *rules; /* of FAIL_CALLS */
	bool through_io_uring;
	bool fails;                                /* the 14th image's sync */
	const char *reason = "Input/output error"; /* of its failure */
};

using SyncsAtOnce = table<syncs_case>;

TEST_P(SyncsAtOnce, PutEveryImageOnDiskBeforeTheCommit)
{
	const syncs_case &c = GetParam();
	game_tree tree;
	extract_bmp.prepare(tree);
	std::string before = tree_state(tree.root);
	game_tree elsewhere;
	std::string log = elsewhere.root + "/calls";
	run_options options;
	if (*c.rules != '\0')
		preload_calls(options, "FAIL_CALLS", c.rules);
	preload_calls(options, "CALL_LOG", log);

	run_result result =
	    run_program(EXTRACT_BMP_PATH, tree.quindel, options);

	std::vector<std::string> calls =
	    logged_calls(log, {"sync_file_range", "io_uring_submit_and_wait",
	                       "io_uring_fsync", "fsync", "renameat2"});
	if (c.through_io_uring &&
	    logged_calls(log, {"io_uring_submit_and_wait"}).empty())
		GTEST_SKIP()
		    << "no io_uring here: refused, or the tree is in memory";
	std::vector<std::string> started, synced;
	for (const std::string &call : calls) {
		std::string name = call.substr(0, call.find(' '));
		std::string fd = call.substr(call.find(' ') + 1);
		if (name == "sync_file_range")
			started.push_back(fd);
		else if (name == (c.through_io_uring ? "io_uring_fsync"
		                                     : "fsync") &&
		         synced.size() < started.size())
			synced.push_back(fd);
		else if (name == "renameat2")
			break;
	}
	/* Every image synced, in their order, and their record last,
	   before anything is renamed; one after another, they stop at the
	   first that fails. */
	EXPECT_EQ(started.size(), 28u);
	if (c.fails && !c.through_io_uring)
		started.resize(14);
	EXPECT_EQ(synced, started);
	if (c.fails) {
		EXPECT_EQ(result.status, 7);
		EXPECT_EQ(result.out, progress_lines("Dumping", 27) +
		                          "** IMPORTANT **: Cannot write "
		                          "../data/terra_blue.ppm: " +
		                          c.reason +
		                          "; no image was changed\n");
		EXPECT_EQ(tree_state(tree.root), before);
		EXPECT_EQ(logged_calls(log, {"renameat2"}).size(), 0u);
		return;
	}
	EXPECT_EQ(result.status, 0);
	EXPECT_EQ(result.out, progress_lines("Dumping", 27));
	expect_images(tree.data, new_content());
}

INSTANTIATE_TEST_SUITE_P(
    Paths, SyncsAtOnce,
    testing::Values(
        syncs_case{"through_io_uring", "", true, false},
        syncs_case{"io_uring_missing", "io_uring_queue_init:*:ENOSYS", false,
                   false},
        syncs_case{"io_uring_refused", "io_uring_queue_init:*:EPERM", false,
                   false},
        /* Refused by a filter only as it is submitted. */
        syncs_case{"submission_refused", "io_uring_submit_and_wait:*:EPERM",
                   false, false},
        syncs_case{"failing_through_io_uring", "io_uring_fsync:14:EIO", true,
                   true},
        /* The reason of a sync through io_uring is its own. */
        syncs_case{"full_through_io_uring", "io_uring_fsync:14:ENOSPC", true,
                   true, "No space left on device"},
        syncs_case{"failing_one_after_another",
                   "io_uring_queue_init:*:ENOSYS fsync:14:EIO", false, true}),
    row_label<syncs_case>);

/*
 * A submission of the syncs that fails is the failure of the first file's
 * sync: nothing is renamed, nothing changed.
 */
TEST(ExtractBmp, SyncSubmissionThatFailsChangesNothing)
{
	game_tree tree;
	extract_bmp.prepare(tree);
	std::string before = tree_state(tree.root);
	game_tree elsewhere;
	std::string log = elsewhere.root + "/calls";
	run_options options;
	preload_calls(options, "FAIL_CALLS", "io_uring_submit_and_wait:*:EIO");
	preload_calls(options, "CALL_LOG", log);

	run_result result =
	    run_program(EXTRACT_BMP_PATH, tree.quindel, options);

	if (logged_calls(log, {"io_uring_submit_and_wait"}).empty())
		GTEST_SKIP()
		    << "no io_uring here: refused, or the tree is in memory";
	EXPECT_EQ(result.status, 7);
	EXPECT_EQ(result.out, progress_lines("Dumping", 27) +
	                          "** IMPORTANT **: Cannot write "
	                          "../data/title.ppm: Input/output error; no "
	                          "image was changed\n");
	EXPECT_EQ(tree_state(tree.root), before);
	EXPECT_EQ(logged_calls(log, {"renameat2"}).size(), 0u);
}

/*
 * Where no /proc reopens what was looked at, the file is opened by its
 * name again, and, where it is still the one looked at, read as any
 * other: the container, an image packed, an image replaced, the
 * container replaced.
 */
struct no_proc_case {
	const char *label;
	const tool_under_test *tool;
	const char *looked_at; /* as the call log names it */
};

using WithoutProc = table<no_proc_case>;

TEST_P(WithoutProc, FileIsOpenedByItsName)
{
	const no_proc_case &c = GetParam();
	game_tree copy;
	c.tool->prepare(copy);
	long reopen = reopen_in_a_logged_run(c.tool->path, copy.quindel,
	                                     run_options(), c.looked_at);
	ASSERT_GT(reopen, 0);
	game_tree tree;
	c.tool->prepare(tree);
	run_options options;
	preload_calls(options, "FAIL_CALLS",
	              "open:" + std::to_string(reopen) + ":ENOENT");

	run_result result = run_program(c.tool->path, tree.quindel, options);

	EXPECT_EQ(result.status, 0);
	EXPECT_EQ(result.out, all_lines(*c.tool));
	EXPECT_TRUE(c.tool->is_new(tree));
	EXPECT_EQ(leftover_files(tree), std::vector<std::string>());
}

INSTANTIATE_TEST_SUITE_P(
    Files, WithoutProc,
    testing::Values(
        no_proc_case{"container_read", &extract_bmp, "./marvost.cid"},
        no_proc_case{"image_replaced", &extract_bmp, "title.ppm"},
        no_proc_case{"image_packed", &pack_bmp, "title.ppm"},
        no_proc_case{"container_replaced", &pack_bmp, "marvost.cid"}),
    row_label<no_proc_case>);

/*
 * A read or a write that a signal interrupts before it moves any byte is
 * made again: the run goes on to its whole result.
 */
TEST_P(Tool, GoesOnAfterAnInterruptedReadOrWrite)
{
	preload_calls(options, "FAIL_CALLS", "read:1:EINTR write:1:EINTR");

	run_result result = run_program(tool.path, tree.quindel, options);

	EXPECT_EQ(result.status, 0);
	EXPECT_EQ(result.out, all_lines(tool));
	EXPECT_TRUE(tool.is_new(tree));
	EXPECT_EQ(leftover_files(tree), std::vector<std::string>());
}

/* A rename that fails in the commit: everything done is undone. */
TEST_P(Tool, FailedCommitIsUndone)
{
	preload_calls(options, "FAIL_CALLS", tool.failing_commit);

	expect_failure_changes_nothing(tree, tool.path, options, 7,
	                               all_lines(tool) + "** IMPORTANT **: " +
	                                   tool.failed_commit_notice + "\n");
}

/*
 * The directory's new entries cannot be put on disk: undone too, where a
 * commit of several files can be; a container put in place over the old
 * one, which its original keeps, is said to stand.
 */
TEST_P(Tool, DirectoryThatCannotBeSyncedIsUndoneOrSaid)
{
	preload_calls(options, "FAIL_CALLS", tool.directory_sync);
	std::string out = all_lines(tool) +
	                  "** IMPORTANT **: " + tool.directory_sync_notice +
	                  "\n";

	if (tool.directory_sync_undone) {
		expect_failure_changes_nothing(tree, tool.path, options, 7,
		                               out);
		return;
	}
	run_result result = run_program(tool.path, tree.quindel, options);
	EXPECT_EQ(result.status, 7);
	EXPECT_EQ(result.out, out);
	EXPECT_TRUE(tool.is_new(tree));
	EXPECT_EQ(leftover_files(tree), std::vector<std::string>());
}

/* The name of a logged call, and what it was given. */
std::string
call_name(const std::string &line)
{
	return line.substr(0, line.find(' '));
}

std::string
call_detail(const std::string &line)
{
	return line.substr(line.find(' ') + 1);
}

/*
 * Each file's data is on disk before any is renamed, and the directory's
 * entries after: all writeback started, then each file synced with its
 * mode and owner (fsync after them), the packer's original kept and on
 * disk, then the renames, then the directory synced.
 */
TEST_P(Tool, PutsDataOnDiskBeforeNamingIt)
{
	std::string log = tree.root + "/calls";
	preload_calls(options, "CALL_LOG", log);

	ASSERT_EQ(run_program(tool.path, tree.quindel, options).status, 0);

	std::vector<std::string> calls = logged_calls(
	    log, {"sync_file_range", "fdatasync", "fsync", "io_uring_fsync",
	          "linkat", "renameat", "renameat2", "fchmod", "fchown"});
	std::vector<std::string> disk_calls, started, synced;
	size_t last_attribute = 0;
	for (size_t i = 0; i < calls.size(); i++) {
		std::string name = call_name(calls[i]);
		if (name == "fchmod" || name == "fchown") {
			last_attribute = disk_calls.size();
			continue;
		}
		/* Through io_uring or not, a file is synced with fsync. */
		if (name == "io_uring_fsync")
			name = "fsync";
		disk_calls.push_back(name);
		if (name == "sync_file_range")
			started.push_back(call_detail(calls[i]));
		else if (name == "fsync" && synced.size() < started.size())
			synced.push_back(call_detail(calls[i]));
	}
	EXPECT_EQ(disk_calls, tool.disk_calls);
	EXPECT_EQ(started, synced);
	/* No mode or owner is given after the first sync. */
	size_t first_sync =
	    (size_t)(std::find(disk_calls.begin(), disk_calls.end(), "fsync") -
	             disk_calls.begin());
	EXPECT_LE(last_attribute, first_sync);
}

/*
 * Without an early writeback, the data still reaches the disk: where the
 * system has no sync_file_range (ENOSYS) or the file system takes none
 * (EINVAL).
 */
TEST_P(Tool, WorksWhereWritebackCannotBeStarted)
{
	for (const char *error : {"ENOSYS", "EINVAL"}) {
		SCOPED_TRACE(error);
		game_tree each;
		tool.prepare(each);
		run_options failing;
		std::string log = each.root + "/calls";
		preload_calls(failing, "FAIL_CALLS",
		              std::string("sync_file_range:*:") + error);
		preload_calls(failing, "CALL_LOG", log);

		EXPECT_EQ(run_program(tool.path, each.quindel, failing).status,
		          0);
		EXPECT_TRUE(tool.is_new(each));
		EXPECT_EQ(logged_calls(log, {"fsync", "io_uring_fsync"}).size(),
		          (size_t)std::count(tool.disk_calls.begin(),
		                             tool.disk_calls.end(), "fsync"));
	}
}

/*
 * Where names cannot be exchanged, plain renames put the files in place:
 * a file system that refuses the exchange (EINVAL), or a system without
 * renameat2 (ENOSYS).
 */
TEST_P(Tool, WorksWhereNamesCannotBeExchanged)
{
	for (const char *error : {"EINVAL", "ENOSYS"}) {
		SCOPED_TRACE(error);
		game_tree each;
		tool.prepare(each);
		run_options failing;
		std::string log = each.root + "/calls";
		preload_calls(failing, "FAIL_CALLS",
		              std::string("renameat2:*:") + error);
		preload_calls(failing, "CALL_LOG", log);

		run_result result =
		    run_program(tool.path, each.quindel, failing);

		EXPECT_EQ(result.status, 0);
		EXPECT_EQ(result.out, all_lines(tool));
		EXPECT_TRUE(tool.is_new(each));
		EXPECT_EQ(leftover_files(each), std::vector<std::string>());
		size_t files = tool.files;
		EXPECT_EQ(logged_calls(log, {"renameat"}).size(), files);
	}
}

/*
 * ../data re-pointed while the run goes on: it finishes in the directory
 * it opened, and leaves nothing in the other.
 */
TEST_P(Tool, FinishesInTheImageDirectoryItOpened)
{
	std::string opened = tree.root + "/opened";
	std::string other = tree.root + "/other";
	ASSERT_EQ(rename(tree.data.c_str(), opened.c_str()), 0);
	ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
	write_images(other, old_content());
	ASSERT_EQ(symlink("opened", tree.data.c_str()), 0);
	std::string other_before = tree_state(other);

	running_program running = start_stopped(tool, tree, tool.while_writing);
	std::string repointed = tree.root + "/repointed";
	ASSERT_EQ(symlink("other", repointed.c_str()), 0);
	ASSERT_EQ(rename(repointed.c_str(), tree.data.c_str()), 0);
	ASSERT_TRUE(signal_program(running, SIGCONT));
	run_result result = finish_program(running);

	EXPECT_EQ(result.status, 0);
	EXPECT_EQ(tree_state(other), other_before);
	EXPECT_EQ(leftover_files(tree), std::vector<std::string>());
	if (tool.extracts)
		expect_images(opened, new_content());
	else
		EXPECT_TRUE(read_file(tree.quindel + "/marvost.cid") ==
		            new_container());
}

/* A signal ignored at start, as under nohup, stays ignored. */
TEST_P(Tool, SignalIgnoredAtStartStaysIgnored)
{
	options.ignored_signals = {SIGHUP};

	running_program running =
	    start_stopped(tool, tree, tool.while_reading, options);
	ASSERT_TRUE(signal_program(running, SIGHUP));
	ASSERT_TRUE(signal_program(running, SIGCONT));
	run_result result = finish_program(running);

	EXPECT_EQ(result.status, 0);
	EXPECT_TRUE(tool.is_new(tree));
	EXPECT_EQ(leftover_files(tree), std::vector<std::string>());
}

/*
 * Every signal that would end a run, at four points of it: as its first
 * temporary file is made, before the run has it listed as its own; with a
 * temporary file made and nothing written to it yet; in the midst of its
 * input; and during the commit.  The run removes its temporary files and
 * ends by the signal itself; a signal during the commit takes effect once
 * the commit is whole.
 */
struct signal_point_case {
	std::string label;
	const tool_under_test *tool;
	const char *point; /* "creating", "writing", "reading" or
	                      "committing" */
	int signal_number;
};

using SignalAtAPoint = table<signal_point_case>;

TEST_P(SignalAtAPoint, EndsTheRunByTheSignalWithNothingMixed)
{
	const signal_point_case &c = GetParam();
	const tool_under_test &tool = *c.tool;
	std::string point = c.point;
	game_tree tree;
	tool.prepare(tree);
	std::string before = tree_state(tree.root);
	const char *rule = point == "creating"  ? "openat@(create)"
	                   : point == "writing" ? tool.while_writing
	                   : point == "reading" ? tool.while_reading
	                                        : tool.while_committing;

	running_program running = start_stopped(tool, tree, rule);
	ASSERT_TRUE(signal_program(running, c.signal_number));
	ASSERT_TRUE(signal_program(running, SIGCONT));
	run_result result = finish_program(running);

	EXPECT_EQ(result.signal, c.signal_number);
	EXPECT_EQ(leftover_files(tree), std::vector<std::string>());
	if (point == "committing")
		EXPECT_TRUE(tool.is_new(tree));
	else
		EXPECT_EQ(tree_state(tree.root), before);
}

std::vector<signal_point_case>
signal_point_cases(void)
{
	std::vector<signal_point_case> cases;
	for (const tool_under_test &tool : tools)
		for (const char *point :
		     {"creating", "writing", "reading", "committing"})
			for (const signal_case &s : ending_signals)
				cases.push_back({std::string(tool.label) + "_" +
				                     point + "_" + s.label,
				                 &tool, point,
				                 s.signal_number});
	return cases;
}

INSTANTIATE_TEST_SUITE_P(Points, SignalAtAPoint,
                         testing::ValuesIn(signal_point_cases()),
                         row_label<signal_point_case>);

/*
 * A signal that arrives at the first, a middle or the last rename of the
 * commit: the commit is whole, all 27 images new, and nothing is left.
 */
struct rename_case {
	const char *label;
	const char *rule;
};

using SignalAtARename = table<rename_case>;

TEST_P(SignalAtARename, WaitsForTheWholeCommit)
{
	game_tree tree;
	extract_bmp.prepare(tree);

	running_program running =
	    start_stopped(extract_bmp, tree, GetParam().rule);
	ASSERT_TRUE(signal_program(running, SIGTERM));
	ASSERT_TRUE(signal_program(running, SIGCONT));
	run_result result = finish_program(running);

	EXPECT_EQ(result.signal, SIGTERM);
	EXPECT_EQ(result.out, progress_lines("Dumping", 27));
	expect_images(tree.data, new_content());
	EXPECT_EQ(leftover_files(tree), std::vector<std::string>());
}

INSTANTIATE_TEST_SUITE_P(
    Renames, SignalAtARename,
    testing::Values(rename_case{"first", "renameat2@title.ppm"},
                    rename_case{"middle", "renameat2@terra_blue.ppm"},
                    rename_case{"last", "renameat2@bstone_shared.ppm"}),
    row_label<rename_case>);

/*
 * Where no /proc reopens what was looked at, a file is opened by its name
 * again: one that another has put under that name in between is refused,
 * never read.
 */
struct swap_case {
	const char *label;
	const char *program;
	std::vector<std::string> arguments;
	const char *swapped; /* below the tree's root */
	int status;
	const char *notice;
	const char *last = nullptr; /* the line after the notice, if any */
};

using SwappedAtItsOpen = table<swap_case>;

/* A tree with the images, marvost.cid and other.cid, all of them new. */
void
write_new_tree(const game_tree &tree)
{
	write_images(tree.data, new_content());
	write_container(tree, new_container());
	write_file(tree.quindel + "/other.cid", new_container());
}

TEST_P(SwappedAtItsOpen, IsRefused)
{
	const swap_case &swap = GetParam();
	std::string name = swap.swapped;
	name = name.substr(name.rfind('/') + 1);
	run_options options;
	options.arguments = swap.arguments;

	/* Which open reopens it, in a run of another tree. */
	game_tree logged;
	write_new_tree(logged);
	std::string log = logged.root + "/calls";
	run_options logging = options;
	preload_calls(logging, "CALL_LOG", log);
	ASSERT_EQ(run_program(swap.program, logged.quindel, logging).status, 0);
	long opens = 0;
	long reopen = 0;
	for (const std::string &call : logged_calls(log, {"open", "openat"})) {
		if (call.rfind("open ", 0) == 0)
			opens++;
		if (call == "openat " + name + " (look)")
			reopen = opens + 1;
	}
	ASSERT_GT(reopen, 0);

	game_tree tree;
	write_new_tree(tree);
	std::string path = tree.root + "/" + swap.swapped;
	/* The swap leaves the same bytes, so this is what stays. */
	std::string before = tree_state(tree.root);
	preload_calls(options, "FAIL_CALLS",
	              "open:" + std::to_string(reopen) + ":ENOENT");
	preload_calls(options, "STOP_CALLS", "open:" + std::to_string(reopen));
	running_program running =
	    start_program(swap.program, tree.quindel, options);
	ASSERT_TRUE(wait_until_stopped(running));
	/* The same bytes, in another file. */
	write_file(path + ".new", read_file(path));
	ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
	ASSERT_TRUE(signal_program(running, SIGCONT));
	run_result result = finish_program(running);

	EXPECT_EQ(result.status, swap.status);
	std::string notice =
	    std::string("** IMPORTANT **: ") + swap.notice + "\n";
	if (swap.last == nullptr) {
		EXPECT_EQ(last_line(result.out), notice);
	} else {
		EXPECT_NE(result.out.find(notice), std::string::npos)
		    << result.out;
		EXPECT_EQ(last_line(result.out), swap.last);
	}
	EXPECT_EQ(tree_state(tree.root), before);
}

INSTANTIATE_TEST_SUITE_P(
    Files, SwappedAtItsOpen,
    testing::Values(
        swap_case{"packed_image",
                  PACK_BMP_PATH,
                  {},
                  "data/title.ppm",
                  6,
                  "../data/title.ppm was replaced while it was opened; the "
                  "container was not changed"},
        swap_case{"compared_image",
                  EXTRACT_BMP_PATH,
                  {"--compare"},
                  "data/title.ppm",
                  7,
                  "../data/title.ppm was replaced while it was opened; no "
                  "image was changed",
                  /* The others compared all the same. */
                  "0 of 27 images differ, 1 could not be read\n"},
        swap_case{"container",
                  EXTRACT_BMP_PATH,
                  {"-f", "other.cid"},
                  "quindel/other.cid",
                  5,
                  "Cannot read 'other.cid': Stale file handle; no image was "
                  "changed"}),
    row_label<swap_case>);

/*
 * Every file a run opens by a name that a user or a directory gives is
 * looked at first and then opened through what was looked at, never by
 * its name: in every mode of both tools, the copy of the original
 * included.  Only temporary files are opened by name, as they are made.
 */
struct one_open_case {
	const char *label;
	const tool_under_test *tool;
	std::vector<std::string> arguments;
	const char *rule; /* of FAIL_CALLS, or null */
};

using OpensOnlyWhatItLookedAt = table<one_open_case>;

TEST_P(OpensOnlyWhatItLookedAt, InEveryMode)
{
	const one_open_case &run = GetParam();
	game_tree tree;
	run.tool->prepare(tree);
	run_options options;
	options.arguments = run.arguments;
	std::string log = tree.root + "/calls";
	preload_calls(options, "CALL_LOG", log);
	if (run.rule != nullptr)
		preload_calls(options, "FAIL_CALLS", run.rule);

	run_result result = run_program(run.tool->path, tree.quindel, options);

	EXPECT_LE(result.status, 1) << result.out;
	std::vector<std::string> names = {"marvost.cid", "marvost.cid.orig"};
	for (const expected_image &image : expected_images)
		names.push_back(image.name);
	size_t looks = 0;
	for (const std::string &call : logged_calls(log, {"open", "openat"})) {
		std::string path = call.substr(call.find(' ') + 1);
		if (path.size() > 7 &&
		    path.compare(path.size() - 7, 7, " (look)") == 0) {
			looks++;
			continue;
		}
		if (path.find(" (create)") != std::string::npos)
			continue;
		std::string name = path.substr(path.rfind('/') + 1);
		EXPECT_EQ(std::count(names.begin(), names.end(), name), 0)
		    << "opened by its name: " << call;
	}
	EXPECT_GT(looks, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, OpensOnlyWhatItLookedAt,
    testing::Values(
        one_open_case{"extraction", &extract_bmp, {}, nullptr},
        one_open_case{
            "extraction_of_an_image", &extract_bmp, {"title"}, nullptr},
        one_open_case{"comparison", &extract_bmp, {"--compare"}, nullptr},
        one_open_case{"test", &extract_bmp, {"-t"}, nullptr},
        one_open_case{
            "pack_keeping_the_original_by_a_link", &pack_bmp, {}, nullptr},
        one_open_case{"pack_keeping_the_original_by_a_copy",
                      &pack_bmp,
                      {},
                      "linkat@marvost.cid.orig:EPERM"},
        one_open_case{"pack_test", &pack_bmp, {"-t"}, nullptr},
        one_open_case{"pack_to_standard_output", &pack_bmp, {"-c"}, nullptr}),
    row_label<one_open_case>);
#endif

} // namespace
