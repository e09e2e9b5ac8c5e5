/* SPDX-License-Identifier: MIT */
/*
 * A run of either tool that fails where it writes or reads a file: it
 * stops there, prints the one notice that names the file and the reason,
 * ends with its status, and changes nothing, not even what it had done
 * before, as the notice ends by saying.  Each row gives the tool, the
 * fault, how many progress lines come before the notice, the status and
 * the notice.
 */
#include "content.h"
#include "table.h"
#include "tool_runner.h"
#include "tools.h"
#include "tree.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace
{

using tables::operator<<;

using FailingRun = table<failure_case>;

// The tool's own preparation builds a tree in which its run would succeed, and the row's
// preparation then breaks one thing in that tree or in the options. The run itself, and the
// comparison of the tree before and after it, are left to expect_failure_changes_nothing, so what
// a row breaks belongs to the state that must survive.
TEST_P(FailingRun, StopsReportsAndChangesNothing)
{
	const failure_case &fault = GetParam();
	game_tree tree;
	fault.tool->prepare(tree);
	run_options options;
	// Comes after the tool's preparation because rows remove, chmod or add attributes to files
	// that the tool's preparation wrote, and some run the packer on a copy of the container found
	// here.
	fault.prepare(tree, options);

	// The progress lines are those of the first images of expected_images, counting the one that
	// fails. A row with 5 expects the lines of title.ppm up to sidebar_large.ppm, then the notice
	// and the tool's ending on the same line.
	expect_failure_changes_nothing(
	    tree, fault.tool->path, options, fault.status,
	    progress_lines(fault.tool->verb, fault.progress_lines) +
	        "** IMPORTANT **: " + fault.notice +
	        fault.tool->failure_ending + "\n");
}

#ifndef NO_PRELOADING
/* Makes the calls of a rule of FAIL_CALLS fail. */
void
failing(run_options &options, const char *rule)
{
	// The rule may hold several rules with a space between them, such as "fchown:1:EPERM
	// fchown:2:EIO". They have to come in one string: a second FAIL_CALLS entry would replace the
	// first in the child's environment.
	preload_calls(options, "FAIL_CALLS", rule);
}
#endif

void
make_directory(const std::string &path)
{
	// mkdir fails on a name that is taken, so the image goes first. remove_path also accepts a
	// name that does not exist.
	remove_path(path);
	ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path;
}

#ifndef NO_PRELOADING
/*
 * Packs a copy of tree with a call log and returns what find, given the
 * log, counts: the count of a call of that pack, for a rule of FAIL_CALLS.
 */
long
count_in_a_logged_pack(const game_tree &tree,
                       long (*find)(const std::string &log))
{
	// A tree of its own, removed on return, keeps this extra run out of the tree whose state the
	// test compares. The old container is copied into it because the pack's calls depend on what
	// it finds there, and the count is of use only if the later, failing run makes the same calls
	// up to that point.
	game_tree copy;
	write_editor_images(copy, new_content());
	write_file(copy.quindel + "/marvost.cid",
	           read_file(tree.quindel + "/marvost.cid"));
	run_options options;
	std::string log = copy.root + "/calls";
	preload_calls(options, "CALL_LOG", log);
	// Only the log is switched on here and no call fails, so the log covers a whole successful
	// pack.
	EXPECT_EQ(run_program(PACK_BMP_PATH, copy.quindel, options).status, 0);
	long count = find(log);
	// The finders return 0 when the log has no such call. That must fail the test here, as a rule
	// with count 0 would name no call.
	EXPECT_GT(count, 0);
	return count;
}

/* The close of the descriptor the container is written to. */
long
close_of_the_stream(const std::string &log)
{
	// Holds the descriptor of the first sync_file_range as text, and is empty until that call is
	// met. With the log "close 3", "sync_file_range 5", "close 4", "close 5" the closes are
	// counted 1, 2 and 3, and 3 is returned, since only the last one matches "5".
	std::string stream;
	long closes = 0;
	for (const std::string &call :
	     logged_calls(log, {"sync_file_range", "close"})) {
		// What follows the first space of the line is taken whole and compared as text, so both
		// functions must be logged with the descriptor alone after their name.
		std::string fd = call.substr(call.find(' ') + 1);
		if (call.rfind("sync_file_range ", 0) == 0) {
			// Later writebacks do not change which descriptor is looked for.
			if (stream.empty())
				stream = fd;
			continue;
		}
		// Closes before the writeback count too, because the number in a "close:N" rule counts
		// from the first close of the run.
		closes++;
		if (fd == stream)
			return closes;
	}
	// The descriptor was never seen to be closed after its writeback; the caller turns this into a
	// test failure.
	return 0;
}

/* The close that follows the start of the new container's writeback. */
long
close_after_the_sync(const std::string &log)
{
	// Asks by function names alone, where close_of_the_stream matches the descriptor. The two rows
	// that use them thus fail different closes of the same pack.
	return first_call_after(log, "close", "sync_file_range");
}

/* A rule that fails the close that find counts in a pack of tree. */
std::string
failing_close(const game_tree &tree, long (*find)(const std::string &log))
{
	// A count of 12 gives "close:12:EIO". Each call makes a complete pack to get its number, so
	// the tree must already be prepared.
	return "close:" + std::to_string(count_in_a_logged_pack(tree, find)) +
	       ":EIO";
}

/*
 * A rule that fails with EMFILE the open, as "open:N" counts it, that
 * opens the file name, once looked at, in a run of tool in a tree of its
 * own: the file that a replacement replaces, opened to be read.
 */
std::string
failing_reopen(const tool_under_test &tool, const std::string &name)
{
	// Prepared by the same function as the tree under test, so that the opens of both runs can be
	// counted alike. If the 30th open is the one looked for, the rule becomes "open:30:EMFILE".
	game_tree copy;
	tool.prepare(copy);
	long reopen =
	    reopen_in_a_logged_run(tool.path, copy.quindel, run_options(), name);
	// A count of zero or less names no open, so it fails the test here and is not left to show up
	// as a run that unexpectedly succeeds.
	EXPECT_GT(reopen, 0);
	return "open:" + std::to_string(reopen) + ":EMFILE";
}
#endif

// These faults are made with the file system and resource limits alone, so the suite also runs
// where preloading is switched off. The 5th and the 27th name are places in expected_images: the
// 27th is the last, so a failure there shows that the 26 images before it are left as they were.
INSTANTIATE_TEST_SUITE_P(
    ImageWrites, FailingRun,
    testing::Values(
        failure_case{"directory_under_the_5th_name", &extract_bmp,
                     [](const game_tree &tree, run_options &) {
	                     // The directory takes the very name of the image, and must still be
	                     // there, empty, after the run.
	                     make_directory(tree.data + "/sidebar_large.ppm");
                     },
                     5, 7,
                     "Cannot write ../data/sidebar_large.ppm: Is a directory"},
        failure_case{"directory_under_the_27th_name", &extract_bmp,
                     [](const game_tree &tree, run_options &) {
	                     make_directory(tree.data + "/bstone_shared.ppm");
                     },
                     27, 7,
                     "Cannot write ../data/bstone_shared.ppm: Is a directory"},
        failure_case{"no_image_directory", &extract_bmp,
                     [](const game_tree &tree, run_options &) {
	                     // Only the image directory goes; the working directory of the run is its
	                     // sibling and stays. No progress line is expected, so the tool must
	                     // notice before it starts on the first image.
	                     remove_path(tree.data);
                     },
                     0, 7,
                     "Cannot write ../data: No such file or directory; mkdir "
                     "../data makes it, or -d names another"},
        failure_case{"image_directory_read_only", &extract_bmp,
                     [](const game_tree &tree, run_options &options) {
	                     // The directory can still be opened and listed, but no file can be made
	                     // in it. That is why one progress line is expected here and none when the
	                     // directory is missing, and why the notice names the directory and not
	                     // title.ppm.
	                     ASSERT_EQ(chmod(tree.data.c_str(), 0555), 0);
	                     // Root passes permission checks whatever the mode, so the mode matters
	                     // only once the run has another user. If the tests are not run by root,
	                     // this call changes nothing and the mode works by itself.
	                     run_unprivileged(tree, options);
                     },
                     1, 7, "Cannot write ../data: Permission denied"},
        failure_case{"image_directory_a_file", &extract_bmp,
                     [](const game_tree &tree, run_options &) {
	                     remove_path(tree.data);
	                     write_file(tree.data, "not a directory");
                     },
                     0, 7, "Cannot write ../data: Not a directory"},
        /* Refused at once: opening a FIFO would wait for a writer. */
        failure_case{"image_directory_a_fifo", &extract_bmp,
                     [](const game_tree &tree, run_options &options) {
	                     remove_path(tree.data);
	                     ASSERT_EQ(mkfifo(tree.data.c_str(), 0644), 0);
	                     // If the tool did wait in its open, the run would be killed after these
	                     // ten seconds and the test would fail, not hang.
	                     options.timeout_seconds = 10;
                     },
                     0, 7, "Cannot write ../data: Not a directory"},
        failure_case{"file_size_limit_in_the_body", &extract_bmp,
                     [](const game_tree &, run_options &options) {
	                     // title.ppm has a header of 15 bytes and a body of 640 x 480 x 3 =
	                     // 921600, so this limit falls in the middle of the body. exec_child gives
	                     // SIGXFSZ its default action, which ends a process, so the expected
	                     // status 7 also needs the tool to deal with that signal itself.
	                     options.file_size_limit = 500000;
                     },
                     1, 7, "Cannot write ../data/title.ppm: File too large"},
        failure_case{"file_size_limit_in_the_last_bytes", &extract_bmp,
                     [](const game_tree &, run_options &options) {
	                     // 921615 is the whole of title.ppm, 15 bytes of header and 921600 of
	                     // body. All but the last five bytes fit, so the failure comes at the very
	                     // end of the file.
	                     options.file_size_limit = 921615 - 5;
                     },
                     1, 7, "Cannot write ../data/title.ppm: File too large"}),
    row_label<failure_case>);

#ifndef NO_PRELOADING
/*
 * A replacement that cannot be given what the old image had, or whose data
 * cannot be put on disk, fails the run as any write does.
 */
INSTANTIATE_TEST_SUITE_P(
    ImageWriteCalls, FailingRun,
    testing::Values(
        failure_case{
            "owner_not_given", &extract_bmp,
            [](const game_tree &, run_options &options) {
	            // The count is that of the function over the whole run. With one fchown for each
	            // image, the fifth belongs to the fifth image, sidebar_large.ppm.
	            failing(options, "fchown:5:EIO");
            },
            5, 7, "Cannot write ../data/sidebar_large.ppm: Input/output error"},
        /* Not even the group, where the owner cannot be given. */
        failure_case{
            "group_not_given", &extract_bmp,
            [](const game_tree &, run_options &options) {
	            // The first failure leads to a second fchown for the same image, so both counts
	            // belong to title.ppm and one progress line is expected. EPERM on the first is
	            // tolerated; EIO on the second is not.
	            failing(options, "fchown:1:EPERM fchown:2:EIO");
            },
            1, 7, "Cannot write ../data/title.ppm: Input/output error"},
        failure_case{
            "mode_not_given", &extract_bmp,
            [](const game_tree &, run_options &options) {
	            failing(options, "fchmod:5:EIO");
            },
            5, 7, "Cannot write ../data/sidebar_large.ppm: Input/output error"},
        failure_case{
            "attribute_not_given", &extract_bmp,
            [](const game_tree &tree, run_options &options) {
	            // Of the images only this one gets an attribute, so the first fsetxattr of the run
	            // is made for it, after the ten images before it passed without one. The value is
	            // stored as 7 bytes, without a terminating null.
	            std::string path = tree.data + "/scroll_nib.ppm";
	            ASSERT_EQ(
	                setxattr(path.c_str(), "user.origin", "scanned", 7, 0),
	                0);
	            failing(options, "fsetxattr:1:ENOSPC");
            },
            11, 7,
            "Cannot write ../data/scroll_nib.ppm: No space left on device"},
        failure_case{
            "writeback_not_started", &extract_bmp,
            [](const game_tree &, run_options &options) {
	            // One writeback is started for each image, so the second call is that of
	            // winner_none.ppm.
	            failing(options, "sync_file_range:2:EIO");
            },
            2, 7, "Cannot write ../data/winner_none.ppm: Input/output error"},
        failure_case{
            "data_not_put_on_disk", &extract_bmp,
            [](const game_tree &, run_options &options) {
	            // With every io_uring_queue_init failing, the tool has to put the data on disk
	            // with fsync, which the preloaded library can count. The 27th fsync is then that
	            // of the last image, bstone_shared.ppm.
	            failing(options, "io_uring_queue_init:*:ENOSYS "
	                             "fsync:27:EIO");
            },
            27, 7,
            "Cannot write ../data/bstone_shared.ppm: Input/output error"},
        /* Looked at, but not opened: not replaced without it. */
        failure_case{"old_image_not_opened", &extract_bmp,
                     [](const game_tree &, run_options &options) {
	                     // failing_reopen runs the extractor once in a separate tree while this
	                     // row is being prepared, to learn the number of the open. The tree under
	                     // test is not touched by that run.
	                     preload_calls(
	                         options, "FAIL_CALLS",
	                         failing_reopen(extract_bmp, "title.ppm"));
                     },
                     1, 7,
                     "Cannot write ../data/title.ppm: Too many open files"},
        failure_case{"temporary_not_closed", &extract_bmp,
                     [](const game_tree &, run_options &options) {
	                     // Every close fails, yet all 27 progress lines are expected and the
	                     // notice names the first image: the failure is reported after the last
	                     // image's line, and for the first file it concerns.
	                     failing(options, "close:*:EIO");
                     },
                     27, 7,
                     "Cannot write ../data/title.ppm: Input/output error"},
        /* The first two writes are the record's: its header and the
           line that lists title.ppm's temporary file. */
        failure_case{"header_not_written", &extract_bmp,
                     [](const game_tree &, run_options &options) {
	                     failing(options, "write:3:EIO");
                     },
                     1, 7,
                     "Cannot write ../data/title.ppm: Input/output error"},
        failure_case{
            "body_not_written", &extract_bmp,
            [](const game_tree &, run_options &options) {
	            // The write after the header's, which was the third, so the same image fails with
	            // its header already written.
	            failing(options, "write:4:ENOSPC");
            },
            1, 7, "Cannot write ../data/title.ppm: No space left on device"}),
    row_label<failure_case>);

/* The extended attributes a replacement cannot take from the old image. */
INSTANTIATE_TEST_SUITE_P(
    ImageAttributes, FailingRun,
    testing::Values(
        failure_case{
            "user_attribute_not_permitted", &extract_bmp,
            [](const game_tree &tree, run_options &options) {
	            std::string path = tree.data + "/scroll_nib.ppm";
	            ASSERT_EQ(
	                setxattr(path.c_str(), "user.origin", "scanned", 7, 0),
	                0);
	            // Chosen by the attribute's name and not by a count, so the rule holds however
	            // many other attributes are set before it. EPERM is not tolerated here, unlike the
	            // EPERM of the first fchown.
	            failing(options, "fsetxattr@user.origin:EPERM");
            },
            11, 7,
            "Cannot write ../data/scroll_nib.ppm: Operation not permitted"},
        /* The first image's list: how long, then the names. */
        failure_case{"attribute_list_not_sized", &extract_bmp,
                     [](const game_tree &, run_options &options) {
	                     failing(options, "flistxattr:1:EIO");
                     },
                     1, 7,
                     "Cannot read the attributes of ../data/title.ppm to keep "
                     "them: Input/output error"},
        failure_case{"attribute_list_not_read", &extract_bmp,
                     [](const game_tree &tree, run_options &options) {
	                     // An attribute makes the list of title.ppm non-empty, so that there are
	                     // names to read. The second flistxattr of the run then still belongs to
	                     // the first image.
	                     std::string path = tree.data + "/title.ppm";
	                     ASSERT_EQ(setxattr(path.c_str(), "user.origin",
	                                        "scanned", 7, 0),
	                               0);
	                     failing(options, "flistxattr:2:EIO");
                     },
                     1, 7,
                     "Cannot read the attributes of ../data/title.ppm to keep "
                     "them: Input/output error"},
        failure_case{"attribute_list_not_permitted", &extract_bmp,
                     [](const game_tree &, run_options &options) {
	                     // The same call as in the row that fails with EIO, but EACCES adds advice
	                     // to the notice, because a change of mode can cure it.
	                     failing(options, "flistxattr:1:EACCES");
                     },
                     1, 7,
                     "Cannot read the attributes of ../data/title.ppm to keep "
                     "them: Permission denied; chmod u+r ../data/title.ppm "
                     "lets them be read"},
        /* Its size read, then not its value: the directory's default
           ACL is asked first. */
        failure_case{"attribute_value_not_read", &extract_bmp,
                     [](const game_tree &tree, run_options &options) {
	                     std::string path = tree.data + "/scroll_nib.ppm";
	                     ASSERT_EQ(setxattr(path.c_str(), "user.origin",
	                                        "scanned", 7, 0),
	                               0);
	                     // Call 1 asks for the directory's default ACL, call 2 for the size of
	                     // user.origin and call 3 for its value. The ten images before
	                     // scroll_nib.ppm make no such call, or the count would be higher.
	                     failing(options, "fgetxattr:3:EIO");
                     },
                     11, 7,
                     "Cannot read the attributes of ../data/scroll_nib.ppm to "
                     "keep them: Input/output error"},
        failure_case{"attribute_not_read", &extract_bmp,
                     [](const game_tree &tree, run_options &options) {
	                     std::string path = tree.data + "/scroll_nib.ppm";
	                     ASSERT_EQ(setxattr(path.c_str(), "user.origin",
	                                        "scanned", 7, 0),
	                               0);
	                     // Matching by name skips the question about the default ACL, so this
	                     // fails the first fgetxattr that asks for the attribute itself.
	                     failing(options, "fgetxattr@user.origin:EIO");
                     },
                     11, 7,
                     "Cannot read the attributes of ../data/scroll_nib.ppm to "
                     "keep them: Input/output error"}),
    row_label<failure_case>);

/*
 * ../data that cannot be locked, or whose leftovers cannot be looked
 * for: nothing is written, and no run waits for a lock it cannot have.
 */
INSTANTIATE_TEST_SUITE_P(
    ImageDirectory, FailingRun,
    testing::Values(failure_case{"not_searchable_for_its_user", &extract_bmp,
                                 [](const game_tree &tree,
                                    run_options &options) {
	                                 /* Read and written, not entered. */
	                                 ASSERT_EQ(chmod(tree.data.c_str(), 0666),
	                                           0);
	                                 // Must come before the test of user_id below, which it sets
	                                 // when the tests run as root.
	                                 run_unprivileged(tree, options);
	                                 if (options.user_id >= 0) {
		                                 // The tree was made by root, so the directory is handed
		                                 // to the user of the run: its owner bits, read and write
		                                 // without search, then decide. Without root the directory
		                                 // already belongs to that user.
		                                 ASSERT_EQ(
		                                     chown(tree.data.c_str(),
		                                           (uid_t)options.user_id,
		                                           (gid_t)options.user_id),
		                                     0);
	                                 }
                                 },
                                 0, 7,
                                 "Cannot write ../data: Permission denied"},
                    failure_case{"lock_not_available", &extract_bmp,
                                 [](const game_tree &, run_options &options) {
	                                 failing(options, "flock:1:ENOLCK");
                                 },
                                 0, 7,
                                 "Cannot write ../data: No locks available"},
                    failure_case{"leftovers_not_listed", &extract_bmp,
                                 [](const game_tree &, run_options &options) {
	                                 // readdir returns null both at the end of a directory and on
	                                 // an error, with only errno to tell them apart. This row
	                                 // fails if the tool takes the error for an empty directory
	                                 // and goes on.
	                                 failing(options, "readdir:1:EIO");
                                 },
                                 0, 7,
                                 "Cannot write ../data: Input/output error"}),
    row_label<failure_case>);

#endif

INSTANTIATE_TEST_SUITE_P(
    ImageReads, FailingRun,
    testing::Values(failure_case{
        "not_readable_for_its_user", &pack_bmp,
        [](const game_tree &tree, run_options &options) {
	        // Mode 0 shuts out the owner as well, so the row also works when the tests do not run
	        // as root. stone_red.ppm is the 17th image, hence 17 progress lines. An image that
	        // cannot be read gives status 6, where a failed write gives 7.
	        ASSERT_EQ(chmod((tree.data + "/stone_red.ppm").c_str(), 0), 0);
	        /* Where the new container is made. */
	        ASSERT_EQ(chmod(tree.quindel.c_str(), 0777), 0);
	        run_unprivileged(tree, options);
        },
        17, 6, "Cannot read ../data/stone_red.ppm: Permission denied"}),
    row_label<failure_case>);

#ifndef NO_PRELOADING
/* An image's body is read with one fread, then what follows it. */
INSTANTIATE_TEST_SUITE_P(
    ImageReadCalls, FailingRun,
    testing::Values(
        failure_case{
            "body", &pack_bmp,
            [](const game_tree &, run_options &options) {
	            // Two calls for each image make 32 for the sixteen before stone_red.ppm. Call 33
	            // is therefore its body and call 34, used by the next row, the read after it.
	            preload_calls(options, "FAIL_CALLS", "fread:33:EIO");
            },
            17, 6, "Cannot read ../data/stone_red.ppm: Input/output error"},
        failure_case{
            "after_the_body", &pack_bmp,
            [](const game_tree &, run_options &options) {
	            // This read normally finds the end of the file and returns nothing. A read error
	            // returns nothing too, and must not pass for that end.
	            preload_calls(options, "FAIL_CALLS", "fread:34:EIO");
            },
            17, 6, "Cannot read ../data/stone_red.ppm: Input/output error"},
        /* The system's shortage, not the image's fault: 7. */
        failure_case{"descriptors_of_the_process_run_out", &pack_bmp,
                     [](const game_tree &, run_options &options) {
	                     preload_calls(options, "FAIL_CALLS",
	                                   "openat@stone_red.ppm:EMFILE");
                     },
                     17, 7,
                     "Cannot read ../data/stone_red.ppm: Too many open files"},
        failure_case{"descriptors_of_the_system_run_out", &pack_bmp,
                     [](const game_tree &, run_options &options) {
	                     preload_calls(options, "FAIL_CALLS",
	                                   "openat@stone_red.ppm:ENFILE");
                     },
                     17, 7,
                     "Cannot read ../data/stone_red.ppm: Too many open files "
                     "in system"},
        failure_case{"memory_runs_out_opening_it", &pack_bmp,
                     [](const game_tree &, run_options &options) {
	                     preload_calls(options, "FAIL_CALLS",
	                                   "openat@stone_red.ppm:ENOMEM");
                     },
                     17, 7,
                     "Cannot read ../data/stone_red.ppm: Cannot allocate "
                     "memory"}),
    row_label<failure_case>);
#endif

INSTANTIATE_TEST_SUITE_P(
    ContainerWrites, FailingRun,
    testing::Values(
        failure_case{"file_size_limit_in_the_first_image", &pack_bmp,
                     [](const game_tree &, run_options &options) {
	                     // Compressed data of the first image alone already passes this limit, so
	                     // the failure shows after one progress line.
	                     options.file_size_limit = 100000;
                     },
                     1, 7, "Cannot write ./marvost.cid: File too large"},
        /* The last bytes of the stream are written when it is closed. */
        failure_case{"file_size_limit_in_the_last_bytes", &pack_bmp,
                     [](const game_tree &, run_options &options) {
	                     // One byte less than the finished container, so all 27 images are taken
	                     // in before the write fails.
	                     options.file_size_limit =
	                         (long)new_container().size() - 1;
                     },
                     27, 7, "Cannot write ./marvost.cid: File too large"},
        failure_case{"directory_in_its_place", &pack_bmp,
                     [](const game_tree &tree, run_options &) {
	                     // The tree's old container is replaced by a directory. No progress line
	                     // is expected: this is found before the first image is read.
	                     std::string path = tree.quindel + "/marvost.cid";
	                     remove_path(path);
	                     ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
                     },
                     0, 7, "Cannot write ./marvost.cid: Is a directory"}),
    row_label<failure_case>);

#ifndef NO_PRELOADING
/*
 * The new container's data that cannot be put on disk, or whose stream
 * cannot be closed: the old container stays, and nothing is kept.
 */
INSTANTIATE_TEST_SUITE_P(
    ContainerWriteCalls, FailingRun,
    testing::Values(
        failure_case{"writeback_not_started", &pack_bmp,
                     [](const game_tree &, run_options &options) {
	                     preload_calls(options, "FAIL_CALLS",
	                                   "sync_file_range:1:EIO");
                     },
                     27, 7, "Cannot write ./marvost.cid: Input/output error"},
        failure_case{"data_not_put_on_disk", &pack_bmp,
                     [](const game_tree &, run_options &options) {
	                     // As for the images, io_uring is refused so that fsync is used. The
	                     // packer writes a single container, so the first fsync is the one to
	                     // fail.
	                     preload_calls(options, "FAIL_CALLS",
	                                   "io_uring_queue_init:*:ENOSYS "
	                                   "fsync:1:EIO");
                     },
                     27, 7, "Cannot write ./marvost.cid: Input/output error"},
        failure_case{"stream_not_closed", &pack_bmp,
                     [](const game_tree &tree, run_options &options) {
	                     // The pack that counts the closes uses a copy of this tree's container,
	                     // which the tool's preparation has already written by now.
	                     preload_calls(
	                         options, "FAIL_CALLS",
	                         failing_close(tree, close_of_the_stream));
                     },
                     27, 7, "Cannot write ./marvost.cid: Input/output error"},
        failure_case{"attributes_of_the_old_container_not_read", &pack_bmp,
                     [](const game_tree &, run_options &options) {
	                     // The old container's attributes are read before any image, so the first
	                     // call is already the right one and no progress line precedes the notice.
	                     preload_calls(options, "FAIL_CALLS",
	                                   "flistxattr:1:EIO");
                     },
                     0, 7,
                     "Cannot read the attributes of ./marvost.cid to keep "
                     "them: Input/output error"},
        failure_case{"attributes_of_the_old_container_not_permitted",
                     &pack_bmp,
                     [](const game_tree &, run_options &options) {
	                     preload_calls(options, "FAIL_CALLS",
	                                   "flistxattr:1:EACCES");
                     },
                     0, 7,
                     "Cannot read the attributes of ./marvost.cid to keep "
                     "them: Permission denied; chmod u+r ./marvost.cid lets "
                     "them be read"},
        failure_case{"old_container_not_opened", &pack_bmp,
                     [](const game_tree &, run_options &options) {
	                     preload_calls(
	                         options, "FAIL_CALLS",
	                         failing_reopen(pack_bmp, "marvost.cid"));
                     },
                     0, 7, "Cannot write ./marvost.cid: Too many open files"},
        failure_case{"temporary_not_closed", &pack_bmp,
                     [](const game_tree &tree, run_options &options) {
	                     preload_calls(
	                         options, "FAIL_CALLS",
	                         failing_close(tree, close_after_the_sync));
                     },
                     27, 7, "Cannot write ./marvost.cid: Input/output error"}),
    row_label<failure_case>);
#endif

} // namespace
