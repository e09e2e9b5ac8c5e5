/*
 * Black-box tests of pack_bmp: it is run in temporary game trees on images
 * the tests write, and its containers are checked byte for byte and fed back
 * to extract_bmp.
 */
#include "game_tree.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace
{

run_result
run_pack(const std::string &cwd, const run_options &options = run_options())
{
	return run_program(PACK_BMP_PATH, cwd, options);
}

/*
 * Headers in the forms image editors write, so that packing has to read
 * more than the canonical form.
 */
std::string
editor_header(size_t index, const expected_image &image)
{
	std::string w = std::to_string(image.width);
	std::string h = std::to_string(image.height);
	switch (index % 4) {
	case 0:
		return ppm_header(image.width, image.height);
	case 1:
		return "P6\n# CREATOR: GIMP PNM Filter Version 1.1\n" + w +
		       " " + h + "\n255\n";
	case 2:
		return "P6 " + w + "\t" + h + "\r\n255\n";
	default:
		return "P6\n" + w + "#width\n" + h + "\n255#maxval\n";
	}
}

/* Writes the 27 images of content into the tree's image directory. */
void
write_images(const game_tree &tree, const std::string &content)
{
	for (size_t i = 0; i < expected_images.size(); i++) {
		const expected_image &image = expected_images[i];
		write_file(tree.data + "/" + image.name,
		           editor_header(i, image) + body_of(content, image));
	}
}

void
remove_images(const game_tree &tree)
{
	for (const expected_image &image : expected_images)
		ASSERT_EQ(unlink((tree.data + "/" + image.name).c_str()), 0);
}

TEST(PackBmp, PacksTheImagesIntoAReproducibleGzipContainer)
{
	game_tree tree;
	std::string content = sample_content(full_content_size);
	write_images(tree, content);

	run_result result = run_pack(tree.quindel);

	EXPECT_EQ(result.status, 0);
	EXPECT_EQ(result.out, progress_lines("Packing", 27));
	EXPECT_EQ(result.err, "");
	EXPECT_EQ(list_tree(tree.quindel),
	          std::vector<std::string>{"marvost.cid"});
	std::string container = read_file(tree.quindel + "/marvost.cid");
	EXPECT_TRUE(gunzip_bytes(container) == content);
	/* No file name, no time stamp, the same operating system byte. */
	ASSERT_GT(container.size(), 10u);
	EXPECT_EQ(container.substr(0, 10),
	          std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03", 10));

	/* Packing again, and in another tree, gives the very same bytes. */
	ASSERT_EQ(run_pack(tree.quindel).status, 0);
	EXPECT_TRUE(read_file(tree.quindel + "/marvost.cid") == container);
	game_tree other;
	write_images(other, content);
	ASSERT_EQ(run_pack(other.quindel).status, 0);
	EXPECT_TRUE(read_file(other.quindel + "/marvost.cid") == container);
}

TEST(PackBmp, ImagesSurviveAPackAndExtractRoundTrip)
{
	game_tree tree;
	std::string content = sample_content(full_content_size);
	write_images(tree, content);

	ASSERT_EQ(run_pack(tree.quindel).status, 0);
	remove_images(tree);
	run_result result = run_program(EXTRACT_BMP_PATH, tree.quindel);

	EXPECT_EQ(result.status, 0);
	for (const expected_image &image : expected_images)
		EXPECT_TRUE(read_file(tree.data + "/" + image.name) ==
		            image_file_of(content, image))
		    << image.name;
}

TEST(PackBmp, ContainerSurvivesAnExtractAndPackRoundTrip)
{
	game_tree tree;
	std::string content = sample_content(full_content_size);
	/* Content after the images is not part of any image. */
	write_file(tree.quindel + "/marvost.cid",
	           gzip_bytes(content + "trailing bytes", 1));

	ASSERT_EQ(run_program(EXTRACT_BMP_PATH, tree.quindel).status, 0);
	ASSERT_EQ(run_pack(tree.quindel).status, 0);

	EXPECT_TRUE(gunzip_bytes(read_file(tree.quindel + "/marvost.cid")) ==
	            content);
}

/* An image that cannot be packed: status 6 and the old container kept. */
struct bad_image_case {
	const char *label;
	size_t index; /* of the image in the catalogue */
	/* The file to write in its place, made from the right one. */
	std::string (*make)(const expected_image &image,
	                    const std::string &body);
	const char *reason; /* the notice after "** IMPORTANT **: " */
};

std::string
resized(const expected_image &image, const std::string &body)
{
	return ppm_header(image.width + 1, image.height) + body +
	       std::string((size_t)image.height * 3, '\0');
}

std::string
transposed(const expected_image &image, const std::string &body)
{
	return ppm_header(image.height, image.width) + body;
}

std::string
sixteen_bit(const expected_image &image, const std::string &body)
{
	return "P6\n" + std::to_string(image.width) + " " +
	       std::to_string(image.height) + "\n65535\n" + body + body;
}

std::string
plain(const expected_image &image, const std::string &)
{
	return "P3\n" + std::to_string(image.width) + " " +
	       std::to_string(image.height) + "\n255\n0 0 0\n";
}

std::string
graymap(const expected_image &image, const std::string &body)
{
	return "P5\n" + std::to_string(image.width) + " " +
	       std::to_string(image.height) + "\n255\n" +
	       body.substr(0, body.size() / 3);
}

std::string
short_body(const expected_image &image, const std::string &body)
{
	return ppm_header(image.width, image.height) +
	       body.substr(0, body.size() - 1);
}

std::string
long_body(const expected_image &image, const std::string &body)
{
	return ppm_header(image.width, image.height) + body + "\n";
}

std::string
header_only(const expected_image &image, const std::string &)
{
	return ppm_header(image.width, image.height);
}

std::string
empty(const expected_image &, const std::string &)
{
	return "";
}

std::string
zero_width(const expected_image &image, const std::string &)
{
	return "P6 0 " + std::to_string(image.height) + " 255\n";
}

std::string
negative_height(const expected_image &image, const std::string &body)
{
	return "P6 " + std::to_string(image.width) + " -" +
	       std::to_string(image.height) + " 255\n" + body;
}

class BadImage : public testing::TestWithParam<bad_image_case>
{
};

TEST_P(BadImage, IsNamedAndLeavesTheOldContainer)
{
	game_tree tree;
	std::string content = sample_content(full_content_size);
	write_images(tree, content);
	const expected_image &image = expected_images[GetParam().index];
	write_file(tree.data + "/" + image.name,
	           GetParam().make(image, body_of(content, image)));
	write_file(tree.quindel + "/marvost.cid", "the old container");

	run_result result = run_pack(tree.quindel);

	EXPECT_EQ(result.status, 6);
	EXPECT_EQ(result.out, progress_lines("Packing", GetParam().index + 1) +
	                          "** IMPORTANT **: " + GetParam().reason +
	                          "\n");
	EXPECT_EQ(result.err, "");
	EXPECT_EQ(read_file(tree.quindel + "/marvost.cid"),
	          "the old container");
	EXPECT_EQ(list_tree(tree.quindel),
	          std::vector<std::string>{"marvost.cid"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadImage,
    testing::Values(
        bad_image_case{"wider", 0, resized,
                       "../data/title.ppm is 641x480 where 640x480 is needed"},
        bad_image_case{"transposed", 7, transposed,
                       "../data/scroll_bar.ppm is 384x16 where 16x384 is "
                       "needed"},
        bad_image_case{"sixteen_bit", 1, sixteen_bit,
                       "../data/winner_none.ppm has maxval 65535 where 255 is "
                       "needed"},
        bad_image_case{"plain", 12, plain,
                       "../data/terra_red.ppm is a plain PPM (P3) image; save "
                       "it as a raw PPM (P6)"},
        bad_image_case{"graymap", 26, graymap,
                       "../data/bstone_shared.ppm is not a raw PPM (P6) image"},
        bad_image_case{"short_body", 26, short_body,
                       "../data/bstone_shared.ppm ends after 3071 of its 3072 "
                       "pixel bytes"},
        bad_image_case{"header_only", 0, header_only,
                       "../data/title.ppm ends after 0 of its 921600 pixel "
                       "bytes"},
        bad_image_case{"long_body", 8, long_body,
                       "../data/scroll_up.ppm has more data after its 768 "
                       "pixel bytes"},
        bad_image_case{"empty", 3, empty,
                       "../data/winner_blue.ppm ends inside its PPM header"},
        bad_image_case{"zero_width", 4, zero_width,
                       "../data/sidebar_large.ppm has a width of 0"},
        bad_image_case{"negative_height", 5, negative_height,
                       "../data/sidebar_small.ppm has a height that is not a "
                       "decimal number"}),
    [](const testing::TestParamInfo<bad_image_case> &info) {
	    return std::string(info.param.label);
    });

/* Images that cannot be read at all. */
TEST(PackBmp, NamesAMissingOrUnreadableImage)
{
	game_tree tree;
	write_images(tree, sample_content(full_content_size));
	ASSERT_EQ(unlink((tree.data + "/stone_red.ppm").c_str()), 0);

	run_result missing = run_pack(tree.quindel);

	EXPECT_EQ(missing.status, 6);
	EXPECT_EQ(missing.out, progress_lines("Packing", 17) +
	                           "** IMPORTANT **: Cannot read "
	                           "../data/stone_red.ppm: No such file or "
	                           "directory\n");
	EXPECT_FALSE(path_exists(tree.quindel + "/marvost.cid"));
	EXPECT_EQ(list_tree(tree.quindel), std::vector<std::string>());

	ASSERT_EQ(mkdir((tree.data + "/stone_red.ppm").c_str(), 0755), 0);
	run_result directory = run_pack(tree.quindel);

	EXPECT_EQ(directory.status, 6);
	EXPECT_EQ(directory.out, progress_lines("Packing", 17) +
	                             "** IMPORTANT **: Cannot read "
	                             "../data/stone_red.ppm: Is a directory\n");
	EXPECT_EQ(list_tree(tree.quindel), std::vector<std::string>());
}

TEST(PackBmp, AContainerThatCannotBeWrittenExitsSeven)
{
	game_tree tree;
	write_images(tree, sample_content(full_content_size));
	write_file(tree.quindel + "/marvost.cid", "the old container");

	run_options options;
	options.file_size_limit = 100000;
	run_result full = run_pack(tree.quindel, options);

	EXPECT_EQ(full.status, 7);
	EXPECT_EQ(full.out.substr(full.out.rfind("** IMPORTANT")),
	          "** IMPORTANT **: Cannot write ./marvost.cid: File too "
	          "large\n");
	EXPECT_EQ(read_file(tree.quindel + "/marvost.cid"),
	          "the old container");
	EXPECT_EQ(list_tree(tree.quindel),
	          std::vector<std::string>{"marvost.cid"});

	/* A directory in the container's place cannot be replaced. */
	ASSERT_EQ(unlink((tree.quindel + "/marvost.cid").c_str()), 0);
	ASSERT_EQ(mkdir((tree.quindel + "/marvost.cid").c_str(), 0755), 0);
	run_result directory = run_pack(tree.quindel);

	EXPECT_EQ(directory.status, 7);
	EXPECT_EQ(directory.out, progress_lines("Packing", 27) +
	                             "** IMPORTANT **: Cannot write "
	                             "./marvost.cid: Is a directory\n");
	EXPECT_EQ(list_tree(tree.quindel),
	          std::vector<std::string>{"marvost.cid/"});
}

} // namespace
