/* SPDX-License-Identifier: MIT */
/*
 * What a run that did not finish leaves, and what the next run makes of
 * it: the record each run keeps of its temporary files
 * (".quindel-record"), by which the next run removes exactly those files,
 * whoever owns them, and the note of a mix of old and new images
 * (".quindel-mix") that a commit cut short leaves, said in every run
 * until one replaces all the images.  Marked files that no record lists
 * are removed only when they are certainly the runner's own, and a line
 * says why each other one is left.
 */
#include "content.h"
#include "table.h"
#include "tool_runner.h"
#include "tools.h"
#include "tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

using tables::operator<<;

const char record_name[] = ".quindel-record";
const char mix_name[] = ".quindel-mix";

/* The device and inode of path, not through a symbolic link. */
std::pair<dev_t, ino_t>
identity_of(const std::string &path)
{
	struct stat info;
	EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
	return {info.st_dev, info.st_ino};
}

#ifndef NO_PRELOADING
/* The lines of text, each with its line feed. */
std::vector<std::string>
lines_of(const std::string &text)
{
	std::vector<std::string> lines;
	for (size_t start = 0; start < text.size();) {
		size_t end = text.find('\n', start);
		end = end == std::string::npos ? text.size() : end + 1;
		lines.push_back(text.substr(start, end - start));
		start = end;
	}
	return lines;
}

/* What a run says of a leftover it removes, path below the tree's root. */
std::string
removal_line(const std::string &path)
{
	/* data/X is ../data/X to a run in quindel/, quindel/X is ./X. */
	std::string shown = path.rfind("data/", 0) == 0
	                        ? "../" + path
	                        : "./" + path.substr(path.find('/') + 1);
	return "+ Removing " + shown + ", left by a run that did not finish\n";
}

/* What every run says of a mix with new_count of the 27 images new. */
std::string
mix_line(size_t new_count)
{
	return "+ The images in ../data are a mix of old and new ones, as a "
	       "run that did not finish left them: " +
	       std::to_string(new_count) +
	       " of 27 are new; a full run makes them whole\n";
}

/* Starts program in cwd, stopped by a rule of STOP_CALLS. */
running_program
start_stopped(const std::string &program, const std::string &cwd,
              const std::string &rule, run_options options)
{
	preload_calls(options, "STOP_CALLS", rule);
	running_program running = start_program(program, cwd, options);
	EXPECT_TRUE(wait_until_stopped(running)) << rule;
	return running;
}

/* Starts a run stopped at rule and kills it there with SIGKILL. */
void
kill_at(const std::string &program, const std::string &cwd,
        const std::string &rule, const run_options &options)
{
	running_program running = start_stopped(program, cwd, rule, options);
	ASSERT_TRUE(signal_program(running, SIGKILL));
	EXPECT_EQ(finish_program(running).signal, SIGKILL);
}

/*
 * Who runs a run that is killed, and who the run after it: set up in the
 * tree for the tool, as one of the situations where the files a killed
 * run left are not the next runner's own.
 */
struct scenario {
	const char *label;
	const tool_under_test *tool;
	bool needs_root;
	void (*arrange)(const game_tree &tree, run_options &killed,
	                run_options &next);
};

/* Gives path to owner and group, with mode. */
void
give(const std::string &path, uid_t owner, gid_t group, mode_t mode)
{
	ASSERT_EQ(chown(path.c_str(), owner, group), 0) << path;
	ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

/* Each image of data given to owner and group, with mode. */
void
give_images(const game_tree &tree, uid_t owner, gid_t group, mode_t mode)
{
	for (const expected_image &image : expected_images)
		give(tree.data + "/" + image.name, owner, group, mode);
}

/* The uids of two users who share the group shared_group. */
const uid_t first_member = 65534, second_member = 65533;
const gid_t shared_group = 5678;
/* The owner of what the members share. */
const uid_t sharer = 1234;

/* The killed run the first member's, the next the second's. */
void
as_group_members(const game_tree &tree, run_options &killed, run_options &next)
{
	run_unprivileged(tree, killed);
	killed.user_id = first_member;
	killed.groups = {shared_group};
	next = killed;
	next.user_id = second_member;
}

const scenario scenarios[] = {
    /* Root extracts over the images of a user, which keep their owner,
       so that what a killed run left is the user's. */
    {"root_over_a_users_images", &extract_bmp, true,
     [](const game_tree &tree, run_options &, run_options &) {
	     give_images(tree, 65534, 65534, 0644);
     }},
    /* The same, and the user runs next in their own directory. */
    {"root_then_the_images_owner", &extract_bmp, true,
     [](const game_tree &tree, run_options &, run_options &next) {
	     run_unprivileged(tree, next);
	     give(tree.data, 65534, 65534, 0755);
	     give_images(tree, 65534, 65534, 0644);
     }},
    /* Two members of a group in its shared setgid directory. */
    {"group_members", &extract_bmp, true,
     [](const game_tree &tree, run_options &killed, run_options &next) {
	     as_group_members(tree, killed, next);
	     give(tree.data, sharer, shared_group, 02775);
	     give_images(tree, sharer, shared_group, 0664);
     }},
    /* The packer keeping the original by a copy, its own user next. */
    {"packer_copying_the_original", &pack_bmp, false,
     [](const game_tree &, run_options &killed, run_options &) {
	     preload_calls(killed, "FAIL_CALLS",
	                   "linkat@marvost.cid.orig:EPERM");
     }},
    /* The same by two members of a group that shares quindel/. */
    {"packer_group_members", &pack_bmp, true,
     [](const game_tree &tree, run_options &killed, run_options &next) {
	     as_group_members(tree, killed, next);
	     give(tree.quindel, sharer, shared_group, 02775);
	     give(tree.quindel + "/marvost.cid", sharer, shared_group, 0664);
	     preload_calls(killed, "FAIL_CALLS",
	                   "linkat@marvost.cid.orig:EPERM");
     }},
};

/*
 * A point of a run's commit where it is killed: a rule of STOP_CALLS, or
 * the call of function, whose detail begins with detail, after the line
 * of the call log that begins with after, found in a run of its own.
 */
struct kill_point {
	const char *label;
	bool extracts; /* a point of extract_bmp's, else of pack_bmp's */
	const char *rule;
	const char *function;
	const char *detail;
	const char *after;
	size_t new_images; /* under their names once killed */
};

const kill_point kill_points[] = {
    {"first_rename", true, "renameat2@title.ppm", nullptr, nullptr, nullptr, 0},
    {"middle_rename", true, "renameat2@terra_blue.ppm", nullptr, nullptr,
     nullptr, 13},
    {"last_rename", true, "renameat2@bstone_shared.ppm", nullptr, nullptr,
     nullptr, 26},
    /* The new entries put on disk: all 27 in place, old ones left. */
    {"directory_sync", true, nullptr, "fsync", "", "renameat2 .bstone_shared",
     27},
    {"first_unlink", true, nullptr, "unlinkat", ".title.ppm.quindel-tmp-", "",
     27},
    {"middle_unlink", true, nullptr, "unlinkat", ".terra_blue.ppm.quindel-tmp-",
     "", 27},
    {"last_unlink", true, nullptr, "unlinkat",
     ".bstone_shared.ppm.quindel-tmp-", "", 27},
    {"record_removal", true, "unlinkat@.quindel-record", nullptr, nullptr,
     nullptr, 27},
    /* The copy of the original written, before it is synced. */
    {"copy_written", false, nullptr, "fsync", "",
     "openat .marvost.cid.orig.quindel-tmp-", 0},
    {"copy_named", false, "renameat2@marvost.cid.orig", nullptr, nullptr,
     nullptr, 0},
    {"copy_unlinked", false, nullptr, "unlinkat",
     ".marvost.cid.orig.quindel-tmp-", "", 0},
    {"commit", false, "renameat@marvost.cid", nullptr, nullptr, nullptr, 0},
    {"container_record_removal", false, "unlinkat@.quindel-record", nullptr,
     nullptr, nullptr, 0},
};

struct killed_case {
	std::string label;
	const scenario *where;
	const kill_point *point;
};

using KilledInTheCommit = table<killed_case>;

/*
 * The rule that stops the run at the point: found, where it is no rule
 * already, in the call log of the same run in a tree of its own.
 */
std::string
rule_for(const killed_case &c)
{
	if (c.point->rule != nullptr)
		return c.point->rule;
	game_tree logged, elsewhere;
	c.where->tool->prepare(logged);
	run_options options, ignored;
	c.where->arrange(logged, options, ignored);
	/* Where the runner, whoever it is, may write the log. */
	EXPECT_EQ(chmod(elsewhere.root.c_str(), 0777), 0);
	std::string log = elsewhere.root + "/calls";
	preload_calls(options, "CALL_LOG", log);
	EXPECT_EQ(
	    run_program(c.where->tool->path, logged.quindel, options).status,
	    0);
	long count = count_of_call(log, c.point->function, c.point->detail,
	                           c.point->after);
	EXPECT_GT(count, 0) << c.point->function << " " << c.point->detail;
	return std::string(c.point->function) + ":" + std::to_string(count);
}

/* Checks that the tree holds the whole result of a run of tool. */
void
expect_whole(const tool_under_test &tool, const game_tree &tree)
{
	if (tool.extracts) {
		expect_images(tree.data, new_content());
		EXPECT_FALSE(path_exists(tree.data + "/" + mix_name));
	} else {
		EXPECT_TRUE(tool.is_new(tree));
	}
	EXPECT_EQ(leftover_files(tree), std::vector<std::string>());
	EXPECT_FALSE(path_exists(tree.data + "/" + record_name));
	EXPECT_FALSE(path_exists(tree.quindel + "/" + record_name));
}

/*
 * A run killed at a point of its commit (SIGKILL, which no process can
 * catch): the next run removes every file it left, whoever owns it, says
 * that the images are a mix exactly where its commit had begun and not
 * ended, and leaves the whole new result; the run after that finds
 * nothing to say.
 */
TEST_P(KilledInTheCommit, LeavesWhatTheNextRunRemovesAndSays)
{
	const killed_case &c = GetParam();
	const tool_under_test &tool = *c.where->tool;
	if (c.where->needs_root && geteuid() != 0)
		GTEST_SKIP() << "other users' files need root to set up";
	game_tree tree;
	tool.prepare(tree);
	run_options killed, next;
	c.where->arrange(tree, killed, next);
	std::string rule = rule_for(c);

	kill_at(tool.path, tree.quindel, rule, killed);
	std::vector<std::string> left = leftover_files(tree);
	EXPECT_TRUE(path_exists((tool.extracts ? tree.data : tree.quindel) +
	                        "/" + record_name));

	run_result result = run_program(tool.path, tree.quindel, next);

	EXPECT_EQ(result.status, 0) << result.out;
	std::vector<std::string> removed, expected;
	bool mixed = false;
	for (const std::string &line : lines_of(result.out)) {
		if (line.rfind("+ Removing ", 0) == 0)
			removed.push_back(line);
		else if (line.rfind("+ The images in ", 0) == 0) {
			EXPECT_EQ(line, mix_line(c.point->new_images));
			mixed = true;
		}
		/* Nothing left, and nothing that failed. */
		EXPECT_NE(line.rfind("+ Leaving ", 0), 0u) << line;
		EXPECT_NE(line.rfind("** IMPORTANT **: ", 0), 0u) << line;
	}
	for (const std::string &path : left)
		expected.push_back(removal_line(path));
	std::sort(removed.begin(), removed.end());
	EXPECT_EQ(removed, expected);
	EXPECT_EQ(mixed, c.point->new_images > 0 && c.point->new_images < 27);
	if (tool.extracts) {
		EXPECT_EQ(
		    result.out.substr(result.out.size() -
		                      progress_lines("Dumping", 27).size()),
		    progress_lines("Dumping", 27));
	}
	expect_whole(tool, tree);

	result = run_program(tool.path, tree.quindel, next);
	EXPECT_EQ(result.status, 0);
	EXPECT_EQ(result.out.find("+ Removing "), std::string::npos);
	EXPECT_EQ(result.out.find("+ The images in "), std::string::npos);
	expect_whole(tool, tree);
}

std::vector<killed_case>
killed_cases(void)
{
	std::vector<killed_case> cases;
	for (const scenario &where : scenarios)
		for (const kill_point &point : kill_points)
			if (point.extracts == where.tool->extracts)
				cases.push_back({std::string(where.label) +
				                     "_" + point.label,
				                 &where, &point});
	return cases;
}

INSTANTIATE_TEST_SUITE_P(Points, KilledInTheCommit,
                         testing::ValuesIn(killed_cases()),
                         row_label<killed_case>);

/* A tree for extract_bmp whose last run was killed amid its commit. */
struct mixed_tree : game_tree {
	mixed_tree()
	{
		extract_bmp.prepare(*this);
		kill_at(EXTRACT_BMP_PATH, quindel, "renameat2@terra_blue.ppm",
		        run_options());
	}
};

/* The output of a run that removes leftovers first: the rest. */
std::string
after_removals(const std::string &out)
{
	std::string rest;
	for (const std::string &line : lines_of(out))
		if (line.rfind("+ Removing ", 0) != 0)
			rest += line;
	return rest;
}

/*
 * The mix is said, under -q too, by every run until one replaces all the
 * images: by a run of one image, by a run that is itself killed before
 * its commit, and by the full run that makes them whole, but not after.
 */
TEST(Mix, IsSaidUntilARunReplacesEveryImage)
{
	mixed_tree tree;
	run_options options;

	options.arguments = {"title"};
	run_result result =
	    run_program(EXTRACT_BMP_PATH, tree.quindel, options);
	EXPECT_EQ(result.status, 0);
	EXPECT_EQ(after_removals(result.out),
	          mix_line(13) + "+ Dumping bitmap title.ppm (640x480)\n");
	options.arguments = {"-q", "title"};
	result = run_program(EXTRACT_BMP_PATH, tree.quindel, options);
	EXPECT_EQ(result.status, 0);
	EXPECT_EQ(result.out, mix_line(13));

	/* Killed again, with its temporary files made: still 13 of 27. */
	running_program running =
	    start_stopped(EXTRACT_BMP_PATH, tree.quindel,
	                  extract_bmp.while_writing, run_options());
	EXPECT_EQ(output_so_far(running).rfind(mix_line(13), 0), 0u)
	    << output_so_far(running);
	ASSERT_TRUE(signal_program(running, SIGKILL));
	finish_program(running);
	ASSERT_FALSE(leftover_files(tree).empty());

	result = run_program(EXTRACT_BMP_PATH, tree.quindel);
	EXPECT_EQ(result.status, 0);
	EXPECT_NE(result.out.find("+ Removing "), std::string::npos);
	EXPECT_EQ(after_removals(result.out),
	          mix_line(13) + progress_lines("Dumping", 27));
	expect_whole(extract_bmp, tree);

	result = run_program(EXTRACT_BMP_PATH, tree.quindel);
	EXPECT_EQ(result.status, 0);
	EXPECT_EQ(result.out, progress_lines("Dumping", 27));
}

/*
 * The record of a run, read where it was killed amid its commit: its
 * header, then one line for each temporary file, with the device and
 * inode of the file made and of the old image it replaces.
 */
TEST(Record, ListsEachTemporaryFileAndTheFileItReplaces)
{
	game_tree tree;
	extract_bmp.prepare(tree);
	std::map<std::string, std::pair<dev_t, ino_t>> old;
	for (const expected_image &image : expected_images)
		old[image.name] = identity_of(tree.data + "/" + image.name);

	kill_at(EXTRACT_BMP_PATH, tree.quindel, "renameat2@terra_blue.ppm",
	        run_options());

	std::istringstream record(read_file(tree.data + "/" + record_name));
	std::string line;
	ASSERT_TRUE(std::getline(record, line));
	EXPECT_EQ(line, "quindel-record 1");
	for (size_t i = 0; i < expected_images.size(); i++) {
		std::string name = expected_images[i].name;
		SCOPED_TRACE(name);
		ASSERT_TRUE(std::getline(record, line));
		std::istringstream words(line);
		std::string file, temporary;
		unsigned long long device, inode, old_device, old_inode;
		ASSERT_TRUE(words >> file >> device >> inode >> old_device >>
		            old_inode >> temporary)
		    << line;
		EXPECT_EQ(file, "file");
		EXPECT_EQ(temporary.rfind("." + name + ".quindel-tmp-", 0), 0u)
		    << temporary;
		EXPECT_EQ(old_device, old[name].first);
		EXPECT_EQ(old_inode, old[name].second);
		/* The first 13 exchanged: the new file under the name. */
		std::pair<dev_t, ino_t> made =
		    identity_of(tree.data + "/" + (i < 13 ? name : temporary));
		EXPECT_EQ(device, made.first);
		EXPECT_EQ(inode, made.second);
		if (i < 13) {
			EXPECT_EQ(identity_of(tree.data + "/" + temporary),
			          old[name]);
		}
	}
	EXPECT_FALSE(std::getline(record, line)) << line;
}

/*
 * The record is made with the first temporary file, and is on disk
 * before any file is renamed: every entry written to it is synced before
 * the next rename, in the commit of either tool and on the packer's path
 * that copies the original.
 */
struct record_sync_case {
	const char *label;
	const tool_under_test *tool;
	const char *rules; /* of FAIL_CALLS, or "" */
};

using RecordOnDisk = table<record_sync_case>;

TEST_P(RecordOnDisk, BeforeAnyRename)
{
	const record_sync_case &c = GetParam();
	game_tree tree;
	c.tool->prepare(tree);
	run_options options;
	std::string log = tree.root + "/calls";
	preload_calls(options, "CALL_LOG", log);
	if (*c.rules != '\0')
		preload_calls(options, "FAIL_CALLS", c.rules);

	ASSERT_EQ(run_program(c.tool->path, tree.quindel, options).status, 0);

	std::vector<std::string> calls =
	    logged_calls(log, {"openat", "write", "fsync", "io_uring_fsync",
	                       "renameat", "renameat2", "unlinkat"});
	std::string record_fd, previous;
	bool made = false, unsynced = false;
	size_t renames = 0;
	for (const std::string &call : calls) {
		std::string function = call.substr(0, call.find(' '));
		std::string detail = call.substr(call.find(' ') + 1);
		if (call ==
		    std::string("openat ") + record_name + " (create)") {
			/* With the first temporary file, and no sooner. */
			EXPECT_FALSE(made);
			EXPECT_NE(previous.find(".quindel-tmp-"),
			          std::string::npos)
			    << previous;
			EXPECT_NE(previous.find(" (create)"), std::string::npos)
			    << previous;
			made = true;
		} else if (function == "write" && made && record_fd.empty())
			record_fd = detail;
		if (function == "write" && detail == record_fd)
			unsynced = true;
		else if ((function == "fsync" ||
		          function == "io_uring_fsync") &&
		         detail == record_fd)
			unsynced = false;
		else if (function == "renameat" || function == "renameat2") {
			renames++;
			EXPECT_FALSE(unsynced) << "the record is not on disk "
			                          "before "
			                       << call;
		} else if (call == std::string("unlinkat ") + record_name)
			break;
		if (function == "openat")
			previous = call;
	}
	EXPECT_FALSE(record_fd.empty());
	EXPECT_GT(renames, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, RecordOnDisk,
    testing::Values(record_sync_case{"extraction", &extract_bmp, ""},
                    record_sync_case{"extraction_one_sync_after_another",
                                     &extract_bmp,
                                     "io_uring_queue_init:*:ENOSYS"},
                    record_sync_case{"pack", &pack_bmp, ""},
                    record_sync_case{"pack_copying_the_original", &pack_bmp,
                                     "linkat@marvost.cid.orig:EPERM"}),
    row_label<record_sync_case>);

/*
 * A name with a space or a "%" is written escaped, "%20" and "%25", so
 * that each entry stays one line of words; the next run reads it back
 * and removes the file it names.
 */
TEST(Record, EscapesTheNamesItLists)
{
	game_tree tree;
	pack_bmp.prepare(tree);
	const std::string name = "my 100% container.cid";
	write_file(tree.quindel + "/" + name, "the old container");
	run_options options;
	options.arguments = {"-f", name};

	kill_at(PACK_BMP_PATH, tree.quindel, "renameat@" + name, options);

	std::vector<std::string> left;
	for (const std::string &path : list_tree(tree.root))
		if (path.find(".quindel-tmp-") != std::string::npos)
			left.push_back(path);
	ASSERT_EQ(left.size(), 1u);
	std::string temporary = left[0].substr(left[0].rfind('/') + 1);
	ASSERT_EQ(temporary.rfind("." + name + ".quindel-tmp-", 0), 0u);
	std::string record = read_file(tree.quindel + "/" + record_name);
	std::string escaped = ".my%20100%25%20container.cid.quindel-tmp-" +
	                      temporary.substr(temporary.size() - 6) + "\n";
	ASSERT_GE(record.size(), escaped.size());
	EXPECT_EQ(record.substr(record.size() - escaped.size()), escaped);

	run_result result = run_program(PACK_BMP_PATH, tree.quindel, options);
	EXPECT_EQ(result.status, 0);
	EXPECT_NE(result.out.find(removal_line(left[0])), std::string::npos)
	    << result.out;
	EXPECT_FALSE(path_exists(tree.root + "/" + left[0]));
	EXPECT_FALSE(path_exists(tree.quindel + "/" + record_name));
}

/*
 * A signal that ends a run, and that a run can catch, removes its record
 * with its temporary files: with its files being written, and during the
 * commit, which it lets finish first.
 */
struct ending_case {
	std::string label;
	const tool_under_test *tool;
	bool committing;
	int signal_number;
};

using RecordAtAnEndingSignal = table<ending_case>;

TEST_P(RecordAtAnEndingSignal, IsRemoved)
{
	const ending_case &c = GetParam();
	game_tree tree;
	c.tool->prepare(tree);
	std::string directory = c.tool->extracts ? tree.data : tree.quindel;

	running_program running = start_stopped(
	    c.tool->path, tree.quindel,
	    c.committing ? c.tool->while_committing : c.tool->while_reading,
	    run_options());
	EXPECT_TRUE(path_exists(directory + "/" + record_name));
	ASSERT_TRUE(signal_program(running, c.signal_number));
	ASSERT_TRUE(signal_program(running, SIGCONT));
	run_result result = finish_program(running);

	EXPECT_EQ(result.signal, c.signal_number);
	EXPECT_FALSE(path_exists(directory + "/" + record_name));
	EXPECT_EQ(leftover_files(tree), std::vector<std::string>());
}

std::vector<ending_case>
ending_cases(void)
{
	std::vector<ending_case> cases;
	for (const tool_under_test &tool : tools)
		for (bool committing : {false, true})
			for (const signal_case &s : ending_signals)
				cases.push_back(
				    {std::string(tool.label) +
				         (committing ? "_committing_"
				                     : "_writing_") +
				         s.label,
				     &tool, committing, s.signal_number});
	return cases;
}

INSTANTIATE_TEST_SUITE_P(Signals, RecordAtAnEndingSignal,
                         testing::ValuesIn(ending_cases()),
                         row_label<ending_case>);

/*
 * The record cannot be made, written or synced: the run fails as for any
 * file it cannot write, naming the record, and changes nothing.
 */
struct record_fault_case {
	const char *label;
	const tool_under_test *tool;
	/* The failing call: rules of FAIL_CALLS, or else the count of the
	   call of function whose detail begins with detail, after the line
	   that begins with after, in a run's call log, that fails with
	   error. */
	const char *rules;
	const char *function;
	const char *detail;
	const char *after;
	const char *error;
	const char *notice; /* after "** IMPORTANT **: " */
	bool through_io_uring = false;
};

using RecordFault = table<record_fault_case>;

TEST_P(RecordFault, FailsTheRunAndChangesNothing)
{
	const record_fault_case &c = GetParam();
	game_tree tree;
	c.tool->prepare(tree);
	std::string rules = c.rules != nullptr ? c.rules : "";
	if (rules.empty()) {
		game_tree logged;
		c.tool->prepare(logged);
		run_options logging;
		std::string log = logged.root + "/calls";
		preload_calls(logging, "CALL_LOG", log);
		ASSERT_EQ(
		    run_program(c.tool->path, logged.quindel, logging).status,
		    0);
		long count = count_of_call(log, c.function, c.detail, c.after);
		ASSERT_GT(count, 0);
		rules = std::string(c.function) + ":" + std::to_string(count) +
		        ":" + c.error;
	}
	run_options options;
	options.arguments = {"-q"};
	preload_calls(options, "FAIL_CALLS", rules);
	game_tree elsewhere;
	std::string log = elsewhere.root + "/calls";
	preload_calls(options, "CALL_LOG", log);

	expect_failure_changes_nothing(tree, c.tool->path, options, 7,
	                               std::string("** IMPORTANT **: ") +
	                                   c.notice + "\n");
	bool ring = !logged_calls(log, {"io_uring_submit_and_wait"}).empty();
	if (c.through_io_uring && !ring)
		GTEST_SKIP() << "no io_uring here: refused, or the tree is in "
		                "memory";
}

INSTANTIATE_TEST_SUITE_P(
    Faults, RecordFault,
    testing::Values(
        record_fault_case{"not_made", &extract_bmp, nullptr, "openat",
                          ".quindel-record (create)", "", "EIO",
                          "Cannot write ../data/.quindel-record: "
                          "Input/output error; no image was changed"},
        record_fault_case{"not_written", &extract_bmp, nullptr, "write", "",
                          "openat .quindel-record (create)", "ENOSPC",
                          "Cannot write ../data/.quindel-record: No space "
                          "left on device; no image was changed"},
        /* Its writeback starts after the 27 images'. */
        record_fault_case{"writeback_not_started", &extract_bmp,
                          "sync_file_range:28:EIO", nullptr, nullptr, nullptr,
                          nullptr,
                          "Cannot write ../data/.quindel-record: "
                          "Input/output error; no image was changed"},
        /* After the 27 images' syncs, one after another. */
        record_fault_case{"not_synced", &extract_bmp,
                          "io_uring_queue_init:*:ENOSYS fsync:28:EIO", nullptr,
                          nullptr, nullptr, nullptr,
                          "Cannot write ../data/.quindel-record: "
                          "Input/output error; no image was changed"},
        record_fault_case{"not_synced_through_io_uring", &extract_bmp,
                          "io_uring_fsync:28:EIO", nullptr, nullptr, nullptr,
                          nullptr,
                          "Cannot write ../data/.quindel-record: "
                          "Input/output error; no image was changed",
                          true},
        record_fault_case{"container_record_not_made", &pack_bmp, nullptr,
                          "openat", ".quindel-record (create)",
                          "openat marvost.cid (look)", "EIO",
                          "Cannot write ./.quindel-record: Input/output "
                          "error; the container was not changed"},
        record_fault_case{"container_record_not_synced", &pack_bmp,
                          "io_uring_queue_init:*:ENOSYS fsync:2:EIO", nullptr,
                          nullptr, nullptr, nullptr,
                          "Cannot write ./.quindel-record: Input/output "
                          "error; the container was not changed"}),
    row_label<record_fault_case>);

/*
 * The sweep cannot look for leftovers, as the directory cannot be read
 * again or listed, or the record or the note of a mix cannot be read:
 * the run fails before it makes anything, rather than work beside files
 * it does not know.
 */
struct sweep_fault_case {
	const char *label;
	const char *rule; /* of FAIL_CALLS */
};

using SweepFault = table<sweep_fault_case>;

TEST_P(SweepFault, FailsTheRunAndChangesNothing)
{
	game_tree tree;
	extract_bmp.prepare(tree);
	write_file(tree.data + "/" + mix_name, "mix 13 27\n");
	run_options options;
	options.arguments = {"-q"};
	preload_calls(options, "FAIL_CALLS", GetParam().rule);

	expect_failure_changes_nothing(tree, EXTRACT_BMP_PATH, options, 7,
	                               "** IMPORTANT **: Cannot write ../data: "
	                               "Input/output error; no image was "
	                               "changed\n");
}

INSTANTIATE_TEST_SUITE_P(
    Calls, SweepFault,
    testing::Values(
        sweep_fault_case{"directory_not_reopened", "openat@.:EIO"},
        sweep_fault_case{"directory_not_listed", "readdir:1:EIO"},
        sweep_fault_case{"record_not_read", "openat@.quindel-record:EIO"},
        sweep_fault_case{"mix_note_not_read", "openat@.quindel-mix:EIO"}),
    row_label<sweep_fault_case>);

/*
 * The note of a mix that a full run cannot remove: the images are whole,
 * so the run succeeds and says so; the next run, which finds the note,
 * says the mix again and removes it.
 */
TEST(Mix, NoteThatCannotBeRemovedIsSaidAndLeft)
{
	game_tree tree;
	extract_bmp.prepare(tree);
	write_file(tree.data + "/" + mix_name, "mix 13 27\n");
	run_options options;
	options.arguments = {"-q"};
	preload_calls(options, "FAIL_CALLS", "unlinkat@.quindel-mix:EIO");

	run_result result =
	    run_program(EXTRACT_BMP_PATH, tree.quindel, options);

	EXPECT_EQ(result.status, 0);
	EXPECT_EQ(result.out, mix_line(13) +
	                          "** IMPORTANT **: Cannot remove "
	                          "../data/.quindel-mix: Input/output error\n");
	expect_images(tree.data, new_content());
	EXPECT_TRUE(path_exists(tree.data + "/" + mix_name));

	options = run_options();
	options.arguments = {"-q"};
	result = run_program(EXTRACT_BMP_PATH, tree.quindel, options);
	EXPECT_EQ(result.out, mix_line(13));
	EXPECT_FALSE(path_exists(tree.data + "/" + mix_name));
}

/* A test of each tool, as the rows of a table. */
using Tool = table<tool_under_test>;

/*
 * A record that cannot be removed at the end: the run has done its work,
 * so it succeeds and says so; the next run removes the record, saying
 * nothing, since none of the files it lists is left.
 */
TEST_P(Tool, RecordThatCannotBeRemovedIsLeftForTheNextRun)
{
	const tool_under_test &tool = GetParam();
	game_tree tree;
	tool.prepare(tree);
	std::string record =
	    (tool.extracts ? tree.data : tree.quindel) + "/" + record_name;
	run_options options;
	options.arguments = {"-q"};
	preload_calls(options, "FAIL_CALLS", "unlinkat@.quindel-record:EIO");

	run_result result = run_program(tool.path, tree.quindel, options);

	EXPECT_EQ(result.status, 0);
	EXPECT_EQ(result.out,
	          std::string("** IMPORTANT **: Cannot remove ") +
	              (tool.extracts ? "../data/" : "./") + record_name +
	              ": Input/output error; the next run removes it\n");
	EXPECT_TRUE(tool.is_new(tree));
	EXPECT_TRUE(path_exists(record));

	options = run_options();
	options.arguments = {"-q"};
	result = run_program(tool.path, tree.quindel, options);
	EXPECT_EQ(result.status, 0);
	EXPECT_EQ(result.out, "");
	expect_whole(tool, tree);
}

INSTANTIATE_TEST_SUITE_P(Tools, Tool, testing::ValuesIn(tools),
                         row_label<tool_under_test>);
#endif

/*
 * What is no record, under the record's name: never read, never removed,
 * and named as what keeps the run from listing its files.
 */
struct not_a_record_case {
	const char *label;
	const tool_under_test *tool;
	bool (*make)(const std::string &path);
	const char *notice; /* after "** IMPORTANT **: " */
};

using NotARecord = table<not_a_record_case>;

TEST_P(NotARecord, IsNamedAndChangesNothing)
{
	const not_a_record_case &c = GetParam();
	game_tree tree;
	c.tool->prepare(tree);
	ASSERT_TRUE(c.make((c.tool->extracts ? tree.data : tree.quindel) + "/" +
	                   record_name));
	run_options options;
	options.arguments = {"-q"};
	options.timeout_seconds = 10;

	expect_failure_changes_nothing(tree, c.tool->path, options, 7,
	                               std::string("** IMPORTANT **: ") +
	                                   c.notice + "\n");
}

/* Makes a FIFO at path.  Returns whether it did. */
bool
make_fifo(const std::string &path)
{
	return mkfifo(path.c_str(), 0644) == 0;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, NotARecord,
    testing::Values(
        not_a_record_case{"fifo", &extract_bmp, make_fifo,
                          "Cannot write ../data/.quindel-record: File "
                          "exists; no image was changed"},
        not_a_record_case{"symbolic_link", &extract_bmp,
                          [](const std::string &path) {
	                          return symlink("title.ppm", path.c_str()) ==
	                                 0;
                          },
                          "Cannot write ../data/.quindel-record: File "
                          "exists; no image was changed"},
        not_a_record_case{"directory", &extract_bmp,
                          [](const std::string &path) {
	                          return mkdir(path.c_str(), 0755) == 0;
                          },
                          "Cannot write ../data/.quindel-record: File "
                          "exists; no image was changed"},
        not_a_record_case{"fifo_beside_the_container", &pack_bmp, make_fifo,
                          "Cannot write ./.quindel-record: File exists; the "
                          "container was not changed"}),
    row_label<not_a_record_case>);

/*
 * A record that a run did not leave, planted by hand: it can make the
 * sweep remove only a marked temporary file of an image, never an image,
 * a file of another name or one outside the directory.
 */
struct planted_case {
	const char *label;
	const char *listed;   /* the name as the record writes it */
	const char *survivor; /* the file it names, below the tree's root */
};

using PlantedRecord = table<planted_case>;

TEST_P(PlantedRecord, RemovesNothingThatIsNoTemporaryFile)
{
	const planted_case &c = GetParam();
	game_tree tree;
	extract_bmp.prepare(tree);
	write_file(tree.data + "/.title.ppm.backup", "a user's backup");
	std::string survivor = tree.root + "/" + c.survivor;
	std::string before = read_file(survivor);
	std::pair<dev_t, ino_t> identity = identity_of(survivor);
	write_file(tree.data + "/" + record_name,
	           "quindel-record 1\nfile " + std::to_string(identity.first) +
	               " " + std::to_string(identity.second) + " " +
	               std::to_string(identity.first) + " " +
	               std::to_string(identity.second) + " " + c.listed + "\n");
	run_options options;
	options.arguments = {"-q", "winner_red"};

	run_result result =
	    run_program(EXTRACT_BMP_PATH, tree.quindel, options);

	EXPECT_EQ(result.status, 0);
	EXPECT_EQ(result.out, "");
	EXPECT_EQ(identity_of(survivor), identity);
	EXPECT_TRUE(read_file(survivor) == before);
	EXPECT_FALSE(path_exists(tree.data + "/" + record_name));
}

INSTANTIATE_TEST_SUITE_P(
    Records, PlantedRecord,
    testing::Values(
        planted_case{"listing_an_image", "title.ppm", "data/title.ppm"},
        planted_case{"listing_an_image_escaped", "%74itle.ppm",
                     "data/title.ppm"},
        planted_case{"listing_another_name", ".title.ppm.backup",
                     "data/.title.ppm.backup"},
        planted_case{"listing_a_file_elsewhere", "../quindel/marvost.cid",
                     "quindel/marvost.cid"},
        planted_case{"listing_the_container", "marvost.cid",
                     "quindel/marvost.cid"}),
    row_label<planted_case>);

/*
 * A record lists files by name and inode: of two marked files of another
 * user, the one listed, by its escaped name, is removed; the other, under
 * a listed name but another inode, is one that no record lists, and is
 * left with a line that says so, under -q too.
 */
TEST(Record, NamesTheFilesItListsByTheirInodes)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "another user's files need root to set up";
	game_tree tree;
	extract_bmp.prepare(tree);
	std::string listed = tree.data + "/.title.ppm.quindel-tmp-abc123";
	std::string other = tree.data + "/.scroll_up.ppm.quindel-tmp-abc123";
	write_file(listed, "a leftover");
	write_file(other, "someone's");
	ASSERT_EQ(chown(listed.c_str(), 1234, 1234), 0);
	ASSERT_EQ(chown(other.c_str(), 1234, 1234), 0);
	std::pair<dev_t, ino_t> identity = identity_of(listed);
	/* What the other's entry names instead: an image. */
	std::pair<dev_t, ino_t> elsewhere =
	    identity_of(tree.data + "/title.ppm");
	std::string device = std::to_string(identity.first);
	write_file(tree.data + "/" + record_name,
	           "quindel-record 1\n"
	           "file " +
	               device + " " + std::to_string(identity.second) +
	               " 0 0 %2Etitle.ppm.quindel-tmp-abc123\n"
	               "not an entry\n"
	               "file " +
	               device + " " + std::to_string(elsewhere.second) +
	               " 0 0 .scroll_up.ppm.quindel-tmp-abc123\n");
	run_options options;
	options.arguments = {"-q"};

	run_result result =
	    run_program(EXTRACT_BMP_PATH, tree.quindel, options);

	EXPECT_EQ(result.status, 0);
	EXPECT_EQ(result.out,
	          "+ Leaving ../data/.scroll_up.ppm.quindel-tmp-abc123, "
	          "another user's, which no record lists\n");
	EXPECT_FALSE(path_exists(listed));
	EXPECT_EQ(read_file(other), "someone's");
	expect_images(tree.data, new_content());
}

/*
 * A marked file that no record lists and that is not certainly the
 * runner's leftover stays, with a line that says why, under -q too; one
 * that cannot be removed is a notice, and the run goes on.
 */
struct unlisted_case {
	const char *label;
	bool needs_root;
	/* Makes the file at path, as the runner of options, who is
	   given the tree's data/ where the case needs it. */
	void (*make)(const game_tree &tree, const std::string &path,
	             run_options &options);
	const char *said; /* the line that says so */
	bool held_open = false;
	const char *rules = nullptr; /* of FAIL_CALLS */
};

using Unlisted = table<unlisted_case>;

const char unlisted_name[] = ".title.ppm.quindel-tmp-abc123";

TEST_P(Unlisted, StaysWithALineThatSaysWhy)
{
	const unlisted_case &c = GetParam();
	if (c.needs_root && geteuid() != 0)
		GTEST_SKIP() << "another user's files need root to set up";
	game_tree tree;
	extract_bmp.prepare(tree);
	std::string path = tree.data + "/" + unlisted_name;
	run_options options;
	options.arguments = {"-q"};
	c.make(tree, path, options);
	int held = -1;
	if (c.held_open) {
		held = open(path.c_str(), O_RDONLY | O_CLOEXEC);
		ASSERT_NE(held, -1);
	}
	struct stat before;
	ASSERT_EQ(lstat(path.c_str(), &before), 0);
#ifndef NO_PRELOADING
	if (c.rules != nullptr)
		preload_calls(options, "FAIL_CALLS", c.rules);
#else
	if (c.rules != nullptr)
		GTEST_SKIP() << "nothing can be preloaded in this build";
#endif

	run_result result =
	    run_program(EXTRACT_BMP_PATH, tree.quindel, options);

	EXPECT_EQ(result.status, 0);
	EXPECT_EQ(result.out, c.said);
	EXPECT_EQ(result.err, "");
	struct stat after;
	ASSERT_EQ(lstat(path.c_str(), &after), 0);
	EXPECT_EQ(after.st_ino, before.st_ino);
	expect_images(tree.data, new_content());
	if (held != -1)
		close(held);
}

INSTANTIATE_TEST_SUITE_P(
    Files, Unlisted,
    testing::Values(
        unlisted_case{
            "held_open", false,
            [](const game_tree &, const std::string &path, run_options &) {
	            write_file(path, "mine");
            },
            "+ Leaving ../data/.title.ppm.quindel-tmp-abc123, which another "
            "process has open\n",
            true},
        unlisted_case{
            "of_another_user", true,
            [](const game_tree &, const std::string &path, run_options &) {
	            write_file(path, "theirs");
	            ASSERT_EQ(chown(path.c_str(), 1234, 1234), 0);
            },
            "+ Leaving ../data/.title.ppm.quindel-tmp-abc123, another "
            "user's, which no record lists\n"},
        /* The runner's own, which it may not open to ask for a lease. */
        unlisted_case{
            "unreadable", false,
            [](const game_tree &tree, const std::string &path,
               run_options &options) {
	            run_unprivileged(tree, options);
	            write_file(path, "mine");
	            if (options.user_id >= 0) {
		            uid_t user = (uid_t)options.user_id;
		            ASSERT_EQ(chown(tree.data.c_str(), user, user), 0);
		            ASSERT_EQ(chown(path.c_str(), user, user), 0);
	            }
	            ASSERT_EQ(chmod(path.c_str(), 0), 0);
            },
            "+ Leaving ../data/.title.ppm.quindel-tmp-abc123: whether "
            "another process has it open cannot be told "
            "(Permission denied)\n"},
        unlisted_case{"not_removed", false,
                      [](const game_tree &, const std::string &path,
                         run_options &) { write_file(path, "mine"); },
                      "** IMPORTANT **: Cannot remove "
                      "../data/.title.ppm.quindel-tmp-abc123, left by a "
                      "run that did not finish: Input/output error\n",
                      false, "unlinkat@.title.ppm.quindel-tmp-abc123:EIO"}),
    row_label<unlisted_case>);

} // namespace
