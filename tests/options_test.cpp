/* SPDX-License-Identifier: MIT */
/*
 * What the options of both tools do, run in temporary game trees: other
 * paths, named images, old files kept, testing without writing, quiet
 * runs, and the original container kept by the packer.
 */
#include "content.h"
#include "table.h"
#include "tool_runner.h"
#include "tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <regex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

using tables::operator<<;

run_result
run_with(const char *tool, const game_tree &tree,
         const std::vector<std::string> &arguments)
{
	run_options options;
	options.arguments = arguments;
	return run_program(tool, tree.quindel, options);
}

/* The progress line of one image. */
std::string
progress_line(const char *verb, const char *name)
{
	for (size_t i = 0; i < expected_images.size(); i++)
		if (std::string(expected_images[i].name) == name)
			return progress_lines(verb, i + 1)
			    .substr(progress_lines(verb, i).size());
	ADD_FAILURE() << "no image " << name;
	return "";
}

/*
 * Other places for the container and the images, given relative to the
 * tool's directory or absolute, with spaces in them: the run works there
 * and names them as given.
 */
struct paths_case {
	const char *label;
	bool absolute;
};

using OtherPaths = table<paths_case>;

TEST_P(OtherPaths, ExtractAndPackWhereTheyAreTold)
{
	game_tree tree;
	std::string base = GetParam().absolute ? tree.root : "..";
	std::string shelf = tree.root + "/my games";
	ASSERT_EQ(mkdir(shelf.c_str(), 0755), 0);
	ASSERT_EQ(mkdir((shelf + "/scratch dir").c_str(), 0755), 0);
	write_file(shelf + "/the container.cid", gzip_bytes(new_content()));
	std::string container = base + "/my games/the container.cid";
	std::string data = base + "/my games/scratch dir";

	run_result result = run_with(EXTRACT_BMP_PATH, tree,
	                             {"-f", container, "--data=" + data});

	EXPECT_EQ(result.status, 0);
	EXPECT_EQ(result.out, progress_lines("Dumping", 27));
	expect_images(shelf + "/scratch dir", new_content());
	EXPECT_EQ(list_tree(tree.data), std::vector<std::string>());

	result = run_with(
	    PACK_BMP_PATH, tree,
	    {"--container=" + base + "/my games/new one.cid", "-d", data});

	EXPECT_EQ(result.status, 0);
	EXPECT_EQ(result.out, progress_lines("Packing", 27));
	EXPECT_TRUE(read_file(shelf + "/new one.cid") ==
	            gzip_bytes(new_content(), 9));
	EXPECT_EQ(list_tree(tree.quindel), std::vector<std::string>());

	/* A directory that is not there is named as given. */
	result = run_with(EXTRACT_BMP_PATH, tree,
	                  {"-f", container, "-d", base + "/no such dir"});
	EXPECT_EQ(result.status, 7);
	EXPECT_EQ(result.out, "** IMPORTANT **: Cannot write " + base +
	                          "/no such dir: No such file or directory; "
	                          "mkdir '" +
	                          base +
	                          "/no such dir' makes it, or -d names "
	                          "another; no image was changed\n");
	result = run_with(EXTRACT_BMP_PATH, tree,
	                  {"-f", base + "/my games/none.cid"});
	EXPECT_EQ(result.status, 5);
	EXPECT_EQ(result.out, "** IMPORTANT **: Cannot read '" + base +
	                          "/my games/none.cid': No such file or "
	                          "directory; no image was changed\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, OtherPaths,
                         testing::Values(paths_case{"relative", false},
                                         paths_case{"absolute", true}),
                         row_label<paths_case>);

/*
 * A container named without a directory is in the current one, and is
 * kept as NAME.orig there when it is replaced.
 */
TEST(OtherPaths, PackerWritesANameWithoutADirectoryHere)
{
	game_tree tree;
	write_images(tree.data, new_content());
	write_file(tree.quindel + "/other.cid", "the old container");

	run_result result = run_with(PACK_BMP_PATH, tree, {"-f", "other.cid"});

	EXPECT_EQ(result.status, 0);
	EXPECT_EQ(result.out, progress_lines("Packing", 27) +
	                          "+ Keeping the container it replaces as "
	                          "other.cid.orig\n" +
	                          changes_not_known("other.cid", 17));
	EXPECT_EQ(list_tree(tree.quindel),
	          (std::vector<std::string>{"other.cid", "other.cid.orig"}));
	EXPECT_TRUE(read_file(tree.quindel + "/other.cid") == new_container());
	EXPECT_EQ(read_file(tree.quindel + "/other.cid.orig"),
	          "the old container");
	EXPECT_FALSE(path_exists(tree.root + "/other.cid"));
}

/*
 * A container in the root directory, "/NAME": written there, and kept as
 * /NAME.orig there.  The game tree is the root directory of the run.
 */
TEST(OtherPaths, PackerWritesAContainerInTheRootDirectory)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "a root directory of the run's own needs root";
	game_tree tree;
	write_images(tree.data, new_content());
	write_file(tree.root + "/marvost.cid", "the old container");
	run_options options;
	options.arguments = {"-f", "/marvost.cid"};
	options.root_directory = tree.root;

	run_result result = run_program(PACK_BMP_PATH, tree.quindel, options);

	if (result.status == 125)
		GTEST_SKIP() << "no mount namespace and root directory of the "
		                "run's own here";
	EXPECT_EQ(result.status, 0);
	EXPECT_EQ(result.out, progress_lines("Packing", 27) +
	                          "+ Keeping the container it replaces as "
	                          "/marvost.cid.orig\n" +
	                          changes_not_known("/marvost.cid", 17));
	EXPECT_EQ(result.err, "");
	EXPECT_TRUE(read_file(tree.root + "/marvost.cid") == new_container());
	EXPECT_EQ(read_file(tree.root + "/marvost.cid.orig"),
	          "the old container");
	EXPECT_EQ(list_tree(tree.quindel), std::vector<std::string>());
}

/*
 * Containers the packer cannot write, however they are named: refused
 * before anything is packed, with "Cannot write NAME: REASON", 7, and
 * nothing changed.
 */
struct container_path_case {
	const char *label;
	std::string container; /* as -f names it */
	const char *reason;
	void (*prepare)(const game_tree &tree, run_options &options);
};

using PackerContainerPath = table<container_path_case>;

TEST_P(PackerContainerPath, IsRefusedBeforePacking)
{
	const container_path_case &c = GetParam();
	game_tree tree;
	write_images(tree.data, new_content());
	write_container(tree, "the old container");
	run_options options;
	options.arguments = {"-f", c.container};
	if (c.prepare != nullptr)
		c.prepare(tree, options);

	expect_failure_changes_nothing(tree, PACK_BMP_PATH, options, 7,
	                               "** IMPORTANT **: Cannot write " +
	                                   c.container + ": " + c.reason +
	                                   "; the container was not "
	                                   "changed\n");
}

INSTANTIATE_TEST_SUITE_P(
    Names, PackerContainerPath,
    testing::Values(
        container_path_case{"directory_with_a_slash", "../data/",
                            "Is a directory", nullptr},
        container_path_case{"dot", ".", "Is a directory", nullptr},
        container_path_case{"dot_dot", "..", "Is a directory", nullptr},
        /* Its temporary name, ".NAME.quindel-tmp-XXXXXX", is too long. */
        container_path_case{"name_too_long_for_its_temporary",
                            std::string(240, 'a'), "File name too long",
                            nullptr},
        /* A path longer than a path may be. */
        container_path_case{"in_a_directory_too_long_for_a_path",
                            std::string(4100, 'd') + "/marvost.cid",
                            "File name too long", nullptr},
        /* NAME.orig is longer than a name may be. */
        container_path_case{"name_too_long_for_its_original",
                            std::string(251, 'a'), "File name too long",
                            nullptr},
        /* /dev/fd is /proc/self/fd: a descriptor, not a user's file. */
        container_path_case{"in_proc", "/dev/fd/1",
                            "it is in /proc, a descriptor of a process; -c "
                            "writes the container to standard output",
                            nullptr},
        container_path_case{"in_a_directory_that_cannot_be_entered",
                            "locked/marvost.cid", "Permission denied",
                            [](const game_tree &tree, run_options &options) {
	                            std::string locked =
	                                tree.quindel + "/locked";
	                            /* Readable, but not to be entered. */
	                            ASSERT_EQ(mkdir(locked.c_str(), 0644), 0);
	                            run_unprivileged(tree, options);
                            }}),
    row_label<container_path_case>);

/*
 * Containers the extractor cannot read, named on the command line: what
 * each is, 5, and nothing changed.  A directory, or a socket, is looked at
 * and never opened.
 */
struct extractor_container_case {
	const char *label;
	const char *container; /* as -f names it */
	/* Makes what stands at path; false when it cannot be made here. */
	bool (*make)(const std::string &path);
	const char *reason;
	/* How the notice names it, where not in quotes as it is. */
	const char *shown = nullptr;
};

using ExtractorContainerPath = table<extractor_container_case>;

TEST_P(ExtractorContainerPath, IsRefusedAsNoContainer)
{
	const extractor_container_case &c = GetParam();
	game_tree tree;
	write_old_images(tree);
	if (c.make != nullptr && !c.make(tree.quindel + "/" + c.container))
		GTEST_SKIP() << "cannot be made here: " << strerror(errno);
	run_options options;
	options.arguments = {"-f", c.container};
	options.timeout_seconds = 10;

	std::string shown = c.shown != nullptr
	                        ? c.shown
	                        : "'" + std::string(c.container) + "'";
	expect_failure_changes_nothing(tree, EXTRACT_BMP_PATH, options, 5,
	                               "** IMPORTANT **: Cannot read " + shown +
	                                   ": " + c.reason +
	                                   "; no image was changed\n");
}

INSTANTIATE_TEST_SUITE_P(
    Names, ExtractorContainerPath,
    testing::Values(extractor_container_case{"directory", "../data", nullptr,
                                             "Is a directory"},
                    extractor_container_case{"directory_with_a_slash",
                                             "../data/", nullptr,
                                             "Is a directory"},
                    extractor_container_case{"socket", "game.sock", make_socket,
                                             "No such device or address"},
                    /* Characters of two, three and four bytes, the
                       first and the last of each length's lead bytes
                       among them: text, shown as it is. */
                    extractor_container_case{
                        "missing_and_named_in_utf_8_at_its_edges",
                        "\xc2\xa3\xdf\x80\xe0\xa4\x95\xef\xbd\xa1"
                        "\xf0\x9f\x8e\xae\xf4\x80\x80\x80.cid",
                        nullptr, "No such file or directory"},
                    /* A line feed: shown as a shell would read it back. */
                    extractor_container_case{
                        "missing_and_named_with_a_line_feed", "bad\nname",
                        nullptr, "No such file or directory",
                        "'bad'$'\\n''name'"},
                    extractor_container_case{"missing_and_named_in_utf_8",
                                             "caf\xc3\xa9 \xe2\x82\xac "
                                             "\xf0\x9f\x8e\xae.cid",
                                             nullptr,
                                             "No such file or directory"},
                    extractor_container_case{
                        "symbolic_link_in_a_loop", "loop.cid",
                        [](const std::string &path) {
	                        return symlink("loop.cid", path.c_str()) == 0;
                        },
                        "Too many levels of symbolic links"}),
    row_label<extractor_container_case>);

/* Named images alone are replaced, all or nothing; the others untouched. */
TEST(NamedImages, AloneAreReplaced)
{
	game_tree tree;
	write_old_images(tree);
	write_container(tree, gzip_bytes(new_content()));

	run_result result = run_with(EXTRACT_BMP_PATH, tree,
	                             {"winner_red", "title.ppm", "title"});

	EXPECT_EQ(result.status, 0);
	EXPECT_EQ(result.out, progress_line("Dumping", "title.ppm") +
	                          progress_line("Dumping", "winner_red.ppm"));
	for (const expected_image &image : expected_images) {
		bool named = std::string(image.name) == "title.ppm" ||
		             std::string(image.name) == "winner_red.ppm";
		EXPECT_TRUE(
		    read_file(tree.data + "/" + image.name) ==
		    image_file_of(named ? new_content() : old_content(), image))
		    << image.name;
	}
	/* The rest of the container is still read and judged. */
	std::string stream = gzip_bytes(new_content());
	write_container(tree, stream.substr(0, stream.size() - 3));
	std::string before = tree_state(tree.root);
	result = run_with(EXTRACT_BMP_PATH, tree, {"title"});
	EXPECT_EQ(result.status, 6);
	EXPECT_EQ(result.out, progress_line("Dumping", "title.ppm") +
	                          "** IMPORTANT **: 'marvost.cid' is damaged: "
	                          "unexpected end of file; no image was "
	                          "changed\n");
	EXPECT_EQ(tree_state(tree.root), before);
}

/*
 * -k over a partly filled directory writes only the missing images: an
 * image is one that exists when a regular file, or a link to one, stands
 * under its name; a dangling link or a FIFO is replaced as without -k.
 */
TEST(KeepOldFiles, WritesOnlyTheMissingImages)
{
	game_tree tree;
	write_old_images(tree);
	write_container(tree, gzip_bytes(new_content()));
	const std::vector<std::string> missing = {
	    "winner_none.ppm", "scroll_up.ppm", "bstone_shared.ppm",
	    "terra_red.ppm", "stone_blue.ppm"};
	for (const std::string &name : missing)
		ASSERT_EQ(unlink((tree.data + "/" + name).c_str()), 0);
	ASSERT_EQ(symlink("nowhere", (tree.data + "/terra_red.ppm").c_str()),
	          0);
	ASSERT_EQ(mkfifo((tree.data + "/stone_blue.ppm").c_str(), 0644), 0);
	std::string linked = tree.data + "/stone_red.ppm";
	ASSERT_EQ(rename(linked.c_str(), (tree.root + "/stone_red").c_str()),
	          0);
	ASSERT_EQ(symlink("../stone_red", linked.c_str()), 0);

	run_result result = run_with(EXTRACT_BMP_PATH, tree, {"-k"});

	EXPECT_EQ(result.status, 0);
	std::string out;
	for (const expected_image &image : expected_images) {
		bool was_missing = std::find(missing.begin(), missing.end(),
		                             image.name) != missing.end();
		out += was_missing
		           ? progress_line("Dumping", image.name)
		           : "+ Keeping bitmap " + std::string(image.name) +
		                 " (" + std::to_string(image.width) + "x" +
		                 std::to_string(image.height) +
		                 "), which exists\n";
		EXPECT_TRUE(
		    read_file(tree.data + "/" + image.name) ==
		    image_file_of(was_missing ? new_content() : old_content(),
		                  image))
		    << image.name;
	}
	EXPECT_EQ(result.out, out);
}

/*
 * -t reads and judges the whole container and writes nothing, not even
 * where ../data is missing; a bad container gets its usual notice.
 */
struct test_case {
	const char *label;
	std::string (*make)(void); /* the container, or none when "" */
	int status;
	const char *out;
};

using TestOnly = table<test_case>;

TEST_P(TestOnly, JudgesTheContainerAndWritesNothing)
{
	game_tree tree;
	write_old_images(tree);
	std::string container = GetParam().make();
	if (!container.empty())
		write_container(tree, container);
	std::string before = tree_state(tree.root);

	for (const std::string option : {"-t", "--test", "-qt"}) {
		SCOPED_TRACE(option);
		run_result result = run_with(EXTRACT_BMP_PATH, tree, {option});
		EXPECT_EQ(result.status, GetParam().status);
		/* Quiet, a good container says nothing but its status. */
		bool silent = option == "-qt" && GetParam().status == 0;
		EXPECT_EQ(result.out, silent ? "" : GetParam().out);
		EXPECT_EQ(result.err, "");
		EXPECT_EQ(tree_state(tree.root), before);
	}
	/* Standard output that takes nothing: the verdict is not lost. */
	run_options options;
	options.arguments = {"-t"};
	options.output = output_full;
	run_result result =
	    run_program(EXTRACT_BMP_PATH, tree.quindel, options);
	std::string out = GetParam().out;
	if (GetParam().status == 0) {
		EXPECT_EQ(result.status, 7);
		EXPECT_EQ(result.err, "extract_bmp: cannot write standard "
		                      "output: No space left on device\n");
	} else {
		EXPECT_EQ(result.status, GetParam().status);
		/* The notice on one line, after the tool's name. */
		out = std::regex_replace(out, std::regex("\n +"), " ");
		EXPECT_EQ(result.err,
		          "extract_bmp: " +
		              out.substr(strlen("** IMPORTANT **: ")));
	}
	EXPECT_EQ(tree_state(tree.root), before);

	remove_path(tree.data);
	EXPECT_EQ(run_with(EXTRACT_BMP_PATH, tree, {"-t"}).status,
	          GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(
    Containers, TestOnly,
    testing::Values(
        test_case{"good", [] { return gzip_bytes(new_content()); }, 0,
                  "marvost.cid: OK, 27 images, 1709880 bytes\n"},
        test_case{"good_uncompressed", [] { return new_content(); }, 0,
                  "marvost.cid: OK, 27 images, 1709880 bytes\n"},
        test_case{"missing", [] { return std::string(); }, 5,
                  "** IMPORTANT **: Copy in a working file `marvost.cid' "
                  "into this (quindel/)\n                 directory, or Bad "
                  "Things will happen.\n"},
        test_case{"ended_early",
                  [] { return gzip_bytes(new_content().substr(0, 5000)); }, 6,
                  "** IMPORTANT **: 'marvost.cid' ended early, after 5000 "
                  "of its 1709880 bytes; no image was changed\n"},
        test_case{"damaged",
                  [] {
	                  std::string stream = gzip_bytes(new_content());
	                  stream[stream.size() - 8] ^= 1;
	                  return stream;
                  },
                  6,
                  "** IMPORTANT **: 'marvost.cid' is damaged: incorrect "
                  "data check; no image was changed\n"},
        test_case{"no_container", [] { return std::string("just text"); }, 6,
                  "** IMPORTANT **: 'marvost.cid' is not a bitmap "
                  "container: 9 bytes where 1709880 are needed; no image "
                  "was changed\n"},
        test_case{"another_compressor",
                  [] { return std::string("BZh91AY&SY"); }, 6,
                  "** IMPORTANT **: 'marvost.cid' is compressed with "
                  "bzip2; it must be compressed with gzip, or not at "
                  "all; no image was changed\n"}),
    row_label<test_case>);

/* -t names the container it is given, in its answer and its notices. */
TEST(TestOnly, NamesTheContainerItIsGiven)
{
	game_tree tree;
	std::string stream = gzip_bytes(new_content());
	write_file(tree.quindel + "/other.cid", stream);

	run_result result =
	    run_with(EXTRACT_BMP_PATH, tree, {"-t", "-f", "other.cid"});
	EXPECT_EQ(result.status, 0);
	EXPECT_EQ(result.out, "other.cid: OK, 27 images, 1709880 bytes\n");

	stream[stream.size() - 8] ^= 1;
	write_file(tree.quindel + "/other.cid", stream);
	result = run_with(EXTRACT_BMP_PATH, tree, {"-t", "-f", "other.cid"});
	EXPECT_EQ(result.status, 6);
	EXPECT_EQ(result.out, "** IMPORTANT **: 'other.cid' is damaged: "
	                      "incorrect data check; no image was changed\n");
}

/* -t for the packer checks every image as packing would, writing none. */
TEST(TestOnly, PackerChecksEveryImageAndWritesNothing)
{
	game_tree tree;
	write_images(tree.data, new_content());
	std::string before = tree_state(tree.root);

	run_result result = run_with(PACK_BMP_PATH, tree, {"-t"});

	EXPECT_EQ(result.status, 0);
	EXPECT_EQ(result.out, "../data: OK, 27 images, 1709880 bytes\n");
	EXPECT_EQ(tree_state(tree.root), before);
	result = run_with(PACK_BMP_PATH, tree, {"-qt"});
	EXPECT_EQ(result.status, 0);
	EXPECT_EQ(result.out, "");

	/* Every bad image is named, not just the first. */
	write_file(tree.data + "/winner_red.ppm", "P3\n533 126\n255\n");
	ASSERT_EQ(unlink((tree.data + "/scroll_nib.ppm").c_str()), 0);
	before = tree_state(tree.root);
	result = run_with(PACK_BMP_PATH, tree, {"--test"});
	EXPECT_EQ(result.status, 6);
	EXPECT_EQ(
	    result.out,
	    "** IMPORTANT **: ../data/winner_red.ppm is a plain PPM (P3) "
	    "image; save it as a raw PPM (P6), as ppmtoppm does; the "
	    "container was not changed\n"
	    "** IMPORTANT **: Cannot read ../data/scroll_nib.ppm: No such "
	    "file or directory; the container was not changed\n");
	EXPECT_EQ(tree_state(tree.root), before);
}

/* -q leaves out the progress lines, and only them. */
TEST(Quiet, PrintsNothingOnSuccessAndTheNoticeOnFailure)
{
	game_tree tree;
	write_old_images(tree);
	write_container(tree, gzip_bytes(new_content()));

	run_result result = run_with(EXTRACT_BMP_PATH, tree, {"-q"});
	EXPECT_EQ(result.status, 0);
	EXPECT_EQ(result.out, "");
	expect_images(tree.data, new_content());

	result = run_with(PACK_BMP_PATH, tree, {"--quiet"});
	EXPECT_EQ(result.status, 0);
	EXPECT_EQ(result.out, "");
	EXPECT_TRUE(read_file(tree.quindel + "/marvost.cid") ==
	            gzip_bytes(new_content(), 9));

	write_container(tree, gzip_bytes(new_content().substr(0, 5000)));
	result = run_with(EXTRACT_BMP_PATH, tree, {"-q"});
	EXPECT_EQ(result.status, 6);
	EXPECT_EQ(result.out, "** IMPORTANT **: 'marvost.cid' ended early, "
	                      "after 5000 of its 1709880 bytes; no image was "
	                      "changed\n");
}

/*
 * The packer keeps the first container it replaces as FILE.orig, once:
 * a later pack leaves it as it is, and --no-backup keeps none.
 */
TEST(OriginalContainer, IsKeptOnceAndNeverOverwritten)
{
	const std::string keeping =
	    "+ Keeping the container it replaces as ./marvost.cid.orig\n";
	game_tree tree;
	write_images(tree.data, new_content());
	std::string backup = tree.quindel + "/marvost.cid.orig";

	/* Nothing to keep the first time. */
	run_result result = run_with(PACK_BMP_PATH, tree, {});
	EXPECT_EQ(result.out, progress_lines("Packing", 27));
	EXPECT_FALSE(path_exists(backup));
	std::string first = read_file(tree.quindel + "/marvost.cid");

	const std::string all_changed =
	    progress_lines("Packing", 27, ", changed");
	write_images(tree.data, old_content());
	result = run_with(PACK_BMP_PATH, tree, {});
	EXPECT_EQ(result.status, 0);
	EXPECT_EQ(result.out,
	          all_changed + keeping + "+ 27 of 27 images changed\n");
	EXPECT_TRUE(read_file(backup) == first);
	EXPECT_TRUE(read_file(tree.quindel + "/marvost.cid") ==
	            gzip_bytes(old_content(), 9));

	write_images(tree.data, new_content());
	result = run_with(PACK_BMP_PATH, tree, {});
	EXPECT_EQ(result.out, all_changed + "+ 27 of 27 images changed\n");
	EXPECT_TRUE(read_file(backup) == first);

	game_tree other;
	write_images(other.data, new_content());
	write_container(other, "the old container");
	result = run_with(PACK_BMP_PATH, other, {"--no-backup"});
	EXPECT_EQ(result.status, 0);
	EXPECT_EQ(result.out, progress_lines("Packing", 27) +
	                          changes_not_known("./marvost.cid", 17));
	EXPECT_EQ(list_tree(other.quindel),
	          std::vector<std::string>{"marvost.cid"});
}

/* A game tree whose container belongs to another user: 1234, mode. */
void
prepare_foreign_container(const game_tree &tree, mode_t mode,
                          run_options &options)
{
	write_images(tree.data, new_content());
	write_container(tree, "the old container");
	std::string path = tree.quindel + "/marvost.cid";
	ASSERT_EQ(chown(path.c_str(), 1234, 1234), 0);
	ASSERT_EQ(chmod(path.c_str(), mode), 0);
	ASSERT_EQ(chmod(tree.quindel.c_str(), 0777), 0);
	run_unprivileged(tree, options);
}

/*
 * A user who may replace the container but may not link to it, for it is
 * another user's: the original is kept as a copy, theirs, with its mode.
 */
TEST(OriginalContainer, IsCopiedWhereItCannotBeLinked)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "another user's container needs root to set up";
	game_tree tree;
	run_options options;
	prepare_foreign_container(tree, 0644, options);

	run_result result = run_program(PACK_BMP_PATH, tree.quindel, options);

	EXPECT_EQ(result.status, 0);
	EXPECT_EQ(result.out, progress_lines("Packing", 27) +
	                          "+ Keeping the container it replaces as "
	                          "./marvost.cid.orig\n" +
	                          changes_not_known("./marvost.cid", 17));
	std::string backup = tree.quindel + "/marvost.cid.orig";
	EXPECT_EQ(read_file(backup), "the old container");
	struct stat info;
	ASSERT_EQ(lstat(backup.c_str(), &info), 0);
	EXPECT_TRUE(S_ISREG(info.st_mode));
	EXPECT_EQ(info.st_mode & 07777, 0644u);
	EXPECT_EQ(info.st_uid, (uid_t)options.user_id);
	EXPECT_TRUE(read_file(tree.quindel + "/marvost.cid") ==
	            gzip_bytes(new_content(), 9));
	EXPECT_EQ(
	    list_tree(tree.quindel),
	    (std::vector<std::string>{"marvost.cid", "marvost.cid.orig"}));
}

/* An original that cannot be read cannot be kept: nothing is replaced. */
TEST(OriginalContainer, ThatCannotBeKeptIsNotReplaced)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "another user's container needs root to set up";
	game_tree tree;
	run_options options;
	prepare_foreign_container(tree, 0600, options);

	expect_failure_changes_nothing(
	    tree, PACK_BMP_PATH, options, 7,
	    progress_lines("Packing", 27) +
	        "** IMPORTANT **: Cannot keep ./marvost.cid as "
	        "./marvost.cid.orig: Permission denied; --no-backup packs "
	        "without keeping it; the container was not changed\n");

	options.arguments = {"--no-backup"};
	run_result result = run_program(PACK_BMP_PATH, tree.quindel, options);
	EXPECT_EQ(result.status, 0);
	EXPECT_EQ(list_tree(tree.quindel),
	          std::vector<std::string>{"marvost.cid"});
}

#ifndef NO_PRELOADING
/*
 * Where the link is refused, the copy is written aside, put on disk and
 * named, and the directory synced, all before the exchange that puts the
 * new container in place: no crash can leave the original only under a
 * temporary name.
 */
TEST(OriginalContainer, CopyIsOnDiskBeforeTheExchange)
{
	game_tree tree;
	write_images(tree.data, new_content());
	write_container(tree, "the old container");
	run_options options;
	std::string log = tree.root + "/calls";
	preload_calls(options, "FAIL_CALLS", "linkat@marvost.cid.orig:EPERM");
	preload_calls(options, "CALL_LOG", log);

	run_result result = run_program(PACK_BMP_PATH, tree.quindel, options);

	EXPECT_EQ(result.status, 0);
	EXPECT_EQ(read_file(tree.quindel + "/marvost.cid.orig"),
	          "the old container");
	/* Each call by its name, a rename with how it renames; a sync
	   through io_uring is a sync. */
	std::vector<std::string> calls;
	for (const std::string &call :
	     logged_calls(log, {"linkat", "fsync", "io_uring_fsync", "renameat",
	                        "renameat2"})) {
		calls.push_back(call.substr(0, call.find(' ')));
		if (calls.back() == "io_uring_fsync")
			calls.back() = "fsync";
		if (calls.back() == "renameat2")
			calls.back() += call.substr(call.rfind(' '));
	}
	const std::vector<std::string> expected = {
	    "fsync",               /* the new container */
	    "fsync",               /* the record that lists it */
	    "linkat",              /* refused */
	    "fsync",               /* the copy */
	    "fsync",               /* the record that lists it too */
	    "renameat2 noreplace", /* named marvost.cid.orig */
	    "fsync",               /* the directory */
	    "renameat",            /* the original kept: over the old one */
	    "fsync"};
	EXPECT_EQ(calls, expected);
}
#endif

#ifndef NO_PRELOADING
/*
 * The copy of the original is whole and named, whatever the system does
 * on the way: a read of it that a signal interrupts is read again, and
 * where no rename keeps what stands under the name, the copy is given the
 * name by a second link, and where that is refused too, by a plain
 * rename.  Nothing else is left.
 */
struct copy_naming_case {
	const char *label;
	const char *rules; /* of FAIL_CALLS */
	/* The calls that name marvost.cid.orig, in order. */
	std::vector<std::string> calls;
};

using CopyOfTheOriginal = table<copy_naming_case>;

TEST_P(CopyOfTheOriginal, IsWholeAndNamed)
{
	const copy_naming_case &c = GetParam();
	game_tree tree;
	write_images(tree.data, new_content());
	write_container(tree, "the old container");
	run_options options;
	options.timeout_seconds = 20;
	std::string log = tree.root + "/calls";
	preload_calls(options, "FAIL_CALLS", c.rules);
	preload_calls(options, "CALL_LOG", log);

	run_result result = run_program(PACK_BMP_PATH, tree.quindel, options);

	EXPECT_EQ(result.status, 0);
	EXPECT_EQ(result.out, progress_lines("Packing", 27) +
	                          "+ Keeping the container it replaces as "
	                          "./marvost.cid.orig\n" +
	                          changes_not_known("./marvost.cid", 17));
	EXPECT_EQ(read_file(tree.quindel + "/marvost.cid.orig"),
	          "the old container");
	EXPECT_TRUE(read_file(tree.quindel + "/marvost.cid") ==
	            new_container());
	EXPECT_EQ(
	    list_tree(tree.quindel),
	    (std::vector<std::string>{"marvost.cid", "marvost.cid.orig"}));
	std::vector<std::string> calls;
	for (const std::string &call :
	     logged_calls(log, {"linkat", "renameat", "renameat2"}))
		if (call.find(" marvost.cid.orig") != std::string::npos)
			calls.push_back(call.substr(0, call.find(' ')));
	EXPECT_EQ(calls, c.calls);
}

INSTANTIATE_TEST_SUITE_P(
    Fallbacks, CopyOfTheOriginal,
    testing::Values(
        copy_naming_case{"read_again_when_interrupted",
                         "linkat@marvost.cid.orig:EPERM pread:1:EINTR",
                         {"linkat", "renameat2"}},copy_naming_case{"by_a_second_link",
                                     "linkat@marvost.cid.orig:EPERM "
                                     "renameat2@marvost.cid.orig:EINVAL",
                                     {"linkat", "renameat2", "linkat"}},
                    copy_naming_case{"by_a_second_link_without_renameat2",
                                     "linkat@marvost.cid.orig:EPERM "
                                     "renameat2@marvost.cid.orig:ENOSYS",
                                     {"linkat", "renameat2", "linkat"}},
                    copy_naming_case{
                        "by_a_plain_rename",
                        "linkat:*:EPERM renameat2@marvost.cid.orig:EINVAL",
                        {"linkat", "renameat2", "linkat", "renameat"}}),
    row_label<copy_naming_case>);

/*
 * An original that someone else keeps under NAME.orig while the run is on
 * its way to keeping it is never overwritten: the run keeps none of its
 * own, and replaces the container all the same.
 */
struct meanwhile_case {
	const char *label;
	const char *rules; /* of FAIL_CALLS, or "" */
	const char *stop;  /* the call before which the other keeps it */
};

using OriginalKeptMeanwhile = table<meanwhile_case>;

TEST_P(OriginalKeptMeanwhile, IsNeverOverwritten)
{
	const meanwhile_case &c = GetParam();
	game_tree tree;
	write_images(tree.data, new_content());
	write_container(tree, "the old container");
	run_options options;
	if (*c.rules != '\0')
		preload_calls(options, "FAIL_CALLS", c.rules);
	preload_calls(options, "STOP_CALLS", c.stop);
	running_program running =
	    start_program(PACK_BMP_PATH, tree.quindel, options);
	ASSERT_TRUE(wait_until_stopped(running));
	write_file(tree.quindel + "/marvost.cid.orig", "theirs");
	ASSERT_TRUE(signal_program(running, SIGCONT));

	run_result result = finish_program(running);

	EXPECT_EQ(result.status, 0);
	EXPECT_EQ(result.out, progress_lines("Packing", 27) +
	                          changes_not_known("./marvost.cid", 17));
	EXPECT_EQ(read_file(tree.quindel + "/marvost.cid.orig"), "theirs");
	EXPECT_TRUE(read_file(tree.quindel + "/marvost.cid") ==
	            new_container());
	EXPECT_EQ(
	    list_tree(tree.quindel),
	    (std::vector<std::string>{"marvost.cid", "marvost.cid.orig"}));
}

INSTANTIATE_TEST_SUITE_P(
    Ways, OriginalKeptMeanwhile,
    testing::Values(
        meanwhile_case{"before_it_is_linked", "", "linkat@marvost.cid.orig"},
        meanwhile_case{"before_its_copy_is_named",
                       "linkat@marvost.cid.orig:EPERM",
                       "renameat2@marvost.cid.orig"},
        meanwhile_case{"before_its_copy_is_linked",
                       "linkat@marvost.cid.orig:EPERM "
                       "renameat2@marvost.cid.orig:EINVAL",
                       "linkat:2"}),
    row_label<meanwhile_case>);

/*
 * The original kept by a link is the container that was looked at: a file
 * put under its name before the link is not taken for it.  Moved away, the
 * container looked at is kept; removed, none is, and nothing is replaced.
 */
struct name_moved_case {
	const char *label;
	bool removed; /* the container looked at, rather than renamed */
	int status;
	const char *after_progress; /* what the run says after them */
	const char *original;       /* marvost.cid.orig then, or null */
	bool replaced;              /* marvost.cid is the new container */
};

using OriginalLinked = table<name_moved_case>;

TEST_P(OriginalLinked, IsTheOneLookedAtThoughItsNameIsGiven)
{
	const name_moved_case &c = GetParam();
	game_tree tree;
	write_images(tree.data, new_content());
	write_container(tree, "the old container");
	std::string container = tree.quindel + "/marvost.cid";
	run_options options;
	preload_calls(options, "STOP_CALLS", "linkat@marvost.cid.orig");
	running_program running =
	    start_program(PACK_BMP_PATH, tree.quindel, options);
	ASSERT_TRUE(wait_until_stopped(running));
	std::string moved = tree.quindel + "/moved.cid";
	ASSERT_EQ(c.removed ? unlink(container.c_str())
	                    : rename(container.c_str(), moved.c_str()),
	          0);
	write_file(container, "another file");
	ASSERT_TRUE(signal_program(running, SIGCONT));

	run_result result = finish_program(running);

	EXPECT_EQ(result.status, c.status);
	EXPECT_EQ(result.out, progress_lines("Packing", 27) + c.after_progress);
	std::string original = tree.quindel + "/marvost.cid.orig";
	EXPECT_EQ(path_exists(original), c.original != nullptr);
	if (c.original != nullptr) {
		EXPECT_EQ(read_file(original), c.original);
	}
	EXPECT_TRUE(read_file(container) ==
	            (c.replaced ? new_container() : "another file"));
}

INSTANTIATE_TEST_SUITE_P(
    Ways, OriginalLinked,
    testing::Values(
        name_moved_case{"moved", false, 0,
                        "+ Keeping the container it replaces as "
                        "./marvost.cid.orig\n"
                        "+ What changed is not known: './marvost.cid' is "
                        "not a bitmap container: 17 bytes where 1709880 "
                        "are needed\n",
                        "the old container", true},
        name_moved_case{"removed", true, 7,
                        "** IMPORTANT **: Cannot keep ./marvost.cid as "
                        "./marvost.cid.orig: No such file or directory; "
                        "--no-backup packs without keeping it; the "
                        "container was not changed\n",
                        nullptr, false}),
    row_label<name_moved_case>);

/*
 * A signal that arrives while the copy of the original is named takes
 * effect once it has its name: the run ends by it, the old container in
 * place, and the copy kept, whole, as a backup of a file that stays.
 */
TEST(OriginalContainer, SignalWhileTheCopyIsNamedEndsTheRunAfterIt)
{
	game_tree tree;
	write_images(tree.data, new_content());
	write_container(tree, "the old container");
	run_options options;
	preload_calls(options, "FAIL_CALLS", "linkat@marvost.cid.orig:EPERM");
	preload_calls(options, "STOP_CALLS", "renameat2@marvost.cid.orig");
	running_program running =
	    start_program(PACK_BMP_PATH, tree.quindel, options);
	ASSERT_TRUE(wait_until_stopped(running));

	ASSERT_TRUE(signal_program(running, SIGTERM));
	ASSERT_TRUE(signal_program(running, SIGCONT));
	run_result result = finish_program(running);

	EXPECT_EQ(result.signal, SIGTERM);
	EXPECT_EQ(read_file(tree.quindel + "/marvost.cid"), "the old container");
	EXPECT_EQ(read_file(tree.quindel + "/marvost.cid.orig"),
	          "the old container");
	EXPECT_EQ(
	    list_tree(tree.quindel),
	    (std::vector<std::string>{"marvost.cid", "marvost.cid.orig"}));
}

/*
 * An original that cannot be kept, by a link or by a copy, for a call
 * that fails on the way: nothing is replaced, nothing said to be kept,
 * and the notice names the way out.
 */
struct keeping_case {
	const char *label;
	const char *rules; /* of FAIL_CALLS */
	/* Fails with EIO, where not null: the first call of failing after
	   the first of after. */
	const char *failing;
	const char *after;
	const char *reason;
};

using OriginalNotKept = table<keeping_case>;

TEST_P(OriginalNotKept, IsNotReplaced)
{
	const keeping_case &c = GetParam();
	std::string rules = c.rules;
	if (c.failing != nullptr) {
		game_tree copy;
		write_images(copy.data, new_content());
		write_container(copy, "the old container");
		run_options options;
		std::string log = copy.root + "/calls";
		if (!rules.empty())
			preload_calls(options, "FAIL_CALLS", rules);
		preload_calls(options, "CALL_LOG", log);
		ASSERT_EQ(
		    run_program(PACK_BMP_PATH, copy.quindel, options).status,
		    0);
		long count = first_call_after(log, c.failing, c.after);
		ASSERT_GT(count, 0);
		rules += std::string(" ") + c.failing + ":" +
		         std::to_string(count) + ":EIO";
	}
	game_tree tree;
	write_images(tree.data, new_content());
	write_container(tree, "the old container");
	run_options options;
	preload_calls(options, "FAIL_CALLS", rules);

	expect_failure_changes_nothing(
	    tree, PACK_BMP_PATH, options, 7,
	    progress_lines("Packing", 27) +
	        "** IMPORTANT **: Cannot keep ./marvost.cid as "
	        "./marvost.cid.orig: " +
	        c.reason +
	        "; --no-backup packs without keeping it; the container was "
	        "not changed\n");
}

INSTANTIATE_TEST_SUITE_P(
    Calls, OriginalNotKept,
    testing::Values(
        keeping_case{"link", "linkat@marvost.cid.orig:EIO", nullptr, nullptr,
                     "Input/output error"},
        /* Whether one stands there already is not known. */
        keeping_case{"name_not_looked_at", "fstatat@marvost.cid.orig:EIO",
                     nullptr, nullptr, "Input/output error"},
        keeping_case{"link_not_on_disk", "", "fsync", "linkat",
                     "Input/output error"},
        /* A copy cut short is no copy: never taken for a whole one. */
        keeping_case{"copy_not_read",
                     "linkat@marvost.cid.orig:EPERM pread:1:EIO", nullptr,
                     nullptr, "Input/output error"},
        keeping_case{"copy_cut_short_by_a_read_error",
                     "linkat@marvost.cid.orig:EPERM pread:2:EIO", nullptr,
                     nullptr, "Input/output error"},
        keeping_case{"copy_data_not_written", "linkat@marvost.cid.orig:EPERM",
                     "write", "pread", "Input/output error"},
        keeping_case{"copy_not_renamed",
                     "linkat:*:EPERM renameat2@marvost.cid.orig:EINVAL "
                     "renameat@marvost.cid.orig:EIO",
                     nullptr, nullptr, "Input/output error"},
        keeping_case{"copy_not_written", "linkat@marvost.cid.orig:EPERM",
                     "write", "linkat", "Input/output error"},
        keeping_case{"copy_not_synced", "linkat@marvost.cid.orig:EPERM",
                     "fsync", "linkat", "Input/output error"},
        keeping_case{"copy_not_named",
                     "linkat@marvost.cid.orig:EPERM "
                     "renameat2@marvost.cid.orig:EIO",
                     nullptr, nullptr, "Input/output error"},
        keeping_case{"copy_not_on_disk", "linkat@marvost.cid.orig:EPERM",
                     "fsync", "renameat2", "Input/output error"}),
    row_label<keeping_case>);

/*
 * A new container that stands in place of the old one, the commit not
 * undone: the original the run kept stays kept, its only copy.
 */
TEST(OriginalContainer, StaysKeptWhenTheNewOneCannotBeTakenBack)
{
	game_tree tree;
	write_images(tree.data, new_content());
	write_container(tree, "the old container");
	run_options options;
	/* The syncs one after another: the container's, its record's, the
	   directory's with the original, then the directory's after the
	   commit. */
	preload_calls(options, "FAIL_CALLS",
	              "io_uring_queue_init:*:ENOSYS fsync:4:EIO");

	run_result result = run_program(PACK_BMP_PATH, tree.quindel, options);

	EXPECT_EQ(result.status, 7);
	EXPECT_EQ(result.out,
	          progress_lines("Packing", 27) +
	              "+ Keeping the container it replaces as "
	              "./marvost.cid.orig\n" +
	              changes_not_known("./marvost.cid", 17) +
	              "** IMPORTANT **: Cannot write ./marvost.cid: "
	              "Input/output error; the new container stands in its "
	              "place, the old one as ./marvost.cid.orig\n");
	EXPECT_TRUE(read_file(tree.quindel + "/marvost.cid") ==
	            new_container());
	EXPECT_EQ(read_file(tree.quindel + "/marvost.cid.orig"),
	          "the old container");
}
#endif

/* The image files of the named images, or all, one after another. */
std::string
image_stream(const std::string &content, const std::vector<std::string> &names)
{
	std::string stream;
	for (const expected_image &image : expected_images)
		if (names.empty() || std::find(names.begin(), names.end(),
		                               image.name) != names.end())
			stream += image_file_of(content, image);
	return stream;
}

/* The progress lines of the named images, or all. */
std::string
named_lines(const char *verb, const std::vector<std::string> &names)
{
	std::string lines;
	for (const expected_image &image : expected_images)
		if (names.empty() || std::find(names.begin(), names.end(),
		                               image.name) != names.end())
			lines += progress_line(verb, image.name);
	return lines;
}

/*
 * Streams, as tar, gzip and unzip have them: the container from standard
 * input, the images or the container to standard output.  Such a run
 * writes no file and locks no directory of the game; its report goes to
 * standard error.
 */
TEST(Streams, ImagesToStandardOutputAreTheFilesAnExtractionWrites)
{
	game_tree tree;
	write_old_images(tree);
	write_container(tree, gzip_bytes(new_content()));
	std::string before = tree_state(tree.root);
	/* Held by another run: a run to standard output does not wait. */
	int lock = open(tree.data.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	ASSERT_NE(lock, -1);
	ASSERT_EQ(flock(lock, LOCK_EX), 0);

	for (const std::vector<std::string> &names :
	     {std::vector<std::string>{},
	      std::vector<std::string>{"winner_red.ppm", "title.ppm"}}) {
		run_options options;
		options.arguments = {"-O"};
		for (const std::string &name : names)
			options.arguments.push_back(name);
		run_result result =
		    run_program(EXTRACT_BMP_PATH, tree.quindel, options);
		EXPECT_EQ(result.status, 0);
		EXPECT_TRUE(result.out == image_stream(new_content(), names));
		EXPECT_EQ(result.err, named_lines("Dumping", names));
		EXPECT_EQ(tree_state(tree.root), before);
	}
	close(lock);
}

TEST(Streams, ContainerFromStandardInputIsReadAsAFileIs)
{
	game_tree tree;
	write_old_images(tree);
	run_options options;
	options.input = gzip_bytes(new_content());
	options.arguments = {"-f", "-", "-t"};

	run_result result =
	    run_program(EXTRACT_BMP_PATH, tree.quindel, options);
	EXPECT_EQ(result.status, 0);
	EXPECT_EQ(result.out, "-: OK, 27 images, 1709880 bytes\n");

	options.arguments = {"-q", "-f", "-"};
	result = run_program(EXTRACT_BMP_PATH, tree.quindel, options);
	EXPECT_EQ(result.status, 0);
	expect_images(tree.data, new_content());

	/* Damaged, it is named as standard input is: "-". */
	std::string damaged = gzip_bytes(old_content());
	damaged[damaged.size() - 8] ^= 1;
	options.input = damaged;
	options.arguments = {"-f", "-", "-O", "scroll_up"};
	result = run_program(EXTRACT_BMP_PATH, tree.quindel, options);
	EXPECT_EQ(result.status, 6);
	EXPECT_EQ(result.err, progress_line("Dumping", "scroll_up.ppm") +
	                          "** IMPORTANT **: '-' is damaged: incorrect "
	                          "data check; no image was changed\n");
	/* What went out before the end showed the damage. */
	EXPECT_TRUE(result.out ==
	            image_stream(old_content(), {"scroll_up.ppm"}));
	expect_images(tree.data, new_content());
}

/* Under -O every notice goes to standard error, the players' one too. */
TEST(Streams, NoticesOfARunToStandardOutputGoToStandardError)
{
	game_tree tree;
	write_old_images(tree);
	run_options options;
	options.arguments = {"-O"};

	run_result result =
	    run_program(EXTRACT_BMP_PATH, tree.quindel, options);
	EXPECT_EQ(result.status, 5);
	EXPECT_EQ(result.out, "");
	EXPECT_EQ(result.err, "** IMPORTANT **: Copy in a working file "
	                      "`marvost.cid' into this (quindel/)\n"
	                      "                 directory, or Bad Things will "
	                      "happen.\n");

	/* Standard input a directory: no container, as a directory is. */
	options.arguments = {"-t", "-f", "-"};
	options.input_path = tree.data;
	result = run_program(EXTRACT_BMP_PATH, tree.quindel, options);
	EXPECT_EQ(result.status, 5);
	EXPECT_EQ(result.out,
	          "** IMPORTANT **: Cannot read '-': Is a directory; no image "
	          "was changed\n");

	/* A file read from where it stands: what is before is no part. */
	for (const std::string &container :
	     {gzip_bytes(new_content()), new_content()}) {
		write_file(tree.root + "/given", "JUNK" + container);
		options.input_path = tree.root + "/given";
		options.input_offset = 4;
		result = run_program(EXTRACT_BMP_PATH, tree.quindel, options);
		EXPECT_EQ(result.status, 0);
		EXPECT_EQ(result.out, "-: OK, 27 images, 1709880 bytes\n");
	}
}

TEST(Streams, ContainerToStandardOutputIsTheOneAFileGets)
{
	game_tree tree;
	write_images(tree.data, new_content());
	write_container(tree, "the old container");
	std::string before = tree_state(tree.root);

	for (const std::vector<std::string> &arguments :
	     {std::vector<std::string>{"-c"},
	      std::vector<std::string>{"-f", "-"},
	      std::vector<std::string>{"--stdout", "-q"}}) {
		SCOPED_TRACE(arguments[0]);
		run_options options;
		options.arguments = arguments;
		run_result result =
		    run_program(PACK_BMP_PATH, tree.quindel, options);
		EXPECT_EQ(result.status, 0);
		EXPECT_TRUE(result.out == new_container());
		EXPECT_EQ(result.err, arguments.back() == "-q"
		                          ? ""
		                          : progress_lines("Packing", 27));
		/* Nothing kept, nothing replaced. */
		EXPECT_EQ(tree_state(tree.root), before);
	}
}

/*
 * Binary data would only garble a terminal: it is refused, as gzip does,
 * and so is a standard output that is closed.
 */
TEST(Streams, TerminalOrClosedOutputIsRefusedForBinaryData)
{
	struct refusal {
		const char *tool;
		std::vector<std::string> arguments;
		output_target output;
		const char *err;
		bool error_closed = false; /* then err is "" */
	};
	const refusal refusals[] = {
	    {EXTRACT_BMP_PATH,
	     {"-O"},
	     output_terminal,
	     "extract_bmp: images are not written to a terminal; redirect "
	     "standard output\n"},
	    {PACK_BMP_PATH,
	     {"-c"},
	     output_terminal,
	     "pack_bmp: a container is not written to a terminal; redirect "
	     "standard output\n"},
	    /* Closed, it would take the data to nowhere without a word. */
	    {EXTRACT_BMP_PATH,
	     {"-O", "title"},
	     output_closed,
	     "extract_bmp: standard output is closed; the images' data has "
	     "nowhere to go\n"},
	    {PACK_BMP_PATH,
	     {"-f", "-"},
	     output_closed,
	     "pack_bmp: standard output is closed; the container has nowhere "
	     "to go\n"},
	    /* Standard error closed too: refused all the same, in silence. */
	    {EXTRACT_BMP_PATH, {"-O"}, output_closed, "", true},
	    {PACK_BMP_PATH, {"-c"}, output_closed, "", true},
	};
	game_tree tree;
	write_old_images(tree);
	write_container(tree, gzip_bytes(new_content()));
	std::string before = tree_state(tree.root);
	for (const refusal &r : refusals) {
		SCOPED_TRACE(r.err);
		run_options options;
		options.arguments = r.arguments;
		options.output = r.output;
		options.error_closed = r.error_closed;
		run_result result = run_program(r.tool, tree.quindel, options);
		EXPECT_EQ(result.status, 2);
		EXPECT_EQ(result.err, r.err);
		EXPECT_EQ(tree_state(tree.root), before);
	}
}

/*
 * --compare tells which images differ from the container's, writing
 * nothing: a line for each, then how many, status 1 when any does.
 */
struct compare_case {
	const char *label;
	void (*change)(
	    const game_tree &tree); /* ../data, from the new images */
	const char *lines;          /* before the summary */
	const char *summary;
	/* Of the images that cannot be read, as they are met, under -q too;
	   then the status is 7. */
	const char *notices = "";
	const char *rule = nullptr; /* of FAIL_CALLS */
};

using Compare = table<compare_case>;

TEST_P(Compare, SaysWhichImagesDiffer)
{
	const compare_case &c = GetParam();
	game_tree tree;
	write_old_images(tree);
	write_images(tree.data, new_content());
	write_container(tree, gzip_bytes(new_content()));
	c.change(tree);
	std::string before = tree_state(tree.root);
	std::string summary = std::string(c.summary) + "\n";
	int status = *c.notices != '\0'              ? 7
	             : summary.rfind("0 of", 0) == 0 ? 0
	                                             : 1;
	run_options options;
	/* Nothing that is no regular file is opened: no wait for a FIFO. */
	options.timeout_seconds = 10;
	if (c.rule != nullptr)
		preload_calls(options, "FAIL_CALLS", c.rule);

	options.arguments = {"--compare"};
	run_result result =
	    run_program(EXTRACT_BMP_PATH, tree.quindel, options);
	EXPECT_EQ(result.status, status);
	EXPECT_EQ(result.out, c.notices + (c.lines + summary));
	EXPECT_EQ(result.err, "");
	options.arguments = {"-q", "--compare"};
	result = run_program(EXTRACT_BMP_PATH, tree.quindel, options);
	EXPECT_EQ(result.status, status);
	EXPECT_EQ(result.out, c.notices + summary);
	EXPECT_EQ(tree_state(tree.root), before);
}

/* Makes the file of image i in the tree header and its new body, then
   after. */
void
write_with_header(const game_tree &tree, size_t i, const std::string &header,
                  const std::string &after = "")
{
	const expected_image &image = expected_images[i];
	write_file(tree.data + "/" + image.name,
	           header + body_of(new_content(), image) + after);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Compare,
    testing::Values(
        compare_case{"no_change", [](const game_tree &) {}, "",
                     "0 of 27 images differ"},
        compare_case{"one_changed",
                     [](const game_tree &tree) {
	                     const expected_image &image = expected_images[12];
	                     std::string file =
	                         image_file_of(new_content(), image);
	                     file[file.size() - 1] ^= 1;
	                     write_file(tree.data + "/" + image.name, file);
                     },
                     "terra_red.ppm differs from the container\n",
                     "1 of 27 images differ"},
        compare_case{"one_missing",
                     [](const game_tree &tree) {
	                     remove_path(tree.data + "/scroll_up.ppm");
                     },
                     "scroll_up.ppm is missing\n", "1 of 27 images differ"},
        compare_case{"one_a_directory",
                     [](const game_tree &tree) {
	                     std::string path = tree.data + "/terra_red.ppm";
	                     remove_path(path);
	                     ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
                     },
                     "terra_red.ppm is not a regular file\n",
                     "1 of 27 images differ"},
        compare_case{
            "links_in_a_circle",
            [](const game_tree &tree) {
	            std::string path = tree.data + "/stone_red.ppm";
	            remove_path(path);
	            ASSERT_EQ(symlink("stone_red.ppm", path.c_str()), 0);
            },
            "stone_red.ppm is not a regular file\n", "1 of 27 images differ"},
        compare_case{"same_pixels_with_a_comment",
                     [](const game_tree &tree) {
	                     const expected_image &image = expected_images[0];
	                     write_file(tree.data + "/title.ppm",
	                                "P6\n# GIMP\n640 480\n255\n" +
	                                    body_of(new_content(), image));
                     },
                     "title.ppm differs from the container: same pixels, "
                     "another header\n",
                     "1 of 27 images differ"}),
    row_label<compare_case>);

/* What is no regular file is never opened, and said to be none. */
INSTANTIATE_TEST_SUITE_P(
    NoRegularFile, Compare,
    testing::Values(
        compare_case{"one_a_fifo",
                     [](const game_tree &tree) {
	                     std::string path = tree.data + "/scroll_up.ppm";
	                     remove_path(path);
	                     ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
                     },
                     "scroll_up.ppm is not a regular file\n",
                     "1 of 27 images differ"},
        compare_case{"one_a_link_to_a_device",
                     [](const game_tree &tree) {
	                     std::string path = tree.data + "/scroll_nib.ppm";
	                     remove_path(path);
	                     ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0);
                     },
                     "scroll_nib.ppm is not a regular file\n",
                     "1 of 27 images differ"},
        compare_case{"one_a_socket",
                     [](const game_tree &tree) {
	                     std::string path = tree.data + "/terra_red.ppm";
	                     remove_path(path);
	                     ASSERT_TRUE(make_socket(path)) << strerror(errno);
                     },
                     "terra_red.ppm is not a regular file\n",
                     "1 of 27 images differ"},
        /* A regular file whose reading fails: not a difference. */
        compare_case{"one_that_cannot_be_read",
                     [](const game_tree &tree) {
	                     std::string path = tree.data + "/title.ppm";
	                     remove_path(path);
	                     ASSERT_EQ(symlink("/proc/self/mem", path.c_str()),
	                               0);
                     },
                     "", "0 of 27 images differ, 1 could not be read",
                     "** IMPORTANT **: Cannot read ../data/title.ppm: "
                     "Input/output error; no image was changed\n"}),
    row_label<compare_case>);

#ifndef NO_PRELOADING
INSTANTIATE_TEST_SUITE_P(
    FailingCalls, Compare,
    testing::Values(compare_case{
        "one_that_cannot_be_opened", [](const game_tree &) {}, "",
        "0 of 27 images differ, 1 could not be read",
        "** IMPORTANT **: Cannot read ../data/title.ppm: Permission denied; "
        "no image was changed\n",
        "openat@title.ppm:EACCES"}),
    row_label<compare_case>);
#endif

/*
 * The same pixels, but a file that another reader would not take for
 * the same image: bytes after the body, or a header of another size or
 * maxval.
 */
INSTANTIATE_TEST_SUITE_P(
    NotTheSame, Compare,
    testing::Values(
        compare_case{"a_line_feed_after_the_body",
                     [](const game_tree &tree) {
	                     write_with_header(tree, 8, "P6\n16 16\n255\n",
	                                       "\n");
                     },
                     "scroll_up.ppm differs from the container\n",
                     "1 of 27 images differ"},
        compare_case{"another_header_and_a_line_feed_after_the_body",
                     [](const game_tree &tree) {
	                     write_with_header(tree, 8, "P6 16 16 255\n", "\n");
                     },
                     "scroll_up.ppm differs from the container\n",
                     "1 of 27 images differ"},
        compare_case{"a_header_one_wider",
                     [](const game_tree &tree) {
	                     write_with_header(tree, 0, "P6\n641 480\n255\n");
                     },
                     "title.ppm differs from the container\n",
                     "1 of 27 images differ"},
        compare_case{"a_header_one_taller",
                     [](const game_tree &tree) {
	                     write_with_header(tree, 0, "P6\n640 481\n255\n");
                     },
                     "title.ppm differs from the container\n",
                     "1 of 27 images differ"},
        compare_case{"a_header_of_another_maxval",
                     [](const game_tree &tree) {
	                     write_with_header(tree, 0, "P6\n640 480\n254\n");
                     },
                     "title.ppm differs from the container\n",
                     "1 of 27 images differ"},
        compare_case{"a_header_cut_short",
                     [](const game_tree &tree) {
	                     write_file(tree.data + "/scroll_up.ppm",
	                                "P6\n16 16\n25");
                     },
                     "scroll_up.ppm differs from the container\n",
                     "1 of 27 images differ"}),
    row_label<compare_case>);

/* All changed: every image named, in the container's order. */
TEST(Compare, ListsEveryImageThatDiffersInContainerOrder)
{
	game_tree tree;
	write_images(tree.data, old_content());
	write_container(tree, gzip_bytes(new_content()));
	std::string lines;
	for (const expected_image &image : expected_images)
		lines +=
		    std::string(image.name) + " differs from the container\n";

	run_result result = run_with(EXTRACT_BMP_PATH, tree, {"--compare"});
	EXPECT_EQ(result.status, 1);
	EXPECT_EQ(result.out, lines + "27 of 27 images differ\n");

	/* Only those named; a bad container is its usual notice, 6. */
	result = run_with(EXTRACT_BMP_PATH, tree,
	                  {"--compare", "scroll_nib", "title.ppm"});
	EXPECT_EQ(result.out, "title.ppm differs from the container\n"
	                      "scroll_nib.ppm differs from the container\n"
	                      "2 of 2 images differ\n");
	std::string stream = gzip_bytes(new_content());
	write_container(tree, stream.substr(0, stream.size() - 3));
	result = run_with(EXTRACT_BMP_PATH, tree, {"--compare"});
	EXPECT_EQ(result.status, 6);
	EXPECT_EQ(result.out, "** IMPORTANT **: 'marvost.cid' is damaged: "
	                      "unexpected end of file; no image was "
	                      "changed\n");
}

/*
 * The packer says which images change from the container it replaces,
 * and that none does; the old container's damage is a line, and the pack
 * goes on.
 */
TEST(PackerChanges, AreSaidForEachImageAndInAll)
{
	game_tree tree;
	write_images(tree.data, new_content());
	write_container(tree, new_container());

	run_result result = run_with(PACK_BMP_PATH, tree, {"--no-backup"});
	EXPECT_EQ(result.status, 0);
	EXPECT_EQ(result.out,
	          progress_lines("Packing", 27) +
	              "+ No image changed; the container is rewritten the "
	              "same\n");
	EXPECT_TRUE(read_file(tree.quindel + "/marvost.cid") ==
	            new_container());

	const expected_image &image = expected_images[20];
	std::string file = image_file_of(new_content(), image);
	file[file.size() - 1] ^= 1;
	write_file(tree.data + "/" + image.name, file);
	result = run_with(PACK_BMP_PATH, tree, {"--no-backup"});
	EXPECT_EQ(result.status, 0);
	std::string lines = progress_lines("Packing", 27);
	std::string edited = "+ Packing bitmap bterra_red.ppm (32x32)\n";
	lines.replace(lines.find(edited), edited.size(),
	              "+ Packing bitmap bterra_red.ppm (32x32), changed\n");
	EXPECT_EQ(result.out, lines + "+ 1 of 27 images changed\n");

	/* Content after its images: read for its check value, and intact. */
	write_container(
	    tree, gzip_bytes(new_content() + std::string(100000, 'x'), 9));
	write_images(tree.data, new_content());
	result = run_with(PACK_BMP_PATH, tree, {"--no-backup"});
	EXPECT_EQ(result.status, 0);
	EXPECT_EQ(result.out,
	          progress_lines("Packing", 27) +
	              "+ No image changed; the container is rewritten the "
	              "same\n");

	/* Damaged, what changed is not known, and the pack goes on. */
	std::string damaged = new_container();
	damaged[damaged.size() - 8] ^= 1;
	write_container(tree, damaged);
	write_images(tree.data, old_content());
	result = run_with(PACK_BMP_PATH, tree, {"--no-backup"});
	EXPECT_EQ(result.status, 0);
	/* The damage shows as the last body is read. */
	EXPECT_EQ(result.out,
	          progress_lines("Packing", 26, ", changed") +
	              progress_line("Packing", "bstone_shared.ppm") +
	              "+ What changed is not known: "
	              "'./marvost.cid' is damaged: incorrect data "
	              "check\n");
	EXPECT_TRUE(read_file(tree.quindel + "/marvost.cid") ==
	            gzip_bytes(old_content(), 9));
	/* Cut short, it is known only as far as it goes. */
	write_container(tree, new_container().substr(0, 1000));
	write_images(tree.data, new_content());
	result = run_with(PACK_BMP_PATH, tree, {"--no-backup"});
	EXPECT_EQ(result.status, 0);
	EXPECT_TRUE(std::regex_match(
	    result.out,
	    std::regex("(\\+ Packing bitmap [a-z_]+\\.ppm \\([0-9x]+\\)\n){27}"
	               "\\+ What changed is not known: '\\./marvost\\.cid' "
	               "ended early, after [0-9]+ of its 1709880 bytes\n")))
	    << result.out;
}

} // namespace
