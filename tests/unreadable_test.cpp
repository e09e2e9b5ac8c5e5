/* SPDX-License-Identifier: MIT */
/*
 * Images that their owner, who runs the tools, may not read (mode 000):
 * their extended attributes cannot be read to be kept, which fails an
 * extraction over them rather than dropping the attributes, and a
 * comparison says it cannot read one and compares the others.  Run as
 * an unprivileged user, in a directory of theirs, where the suite runs as
 * root, who may read anything.
 */
#include "content.h"
#include "table.h"
#include "tool_runner.h"
#include "tools.h"
#include "tree.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace
{

using tables::operator<<;

/*
 * A game tree whose data/ and title.ppm belong to the user of options,
 * title.ppm with the attribute user.origin where with_attribute says so,
 * and mode 000.  Returns false, with the reason in *why, where it cannot
 * be made.
 */
bool
make_unreadable_title(const game_tree &tree, run_options &options,
                      bool with_attribute, std::string *why)
{
	run_unprivileged(tree, options);
	std::string title = tree.data + "/title.ppm";
	if (options.user_id >= 0) {
		uid_t user = (uid_t)options.user_id;
		EXPECT_EQ(chown(tree.data.c_str(), user, user), 0);
		EXPECT_EQ(chown(title.c_str(), user, user), 0);
	}
	if (with_attribute &&
	    setxattr(title.c_str(), "user.origin", "scanned", 7, 0) == -1) {
		*why =
		    std::string("no user attributes here: ") + strerror(errno);
		return false;
	}
	EXPECT_EQ(chmod(title.c_str(), 0), 0);
	return true;
}

/*
 * The owner extracts over their own image of mode 000: with a user
 * attribute, which cannot be read to be kept, the run fails, says how to
 * let it be read and changes nothing; without one there is nothing to
 * lose, and the image is replaced, its mode kept.
 */
TEST(UnreadableImage, WithAnAttributeFailsTheExtraction)
{
	game_tree tree;
	extract_bmp.prepare(tree);
	run_options options;
	std::string why;
	if (!make_unreadable_title(tree, options, true, &why))
		GTEST_SKIP() << why;

	expect_failure_changes_nothing(
	    tree, EXTRACT_BMP_PATH, options, 7,
	    "+ Dumping bitmap title.ppm (640x480)\n"
	    "** IMPORTANT **: Cannot read the attributes of ../data/title.ppm "
	    "to keep them: Permission denied; chmod u+r ../data/title.ppm "
	    "lets them be read; no image was changed\n");
}

TEST(UnreadableImage, WithoutAttributesIsReplaced)
{
	game_tree tree;
	extract_bmp.prepare(tree);
	run_options options;
	std::string why;
	ASSERT_TRUE(make_unreadable_title(tree, options, false, &why));

	run_result result =
	    run_program(EXTRACT_BMP_PATH, tree.quindel, options);

	EXPECT_EQ(result.status, 0) << result.out;
	EXPECT_EQ(result.out, progress_lines("Dumping", 27));
	std::string title = tree.data + "/title.ppm";
	struct stat info;
	ASSERT_EQ(stat(title.c_str(), &info), 0);
	EXPECT_EQ(info.st_mode & 07777, 0u);
	/* Readable again, for a test that is not root to read it. */
	ASSERT_EQ(chmod(title.c_str(), 0644), 0);
	expect_images(tree.data, new_content());
}

/*
 * A comparison that cannot read one image says so where it finds it,
 * compares all the others, and counts it: status 7, for one image was
 * not compared, over 1, for one that differs.
 */
TEST(UnreadableImage, IsCountedByAComparisonThatGoesOn)
{
	game_tree tree;
	write_images(tree.data, new_content());
	write_container(tree, new_container());
	write_file(tree.data + "/scroll_up.ppm",
	           image_file_of(old_content(), expected_images[8]));
	run_options options;
	std::string why;
	ASSERT_TRUE(make_unreadable_title(tree, options, false, &why));
	options.arguments = {"--compare"};

	expect_failure_changes_nothing(
	    tree, EXTRACT_BMP_PATH, options, 7,
	    "** IMPORTANT **: Cannot read ../data/title.ppm: Permission "
	    "denied; "
	    "no image was changed\n"
	    "scroll_up.ppm differs from the container\n"
	    "1 of 27 images differ, 1 could not be read\n");

	options.arguments = {"-q", "--compare"};
	expect_failure_changes_nothing(
	    tree, EXTRACT_BMP_PATH, options, 7,
	    "** IMPORTANT **: Cannot read ../data/title.ppm: Permission "
	    "denied; "
	    "no image was changed\n"
	    "1 of 27 images differ, 1 could not be read\n");
}

} // namespace
