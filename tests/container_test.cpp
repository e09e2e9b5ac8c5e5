/* SPDX-License-Identifier: MIT */
/*
 * Containers of every form extract_bmp meets, run through the built tool in
 * temporary game trees: gzip streams of one member or many, from zlib and
 * from the gzip writers the distribution packages, uncompressed files and
 * streams, and files that only look like containers.  A good one gives
 * exactly the 27 images; any other is reported and leaves the tree exactly
 * as it was.
 */
#include "content.h"
#include "table.h"
#include "tool_runner.h"
#include "tree.h"

#include <gtest/gtest.h>

#include <csignal>
#include <dirent.h>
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
run_extract(const game_tree &tree, const run_options &options = run_options())
{
	return run_program(EXTRACT_BMP_PATH, tree.quindel, options);
}

/*
 * Checks a run that must have replaced every image from new_content(),
 * printing lines after its progress lines.
 */
void
expect_success(const game_tree &tree, const run_result &result,
               const std::string &lines = "")
{
	EXPECT_EQ(result.status, 0);
	EXPECT_EQ(result.out, progress_lines("Dumping", 27) + lines);
	EXPECT_EQ(result.err, "");
	expect_images(tree.data, new_content());
	EXPECT_EQ(list_tree(tree.data), data_after_success());
}

/* The notice about the container, after "** IMPORTANT **: 'marvost.cid' ". */
std::string
container_notice(const char *text)
{
	return std::string("** IMPORTANT **: 'marvost.cid' ") + text +
	       "; no image was changed\n";
}

/* content cut into gzip members of the given sizes, in order. */
std::string
gzip_in_members(const std::string &content, const std::vector<size_t> &sizes)
{
	std::string stream;
	size_t offset = 0;
	for (size_t size : sizes) {
		stream += gzip_bytes(content.substr(offset, size));
		offset += size;
	}
	return stream + gzip_bytes(content.substr(offset));
}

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

/*
 * A complete container in one of the forms the tool reads alike, with
 * whatever may follow the member that ends the images.
 */
struct complete_case {
	const char *label;
	std::string (*make)(const std::string &content);
	const char *lines = ""; /* after the progress lines */
};

using CompleteContainer = table<complete_case>;

TEST_P(CompleteContainer, ReplacesEveryImageAndExitsZero)
{
	game_tree tree;
	write_old_images(tree);
	write_container(tree, GetParam().make(new_content()));

	run_result result = run_extract(tree);

	expect_success(tree, result, GetParam().lines);
	EXPECT_EQ(read_file(tree.data + "/readme.txt"), "keep me");
	EXPECT_EQ(list_tree(tree.quindel),
	          std::vector<std::string>{"marvost.cid"});
}

INSTANTIATE_TEST_SUITE_P(
    Forms, CompleteContainer,
    testing::Values(
        complete_case{"gzip",
                      [](const std::string &c) { return gzip_bytes(c); }},
        complete_case{"stored_gzip",
                      [](const std::string &c) { return gzip_bytes(c, 0); }},
        complete_case{"uncompressed", [](const std::string &c) { return c; }},
        complete_case{"gzip_of_more_content",
                      [](const std::string &c) {
	                      return gzip_bytes(c + sample_content(100000, 5));
                      },
                      "+ Ignoring 100000 bytes of content after the "
                      "images\n"},
        complete_case{"gzip_of_one_byte_more",
                      [](const std::string &c) { return gzip_bytes(c + "x"); },
                      "+ Ignoring 1 byte of content after the images\n"}),
    row_label<complete_case>);

/* Sizes of members that hold one image each. */
std::vector<size_t>
one_image_each(void)
{
	std::vector<size_t> sizes;
	for (size_t i = 0; i + 1 < expected_images.size(); i++)
		sizes.push_back((size_t)body_bytes(expected_images[i]));
	return sizes;
}

/*
 * content in two members, the first padded by a header extra field so
 * that it ends `before` bytes short of the first 64 KiB of the file, where
 * the reader's first read ends: the next member's magic lies across it.
 */
std::string
member_ending_before_64_KiB(const std::string &content, size_t before)
{
	const size_t split = 50000;
	size_t unpadded = gzip_with_extra(content.substr(0, split), 0).size();
	std::string first = gzip_with_extra(content.substr(0, split),
	                                    65536 - before - unpadded);
	EXPECT_EQ(first.size(), 65536 - before);
	return first + gzip_bytes(content.substr(split));
}

INSTANTIATE_TEST_SUITE_P(
    Members, CompleteContainer,
    testing::Values(
        complete_case{
            "two_members",
            [](const std::string &c) { return gzip_in_members(c, {1000000}); }},
        complete_case{"one_image_each",
                      [](const std::string &c) {
	                      return gzip_in_members(c, one_image_each());
                      }},
        complete_case{"members_of_16_KiB",
                      [](const std::string &c) {
	                      return gzip_in_members(
	                          c, std::vector<size_t>(104, 16384));
                      }},
        complete_case{"empty_members_before_between_and_after",
                      [](const std::string &c) {
	                      std::string empty = gzip_bytes("");
	                      return empty + empty +
	                             gzip_in_members(c, {921600, 0, 0}) + empty;
                      }},
        complete_case{
            "member_ending_in_the_last_image",
            [](const std::string &c) { return gzip_in_members(c, {1709879}); }},
        complete_case{"member_ending_1_before_64_KiB",
                      [](const std::string &c) {
	                      return member_ending_before_64_KiB(c, 1);
                      }}),
    row_label<complete_case>);

INSTANTIATE_TEST_SUITE_P(
    DataAfterTheImages, CompleteContainer,
    testing::Values(
        complete_case{
            "garbage",
            [](const std::string &c) { return gzip_bytes(c) + noise(5000); }},
        complete_case{"zeros",
                      [](const std::string &c) {
	                      return gzip_bytes(c) + std::string(5000, '\0');
                      }},
        complete_case{
            "gzip_magic_alone",
            [](const std::string &c) { return gzip_bytes(c) + "\x1f\x8b"; }},
        complete_case{"intact_gzip_member",
                      [](const std::string &c) {
	                      return gzip_bytes(c) +
	                             gzip_bytes(sample_content(70000, 3));
                      }},
        complete_case{"small_damaged_gzip_member",
                      [](const std::string &c) {
	                      return gzip_bytes(c) + damaged_member(100);
                      }},
        complete_case{"large_damaged_gzip_member",
                      [](const std::string &c) {
	                      return gzip_bytes(c) + damaged_member(3000000);
                      }},
        complete_case{"more_content_then_damaged_member",
                      [](const std::string &c) {
	                      return gzip_bytes(c + noise(100000)) +
	                             damaged_member(1000);
                      },
                      "+ Ignoring 100000 bytes of content after the "
                      "images\n"},
        complete_case{"members_then_a_damaged_one",
                      [](const std::string &c) {
	                      return gzip_in_members(c, {1000000}) +
	                             damaged_member(20000);
                      }}),
    row_label<complete_case>);

/* A broken copy of an intact container, and the notice it must get. */
struct breakage {
	const char *label;
	/* The member that holds the last image byte, as gzip_members has it. */
	std::string (*apply)(const std::string &container,
	                     const gzip_member &last);
	const char *notice; /* after "'marvost.cid' " */
};

/* The member of members in which the content reaches the images' end. */
gzip_member
last_image_member(const std::vector<gzip_member> &members)
{
	size_t content = 0;
	for (const gzip_member &member : members) {
		content += member.content_size;
		if (content >= (size_t)full_content_size)
			return member;
	}
	ADD_FAILURE() << "the members hold only " << content << " bytes";
	return members.back();
}

std::string
flip_byte(std::string bytes, size_t at)
{
	bytes[at] ^= 0x01;
	return bytes;
}

const breakage broken_check_value = {
    "check_value",
    [](const std::string &c, const gzip_member &last) {
	    return flip_byte(c, last.offset + last.size - 8);
    },
    "is damaged: incorrect data check"};
const breakage broken_length = {
    "length",
    [](const std::string &c, const gzip_member &last) {
	    return flip_byte(c, last.offset + last.size - 2);
    },
    "is damaged: incorrect length check"};
const breakage missing_trailer = {
    "missing_trailer",
    [](const std::string &c, const gzip_member &last) {
	    return c.substr(0, last.offset + last.size - 8);
    },
    "is damaged: unexpected end of file"};

/*
 * Writes container, which is intact, into a fresh tree and checks that it
 * gives the images; then breaks the member that holds the last image byte
 * in each of the given ways and checks that each is reported after every
 * image was read, and by -t, and changes nothing.
 */
void
expect_intact_and_each_breakage_caught(const std::string &container,
                                       const std::vector<breakage> &breakages)
{
	{
		game_tree tree;
		write_old_images(tree);
		write_container(tree, container);
		expect_success(tree, run_extract(tree));
	}
	gzip_member last = last_image_member(gzip_members(container));
	for (const breakage &broken : breakages) {
		SCOPED_TRACE(broken.label);
		game_tree tree;
		write_old_images(tree);
		write_container(tree, broken.apply(container, last));
		expect_failure_changes_nothing(
		    tree, EXTRACT_BMP_PATH, run_options(), 6,
		    progress_lines("Dumping", 27) +
		        container_notice(broken.notice));
		run_options test;
		test.arguments = {"-t"};
		expect_failure_changes_nothing(tree, EXTRACT_BMP_PATH, test, 6,
		                               container_notice(broken.notice));
	}
}

/*
 * The gzip writers that the distribution packages, each given the content
 * as the file "content" in the tree's root and writing the container to
 * quindel/marvost.cid.  Each is skipped, and so reported, where missing.
 */
struct writer_case {
	const char *label;
	const char *program; /* that must be installed */
	const char *command; /* run by sh in the tree's root */
};

using GzipWriter = table<writer_case>;

TEST_P(GzipWriter, ContainerGivesTheImagesAndEveryBrokenTrailerIsCaught)
{
	const writer_case &writer = GetParam();
	game_tree tree;
	std::string check =
	    std::string("command -v ") + writer.program + " >/dev/null 2>&1";
	if (system(check.c_str()) != 0)
		GTEST_SKIP() << writer.program << " is not installed";
	write_file(tree.root + "/content", new_content());
	std::string command = std::string("cd '") + tree.root + "' && " +
	                      writer.command + " >quindel/marvost.cid";
	ASSERT_EQ(system(command.c_str()), 0) << command;
	std::string container = read_file(tree.quindel + "/marvost.cid");
	ASSERT_TRUE(gunzip_bytes(container) == new_content());

	expect_intact_and_each_breakage_caught(
	    container, {broken_check_value, broken_length});
}

INSTANTIATE_TEST_SUITE_P(
    Writers, GzipWriter,
    testing::Values(
        writer_case{"gzip_1", "gzip", "gzip -1 -c content"},
        writer_case{"gzip_9_with_name", "gzip", "gzip -9 -c content"},
        writer_case{"gzip_from_a_pipe", "gzip", "cat content | gzip -6"},
        writer_case{"pigz_4_threads", "pigz", "pigz -p 4 -b 128 -c content"},
        writer_case{"pigz_independent_blocks", "pigz",
                    "pigz -p 4 -i -b 64 -c content"},
        writer_case{"zopfli", "zopfli", "zopfli --i1 -c content"},
        writer_case{"bgzip_many_members", "bgzip", "bgzip -c content"},
        writer_case{"busybox_gzip", "busybox", "busybox gzip -c content"}),
    row_label<writer_case>);

/*
 * A container of two members whose second, of 16 KiB of content, ends with
 * a trailer placed by a header extra field so that it meets a boundary of
 * the reads: starting at the boundary less `before` bytes.  The reads of a
 * file fall on multiples of 8 KiB or 64 KiB in the readers of the common
 * libraries; the trailer then lies before, across or after each.
 */
struct trailer_case {
	const char *label;
	size_t boundary; /* a multiple of this in the file */
	size_t before;   /* the trailer starts this many bytes before it */
};

using TrailerAtAReadBoundary = table<trailer_case>;

TEST_P(TrailerAtAReadBoundary, IsVerifiedWhereverItLies)
{
	const std::string &content = new_content();
	size_t split = (size_t)full_content_size - 16384;
	std::string first = gzip_bytes(content.substr(0, split));
	std::string tail = content.substr(split);
	size_t unshifted_trailer =
	    first.size() + gzip_with_extra(tail, 0).size() - 8;
	size_t boundary = GetParam().boundary;
	size_t target =
	    (unshifted_trailer / boundary + 1) * boundary - GetParam().before;
	if (target < unshifted_trailer)
		target += boundary;
	std::string container =
	    first + gzip_with_extra(tail, target - unshifted_trailer);
	ASSERT_EQ(gzip_members(container).back().offset +
	              gzip_members(container).back().size - 8,
	          target);

	expect_intact_and_each_breakage_caught(
	    container, {broken_check_value, broken_length, missing_trailer});

	/* Where a flipped data byte shows depends on the byte: it shows. */
	game_tree tree;
	write_old_images(tree);
	write_container(tree, flip_byte(container, target - 40));
	std::string before = tree_state(tree.root);
	run_result result = run_extract(tree);
	EXPECT_EQ(result.status, 6);
	EXPECT_TRUE(std::regex_match(
	    last_line(result.out),
	    std::regex("\\*\\* IMPORTANT \\*\\*: 'marvost.cid' is damaged: "
	               "[^\n]+; no image was changed\n")))
	    << result.out;
	EXPECT_EQ(tree_state(tree.root), before);
}

std::vector<trailer_case>
trailer_cases(void)
{
	static const char *const labels[2][9] = {
	    {"at_8_KiB", "1_before_8_KiB", "2_before_8_KiB", "3_before_8_KiB",
	     "4_before_8_KiB", "5_before_8_KiB", "6_before_8_KiB",
	     "7_before_8_KiB", "ending_at_8_KiB"},
	    {"at_64_KiB", "1_before_64_KiB", "2_before_64_KiB",
	     "3_before_64_KiB", "4_before_64_KiB", "5_before_64_KiB",
	     "6_before_64_KiB", "7_before_64_KiB", "ending_at_64_KiB"}};
	std::vector<trailer_case> cases;
	for (size_t before = 0; before <= 8; before++) {
		cases.push_back({labels[0][before], 8192, before});
		cases.push_back({labels[1][before], 65536, before});
	}
	return cases;
}

INSTANTIATE_TEST_SUITE_P(Positions, TrailerAtAReadBoundary,
                         testing::ValuesIn(trailer_cases()),
                         row_label<trailer_case>);

/*
 * A container that ends early, is damaged or is no container at all: the
 * run stops where that shows, prints the notice, exits 6 and changes
 * nothing.
 */
struct bad_container_case {
	const char *label;
	std::string (*make)(const std::string &content);
	size_t images_read; /* the progress lines before the notice */
	const char *notice; /* after "** IMPORTANT **: 'marvost.cid' " */
};

using BadContainer = table<bad_container_case>;

TEST_P(BadContainer, StopsReportsAndChangesNothing)
{
	game_tree tree;
	write_old_images(tree);
	write_container(tree, GetParam().make(new_content()));

	expect_failure_changes_nothing(
	    tree, EXTRACT_BMP_PATH, run_options(), 6,
	    progress_lines("Dumping", GetParam().images_read) +
	        container_notice(GetParam().notice));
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
        bad_container_case{"gzip_of_too_little",
                           [](const std::string &c) {
	                           return gzip_bytes(c.substr(0, 921601));
                           },
                           2, "ended early, after 921601 of its 1709880 bytes"},
        bad_container_case{
            "gzip_cut_after_header",
            [](const std::string &c) { return gzip_bytes(c).substr(0, 10); }, 1,
            "ended early, after 0 of its 1709880 bytes"},
        bad_container_case{
            "gzip_cut_in_the_middle",
            [](const std::string &c) { return gzip_cut_at(c, 1000000); }, 2,
            "ended early, after 1000000 of its 1709880 "
            "bytes"},
        bad_container_case{
            "gzip_cut_before_the_last_image",
            [](const std::string &c) { return gzip_cut_at(c, 1706808); }, 27,
            "ended early, after 1706808 of its 1709880 "
            "bytes"},
        bad_container_case{"members_of_too_little",
                           [](const std::string &c) {
	                           return gzip_in_members(c.substr(0, 1700000),
	                                                  {1000000});
                           },
                           24,
                           "ended early, after 1700000 of its 1709880 "
                           "bytes"},
        bad_container_case{"a_member_then_end_of_file",
                           [](const std::string &c) {
	                           return gzip_bytes(c.substr(0, 1000000));
                           },
                           2,
                           "ended early, after 1000000 of its 1709880 "
                           "bytes"},
        bad_container_case{
            "second_member_cut_in_its_header",
            [](const std::string &c) {
	            return gzip_bytes(c.substr(0, 1000000)) +
	                   gzip_bytes(c.substr(1000000)).substr(0, 5);
            },
            2,
            "ended early, after 1000000 of its 1709880 "
            "bytes"}),
    row_label<bad_container_case>);

INSTANTIATE_TEST_SUITE_P(
    Damaged, BadContainer,
    testing::Values(
        bad_container_case{"gzip_cut_in_trailer",
                           [](const std::string &c) {
	                           std::string stream = gzip_bytes(c);
	                           return stream.substr(0, stream.size() - 3);
                           },
                           27, "is damaged: unexpected end of file"},
        bad_container_case{"wrong_check_value",
                           [](const std::string &c) {
	                           std::string stream = gzip_bytes(c);
	                           return flip_byte(stream, stream.size() - 8);
                           },
                           27, "is damaged: incorrect data check"},
        /* More than the reader takes in at once follows the images. */
        bad_container_case{"wrong_check_value_after_more_content",
                           [](const std::string &c) {
	                           std::string stream = gzip_bytes(
	                               c + sample_content(100000, 5));
	                           return flip_byte(stream, stream.size() - 8);
                           },
                           27, "is damaged: incorrect data check"},
        bad_container_case{"wrong_length",
                           [](const std::string &c) {
	                           std::string stream = gzip_bytes(c);
	                           return flip_byte(stream, stream.size() - 2);
                           },
                           27, "is damaged: incorrect length check"},
        bad_container_case{"wrong_check_value_of_the_first_member",
                           [](const std::string &c) {
	                           std::string first =
	                               gzip_bytes(c.substr(0, 1000000));
	                           return flip_byte(first, first.size() - 8) +
	                                  gzip_bytes(c.substr(1000000));
                           },
                           2, "is damaged: incorrect data check"},
        bad_container_case{
            "bad_first_block",
            [](const std::string &c) { return gzip_damaged_at(c, 0); }, 1,
            "is damaged: invalid block type"},
        bad_container_case{
            "bad_block_in_the_middle",
            [](const std::string &c) { return gzip_damaged_at(c, 1000000); }, 2,
            "is damaged: invalid block type"},
        bad_container_case{
            "garbage_after_gzip_magic",
            [](const std::string &) { return "\x1f\x8b" + noise(5000); }, 1,
            "is damaged: unknown compression method"},
        /* No member can start there: not a stream that simply ended. */
        bad_container_case{"a_member_then_garbage",
                           [](const std::string &c) {
	                           return gzip_bytes(c.substr(0, 1000000)) +
	                                  noise(800000);
                           },
                           2,
                           "is damaged: what follows a gzip member is no "
                           "gzip member, after 1000000 of its 1709880 "
                           "bytes"},
        bad_container_case{"a_member_then_nul_padding",
                           [](const std::string &c) {
	                           return gzip_bytes(c.substr(0, 1000000)) +
	                                  std::string(512, '\0');
                           },
                           2,
                           "is damaged: what follows a gzip member is no "
                           "gzip member, after 1000000 of its 1709880 "
                           "bytes"},
        bad_container_case{"more_content_after_the_images_than_they_hold",
                           [](const std::string &c) {
	                           return gzip_bytes(
	                               c + std::string(1709881, '\0'));
                           },
                           27,
                           "is not a bitmap container: more than 1709880 "
                           "bytes follow its images"}),
    row_label<bad_container_case>);

/* Bytes that begin with magic, of another size than the images'. */
std::string
with_magic(const std::string &magic)
{
	return magic + noise(5000);
}

INSTANTIATE_TEST_SUITE_P(
    NotAContainer, BadContainer,
    testing::Values(
        bad_container_case{"empty",
                           [](const std::string &) { return std::string(); }, 0,
                           "is empty"},
        bad_container_case{
            "uncompressed_one_byte_short",
            [](const std::string &c) { return c.substr(0, c.size() - 1); }, 0,
            "is not a bitmap container: 1709879 bytes where "
            "1709880 are needed"},
        bad_container_case{"uncompressed_one_byte_long",
                           [](const std::string &c) { return c + "\n"; }, 0,
                           "is not a bitmap container: 1709881 bytes where "
                           "1709880 are needed"},
        bad_container_case{"garbage",
                           [](const std::string &) { return noise(5000); }, 0,
                           "is not a bitmap container: 5000 bytes where "
                           "1709880 are needed"},
        bad_container_case{
            "bzip2", [](const std::string &) { return with_magic("BZh9"); }, 0,
            "is compressed with bzip2; it must be compressed "
            "with gzip, or not at all"},
        bad_container_case{"xz",
                           [](const std::string &) {
	                           return with_magic(std::string("\xfd"
	                                                         "7zXZ\0",
	                                                         6));
                           },
                           0,
                           "is compressed with xz; it must be compressed "
                           "with gzip, or not at all"},
        bad_container_case{
            "zstd",
            [](const std::string &) { return with_magic("\x28\xb5\x2f\xfd"); },
            0,
            "is compressed with zstd; it must be compressed "
            "with gzip, or not at all"},
        bad_container_case{
            "zip", [](const std::string &) { return with_magic("PK\x03\x04"); },
            0,
            "is compressed with zip; it must be compressed "
            "with gzip, or not at all"},
        bad_container_case{
            "lzip", [](const std::string &) { return with_magic("LZIP"); }, 0,
            "is compressed with lzip; it must be compressed "
            "with gzip, or not at all"},
        /* Of the images' size, but with the gzip magic: read as gzip. */
        bad_container_case{"uncompressed_beginning_with_the_gzip_magic",
                           [](const std::string &c) {
	                           return "\x1f\x8b\x07" + c.substr(3);
                           },
                           1,
                           "starts like a gzip stream but is none (unknown "
                           "compression method); a container that begins "
                           "with the bytes 1f 8b is read as gzip"},
        bad_container_case{"uncompressed_beginning_with_a_gzip_header",
                           [](const std::string &c) {
	                           /* A file name that runs to the end. */
	                           return std::string("\x1f\x8b\x08\x08\0\0\0\0"
	                                              "\0\x03",
	                                              10) +
	                                  std::string(c.size() - 10, 'a');
                           },
                           1,
                           "starts like a gzip stream but is none (it ends "
                           "inside its first member); a container that "
                           "begins with the bytes 1f 8b is read as gzip"},
        bad_container_case{
            "compress",
            [](const std::string &) { return with_magic("\x1f\x9d"); }, 0,
            "is compressed with compress; it must be "
            "compressed with gzip, or not at all"}),
    row_label<bad_container_case>);

/* A container that is no file of bytes: a device, or one far too large. */
TEST(SpecialContainer, DeviceIsNoContainer)
{
	game_tree tree;
	write_old_images(tree);
	ASSERT_EQ(symlink("/dev/zero", (tree.quindel + "/marvost.cid").c_str()),
	          0);

	expect_failure_changes_nothing(
	    tree, EXTRACT_BMP_PATH, run_options(), 6,
	    container_notice("is a device, not a bitmap container"));
}

#ifndef NO_PRELOADING
/* A device is looked at, and never opened: opening one can do things. */
TEST(SpecialContainer, DeviceIsNeverOpened)
{
	game_tree tree;
	write_old_images(tree);
	run_options options;
	options.arguments = {"-f", "/dev/zero"};
	game_tree elsewhere;
	std::string log = elsewhere.root + "/calls";
	preload_calls(options, "CALL_LOG", log);

	expect_failure_changes_nothing(
	    tree, EXTRACT_BMP_PATH, options, 6,
	    "** IMPORTANT **: '/dev/zero' is a "
	    "device, not a bitmap container; no image was changed\n");
	EXPECT_EQ(logged_calls(log, {"open", "openat"}),
	          std::vector<std::string>{"openat /dev/zero (look)"});
}
#endif

/* The first block device in /dev, or "" where there is none. */
std::string
a_block_device(void)
{
	std::string found;
	DIR *devices = opendir("/dev");
	struct dirent *entry;
	while (devices != nullptr && found.empty() &&
	       (entry = readdir(devices)) != nullptr) {
		std::string path = std::string("/dev/") + entry->d_name;
		struct stat info;
		if (lstat(path.c_str(), &info) == 0 && S_ISBLK(info.st_mode))
			found = path;
	}
	if (devices != nullptr)
		closedir(devices);
	return found;
}

/* A block device is no container either, and is never opened. */
TEST(SpecialContainer, BlockDeviceIsNoContainer)
{
	std::string device = a_block_device();
	if (device.empty())
		GTEST_SKIP() << "no block device in /dev";
	game_tree tree;
	write_old_images(tree);
	run_options options;
	options.arguments = {"-f", device};
#ifndef NO_PRELOADING
	game_tree elsewhere;
	std::string log = elsewhere.root + "/calls";
	preload_calls(options, "CALL_LOG", log);
#endif

	expect_failure_changes_nothing(tree, EXTRACT_BMP_PATH, options, 6,
	                               "** IMPORTANT **: '" + device +
	                                   "' is a device, not a bitmap "
	                                   "container; no image was changed\n");
#ifndef NO_PRELOADING
	EXPECT_EQ(logged_calls(log, {"open", "openat"}),
	          std::vector<std::string>{"openat " + device + " (look)"});
#endif
}

TEST(SpecialContainer, LargeSparseFileIsRefusedWithoutBeingRead)
{
	game_tree tree;
	write_old_images(tree);
	std::string path = tree.quindel + "/marvost.cid";
	int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
	ASSERT_NE(fd, -1);
	int result = ftruncate(fd, 100LL << 30);
	close(fd);
	if (result != 0)
		GTEST_SKIP() << "no sparse file of 100 GiB here";

	expect_failure_changes_nothing(
	    tree, EXTRACT_BMP_PATH, run_options(), 6,
	    container_notice("is not a bitmap container: 107374182400 bytes "
	                     "where 1709880 are needed"));
}

#ifndef NO_PRELOADING
/*
 * A read of the container that fails, in each form the reader reads: its
 * first read, one in the midst of it and its last, and the read that
 * fills its buffer up between two members.  The notice is the read
 * error's, never an early end or a container of another kind.
 */
enum read_choice { first_read, second_read, middle_read, last_read };

struct read_error_case {
	const char *label;
	std::string (*make)(const std::string &content);
	read_choice read;
};

using ReadError = table<read_error_case>;

TEST_P(ReadError, IsReportedAsOne)
{
	const read_error_case &c = GetParam();
	std::string container = c.make(new_content());
	long reads;
	{
		game_tree counted;
		write_old_images(counted);
		write_container(counted, container);
		run_options options;
		std::string log = counted.root + "/calls";
		preload_calls(options, "CALL_LOG", log);
		ASSERT_EQ(run_extract(counted, options).status, 0);
		reads = (long)logged_calls(log, {"read"}).size();
	}
	long read = c.read == first_read    ? 1
	            : c.read == second_read ? 2
	            : c.read == middle_read ? (reads + 1) / 2
	                                    : reads;
	ASSERT_GE(reads, 3);
	game_tree tree;
	write_old_images(tree);
	write_container(tree, container);
	std::string before = tree_state(tree.root);
	run_options options;
	preload_calls(options, "FAIL_CALLS",
	              "read:" + std::to_string(read) + ":EIO");

	run_result result = run_extract(tree, options);

	EXPECT_EQ(result.status, 6);
	EXPECT_TRUE(std::regex_match(
	    result.out,
	    std::regex("(\\+ Dumping bitmap [a-z_]+\\.ppm \\([0-9x]+\\)\n)*"
	               "\\*\\* IMPORTANT \\*\\*: Cannot read 'marvost\\.cid': "
	               "Input/output error; no image was changed\n")))
	    << "read " << read << " of " << reads << ":\n"
	    << result.out;
	EXPECT_EQ(result.err, "");
	EXPECT_EQ(tree_state(tree.root), before);
}

INSTANTIATE_TEST_SUITE_P(
    Reads, ReadError,
    testing::Values(
        read_error_case{"gzip_first",
                        [](const std::string &c) { return gzip_bytes(c); },
                        first_read},
        read_error_case{"gzip_in_the_midst",
                        [](const std::string &c) { return gzip_bytes(c); },
                        middle_read},
        read_error_case{"gzip_last",
                        [](const std::string &c) { return gzip_bytes(c); },
                        last_read},
        read_error_case{"between_two_members",
                        [](const std::string &c) {
	                        return member_ending_before_64_KiB(c, 1);
                        },
                        second_read},
        read_error_case{"uncompressed_first",
                        [](const std::string &c) { return c; }, first_read},
        read_error_case{"uncompressed_in_the_midst",
                        [](const std::string &c) { return c; }, middle_read},
        read_error_case{"uncompressed_last",
                        [](const std::string &c) { return c; }, last_read}),
    row_label<read_error_case>);

/*
 * A container that shrinks while it is read, cut by another process
 * between two reads: it ended early, and nothing is changed.
 */
using ShrinkingContainer = table<complete_case>;

TEST_P(ShrinkingContainer, EndedEarly)
{
	game_tree tree;
	write_old_images(tree);
	std::string path = tree.quindel + "/marvost.cid";
	write_container(tree, GetParam().make(new_content()));
	std::string before = tree_state(tree.data);
	run_options options;
	preload_calls(options, "STOP_CALLS", "read:2");
	running_program running =
	    start_program(EXTRACT_BMP_PATH, tree.quindel, options);
	ASSERT_TRUE(wait_until_stopped(running));
	ASSERT_EQ(truncate(path.c_str(), 500000), 0);
	ASSERT_TRUE(signal_program(running, SIGCONT));

	run_result result = finish_program(running);

	EXPECT_EQ(result.status, 6);
	EXPECT_TRUE(std::regex_match(
	    last_line(result.out),
	    std::regex(
	        "\\*\\* IMPORTANT \\*\\*: 'marvost\\.cid' ended early, "
	        "after [0-9]+ of its 1709880 bytes; no image was changed\n")))
	    << result.out;
	EXPECT_EQ(tree_state(tree.data), before);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ShrinkingContainer,
    testing::Values(
        complete_case{"gzip",
                      [](const std::string &c) { return gzip_bytes(c); }},
        complete_case{"uncompressed", [](const std::string &c) { return c; }}),
    row_label<complete_case>);

/*
 * A FIFO under the container's name, where no /proc reopens what was
 * looked at, is opened by its name without waiting for a writer; then its
 * reads wait for the writer as any FIFO's do, and the container it brings
 * late is read whole.
 */
TEST(StreamContainer, FifoOpenedByItsNameWaitsForItsWriter)
{
	game_tree tree;
	write_old_images(tree);
	std::string fifo = tree.quindel + "/marvost.cid";
	ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
	run_options options;
	/* The first open is the container's, by what was looked at. */
	preload_calls(options, "FAIL_CALLS", "open:1:ENOENT");
	std::string stream = gzip_bytes(new_content());

	/* A tool that ends early must fail the test, not end it. */
	signal(SIGPIPE, SIG_IGN);
	running_program running =
	    start_program(EXTRACT_BMP_PATH, tree.quindel, options);
	int writer = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
	ASSERT_NE(writer, -1);
	/* Its first read comes before anything is written. */
	usleep(300000);
	ASSERT_EQ(write(writer, stream.data(), stream.size()),
	          (ssize_t)stream.size());
	close(writer);
	run_result result = finish_program(running);

	EXPECT_EQ(result.status, 0);
	EXPECT_EQ(result.out, progress_lines("Dumping", 27));
	expect_images(tree.data, new_content());
}
#endif

/*
 * A container read from a pipe, whose length shows only at its end: the
 * uncompressed content must end exactly with the images.
 */
struct stream_case {
	const char *label;
	std::string (*make)(const std::string &content);
	const char *notice; /* after all 27 images, or nullptr for success */
};

using StreamContainer = table<stream_case>;

TEST_P(StreamContainer, EndsExactlyWithTheImages)
{
	game_tree tree;
	write_old_images(tree);
	ASSERT_EQ(
	    symlink("/dev/stdin", (tree.quindel + "/marvost.cid").c_str()), 0);
	run_options options;
	options.input = GetParam().make(new_content());

	if (GetParam().notice == nullptr) {
		expect_success(tree, run_extract(tree, options));
		return;
	}
	expect_failure_changes_nothing(tree, EXTRACT_BMP_PATH, options, 6,
	                               progress_lines("Dumping", 27) +
	                                   container_notice(GetParam().notice));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StreamContainer,
    testing::Values(
        stream_case{"gzip", [](const std::string &c) { return gzip_bytes(c); },
                    nullptr},
        stream_case{"uncompressed", [](const std::string &c) { return c; },
                    nullptr},
        stream_case{
            "uncompressed_one_byte_short",
            [](const std::string &c) { return c.substr(0, c.size() - 1); },
            "is not a bitmap container: 1709879 bytes where 1709880 "
            "are needed"},
        stream_case{"uncompressed_one_byte_long",
                    [](const std::string &c) { return c + "\n"; },
                    "is not a bitmap container: more than 1709880 bytes "
                    "where 1709880 are needed"}),
    row_label<stream_case>);

/*
 * Standard input, a pipe, that brings a container in pieces: its first
 * read brings only a few bytes, fewer than any magic, the rest later.  It
 * is read as the same bytes in a file are.
 */
struct pieces_case {
	const char *label;
	std::string (*make)(const std::string &content);
	size_t first_piece; /* the bytes of the first read */
	size_t images_read; /* the progress lines before the notice */
	const char *notice; /* after "** IMPORTANT **: '-' ", or nullptr for
	                       success */
};

using StandardInputInPieces = table<pieces_case>;

TEST_P(StandardInputInPieces, IsReadAsTheSameFileIs)
{
	const pieces_case &c = GetParam();
	game_tree tree;
	write_old_images(tree);
	run_options options;
	options.arguments = {"-f", "-"};
	options.input = c.make(new_content());
	options.input_first_piece = c.first_piece;

	if (c.notice == nullptr) {
		expect_success(tree, run_extract(tree, options));
		return;
	}
	expect_failure_changes_nothing(
	    tree, EXTRACT_BMP_PATH, options, 6,
	    progress_lines("Dumping", c.images_read) + "** IMPORTANT **: '-' " +
	        c.notice + "; no image was changed\n");
}

INSTANTIATE_TEST_SUITE_P(
    Pieces, StandardInputInPieces,
    testing::Values(
        pieces_case{"gzip_its_first_byte_alone",
                    [](const std::string &c) { return gzip_bytes(c); }, 1, 0,
                    nullptr},
        pieces_case{"gzip_its_first_five_bytes",
                    [](const std::string &c) { return gzip_bytes(c); }, 5, 0,
                    nullptr},
        pieces_case{"uncompressed_its_first_byte_alone",
                    [](const std::string &c) { return c; }, 1, 0, nullptr},
        /* The longest magic, split: still named as what it is. */
        pieces_case{"xz_its_first_byte_alone",
                    [](const std::string &) {
	                    return with_magic(std::string("\xfd"
	                                                  "7zXZ\0",
	                                                  6));
                    },
                    1, 1,
                    "is compressed with xz; it must be compressed with gzip, "
                    "or not at all"}),
    row_label<pieces_case>);

/* A device on standard input is no container, as one named is not. */
TEST(SpecialContainer, DeviceOnStandardInputIsNoContainer)
{
	game_tree tree;
	write_old_images(tree);
	run_options options;
	options.arguments = {"-f", "-"};
	options.input_path = "/dev/null";

	expect_failure_changes_nothing(tree, EXTRACT_BMP_PATH, options, 6,
	                               "** IMPORTANT **: '-' is a device, not "
	                               "a bitmap container; no image "
	                               "was changed\n");
}

/*
 * An uncompressed container of exactly the images' size is read as it
 * stands, whatever its first pixels spell: another compressor's magic
 * names a file only when its size is not the images'.
 */
using UncompressedWithAMagic = table<complete_case>;

TEST_P(UncompressedWithAMagic, IsReadAsItStands)
{
	game_tree tree;
	write_old_images(tree);
	std::string content = GetParam().make(new_content());
	ASSERT_EQ(content.size(), (size_t)full_content_size);
	write_container(tree, content);

	run_result result = run_extract(tree);

	EXPECT_EQ(result.status, 0);
	EXPECT_EQ(result.out, progress_lines("Dumping", 27));
	expect_images(tree.data, content);
}

INSTANTIATE_TEST_SUITE_P(
    Magics, UncompressedWithAMagic,
    testing::Values(
        complete_case{"bzip2",
                      [](const std::string &c) { return "BZh" + c.substr(3); }},
        complete_case{
            "lzip", [](const std::string &c) { return "LZIP" + c.substr(4); }},
        complete_case{
            "compress",
            [](const std::string &c) { return "\x1f\x9d" + c.substr(2); }},
        /* Half the gzip magic is no gzip magic. */
        complete_case{"second_gzip_byte_alone",
                      [](const std::string &c) {
	                      return std::string("\x00\x8b", 2) + c.substr(2);
                      }},
        complete_case{"first_gzip_byte_alone",
                      [](const std::string &c) {
	                      return std::string("\x1f\x00", 2) + c.substr(2);
                      }}),
    row_label<complete_case>);

/*
 * What follows the images: content in the member that ends them is read
 * for its check value, as long as the images again at most, and said;
 * bytes after that member are never read, and -t says how many.
 */
struct after_case {
	const char *label;
	std::string (*make)(const std::string &content);
	int status;
	const char *out; /* of -t */
};

using ContentAfterTheImages = table<after_case>;

TEST_P(ContentAfterTheImages, IsBoundedAndSaid)
{
	game_tree tree;
	write_old_images(tree);
	std::string container = GetParam().make(new_content());
	write_container(tree, container);
	std::string before = tree_state(tree.root);
	run_options options;
	options.arguments = {"-t"};

	run_result result = run_extract(tree, options);

	EXPECT_EQ(result.status, GetParam().status);
	std::string out = GetParam().out;
	/* The size of the member after the images, where it has one. */
	size_t at = out.find("MEMBER");
	if (at != std::string::npos)
		out.replace(at, 6,
		            std::to_string(container.size() -
		                           gzip_members(container)[0].size));
	EXPECT_EQ(result.out, out);
	EXPECT_EQ(tree_state(tree.root), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ContentAfterTheImages,
    testing::Values(
        after_case{"as_much_as_the_images_in_their_member",
                   [](const std::string &c) {
	                   return gzip_bytes(c + sample_content(1709880, 8));
                   },
                   0,
                   "marvost.cid: OK, 27 images, 1709880 bytes; 1709880 bytes "
                   "of content after them ignored\n"},
        after_case{"one_byte_in_their_member",
                   [](const std::string &c) { return gzip_bytes(c + "x"); }, 0,
                   "marvost.cid: OK, 27 images, 1709880 bytes; 1 byte of "
                   "content after them ignored\n"},
        after_case{"one_byte_after_their_member",
                   [](const std::string &c) { return gzip_bytes(c) + "x"; }, 0,
                   "marvost.cid: OK, 27 images, 1709880 bytes; 1 byte after "
                   "the member that ends them not read\n"},
        after_case{"one_byte_more_in_their_member",
                   [](const std::string &c) {
	                   return gzip_bytes(c + sample_content(1709881, 8));
                   },
                   6,
                   "** IMPORTANT **: 'marvost.cid' is not a bitmap container: "
                   "more than 1709880 bytes follow its images; no image was "
                   "changed\n"},
        after_case{"many_more_in_their_member",
                   [](const std::string &c) {
	                   return gzip_bytes(c + std::string(16 << 20, '\0'));
                   },
                   6,
                   "** IMPORTANT **: 'marvost.cid' is not a bitmap container: "
                   "more than 1709880 bytes follow its images; no image was "
                   "changed\n"},
        after_case{"many_more_in_a_member_of_their_own",
                   [](const std::string &c) {
	                   return gzip_bytes(c) +
	                          gzip_bytes(std::string(16 << 20, '\0'));
                   },
                   0,
                   "marvost.cid: OK, 27 images, 1709880 bytes; MEMBER bytes "
                   "after the member that ends them not read\n"},
        after_case{
            "garbage_after_their_member",
            [](const std::string &c) { return gzip_bytes(c) + noise(5000); }, 0,
            "marvost.cid: OK, 27 images, 1709880 bytes; 5000 bytes "
            "after the member that ends them not read\n"}),
    row_label<after_case>);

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

	expect_failure_changes_nothing(tree, EXTRACT_BMP_PATH, options, 5,
	                               missing_notice);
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

} // namespace
