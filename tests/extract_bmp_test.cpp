/*
 * Black-box tests of extract_bmp: each runs the built tool in a temporary
 * game tree and checks its exit status, its exact output and every byte of
 * every file it leaves behind.
 */
#include "game_tree.h"

#include <gtest/gtest.h>

#include <regex>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

const std::string missing_notice =
    "** IMPORTANT **: Copy in a working file `marvost.cid' into this "
    "(quindel/)\n"
    "                 directory, or Bad Things will happen.\n";

run_result
run_extract(const std::string &cwd, const run_options &options = run_options())
{
	return run_program(EXTRACT_BMP_PATH, cwd, options);
}

/* The 27 images, as their files must be when made from content. */
std::vector<std::string>
images_from(const std::string &content)
{
	std::vector<std::string> images;
	for (const expected_image &image : expected_images)
		images.push_back(image_file_of(content, image));
	return images;
}

/* Checks that data holds exactly the 27 images made from content. */
void
expect_images(const std::string &data, const std::string &content)
{
	std::vector<std::string> images = images_from(content);
	for (size_t i = 0; i < expected_images.size(); i++) {
		std::string path = data + "/" + expected_images[i].name;
		std::string bytes = read_file(path);
		EXPECT_EQ(bytes.size(), images[i].size()) << path;
		EXPECT_TRUE(bytes == images[i]) << path << " differs";
	}
}

/* The names of the 27 image files under the given directory prefix. */
std::vector<std::string>
image_names(const std::string &prefix)
{
	std::vector<std::string> names;
	for (const expected_image &image : expected_images)
		names.push_back(prefix + image.name);
	return names;
}

std::vector<std::string>
sorted(std::vector<std::string> paths)
{
	std::sort(paths.begin(), paths.end());
	return paths;
}

/* A complete container in one of the forms the tool must read alike. */
struct complete_case {
	const char *label;
	std::string (*make)(const std::string &content);
	std::vector<std::string> arguments;
};

std::string
as_gzip(const std::string &content)
{
	return gzip_bytes(content);
}

std::string
as_stored_gzip(const std::string &content)
{
	return gzip_bytes(content, 0);
}

std::string
as_uncompressed(const std::string &content)
{
	return content;
}

std::string
as_gzip_with_more_content(const std::string &content)
{
	return gzip_bytes(content + sample_content(100000));
}

std::string
as_uncompressed_with_more_content(const std::string &content)
{
	return content + std::string(5000, '\x7f');
}

class CompleteContainer : public testing::TestWithParam<complete_case>
{
};

TEST_P(CompleteContainer, WritesEveryImageAndExitsZero)
{
	game_tree tree;
	std::string content = sample_content(full_content_size);
	write_file(tree.quindel + "/marvost.cid", GetParam().make(content));

	run_options options;
	options.arguments = GetParam().arguments;
	run_result result = run_extract(tree.quindel, options);

	EXPECT_EQ(result.status, 0);
	EXPECT_EQ(result.out, progress_lines("Dumping", 27));
	EXPECT_EQ(result.err, "");
	expect_images(tree.data, content);
	std::vector<std::string> expected = image_names("data/");
	expected.push_back("data/");
	expected.push_back("quindel/");
	expected.push_back("quindel/marvost.cid");
	EXPECT_EQ(list_tree(tree.root), sorted(expected));
}

INSTANTIATE_TEST_SUITE_P(
    Forms, CompleteContainer,
    testing::Values(
        complete_case{"gzip", as_gzip, {}},
        complete_case{"stored_gzip", as_stored_gzip, {}},
        complete_case{"uncompressed", as_uncompressed, {}},
        complete_case{"gzip_longer", as_gzip_with_more_content, {}},
        complete_case{
            "uncompressed_longer", as_uncompressed_with_more_content, {}},
        complete_case{"with_arguments", as_gzip, {"--help", "-o", "/tmp/x"}}),
    [](const testing::TestParamInfo<complete_case> &info) {
	    return std::string(info.param.label);
    });

TEST(ExtractBmp, HeaderPutsWidthFirst)
{
	game_tree tree;
	write_file(tree.quindel + "/marvost.cid",
	           gzip_bytes(sample_content(full_content_size)));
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
	std::string content = sample_content(full_content_size);
	write_file(other + "/tool/marvost.cid", gzip_bytes(content));

	run_result result = run_extract(other + "/tool");

	EXPECT_EQ(result.status, 0);
	expect_images(other + "/data", content);
	EXPECT_EQ(list_tree(tree.data), std::vector<std::string>());
}

/* A container that cannot be opened leaves the tree exactly as it was. */
struct unopenable_case {
	const char *label;
	bool container_is_directory;
	std::vector<std::string> arguments;
};

class UnopenableContainer : public testing::TestWithParam<unopenable_case>
{
};

TEST_P(UnopenableContainer, PrintsTheNoticeAndExitsFive)
{
	game_tree tree;
	if (GetParam().container_is_directory) {
		ASSERT_EQ(mkdir((tree.quindel + "/marvost.cid").c_str(), 0755),
		          0);
	}
	std::vector<std::string> before = list_tree(tree.root);

	run_options options;
	options.arguments = GetParam().arguments;
	run_result result = run_extract(tree.quindel, options);

	EXPECT_EQ(result.status, 5);
	EXPECT_EQ(result.out, missing_notice);
	EXPECT_EQ(result.err, "");
	EXPECT_EQ(list_tree(tree.root), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnopenableContainer,
    testing::Values(unopenable_case{"missing", false, {}},
                    unopenable_case{
                        "missing_with_arguments", false, {"marvost.cid"}},
                    unopenable_case{"directory", true, {}}),
    [](const testing::TestParamInfo<unopenable_case> &info) {
	    return std::string(info.param.label);
    });

/*
 * A container that ends early or is damaged: every image is still written
 * at full length, then a notice, and status 6.
 */
struct bad_case {
	const char *label;
	std::string (*make)(const std::string &content);
	const char *notice; /* regular expression for the last line */
	/* The bytes the notice says were supplied, then zeros, fill the images.
	 */
	bool zero_filled_after_supplied;
	/* The images are exactly those of the intact content. */
	bool images_intact;
};

std::string
empty_file(const std::string &)
{
	return "";
}

std::string
uncompressed_prefix(const std::string &content)
{
	return content.substr(0, 1000000);
}

std::string
gzip_of_prefix(const std::string &content)
{
	return gzip_bytes(content.substr(0, 921601));
}

std::string
gzip_cut_in_half(const std::string &content)
{
	std::string stream = gzip_bytes(content);
	return stream.substr(0, stream.size() / 2);
}

std::string
gzip_cut_after_header(const std::string &content)
{
	return gzip_bytes(content).substr(0, 10);
}

std::string
gzip_cut_in_trailer(const std::string &content)
{
	std::string stream = gzip_bytes(content);
	return stream.substr(0, stream.size() - 3);
}

std::string
gzip_with_flipped_crc(const std::string &content)
{
	std::string stream = gzip_bytes(content);
	stream[stream.size() - 8] ^= 0x01;
	return stream;
}

std::string
gzip_with_wrong_length(const std::string &content)
{
	std::string stream = gzip_bytes(content);
	stream[stream.size() - 2] ^= 0x10;
	return stream;
}

std::string
gzip_with_bad_block_type(const std::string &content)
{
	/* The first block header follows the 10-byte gzip header; type 3
	   does not exist. */
	std::string stream = gzip_bytes(content);
	stream[10] |= 0x06;
	return stream;
}

std::string
gzip_with_damaged_middle(const std::string &content)
{
	std::string stream = gzip_bytes(content);
	for (size_t i = stream.size() / 2; i < stream.size() / 2 + 64; i++)
		stream[i] = (char)0xff;
	return stream;
}

class BadContainer : public testing::TestWithParam<bad_case>
{
};

TEST_P(BadContainer, WritesEveryImageThenReportsAndExitsSix)
{
	game_tree tree;
	std::string content = sample_content(full_content_size);
	write_file(tree.quindel + "/marvost.cid", GetParam().make(content));

	run_result result = run_extract(tree.quindel);

	EXPECT_EQ(result.status, 6);
	EXPECT_EQ(result.err, "");
	std::string progress = progress_lines("Dumping", 27);
	ASSERT_EQ(result.out.substr(0, progress.size()), progress);
	std::string notice = result.out.substr(progress.size());
	std::smatch match;
	ASSERT_TRUE(
	    std::regex_match(notice, match, std::regex(GetParam().notice)))
	    << notice;

	std::string bodies;
	for (const expected_image &image : expected_images) {
		std::string bytes =
		    read_file(tree.data + "/" + std::string(image.name));
		std::string header = ppm_header(image.width, image.height);
		ASSERT_EQ(bytes.size(), header.size() + body_bytes(image))
		    << image.name;
		EXPECT_EQ(bytes.substr(0, header.size()), header);
		bodies += bytes.substr(header.size());
	}
	if (GetParam().images_intact) {
		EXPECT_TRUE(bodies == content);
	}
	if (GetParam().zero_filled_after_supplied) {
		size_t supplied = std::stoul(match[1].str());
		EXPECT_LT(supplied, (size_t)full_content_size);
		EXPECT_TRUE(bodies.substr(0, supplied) ==
		            content.substr(0, supplied));
		EXPECT_TRUE(bodies.substr(supplied) ==
		            std::string(bodies.size() - supplied, '\0'));
	}
	/*
	 * Either the stream stopped before the last image, or the read of the
	 * last image failed its check: it is all zeros, never stale memory.
	 */
	if (!GetParam().images_intact) {
		std::string last = bodies.substr(bodies.size() - 3072);
		EXPECT_TRUE(last == std::string(3072, '\0'));
	}
}

const char ended_early[] = "\\*\\* IMPORTANT \\*\\*: `marvost.cid' ended "
                           "early, after ([0-9]+) of its 1709880 bytes\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, BadContainer,
    testing::Values(
        bad_case{"empty", empty_file,
                 "\\*\\* IMPORTANT \\*\\*: `marvost.cid' ended early, after "
                 "(0) of its 1709880 bytes\n",
                 true, false},
        bad_case{"uncompressed_short", uncompressed_prefix,
                 "\\*\\* IMPORTANT \\*\\*: `marvost.cid' ended early, after "
                 "(1000000) of its 1709880 bytes\n",
                 true, false},
        bad_case{"gzip_short", gzip_of_prefix,
                 "\\*\\* IMPORTANT \\*\\*: `marvost.cid' ended early, after "
                 "(921601) of its 1709880 bytes\n",
                 true, false},
        bad_case{"gzip_cut_in_half", gzip_cut_in_half, ended_early, true,
                 false},
        bad_case{"gzip_cut_after_header", gzip_cut_after_header, ended_early,
                 true, false},
        bad_case{"gzip_cut_in_trailer", gzip_cut_in_trailer,
                 "\\*\\* IMPORTANT \\*\\*: `marvost.cid' is damaged: "
                 "unexpected end of file\n",
                 false, true},
        bad_case{"gzip_flipped_crc", gzip_with_flipped_crc,
                 "\\*\\* IMPORTANT \\*\\*: `marvost.cid' is damaged: "
                 "incorrect data check\n",
                 false, false},
        bad_case{"gzip_wrong_length", gzip_with_wrong_length,
                 "\\*\\* IMPORTANT \\*\\*: `marvost.cid' is damaged: "
                 "incorrect length check\n",
                 false, false},
        bad_case{"gzip_bad_block_type", gzip_with_bad_block_type,
                 "\\*\\* IMPORTANT \\*\\*: `marvost.cid' is damaged: "
                 "invalid block type\n",
                 false, false},
        bad_case{"gzip_damaged_middle", gzip_with_damaged_middle,
                 "\\*\\* IMPORTANT \\*\\*: `marvost.cid' is damaged: "
                 "[a-z][a-z ]+\n",
                 false, false}),
    [](const testing::TestParamInfo<bad_case> &info) {
	    return std::string(info.param.label);
    });

/* An image directory that cannot take files: status 7, nothing created. */
struct unwritable_case {
	const char *label;
	bool data_is_plain_file;
	const char *reason;
};

class UnwritableDirectory : public testing::TestWithParam<unwritable_case>
{
};

TEST_P(UnwritableDirectory, StopsAtTheFirstImageAndExitsSeven)
{
	game_tree tree;
	write_file(tree.quindel + "/marvost.cid",
	           gzip_bytes(sample_content(full_content_size)));
	ASSERT_EQ(rmdir(tree.data.c_str()), 0);
	if (GetParam().data_is_plain_file)
		write_file(tree.data, "not a directory");
	std::vector<std::string> before = list_tree(tree.root);

	run_result result = run_extract(tree.quindel);

	EXPECT_EQ(result.status, 7);
	EXPECT_EQ(result.out,
	          progress_lines("Dumping", 1) +
	              "** IMPORTANT **: Cannot write ../data/title.ppm: " +
	              GetParam().reason + "\n");
	EXPECT_EQ(result.err, "");
	EXPECT_EQ(list_tree(tree.root), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnwritableDirectory,
    testing::Values(unwritable_case{"missing", false,
                                    "No such file or directory"},
                    unwritable_case{"plain_file", true, "Not a directory"}),
    [](const testing::TestParamInfo<unwritable_case> &info) {
	    return std::string(info.param.label);
    });

TEST(ExtractBmp, WriteFailingHalfWayLeavesTheOldImage)
{
	game_tree tree;
	write_file(tree.quindel + "/marvost.cid",
	           gzip_bytes(sample_content(full_content_size)));
	write_file(tree.data + "/title.ppm", "the old title");

	run_options options;
	options.file_size_limit = 500000;
	run_result result = run_extract(tree.quindel, options);

	EXPECT_EQ(result.status, 7);
	EXPECT_EQ(result.out, progress_lines("Dumping", 1) +
	                          "** IMPORTANT **: Cannot write "
	                          "../data/title.ppm: File too large\n");
	EXPECT_EQ(read_file(tree.data + "/title.ppm"), "the old title");
	EXPECT_EQ(list_tree(tree.data), std::vector<std::string>{"title.ppm"});
}

TEST(ExtractBmp, FailureAtALaterImageStopsTheRunThere)
{
	game_tree tree;
	std::string content = sample_content(full_content_size);
	write_file(tree.quindel + "/marvost.cid", gzip_bytes(content));
	/* A directory under an image's name cannot be replaced by a file. */
	ASSERT_EQ(mkdir((tree.data + "/winner_red.ppm").c_str(), 0755), 0);

	run_result result = run_extract(tree.quindel);

	EXPECT_EQ(result.status, 7);
	EXPECT_EQ(result.out, progress_lines("Dumping", 3) +
	                          "** IMPORTANT **: Cannot write "
	                          "../data/winner_red.ppm: Is a directory\n");
	std::vector<std::string> images = images_from(content);
	EXPECT_TRUE(read_file(tree.data + "/title.ppm") == images[0]);
	EXPECT_TRUE(read_file(tree.data + "/winner_none.ppm") == images[1]);
	EXPECT_EQ(list_tree(tree.data),
	          (std::vector<std::string>{"title.ppm", "winner_none.ppm",
	                                    "winner_red.ppm/"}));
}

TEST(ExtractBmp, OverwritesImagesAndLeavesOtherFilesAlone)
{
	game_tree tree;
	std::string content = sample_content(full_content_size);
	write_file(tree.quindel + "/marvost.cid", gzip_bytes(content));
	write_file(tree.data + "/title.ppm", std::string(2000000, 'x'));
	write_file(tree.data + "/stone_red.ppm", "P6\n1 1\n255\nabc");
	write_file(tree.data + "/readme.txt", "keep me");
	ASSERT_EQ(mkdir((tree.data + "/mods").c_str(), 0755), 0);

	run_result result = run_extract(tree.quindel);

	EXPECT_EQ(result.status, 0);
	expect_images(tree.data, content);
	EXPECT_EQ(read_file(tree.data + "/readme.txt"), "keep me");
	std::vector<std::string> expected = image_names("");
	expected.push_back("readme.txt");
	expected.push_back("mods/");
	EXPECT_EQ(list_tree(tree.data), sorted(expected));
}

TEST(ExtractBmp, ReplacesASymbolicLinkInsteadOfWritingThroughIt)
{
	game_tree tree;
	std::string content = sample_content(full_content_size);
	write_file(tree.quindel + "/marvost.cid", gzip_bytes(content));
	write_file(tree.root + "/precious", "do not touch");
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
	expect_images(tree.data, content);
}

/* New images get 0666 less the umask, as plainly created files do. */
class ImagePermissions : public testing::TestWithParam<mode_t>
{
};

TEST_P(ImagePermissions, FollowTheUmask)
{
	game_tree tree;
	write_file(tree.quindel + "/marvost.cid",
	           gzip_bytes(sample_content(full_content_size)));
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

INSTANTIATE_TEST_SUITE_P(Umasks, ImagePermissions,
                         testing::Values(mode_t(022), mode_t(027), mode_t(0)));

} // namespace
