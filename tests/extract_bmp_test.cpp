/*
 * Black-box tests of extract_bmp: each runs the built tool in a temporary
 * game tree whose ../data already holds images of other content, and checks
 * its exit status, its exact output, and every file it leaves behind: all
 * 27 images replaced after a success, nothing changed after a failure.
 */
#include "game_tree.h"
#include "table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

using tables::operator<<;

const std::string missing_notice =
    "** IMPORTANT **: Copy in a working file `marvost.cid' into this "
    "(quindel/)\n"
    "                 directory, or Bad Things will happen.\n";

run_result
run_extract(const std::string &cwd, const run_options &options = run_options())
{
	return run_program(EXTRACT_BMP_PATH, cwd, options);
}

/* What the containers of these tests hold. */
const std::string &
new_content()
{
	static const std::string content = sample_content(full_content_size);
	return content;
}

/* What the images in ../data hold before a run: other pixels. */
const std::string &
old_content()
{
	static const std::string content =
	    sample_content(full_content_size, 4242);
	return content;
}

void
write_images(const std::string &data, const std::string &content)
{
	for (const expected_image &image : expected_images)
		write_file(data + "/" + image.name,
		           image_file_of(content, image));
}

/* Fills ../data as a modder's would be: old images, and things of their
 * own. */
void
write_old_images(const game_tree &tree)
{
	write_images(tree.data, old_content());
	write_file(tree.data + "/readme.txt", "keep me");
	ASSERT_EQ(mkdir((tree.data + "/mods").c_str(), 0755), 0);
}

void
write_container(const game_tree &tree, const std::string &bytes)
{
	write_file(tree.quindel + "/marvost.cid", bytes);
}

/* Checks that the images in data are exactly those made from content. */
void
expect_images(const std::string &data, const std::string &content)
{
	for (const expected_image &image : expected_images) {
		std::string path = data + "/" + image.name;
		std::string bytes = read_file(path);
		std::string expected = image_file_of(content, image);
		EXPECT_EQ(bytes.size(), expected.size()) << path;
		EXPECT_TRUE(bytes == expected) << path << " differs";
	}
}

/* The files of ../data after a successful run over write_old_images. */
std::vector<std::string>
data_after_success(void)
{
	std::vector<std::string> names = {"mods/", "readme.txt"};
	for (const expected_image &image : expected_images)
		names.push_back(image.name);
	std::sort(names.begin(), names.end());
	return names;
}

/*
 * A complete container in one of the forms the tool reads alike, with
 * whatever may follow the images.
 */
struct complete_case {
	const char *label;
	std::string (*make)(const std::string &content);
};

/* A gzip member of its own, damaged in its middle. */
std::string
damaged_member(size_t size)
{
	std::string member = gzip_bytes(sample_content((long)size, 99));
	for (size_t i = member.size() / 2; i < member.size() / 2 + 16; i++)
		member[i] = (char)0xff;
	return member;
}

std::string
noise(size_t size)
{
	std::string bytes = sample_content((long)size, 7);
	for (size_t i = 0; i < size; i++)
		bytes[i] = (char)(bytes[i] * 37 + (char)i);
	return bytes;
}

using CompleteContainer = table<complete_case>;

TEST_P(CompleteContainer, ReplacesEveryImageAndExitsZero)
{
	game_tree tree;
	write_old_images(tree);
	write_container(tree, GetParam().make(new_content()));

	run_result result = run_extract(tree.quindel);

	EXPECT_EQ(result.status, 0);
	EXPECT_EQ(result.out, progress_lines("Dumping", 27));
	EXPECT_EQ(result.err, "");
	expect_images(tree.data, new_content());
	EXPECT_EQ(read_file(tree.data + "/readme.txt"), "keep me");
	EXPECT_EQ(list_tree(tree.data), data_after_success());
	EXPECT_EQ(list_tree(tree.quindel),
	          std::vector<std::string>{"marvost.cid"});
}

INSTANTIATE_TEST_SUITE_P(
    Forms, CompleteContainer,
    testing::Values(
        complete_case{
            "gzip",
            [](const std::string &content) { return gzip_bytes(content); }},
        complete_case{
            "stored_gzip",
            [](const std::string &content) { return gzip_bytes(content, 0); }},
        complete_case{"uncompressed",
                      [](const std::string &content) { return content; }},
        complete_case{"two_gzip_members",
                      [](const std::string &content) {
	                      return gzip_bytes(content.substr(0, 1000000)) +
	                             gzip_bytes(content.substr(1000000));
                      }},
        complete_case{"gzip_of_more_content",
                      [](const std::string &content) {
	                      return gzip_bytes(content +
	                                        sample_content(100000, 5));
                      }},
        complete_case{
            "uncompressed_with_more_content",
            [](const std::string &content) { return content + noise(5000); }}),
    row_label<complete_case>);

INSTANTIATE_TEST_SUITE_P(
    DataAfterTheImages, CompleteContainer,
    testing::Values(
        complete_case{"garbage",
                      [](const std::string &content) {
	                      return gzip_bytes(content) + noise(5000);
                      }},
        complete_case{"zeros",
                      [](const std::string &content) {
	                      return gzip_bytes(content) +
	                             std::string(5000, '\0');
                      }},
        complete_case{"gzip_magic_alone",
                      [](const std::string &content) {
	                      return gzip_bytes(content) + "\x1f\x8b";
                      }},
        complete_case{"intact_gzip_member",
                      [](const std::string &content) {
	                      return gzip_bytes(content) +
	                             gzip_bytes(sample_content(70000, 3));
                      }},
        complete_case{"small_damaged_gzip_member",
                      [](const std::string &content) {
	                      return gzip_bytes(content) + damaged_member(100);
                      }},
        complete_case{"large_damaged_gzip_member",
                      [](const std::string &content) {
	                      return gzip_bytes(content) +
	                             damaged_member(3000000);
                      }},
        complete_case{"more_content_then_damaged_member",
                      [](const std::string &content) {
	                      return gzip_bytes(content + noise(100000)) +
	                             damaged_member(1000);
                      }}),
    row_label<complete_case>);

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

/*
 * A failed run: its status, its exact output, and ../data and the
 * container exactly as they were.
 */
void
expect_failure_changes_nothing(const game_tree &tree,
                               const run_options &options, int status,
                               const std::string &out)
{
	std::string before = tree_state(tree.root);

	run_result result = run_extract(tree.quindel, options);

	EXPECT_EQ(result.status, status);
	EXPECT_EQ(result.out, out);
	EXPECT_EQ(result.err, "");
	EXPECT_EQ(tree_state(tree.root), before);
}

/* A container that cannot be opened. */
struct unopenable_case {
	const char *label;
	void (*prepare)(const game_tree &tree, run_options &options);
};

using UnopenableContainer = table<unopenable_case>;

TEST_P(UnopenableContainer, PrintsTheNoticeAndExitsFive)
{
	game_tree tree;
	write_old_images(tree);
	run_options options;
	GetParam().prepare(tree, options);

	expect_failure_changes_nothing(tree, options, 5, missing_notice);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnopenableContainer,
    testing::Values(
        unopenable_case{"missing", [](const game_tree &, run_options &) {}},
        unopenable_case{"directory",
                        [](const game_tree &tree, run_options &) {
	                        std::string path =
	                            tree.quindel + "/marvost.cid";
	                        ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
                        }},
        unopenable_case{"dangling_symbolic_link",
                        [](const game_tree &tree, run_options &) {
	                        std::string path =
	                            tree.quindel + "/marvost.cid";
	                        ASSERT_EQ(symlink("nowhere", path.c_str()), 0);
                        }},
        unopenable_case{"unreadable",
                        [](const game_tree &tree, run_options &options) {
	                        std::string path =
	                            tree.quindel + "/marvost.cid";
	                        write_container(tree,
	                                        gzip_bytes(new_content()));
	                        ASSERT_EQ(chmod(path.c_str(), 0), 0);
	                        run_unprivileged(tree, options);
                        }}),
    row_label<unopenable_case>);

/*
 * A container that ends early or is damaged: the run stops at the image it
 * cannot fill, prints the notice, exits 6 and changes nothing.
 */
struct bad_container_case {
	const char *label;
	std::string (*make)(const std::string &content);
	size_t images_read; /* the progress lines before the notice */
	const char *notice; /* after "** IMPORTANT **: `marvost.cid' " */
};

using BadContainer = table<bad_container_case>;

TEST_P(BadContainer, StopsReportsAndChangesNothing)
{
	game_tree tree;
	write_old_images(tree);
	write_container(tree, GetParam().make(new_content()));

	expect_failure_changes_nothing(
	    tree, run_options(), 6,
	    progress_lines("Dumping", GetParam().images_read) +
	        "** IMPORTANT **: `marvost.cid' " + GetParam().notice + "\n");
}

/* The stream cut, or damaged, where the content's first `at` bytes end. */
std::string
gzip_cut_at(const std::string &content, size_t at)
{
	size_t flush_point;
	return gzip_flushed_at(content, at, &flush_point)
	    .substr(0, flush_point);
}

std::string
gzip_damaged_at(const std::string &content, size_t at)
{
	size_t flush_point;
	std::string stream = gzip_flushed_at(content, at, &flush_point);
	/* The block that starts there gets type 3, which does not exist. */
	stream[flush_point] |= 0x06;
	return stream;
}

INSTANTIATE_TEST_SUITE_P(
    EndedEarly, BadContainer,
    testing::Values(
        bad_container_case{"empty",
                           [](const std::string &) { return std::string(); }, 1,
                           "ended early, after 0 of its 1709880 bytes"},
        bad_container_case{"uncompressed_short",
                           [](const std::string &content) {
	                           return content.substr(0, 1000000);
                           },
                           2,
                           "ended early, after 1000000 of its 1709880 "
                           "bytes"},
        bad_container_case{"uncompressed_garbage",
                           [](const std::string &) { return noise(5000); }, 1,
                           "ended early, after 5000 of its 1709880 bytes"},
        bad_container_case{"gzip_of_too_little",
                           [](const std::string &content) {
	                           return gzip_bytes(content.substr(0, 921601));
                           },
                           2, "ended early, after 921601 of its 1709880 bytes"},
        bad_container_case{"gzip_cut_after_header",
                           [](const std::string &content) {
	                           return gzip_bytes(content).substr(0, 10);
                           },
                           1, "ended early, after 0 of its 1709880 bytes"},
        bad_container_case{"gzip_cut_in_the_middle",
                           [](const std::string &content) {
	                           return gzip_cut_at(content, 1000000);
                           },
                           2,
                           "ended early, after 1000000 of its 1709880 "
                           "bytes"},
        bad_container_case{"gzip_cut_before_the_last_image",
                           [](const std::string &content) {
	                           return gzip_cut_at(content, 1706808);
                           },
                           27,
                           "ended early, after 1706808 of its 1709880 "
                           "bytes"}),
    row_label<bad_container_case>);

/*
 * zlib meets the gzip trailer while it reads the small images at the end
 * through its buffer; the read that meets a wrong check value is that of
 * bstone_blue.ppm, the 26th image.
 */
INSTANTIATE_TEST_SUITE_P(
    Damaged, BadContainer,
    testing::Values(
        bad_container_case{"gzip_cut_in_trailer",
                           [](const std::string &content) {
	                           std::string stream = gzip_bytes(content);
	                           return stream.substr(0, stream.size() - 3);
                           },
                           27, "is damaged: unexpected end of file"},
        bad_container_case{"wrong_check_value",
                           [](const std::string &content) {
	                           std::string stream = gzip_bytes(content);
	                           stream[stream.size() - 8] ^= 0x01;
	                           return stream;
                           },
                           26, "is damaged: incorrect data check"},
        bad_container_case{"wrong_length",
                           [](const std::string &content) {
	                           std::string stream = gzip_bytes(content);
	                           stream[stream.size() - 2] ^= 0x10;
	                           return stream;
                           },
                           26, "is damaged: incorrect length check"},
        bad_container_case{"bad_first_block",
                           [](const std::string &content) {
	                           return gzip_damaged_at(content, 0);
                           },
                           1, "is damaged: invalid block type"},
        bad_container_case{"bad_block_in_the_middle",
                           [](const std::string &content) {
	                           return gzip_damaged_at(content, 1000000);
                           },
                           2, "is damaged: invalid block type"},
        bad_container_case{
            "garbage_after_gzip_magic",
            [](const std::string &) { return "\x1f\x8b" + noise(5000); }, 1,
            "is damaged: unknown compression method"}),
    row_label<bad_container_case>);

/*
 * An image that cannot be written: the run stops there, prints the notice,
 * exits 7 and changes nothing, not even the images before it.
 */
struct unwritable_case {
	const char *label;
	void (*prepare)(const game_tree &tree, run_options &options);
	size_t images_read;
	const char *notice; /* after "** IMPORTANT **: Cannot write ../data/" */
};

using UnwritableImage = table<unwritable_case>;

TEST_P(UnwritableImage, StopsReportsAndChangesNothing)
{
	game_tree tree;
	write_old_images(tree);
	write_container(tree, gzip_bytes(new_content()));
	run_options options;
	GetParam().prepare(tree, options);

	expect_failure_changes_nothing(
	    tree, options, 7,
	    progress_lines("Dumping", GetParam().images_read) +
	        "** IMPORTANT **: Cannot write ../data/" + GetParam().notice +
	        "\n");
}

void
make_directory(const std::string &path)
{
	remove_path(path);
	ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnwritableImage,
    testing::Values(
        unwritable_case{"directory_under_the_5th_name",
                        [](const game_tree &tree, run_options &) {
	                        make_directory(tree.data +
	                                       "/sidebar_large.ppm");
                        },
                        5, "sidebar_large.ppm: Is a directory"},
        unwritable_case{"directory_under_the_27th_name",
                        [](const game_tree &tree, run_options &) {
	                        make_directory(tree.data +
	                                       "/bstone_shared.ppm");
                        },
                        27, "bstone_shared.ppm: Is a directory"},
        unwritable_case{"no_image_directory",
                        [](const game_tree &tree, run_options &) {
	                        remove_path(tree.data);
                        },
                        1, "title.ppm: No such file or directory"},
        unwritable_case{"image_directory_read_only",
                        [](const game_tree &tree, run_options &options) {
	                        ASSERT_EQ(chmod(tree.data.c_str(), 0555), 0);
	                        run_unprivileged(tree, options);
                        },
                        1, "title.ppm: Permission denied"},
        unwritable_case{"image_directory_a_file",
                        [](const game_tree &tree, run_options &) {
	                        remove_path(tree.data);
	                        write_file(tree.data, "not a directory");
                        },
                        1, "title.ppm: Not a directory"},
        unwritable_case{"file_size_limit_in_the_body",
                        [](const game_tree &, run_options &options) {
	                        options.file_size_limit = 500000;
                        },
                        1, "title.ppm: File too large"},
        /* The last bytes reach the file only when it is closed. */
        unwritable_case{"file_size_limit_in_the_last_bytes",
                        [](const game_tree &, run_options &options) {
	                        options.file_size_limit = 921615 - 5;
                        },
                        1, "title.ppm: File too large"}),
    row_label<unwritable_case>);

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
 * A replaced image keeps the permission bits of the one it replaces and,
 * when the tool runs as root, its owner and group, whatever the umask.
 */
TEST(ExtractBmp, ReplacedImagesKeepTheirModeAndOwner)
{
	const mode_t modes[] = {0640, 0444, 0600, 0664};
	bool root = geteuid() == 0;
	game_tree tree;
	write_old_images(tree);
	write_container(tree, gzip_bytes(new_content()));
	for (size_t i = 0; i < expected_images.size(); i++) {
		std::string path = tree.data + "/" + expected_images[i].name;
		ASSERT_EQ(chmod(path.c_str(), modes[i % 4]), 0);
		if (root) {
			ASSERT_EQ(chown(path.c_str(), 1000 + (uid_t)i, 2000),
			          0);
		}
	}
	std::string before = tree_state(tree.data);
	run_options options;
	options.umask_value = 077;

	run_result result = run_extract(tree.quindel, options);

	EXPECT_EQ(result.status, 0);
	expect_images(tree.data, new_content());
	for (size_t i = 0; i < expected_images.size(); i++) {
		struct stat info;
		std::string path = tree.data + "/" + expected_images[i].name;
		ASSERT_EQ(stat(path.c_str(), &info), 0);
		EXPECT_EQ(info.st_mode & 07777, modes[i % 4]) << path;
		if (root) {
			EXPECT_EQ(info.st_uid, 1000 + (uid_t)i) << path;
			EXPECT_EQ(info.st_gid, 2000u) << path;
		}
	}
	if (!root)
		GTEST_SKIP() << "owners are kept only when run as root";
}

#ifndef NO_PRELOADING
TEST(ExtractBmp, RenameFailingInTheLastStepLeavesEveryImageWhole)
{
	game_tree tree;
	write_old_images(tree);
	write_container(tree, gzip_bytes(new_content()));
	run_options options;
	options.environment =
	    failing_call("rename", 4, tree.root + "/rename_failed");

	run_result result = run_extract(tree.quindel, options);

	EXPECT_EQ(result.status, 7);
	EXPECT_EQ(result.out, progress_lines("Dumping", 27) +
	                          "** IMPORTANT **: Cannot replace "
	                          "../data/winner_blue.ppm: Input/output "
	                          "error; images replaced: 3 of 27, the "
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
 * Memory that runs out at any allocation, the first, the last, and every one
 * between, either leaves the run unharmed or ends it with 7 and changes
 * nothing; it is never taken for a bad or missing container.
 */
TEST(ExtractBmp, MemoryRunningOutAnywhereChangesNothing)
{
	const std::regex memory_notice(
	    "\\*\\* IMPORTANT \\*\\*: Cannot (read `marvost\\.cid'|write "
	    "\\.\\./data/[a-z_]+\\.ppm): Cannot allocate memory\n");
	game_tree tree;
	write_old_images(tree);
	write_container(tree, gzip_bytes(new_content()));
	std::string before = tree_state(tree.root);

	int failures = run_failing_each_allocation(
	    EXTRACT_BMP_PATH, tree.quindel, [&](const run_result &result) {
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
#endif

/*
 * SIGINT, SIGTERM or SIGHUP while the container is still arriving: the
 * temporary files, hidden in ../data while the run lasts, are removed, and
 * the tool ends by the signal, leaving everything as it was.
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
	int writer = open(fifo.c_str(), O_WRONLY);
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
	const std::regex temporary("\\.[a-z_]+\\.ppm\\.[A-Za-z0-9]{6}");
	for (const std::string &name : hidden)
		EXPECT_TRUE(std::regex_match(name, temporary)) << name;
	EXPECT_TRUE(std::any_of(
	    hidden.begin(), hidden.end(), [](const std::string &name) {
		    return name.rfind(".title.ppm.", 0) == 0;
	    }));

	ASSERT_EQ(kill(running.pid, GetParam().signal_number), 0);
	run_result result = finish_program(running);
	close(writer);

	EXPECT_EQ(result.status, 128 + GetParam().signal_number);
	EXPECT_EQ(tree_state(tree.root), before);
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted,
                         testing::ValuesIn(interrupting_signals),
                         row_label<signal_case>);

} // namespace
