/* SPDX-License-Identifier: MIT */
/*
 * Seeded property tests: a few hundred corruptions of a valid container,
 * and of valid images, each run through the built tool.
 *
 * extract_bmp never crashes, and exits 0 only when every image it put in
 * place equals the original; otherwise it exits 6 with its notice after the
 * image it could not fill, or before any image for a file that is no gzip
 * stream any more, and ../data is as it was.  pack_bmp either packs
 * a corrupted image that is still a valid one, or exits 6 naming the file
 * and leaves the old container as it was.
 */
#include "content.h"
#include "tool_runner.h"
#include "tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <regex>

namespace
{

const int chunks = 10;
const int extract_cases_per_chunk = 30;
const int pack_cases_per_chunk = 12;

const std::string &
original_container()
{
	static const std::string container = gzip_bytes(new_content());
	return container;
}

/*
 * One corruption of bytes: a flipped bit, a cut, or inserted bytes, chosen
 * by the case number and placed by the generator.  Flips spare the first
 * two bytes when spare_magic is set.  Describes itself in *what.
 */
std::string
corrupt(const std::string &bytes, int number, std::mt19937 &random,
        bool spare_magic, std::string *what)
{
	std::string out = bytes;
	size_t size = bytes.size();
	/* Half the positions anywhere, half near the ends, where the header
	   and the trailer are. */
	size_t position = random() % size;
	if (random() % 2 == 0) {
		size_t near = random() % 24;
		position = random() % 2 == 0 ? near : size - 1 - near % size;
	}
	switch (number % 3) {
	case 0:
		if (spare_magic && position < 2)
			position = 2 + random() % (size - 2);
		out[position] ^= (char)(1u << (random() % 8));
		*what = "bit flip at " + std::to_string(position);
		break;
	case 1:
		out.resize(position);
		*what = "cut at " + std::to_string(position);
		break;
	default: {
		std::string inserted(1 + random() % 16, '\0');
		for (char &c : inserted)
			c = (char)random();
		out.insert(position, inserted);
		*what = std::to_string(inserted.size()) +
		        " bytes inserted at " + std::to_string(position);
		break;
	}
	}
	return out;
}

using CorruptedContainer = testing::TestWithParam<int>;

TEST_P(CorruptedContainer, IsExtractedWholeOrReportedWithNothingChanged)
{
	std::mt19937 random(1000 + GetParam());
	/* A file that is no gzip stream any more is refused before reading. */
	const std::regex refusal("\\*\\* IMPORTANT \\*\\*: 'marvost.cid' is "
	                         "(not a bitmap container: [0-9]+ bytes where "
	                         "1709880 are needed|empty); no image was "
	                         "changed\n");
	const std::regex notice("\\*\\* IMPORTANT \\*\\*: 'marvost.cid' ("
	                        "ended early, after [0-9]+ of its 1709880 "
	                        "bytes|is damaged: [^\n;]+); no image was "
	                        "changed\n");

	for (int i = 0; i < extract_cases_per_chunk; i++) {
		std::string what;
		std::string container =
		    corrupt(original_container(), i, random, true, &what);
		SCOPED_TRACE(what);
		game_tree tree;
		for (const expected_image &image : expected_images)
			write_file(tree.data + "/" + image.name,
			           image_file_of(old_content(), image));
		write_file(tree.quindel + "/marvost.cid", container);
		std::string before = tree_state(tree.root);

		run_result result = run_program(EXTRACT_BMP_PATH, tree.quindel);

		ASSERT_TRUE(result.status == 0 || result.status == 6)
		    << result.status;
		EXPECT_EQ(result.err, "");
		if (result.status == 0) {
			EXPECT_EQ(result.out, progress_lines("Dumping", 27));
			for (const expected_image &image : expected_images)
				EXPECT_TRUE(
				    read_file(tree.data + "/" + image.name) ==
				    image_file_of(new_content(), image))
				    << "status 0 for a changed " << image.name;
			continue;
		}
		std::string notice_line = last_line(result.out);
		std::string progress = result.out.substr(
		    0, result.out.size() - notice_line.size());
		size_t images_read =
		    (size_t)std::count(progress.begin(), progress.end(), '\n');
		EXPECT_EQ(progress, progress_lines("Dumping", images_read));
		/* No image is read from a file that is no gzip stream. */
		EXPECT_TRUE(std::regex_match(
		    notice_line, images_read == 0 ? refusal : notice))
		    << notice_line;
		EXPECT_EQ(tree_state(tree.root), before);
	}
}

INSTANTIATE_TEST_SUITE_P(Seeds, CorruptedContainer, testing::Range(0, chunks));

/* An image the packer is given, in the canonical form. */
std::string
image_file(const expected_image &image)
{
	return image_file_of(new_content(), image);
}

using CorruptedImage = testing::TestWithParam<int>;

TEST_P(CorruptedImage, IsPackedOnlyWhenStillValid)
{
	std::mt19937 random(2000 + GetParam());

	for (int i = 0; i < pack_cases_per_chunk; i++) {
		/* Mostly the small images, whose headers are a larger share. */
		size_t index = random() % 2 == 0 ? 0 : 8 + random() % 19;
		const expected_image &image = expected_images[index];
		std::string what;
		std::string corrupted =
		    corrupt(image_file(image), i, random, false, &what);
		SCOPED_TRACE(std::string(image.name) + ": " + what);
		game_tree tree;
		for (const expected_image &other : expected_images)
			write_file(tree.data + "/" + other.name,
			           other.name == image.name
			               ? corrupted
			               : image_file(other));
		write_file(tree.quindel + "/marvost.cid", "the old container");

		run_result result = run_program(PACK_BMP_PATH, tree.quindel);

		ASSERT_TRUE(result.status == 0 || result.status == 6)
		    << result.status;
		EXPECT_EQ(result.err, "");
		std::string container =
		    read_file(tree.quindel + "/marvost.cid");
		if (result.status == 0) {
			/* The container it replaced is kept. */
			EXPECT_EQ(list_tree(tree.quindel),
			          std::vector<std::string>(
			              {"marvost.cid", "marvost.cid.orig"}));
			EXPECT_EQ(read_file(tree.quindel + "/marvost.cid.orig"),
			          "the old container");
			/* Still a valid image: its body is its last bytes. */
			std::string expected = new_content();
			size_t size = (size_t)body_bytes(image);
			ASSERT_GE(corrupted.size(), size);
			expected.replace(
			    (size_t)image.offset, size,
			    corrupted.substr(corrupted.size() - size));
			EXPECT_TRUE(gunzip_bytes(container) == expected);
		} else {
			EXPECT_EQ(list_tree(tree.quindel),
			          std::vector<std::string>{"marvost.cid"});
			std::string named =
			    std::string("../data/") + image.name;
			EXPECT_NE(result.out.find("** IMPORTANT **: "),
			          std::string::npos);
			EXPECT_NE(result.out.find(
			              named, result.out.find("** IMPORTANT")),
			          std::string::npos)
			    << result.out;
			EXPECT_EQ(container, "the old container");
		}
	}
}

INSTANTIATE_TEST_SUITE_P(Seeds, CorruptedImage, testing::Range(0, chunks));

} // namespace
