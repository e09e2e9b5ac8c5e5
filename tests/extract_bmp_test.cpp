/* SPDX-License-Identifier: MIT */
/*
 * Black-box tests of extract_bmp: each runs the built tool in a temporary
 * game tree whose ../data already holds images of other content, and checks
 * its exit status, its exact output, and every file it leaves behind: all
 * 27 images replaced after a success, nothing changed after a failure.
 */
#include "content.h"
#include "table.h"
#include "tool_runner.h"
#include "tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <regex>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace
{

using tables::operator<<;

run_result
run_extract(const std::string &cwd, const run_options &options = run_options())
{
	return run_program(EXTRACT_BMP_PATH, cwd, options);
}

TEST(ExtractBmp, HeaderPutsWidthFirst)
{
	game_tree tree;
	write_container(tree, gzip_bytes(new_content()));
	ASSERT_EQ(run_extract(tree.quindel).status, 0);
	EXPECT_EQ(read_file(tree.data + "/title.ppm").substr(0, 15),
	          "P6\n640 480\n255\n");
	EXPECT_EQ(read_file(tree.data + "/scroll_bar.ppm").substr(0, 14),
	          "P6\n16 384\n255\n");
}

TEST(ExtractBmp, WorksFromWhateverDirectoryItIsStartedIn)
{
	game_tree tree;
	std::string other = tree.root + "/other";
	ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
	ASSERT_EQ(mkdir((other + "/tool").c_str(), 0755), 0);
	ASSERT_EQ(mkdir((other + "/data").c_str(), 0755), 0);
	write_file(other + "/tool/marvost.cid", gzip_bytes(new_content()));

	run_result result = run_extract(other + "/tool");

	EXPECT_EQ(result.status, 0);
	expect_images(other + "/data", new_content());
	EXPECT_EQ(list_tree(tree.data), std::vector<std::string>());
}

#ifndef NO_PRELOADING
/*
 * An attribute of the old image that is left out, as the system allows:
 * one the file system does not take, a security attribute the user may
 * not set, one that vanished after it was listed, or all where the file
 * system lists none.  The run succeeds; another attribute is still kept.
 */
struct left_out_case {
	const char *label;
	const char *attribute; /* of scroll_nib.ppm, left out */
	const char *rule;      /* of FAIL_CALLS */
	bool others_kept;      /* user.kept, its other attribute */
};

using AttributeLeftOut = table<left_out_case>;

TEST_P(AttributeLeftOut, LetsTheRunSucceed)
{
	const left_out_case &c = GetParam();
	game_tree tree;
	write_old_images(tree);
	write_container(tree, gzip_bytes(new_content()));
	std::string path = tree.data + "/scroll_nib.ppm";
	if (setxattr(path.c_str(), c.attribute, "scanned", 7, 0) == -1)
		GTEST_SKIP() << c.attribute
		             << " cannot be set here: " << strerror(errno);
	ASSERT_EQ(setxattr(path.c_str(), "user.kept", "yes", 3, 0), 0);
	game_tree elsewhere;
	std::string marker = elsewhere.root + "/met";
	run_options options;
	preload_calls(options, "FAIL_CALLS", c.rule);
	preload_calls(options, "CALL_MARKER", marker);

	run_result result = run_extract(tree.quindel, options);

	EXPECT_EQ(result.status, 0);
	EXPECT_EQ(result.out, progress_lines("Dumping", 27));
	EXPECT_TRUE(path_exists(marker)) << "the rule met no call";
	expect_images(tree.data, new_content());
	EXPECT_EQ(attribute_of(path, c.attribute), "(none)");
	EXPECT_EQ(attribute_of(path, "user.kept"),
	          c.others_kept ? "yes" : "(none)");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AttributeLeftOut,
    testing::Values(left_out_case{"not_taken_by_the_file_system", "user.origin",
                                  "fsetxattr@user.origin:ENOTSUP", true},
                    left_out_case{"security_attribute_not_permitted",
                                  "security.quindel",
                                  "fsetxattr@security.quindel:EPERM", true},
                    left_out_case{"vanished_after_the_list", "user.origin",
                                  "fgetxattr@user.origin:ENODATA", true},
                    /* Its size read, its value gone: the directory's
                       default ACL is asked first. */
                    left_out_case{"vanished_while_it_was_read", "user.origin",
                                  "fgetxattr:3:ENODATA", true},
                    left_out_case{"no_list_on_the_file_system", "user.origin",
                                  "flistxattr:*:ENOTSUP", false}),
    row_label<left_out_case>);

/* The hidden temporary files in data beside name. */
std::vector<std::string>
temporaries_of(const std::string &data, const std::string &name)
{
	std::vector<std::string> hidden;
	for (const std::string &entry : list_tree(data))
		if (entry.rfind("." + name + ".", 0) == 0)
			hidden.push_back(entry);
	return hidden;
}

/*
 * A replacement is private to the tool from the moment it exists until it
 * takes the old image's mode; a new image has from the start what any
 * file created there gets, 0666 less the umask.
 */
TEST(ExtractBmp, TemporaryFileIsPrivateUntilItHasItsMode)
{
	game_tree tree;
	write_old_images(tree);
	ASSERT_EQ(unlink((tree.data + "/winner_none.ppm").c_str()), 0);
	ASSERT_EQ(chmod((tree.data + "/title.ppm").c_str(), 0666), 0);
	write_container(tree, gzip_bytes(new_content()));
	run_options options;
	options.umask_value = 0;
	/* title.ppm's mode is given first, winner_red.ppm's second. */
	preload_calls(options, "STOP_CALLS", "fchmod:1 fchmod:2");

	running_program running =
	    start_program(EXTRACT_BMP_PATH, tree.quindel, options);
	ASSERT_TRUE(wait_until_stopped(running));
	std::vector<std::string> hidden =
	    temporaries_of(tree.data, "title.ppm");
	ASSERT_EQ(hidden.size(), 1u);
	struct stat info;
	ASSERT_EQ(lstat((tree.data + "/" + hidden[0]).c_str(), &info), 0);
	EXPECT_EQ(info.st_mode & 07777, 0600u);
	EXPECT_EQ(info.st_size, 0);
	ASSERT_TRUE(signal_program(running, SIGCONT));

	ASSERT_TRUE(wait_until_stopped(running));
	hidden = temporaries_of(tree.data, "winner_none.ppm");
	ASSERT_EQ(hidden.size(), 1u);
	ASSERT_EQ(lstat((tree.data + "/" + hidden[0]).c_str(), &info), 0);
	EXPECT_EQ(info.st_mode & 07777, 0666u);
	ASSERT_TRUE(signal_program(running, SIGCONT));
	EXPECT_EQ(finish_program(running).status, 0);

	for (const char *name : {"title.ppm", "winner_none.ppm"}) {
		ASSERT_EQ(stat((tree.data + "/" + name).c_str(), &info), 0);
		EXPECT_EQ(info.st_mode & 07777, 0666u) << name;
	}
}
#endif

TEST(ExtractBmp, ReplacesASymbolicLinkInsteadOfWritingThroughIt)
{
	game_tree tree;
	write_container(tree, gzip_bytes(new_content()));
	write_file(tree.root + "/precious", "do not touch");
	ASSERT_EQ(chmod((tree.root + "/precious").c_str(), 0600), 0);
	ASSERT_EQ(symlink("../precious", (tree.data + "/title.ppm").c_str()),
	          0);
	ASSERT_EQ(
	    symlink("../nowhere", (tree.data + "/winner_red.ppm").c_str()), 0);

	run_result result = run_extract(tree.quindel);

	EXPECT_EQ(result.status, 0);
	EXPECT_EQ(read_file(tree.root + "/precious"), "do not touch");
	EXPECT_FALSE(path_exists(tree.root + "/nowhere"));
	struct stat info;
	ASSERT_EQ(lstat((tree.data + "/title.ppm").c_str(), &info), 0);
	EXPECT_TRUE(S_ISREG(info.st_mode));
	/* A new file: the link target's mode is not taken over. */
	EXPECT_EQ(info.st_mode & 07777, 0644u);
	expect_images(tree.data, new_content());
}

/* New images get 0666 less the umask, as plainly created files do. */
using NewImagePermissions = testing::TestWithParam<mode_t>;

TEST_P(NewImagePermissions, FollowTheUmask)
{
	game_tree tree;
	write_container(tree, gzip_bytes(new_content()));
	run_options options;
	options.umask_value = GetParam();

	ASSERT_EQ(run_extract(tree.quindel, options).status, 0);

	for (const expected_image &image : expected_images) {
		struct stat info;
		std::string path = tree.data + "/" + image.name;
		ASSERT_EQ(stat(path.c_str(), &info), 0);
		EXPECT_EQ(info.st_mode & 07777, 0666 & ~GetParam()) << path;
	}
}

INSTANTIATE_TEST_SUITE_P(Umasks, NewImagePermissions,
                         testing::Values(mode_t(022), mode_t(027), mode_t(0)));

/*
 * A replaced image keeps the permission bits of the one it replaces, but
 * for set-id bits (the sticky bit is kept), and, when the tool runs as
 * root, its owner and group, whatever the umask.
 */
TEST(ExtractBmp, ReplacedImagesKeepTheirModeAndOwner)
{
	struct mode_kept {
		mode_t before, after;
	};
	const mode_kept modes[] = {{0640, 0640},  {0444, 0444},  {0600, 0600},
	                           {0664, 0664},  {02664, 0664}, {04755, 0755},
	                           {01644, 01644}};
	const size_t mode_count = sizeof modes / sizeof modes[0];
	bool root = geteuid() == 0;
	game_tree tree;
	write_old_images(tree);
	write_container(tree, gzip_bytes(new_content()));
	for (size_t i = 0; i < expected_images.size(); i++) {
		std::string path = tree.data + "/" + expected_images[i].name;
		if (root) {
			ASSERT_EQ(chown(path.c_str(), 1000 + (uid_t)i, 2000),
			          0);
		}
		/* After the owner, which clears set-id bits. */
		ASSERT_EQ(chmod(path.c_str(), modes[i % mode_count].before), 0);
	}
	run_options options;
	options.umask_value = 077;

	run_result result = run_extract(tree.quindel, options);

	EXPECT_EQ(result.status, 0);
	expect_images(tree.data, new_content());
	for (size_t i = 0; i < expected_images.size(); i++) {
		struct stat info;
		std::string path = tree.data + "/" + expected_images[i].name;
		ASSERT_EQ(stat(path.c_str(), &info), 0);
		EXPECT_EQ(info.st_mode & 07777, modes[i % mode_count].after)
		    << path;
		if (root) {
			EXPECT_EQ(info.st_uid, 1000 + (uid_t)i) << path;
			EXPECT_EQ(info.st_gid, 2000u) << path;
		}
	}
	if (!root)
		GTEST_SKIP() << "owners are kept only when run as root";
}

/*
 * A replaced image keeps the extended attributes of the one it replaces,
 * its ACL among them, so that no one's access widens or narrows.
 */
TEST(ExtractBmp, ReplacedImagesKeepTheirAclAndAttributes)
{
	const std::string acl = access_acl(
	    "user::rw- user:65534:rw- group::r-- mask::rw- other::---");
	game_tree tree;
	write_old_images(tree);
	write_container(tree, gzip_bytes(new_content()));
	std::string title = tree.data + "/title.ppm";
	std::string scroll = tree.data + "/scroll_bar.ppm";
	if (setxattr(title.c_str(), "system.posix_acl_access", acl.data(),
	             acl.size(), 0) == -1)
		GTEST_SKIP() << "no ACLs here: " << strerror(errno);
	ASSERT_EQ(setxattr(scroll.c_str(), "user.origin", "scanned", 7, 0), 0);
	struct stat before;
	ASSERT_EQ(stat(title.c_str(), &before), 0);

	EXPECT_EQ(run_extract(tree.quindel).status, 0);

	expect_images(tree.data, new_content());
	EXPECT_EQ(attribute_of(title, "system.posix_acl_access"), acl);
	EXPECT_EQ(attribute_of(scroll, "user.origin"), "scanned");
	struct stat after;
	ASSERT_EQ(stat(title.c_str(), &after), 0);
	EXPECT_EQ(after.st_mode, before.st_mode);
	EXPECT_EQ(attribute_of(tree.data + "/winner_red.ppm", "user.origin"),
	          "(none)");
}

/*
 * In a directory with a default ACL, a new image gets exactly what a file
 * created there by touch gets, the ACL's mask included; an image that
 * replaces one without an ACL takes none from the directory.
 */
TEST(ExtractBmp, NewImagesGetWhatTheDirectorysDefaultAclGives)
{
	const std::string acl = access_acl(
	    "user::rw- user:65534:rw- group::rw- mask::rw- other::r--");
	game_tree tree;
	write_container(tree, gzip_bytes(new_content()));
	std::string kept = tree.data + "/title.ppm";
	write_file(kept, "an image without an ACL");
	if (setxattr(tree.data.c_str(), "system.posix_acl_default", acl.data(),
	             acl.size(), 0) == -1)
		GTEST_SKIP() << "no default ACLs here: " << strerror(errno);
	/* What touch does: a new file of mode 0666, under the umask. */
	mode_t umask_before = umask(022);
	std::string touched = tree.root + "/touched";
	ASSERT_EQ(mkdir(touched.c_str(), 0755), 0);
	ASSERT_EQ(setxattr(touched.c_str(), "system.posix_acl_default",
	                   acl.data(), acl.size(), 0),
	          0);
	int fd = open((touched + "/file").c_str(),
	              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
	umask(umask_before);
	ASSERT_NE(fd, -1);
	close(fd);
	struct stat touched_info;
	ASSERT_EQ(stat((touched + "/file").c_str(), &touched_info), 0);
	run_options options;
	options.umask_value = 022;

	ASSERT_EQ(run_extract(tree.quindel, options).status, 0);

	expect_images(tree.data, new_content());
	for (const expected_image &image : expected_images) {
		std::string path = tree.data + "/" + image.name;
		SCOPED_TRACE(path);
		struct stat info;
		ASSERT_EQ(stat(path.c_str(), &info), 0);
		if (path == kept) {
			EXPECT_EQ(attribute_of(path, "system.posix_acl_access"),
			          "(none)");
			EXPECT_EQ(info.st_mode & 07777, 0644u);
			continue;
		}
		EXPECT_EQ(
		    attribute_of(path, "system.posix_acl_access"),
		    attribute_of(touched + "/file", "system.posix_acl_access"));
		EXPECT_EQ(info.st_mode, touched_info.st_mode);
	}
}

/*
 * In a directory with a default ACL, an image that replaces one with
 * attributes of its own has exactly those: its own ACL where it had one,
 * none where it had none, and its other attributes either way.
 */
TEST(ExtractBmp, ReplacedImagesKeepTheirOwnAttributesBesideADefaultAcl)
{
	const std::string inherited = access_acl(
	    "user::rw- user:65534:rw- group::rw- mask::rw- other::r--");
	const std::string own =
	    access_acl("user::rw- user:1:r-- group::r-- mask::r-- other::---");
	game_tree tree;
	write_old_images(tree);
	write_container(tree, gzip_bytes(new_content()));
	std::string title = tree.data + "/title.ppm";
	std::string scroll = tree.data + "/scroll_bar.ppm";
	if (setxattr(tree.data.c_str(), "system.posix_acl_default",
	             inherited.data(), inherited.size(), 0) == -1 ||
	    setxattr(title.c_str(), "system.posix_acl_access", own.data(),
	             own.size(), 0) == -1)
		GTEST_SKIP() << "no ACLs here: " << strerror(errno);
	for (const std::string &path : {title, scroll})
		ASSERT_EQ(
		    setxattr(path.c_str(), "user.origin", "scanned", 7, 0), 0);
	ASSERT_EQ(chmod(scroll.c_str(), 0640), 0);
	struct stat title_before;
	ASSERT_EQ(stat(title.c_str(), &title_before), 0);

	ASSERT_EQ(run_extract(tree.quindel).status, 0);

	expect_images(tree.data, new_content());
	EXPECT_EQ(attribute_of(title, "system.posix_acl_access"), own);
	EXPECT_EQ(attribute_of(scroll, "system.posix_acl_access"), "(none)");
	for (const std::string &path : {title, scroll})
		EXPECT_EQ(attribute_of(path, "user.origin"), "scanned") << path;
	struct stat info;
	ASSERT_EQ(stat(title.c_str(), &info), 0);
	EXPECT_EQ(info.st_mode, title_before.st_mode);
	ASSERT_EQ(stat(scroll.c_str(), &info), 0);
	EXPECT_EQ(info.st_mode & 07777, 0640u);
}

/*
 * An image the user may not read, of another owner, in a directory the
 * user may write: its ACL, which only narrows the mode bits, is kept all
 * the same, read by the image's path, so that no group gains access.
 */
TEST(ExtractBmp, ImageTheUserMayNotReadKeepsItsAcl)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "another user's image needs root to set up";
	const std::string acl =
	    access_acl("user::rw- user:1:rw- group::--- mask::rw- other::---");
	game_tree tree;
	write_old_images(tree);
	write_container(tree, gzip_bytes(new_content()));
	run_options options;
	run_unprivileged(tree, options);
	ASSERT_EQ(chown(tree.data.c_str(), (uid_t)options.user_id,
	                (gid_t)options.user_id),
	          0);
	std::string title = tree.data + "/title.ppm";
	if (setxattr(title.c_str(), "system.posix_acl_access", acl.data(),
	             acl.size(), 0) == -1)
		GTEST_SKIP() << "no ACLs here: " << strerror(errno);
	struct stat before;
	ASSERT_EQ(stat(title.c_str(), &before), 0);
	ASSERT_EQ(before.st_mode & 0077, 0060u);
	options.arguments = {"title"};

	ASSERT_EQ(run_extract(tree.quindel, options).status, 0);

	EXPECT_TRUE(read_file(title) ==
	            image_file_of(new_content(), expected_images[0]));
	EXPECT_EQ(attribute_of(title, "system.posix_acl_access"), acl);
	struct stat after;
	ASSERT_EQ(stat(title.c_str(), &after), 0);
	EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
	EXPECT_EQ(after.st_uid, (uid_t)options.user_id);
}

/*
 * A member of the images' group who replaces images of another owner:
 * the owner cannot be kept, but the group is.
 */
TEST(ExtractBmp, ReplacedImagesKeepTheirGroupForAGroupMember)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "other users' files need root to set up";
	game_tree tree;
	write_old_images(tree);
	write_container(tree, gzip_bytes(new_content()));
	ASSERT_EQ(chown(tree.data.c_str(), 1234, 5678), 0);
	ASSERT_EQ(chmod(tree.data.c_str(), 0775), 0);
	for (const expected_image &image : expected_images) {
		std::string path = tree.data + "/" + image.name;
		ASSERT_EQ(chown(path.c_str(), 1234, 5678), 0);
		ASSERT_EQ(chmod(path.c_str(), 0664), 0);
	}
	run_options options;
	run_unprivileged(tree, options);
	options.groups = {5678};

	ASSERT_EQ(run_extract(tree.quindel, options).status, 0);

	expect_images(tree.data, new_content());
	for (const expected_image &image : expected_images) {
		struct stat info;
		std::string path = tree.data + "/" + image.name;
		ASSERT_EQ(stat(path.c_str(), &info), 0);
		EXPECT_EQ(info.st_uid, (uid_t)options.user_id) << path;
		EXPECT_EQ(info.st_gid, 5678u) << path;
		EXPECT_EQ(info.st_mode & 07777, 0664u) << path;
	}
}

/*
 * Run by an unprivileged user in a directory they may write, over images
 * of other users: the new images are theirs, with the old modes.
 */
TEST(ExtractBmp, UnprivilegedRunReplacesImagesOfOtherUsers)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "other users' files need root to set up";
	const mode_t modes[] = {0644, 0664, 0640};
	game_tree tree;
	write_old_images(tree);
	write_container(tree, gzip_bytes(new_content()));
	ASSERT_EQ(chmod(tree.data.c_str(), 0777), 0);
	for (size_t i = 0; i < expected_images.size(); i++) {
		std::string path = tree.data + "/" + expected_images[i].name;
		ASSERT_EQ(chown(path.c_str(), 1000 + (uid_t)i, 1000), 0);
		ASSERT_EQ(chmod(path.c_str(), modes[i % 3]), 0);
	}
	run_options options;
	run_unprivileged(tree, options);

	run_result result = run_extract(tree.quindel, options);

	EXPECT_EQ(result.status, 0);
	EXPECT_EQ(result.out, progress_lines("Dumping", 27));
	expect_images(tree.data, new_content());
	for (size_t i = 0; i < expected_images.size(); i++) {
		struct stat info;
		std::string path = tree.data + "/" + expected_images[i].name;
		ASSERT_EQ(stat(path.c_str(), &info), 0);
		EXPECT_EQ(info.st_uid, (uid_t)options.user_id) << path;
		EXPECT_EQ(info.st_mode & 07777, modes[i % 3]) << path;
	}
}

/*
 * A sticky shared directory in which one image belongs to another user:
 * that one cannot be replaced, so none is.
 */
TEST(ExtractBmp, ImageOfAnotherUserInAStickyDirectoryChangesNothing)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "other users' files need root to set up";
	game_tree tree;
	write_old_images(tree);
	write_container(tree, gzip_bytes(new_content()));
	run_options options;
	run_unprivileged(tree, options);
	ASSERT_EQ(chmod(tree.data.c_str(), 01777), 0);
	for (size_t i = 0; i < expected_images.size(); i++) {
		std::string path = tree.data + "/" + expected_images[i].name;
		uid_t owner = i == 15 ? (uid_t)options.user_id - 1
		                      : (uid_t)options.user_id;
		ASSERT_EQ(chown(path.c_str(), owner, owner), 0);
	}

	expect_failure_changes_nothing(
	    tree, EXTRACT_BMP_PATH, options, 7,
	    progress_lines("Dumping", 27) +
	        "** IMPORTANT **: Cannot replace ../data/stone_neutral.ppm: "
	        "Operation not permitted; no image was changed\n");
}

#ifndef NO_PRELOADING
/*
 * Where names cannot be exchanged, a rename that fails in the commit
 * leaves the images before it new: each is still whole, and the notice
 * counts them.
 */
TEST(ExtractBmp, RenameFailingWithoutExchangeLeavesEveryImageWhole)
{
	game_tree tree;
	write_old_images(tree);
	write_container(tree, gzip_bytes(new_content()));
	run_options options;
	preload_calls(options, "FAIL_CALLS",
	              "renameat2:*:EINVAL renameat@winner_blue.ppm:ENOSPC");

	run_result result = run_extract(tree.quindel, options);

	EXPECT_EQ(result.status, 7);
	EXPECT_EQ(result.out, progress_lines("Dumping", 27) +
	                          "** IMPORTANT **: Cannot replace "
	                          "../data/winner_blue.ppm: No space left on "
	                          "device; images replaced: 3 of 27, the "
	                          "others are unchanged\n");
	for (size_t i = 0; i < expected_images.size(); i++) {
		const expected_image &image = expected_images[i];
		EXPECT_TRUE(
		    read_file(tree.data + "/" + image.name) ==
		    image_file_of(i < 3 ? new_content() : old_content(), image))
		    << image.name;
	}
	EXPECT_EQ(list_tree(tree.data), data_after_success());
}

/*
 * The same into an empty ../data: the images renamed before the one that
 * failed were new, so the undoing removes them, and nothing is left.
 */
TEST(ExtractBmp, RenameFailingWithoutExchangeIntoAnEmptyDirectoryLeavesNothing)
{
	game_tree tree;
	write_container(tree, gzip_bytes(new_content()));
	run_options options;
	preload_calls(options, "FAIL_CALLS",
	              "renameat2:*:EINVAL renameat@sidebar_large.ppm:ENOSPC");

	expect_failure_changes_nothing(
	    tree, EXTRACT_BMP_PATH, options, 7,
	    progress_lines("Dumping", 27) +
	        "** IMPORTANT **: Cannot replace ../data/sidebar_large.ppm: No "
	        "space left on device; no image was changed\n");
}

/*
 * A file that someone makes under the name of an image that was missing,
 * while the run is on its way to the commit, is never overwritten: the
 * commit fails on it, and is undone.
 */
TEST(ExtractBmp, FileMadeUnderANewImagesNameIsNotOverwritten)
{
	game_tree tree;
	write_old_images(tree);
	std::string path = tree.data + "/winner_none.ppm";
	ASSERT_EQ(unlink(path.c_str()), 0);
	write_container(tree, gzip_bytes(new_content()));
	std::string before = tree_state(tree.root);
	run_options options;
	preload_calls(options, "STOP_CALLS", "renameat2@winner_none.ppm");

	running_program running =
	    start_program(EXTRACT_BMP_PATH, tree.quindel, options);
	ASSERT_TRUE(wait_until_stopped(running));
	write_file(path, "made meanwhile");
	ASSERT_TRUE(signal_program(running, SIGCONT));
	run_result result = finish_program(running);

	EXPECT_EQ(result.status, 7);
	EXPECT_EQ(result.out, progress_lines("Dumping", 27) +
	                          "** IMPORTANT **: Cannot replace "
	                          "../data/winner_none.ppm: File exists; no "
	                          "image was changed\n");
	EXPECT_EQ(read_file(path), "made meanwhile");
	ASSERT_EQ(unlink(path.c_str()), 0);
	EXPECT_EQ(tree_state(tree.root), before);
}

/*
 * An exchange back that fails while a failed commit is undone: that image
 * stays new, whole, and the notice counts it.
 */
TEST(ExtractBmp, UndoingThatFailsIsCounted)
{
	game_tree tree;
	write_old_images(tree);
	write_container(tree, gzip_bytes(new_content()));
	run_options options;
	/* 13 exchanges, the 14th fails; the first exchange back is the 13th
	   image's, terra_red.ppm. */
	preload_calls(options, "FAIL_CALLS",
	              "renameat2@terra_blue.ppm:ENOSPC renameat2:15:EIO");

	run_result result = run_extract(tree.quindel, options);

	EXPECT_EQ(result.status, 7);
	EXPECT_EQ(result.out, progress_lines("Dumping", 27) +
	                          "** IMPORTANT **: Cannot replace "
	                          "../data/terra_blue.ppm: No space left on "
	                          "device; images replaced: 1 of 27, the "
	                          "others are unchanged\n");
	for (const expected_image &image : expected_images) {
		bool replaced = std::string(image.name) == "terra_red.ppm";
		EXPECT_TRUE(
		    read_file(tree.data + "/" + image.name) ==
		    image_file_of(replaced ? new_content() : old_content(),
		                  image))
		    << image.name;
	}
	EXPECT_EQ(list_tree(tree.data), data_after_success());
}

/*
 * Plain renames that cannot be undone, the directory not synced after
 * them: every image stays new, and the notice says so, not that none
 * changed.
 */
TEST(ExtractBmp, DirectoryNotSyncedAfterPlainRenamesIsCounted)
{
	game_tree tree;
	write_old_images(tree);
	write_container(tree, gzip_bytes(new_content()));
	run_options options;
	/* One after another, the 28th sync is the directory's. */
	preload_calls(options, "FAIL_CALLS",
	              "io_uring_queue_init:*:ENOSYS renameat2:*:EINVAL "
	              "fsync:29:EIO");

	run_result result = run_extract(tree.quindel, options);

	EXPECT_EQ(result.status, 7);
	EXPECT_EQ(result.out, progress_lines("Dumping", 27) +
	                          "** IMPORTANT **: Cannot write ../data: "
	                          "Input/output error; images replaced: 27 of "
	                          "27, the others are unchanged\n");
	expect_images(tree.data, new_content());
	EXPECT_EQ(list_tree(tree.data), data_after_success());
}

/* Images that were not there before are removed again by the undoing. */
TEST(ExtractBmp, FailedCommitRemovesImagesThatWereNew)
{
	game_tree tree;
	write_old_images(tree);
	for (size_t i = 0; i < expected_images.size(); i += 2)
		ASSERT_EQ(
		    unlink((tree.data + "/" + expected_images[i].name).c_str()),
		    0);
	write_container(tree, gzip_bytes(new_content()));
	run_options options;
	preload_calls(options, "FAIL_CALLS",
	              "renameat2@bstone_shared.ppm:EPERM");

	expect_failure_changes_nothing(
	    tree, EXTRACT_BMP_PATH, options, 7,
	    progress_lines("Dumping", 27) +
	        "** IMPORTANT **: Cannot replace ../data/bstone_shared.ppm: "
	        "Operation not permitted; no image was changed\n");
}

/*
 * Memory that runs out at any allocation, the first, the last, and every one
 * between, either leaves the run unharmed or ends it with 7 and changes
 * nothing; it is never taken for a bad or missing container.
 */
TEST(ExtractBmp, MemoryRunningOutAnywhereChangesNothing)
{
	const std::regex memory_notice(
	    "\\*\\* IMPORTANT \\*\\*: Cannot (read 'marvost\\.cid'|write "
	    "\\.\\./data(/[a-z_]+\\.ppm)?): Cannot allocate memory; no image "
	    "was changed\n");
	game_tree tree;
	write_old_images(tree);
	write_container(tree, gzip_bytes(new_content()));
	/* An attribute to keep, which takes memory of its own. */
	ASSERT_EQ(setxattr((tree.data + "/scroll_nib.ppm").c_str(),
	                   "user.origin", "scanned", 7, 0),
	          0);
	std::string before = tree_state(tree.root);

	int failures = run_failing_each_allocation(
	    EXTRACT_BMP_PATH, tree.quindel,
	    [&](const run_result &result, bool) {
		    EXPECT_EQ(result.err, "");
		    if (result.status == 0) {
			    expect_images(tree.data, new_content());
			    EXPECT_EQ(list_tree(tree.data),
			              data_after_success());
			    write_images(tree.data, old_content());
		    } else {
			    EXPECT_EQ(result.status, 7) << result.out;
			    EXPECT_TRUE(std::regex_match(last_line(result.out),
			                                 memory_notice))
			        << result.out;
		    }
		    ASSERT_EQ(tree_state(tree.root), before);
	    });
	EXPECT_GT(failures, 0);
}

/*
 * Leaves in the tree's data/ what a run that did not finish leaves: a
 * temporary file, and the record that lists it, as its own.
 */
void
leave_a_record(const game_tree &tree)
{
	const std::string left = ".title.ppm.quindel-tmp-abc123";
	write_file(tree.data + "/" + left, "left");
	struct stat info;
	ASSERT_EQ(stat((tree.data + "/" + left).c_str(), &info), 0);
	write_file(tree.data + "/.quindel-record",
	           "quindel-record 1\nfile " + std::to_string(info.st_dev) +
	               " " + std::to_string(info.st_ino) + " 0 0 " + left +
	               "\n");
}

/*
 * Memory that runs out while the record of a run that did not finish is
 * read is that, 7, never taken for no record: the run then fails, or
 * succeeds with what the record lists removed.
 */
TEST(ExtractBmp, MemoryRunningOutWhileReadingARecordIsNoMissingRecord)
{
	const std::regex memory_notice(
	    "\\*\\* IMPORTANT \\*\\*: Cannot (read 'marvost\\.cid'|write "
	    "\\.\\./data(/[a-z_]+\\.ppm)?): Cannot allocate memory; no image "
	    "was changed\n");
	game_tree tree;
	write_old_images(tree);
	write_container(tree, gzip_bytes(new_content()));
	leave_a_record(tree);

	int failures = run_failing_each_allocation(
	    EXTRACT_BMP_PATH, tree.quindel,
	    [&](const run_result &result, bool) {
		    EXPECT_EQ(result.err, "");
		    if (result.status == 0) {
			    expect_images(tree.data, new_content());
			    EXPECT_EQ(list_tree(tree.data),
			              data_after_success());
		    } else {
			    EXPECT_EQ(result.status, 7) << result.out;
			    EXPECT_TRUE(std::regex_match(last_line(result.out),
			                                 memory_notice))
			        << result.out;
		    }
		    write_images(tree.data, old_content());
		    leave_a_record(tree);
	    });
	EXPECT_GT(failures, 0);
}

/*
 * Memory that runs out while images are compared is never taken for an
 * image that differs: the image that could not be read is said, or the
 * container, and the run ends with 7.
 */
TEST(ExtractBmp, MemoryRunningOutWhileComparingIsNoDifference)
{
	const std::regex answer(
	    "(\\*\\* IMPORTANT \\*\\*: Cannot read \\.\\./data/[a-z_]+\\.ppm: "
	    "Cannot allocate memory; no image was changed\n)*"
	    "0 of 27 images differ(, [0-9]+ could not be read)?\n"
	    "|\\*\\* IMPORTANT \\*\\*: Cannot read 'marvost\\.cid': Cannot "
	    "allocate memory; no image was changed\n");
	game_tree tree;
	write_images(tree.data, new_content());
	write_container(tree, gzip_bytes(new_content()));
	std::string before = tree_state(tree.root);

	int failures = run_failing_each_allocation(
	    EXTRACT_BMP_PATH, tree.quindel,
	    [&](const run_result &result, bool met) {
		    EXPECT_EQ(result.err, "");
		    EXPECT_TRUE(result.status == (met ? 7 : 0) ||
		                (met && result.status == 0))
		        << result.status << "\n"
		        << result.out;
		    EXPECT_TRUE(std::regex_match(result.out, answer))
		        << result.out;
		    if (result.status == 0) {
			    EXPECT_EQ(result.out, "0 of 27 images differ\n");
		    }
		    EXPECT_EQ(tree_state(tree.root), before);
	    },
	    {"--compare"});
	EXPECT_GT(failures, 0);
}

/*
 * A leftover of a run that did not finish, or its record, that cannot be
 * removed is said, and the run goes on: a leftover of the user's is
 * removed as one, and the run fails where it needs the name of the record
 * for its own.
 */
struct not_removed_case {
	const char *label;
	const char *rule; /* of FAIL_CALLS */
	const char *said; /* the lines of the sweep */
	int status;
};

using LeftoverNotRemoved = table<not_removed_case>;

TEST_P(LeftoverNotRemoved, IsSaid)
{
	const not_removed_case &c = GetParam();
	game_tree tree;
	write_old_images(tree);
	write_container(tree, gzip_bytes(new_content()));
	leave_a_record(tree);
	run_options options;
	preload_calls(options, "FAIL_CALLS", c.rule);

	run_result result = run_extract(tree.quindel, options);

	EXPECT_EQ(result.status, c.status);
	EXPECT_EQ(result.out.substr(0, strlen(c.said)), c.said) << result.out;
	if (c.status == 0)
		expect_images(tree.data, new_content());
	else
		expect_images(tree.data, old_content());
}

INSTANTIATE_TEST_SUITE_P(
    Calls, LeftoverNotRemoved,
    testing::Values(
        not_removed_case{"leftover",
                         "unlinkat@.title.ppm.quindel-tmp-abc123:EIO",
                         "** IMPORTANT **: Cannot remove "
                         "../data/.title.ppm.quindel-tmp-abc123, left by a "
                         "run that did not finish: Input/output error\n"
                         /* Then as a file of the user's with the mark. */
                         "+ Removing ../data/.title.ppm.quindel-tmp-abc123, "
                         "left by a run that did not finish\n"
                         "+ Dumping bitmap title.ppm (640x480)\n",
                         0},
        not_removed_case{"record", "unlinkat@.quindel-record:EIO",
                         "+ Removing ../data/.title.ppm.quindel-tmp-abc123, "
                         "left by a run that did not finish\n"
                         "** IMPORTANT **: Cannot remove "
                         "../data/.quindel-record, left by a run that did not "
                         "finish: Input/output error\n",
                         7}),
    row_label<not_removed_case>);

/*
 * The same under -t, and with one image named, whose run reads the others
 * past: memory that runs out is 7, never taken for a bad container's 6.
 */
TEST(ExtractBmp, MemoryRunningOutWhileTestingOrReadingPastIsNoBadContainer)
{
	const std::regex memory_notice(
	    "\\*\\* IMPORTANT \\*\\*: Cannot (read 'marvost\\.cid'|write "
	    "\\.\\./data(/[a-z_]+\\.ppm)?): Cannot allocate memory; no image "
	    "was changed\n");
	const expected_image &named = expected_images.back();
	game_tree tree;
	write_old_images(tree);
	write_container(tree, gzip_bytes(new_content()));
	std::string before = tree_state(tree.root);

	for (const char *argument : {"-t", "bstone_shared"}) {
		SCOPED_TRACE(argument);
		int failures = run_failing_each_allocation(
		    EXTRACT_BMP_PATH, tree.quindel,
		    [&](const run_result &result, bool met) {
			    EXPECT_EQ(result.err, "");
			    if (result.status == 0 && argument[0] != '-') {
				    std::string path =
				        tree.data + "/" + named.name;
				    EXPECT_TRUE(
				        read_file(path) ==
				        image_file_of(new_content(), named));
				    write_file(path, image_file_of(
				                         old_content(), named));
			    } else if (result.status != 0) {
				    EXPECT_TRUE(met);
				    EXPECT_EQ(result.status, 7) << result.out;
				    EXPECT_TRUE(std::regex_match(
				        last_line(result.out), memory_notice))
				        << result.out;
			    }
			    ASSERT_EQ(tree_state(tree.root), before);
		    },
		    {argument});
		EXPECT_GT(failures, 0);
	}
}
#endif

/*
 * A signal that ends the run while the container is still arriving: the
 * temporary files, hidden in ../data while the run lasts, are removed, and
 * the tool ends by the signal, leaving everything as it was.  (Without
 * preloading, as the sanitizer build runs it.)
 */
using Interrupted = table<signal_case>;

TEST_P(Interrupted, RemovesItsTemporaryFilesAndEndsByTheSignal)
{
	game_tree tree;
	write_old_images(tree);
	std::string fifo = tree.quindel + "/marvost.cid";
	ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
	std::string before = tree_state(tree.root);
	std::string stream = gzip_bytes(new_content());

	/* A tool that ends early must fail the test, not end it. */
	signal(SIGPIPE, SIG_IGN);
	running_program running = start_program(EXTRACT_BMP_PATH, tree.quindel);
	int writer = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
	ASSERT_NE(writer, -1);
	/* All but the end: the tool cannot finish before the signal. */
	std::string part = stream.substr(0, stream.size() * 9 / 10);
	ASSERT_EQ(write(writer, part.data(), part.size()),
	          (ssize_t)part.size());

	std::vector<std::string> hidden;
	for (int wait = 0; wait < 5000 && hidden.size() < 2; wait++) {
		usleep(1000);
		hidden.clear();
		for (const std::string &name : list_tree(tree.data))
			if (name[0] == '.')
				hidden.push_back(name);
	}
	ASSERT_GE(hidden.size(), 2u);
	/* Its temporary files, and its record of them. */
	const std::regex temporary(
	    "\\.[a-z_]+\\.ppm\\.quindel-tmp-[A-Za-z0-9]{6}|\\.quindel-record");
	for (const std::string &name : hidden)
		EXPECT_TRUE(std::regex_match(name, temporary)) << name;
	EXPECT_TRUE(std::any_of(
	    hidden.begin(), hidden.end(), [](const std::string &name) {
		    return name.rfind(".title.ppm.", 0) == 0;
	    }));

	ASSERT_TRUE(signal_program(running, GetParam().signal_number));
	run_result result = finish_program(running);
	close(writer);

	EXPECT_EQ(result.signal, GetParam().signal_number);
	EXPECT_EQ(tree_state(tree.root), before);
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted,
                         testing::ValuesIn(ending_signals),
                         row_label<signal_case>);

} // namespace
