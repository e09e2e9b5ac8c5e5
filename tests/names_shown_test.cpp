/* SPDX-License-Identifier: MIT */
/*
 * Names as the tools show them: a name with control characters, bytes
 * that are no UTF-8 or the C1 controls is written as a POSIX shell would
 * read it back ('evil'$'\n''x'), in every message that shows it, so that
 * no name can start a line of its own, move the cursor or set a
 * terminal's title; printable text, UTF-8 included, is shown as it is.
 * Every name reaches the tools from a command line or a directory: -f,
 * -d, image names, and the files found in a directory.
 */
#include "content.h"
#include "table.h"
#include "tool_runner.h"
#include "tools.h"
#include "tree.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

using tables::operator<<;

/*
 * A name and how the tools write it: shown, as it is where it is
 * printable text, and quoted, in single quotes either way.  Each of the
 * hostile ones begins and ends with a letter, so that a path around it
 * is written inside its outer quotes.
 */
struct name_case {
	const char *label;
	std::string name;
	std::string shown;
	std::string quoted;
};

const std::vector<name_case> names = {
    {"newline", "evil\nx", "'evil'$'\\n''x'", "'evil'$'\\n''x'"},
    {"title_sequence", "t\033]0;owned\ax", "'t'$'\\033'']0;owned'$'\\a''x'",
     "'t'$'\\033'']0;owned'$'\\a''x'"},
    {"colour_sequence", "red\033[31mx", "'red'$'\\033''[31mx'",
     "'red'$'\\033''[31mx'"},
    {"bell", "ding\ax", "'ding'$'\\a''x'", "'ding'$'\\a''x'"},
    {"carriage_return", "over\rx", "'over'$'\\r''x'", "'over'$'\\r''x'"},
    {"delete", "del\177x", "'del'$'\\177''x'", "'del'$'\\177''x'"},
    {"invalid_utf8", "caf\351x", "'caf'$'\\351''x'", "'caf'$'\\351''x'"},
    {"overlong_utf8", "s\300\257x", "'s'$'\\300'$'\\257''x'",
     "'s'$'\\300'$'\\257''x'"},
    /* U+0085, NEXT LINE, that terminals may take as a line feed. */
    {"c1_control", "nel\302\205x", "'nel'$'\\302'$'\\205''x'",
     "'nel'$'\\302'$'\\205''x'"},
    {"quote_and_tab", "it's\tx", "'it'\\''s'$'\\t''x'", "'it'\\''s'$'\\t''x'"},
    {"utf8_text", "café", "café", "'café'"},
    {"utf8_text_wide", "日本語", "日本語", "'日本語'"},
};

/*
 * How a path of prefix, the name and suffix, all of it printable but the
 * name, is shown: inside the name's outer quotes where it has them.
 */
std::string
shown_path(const name_case &c, const std::string &prefix,
           const std::string &suffix)
{
	if (c.shown == c.name)
		return prefix + c.name + suffix;
	return "'" + prefix + c.shown.substr(1, c.shown.size() - 2) + suffix +
	       "'";
}

/*
 * Fails when text holds a raw control character (but the line feed that
 * ends a line), the C1 controls among them, or a byte that is no UTF-8:
 * what would reach a terminal as more than text.
 */
void
expect_only_text(const std::string &text, const char *stream)
{
	const unsigned char *s = (const unsigned char *)text.data();
	size_t size = text.size();
	for (size_t i = 0; i < size;) {
		unsigned c = s[i];
		size_t length = c < 0x80                 ? 1
		                : c >= 0xc2 && c <= 0xdf ? 2
		                : c >= 0xe0 && c <= 0xef ? 3
		                : c >= 0xf0 && c <= 0xf4 ? 4
		                                         : 0;
		bool good = length > 0 && i + length <= size;
		for (size_t k = 1; good && k < length; k++)
			good = (s[i + k] & 0xc0) == 0x80;
		if (length == 1)
			good = c == '\n' || (c >= 0x20 && c != 0x7f);
		if (length == 2 && good)
			good = !(c == 0xc2 && s[i + 1] < 0xa0);
		if (!good) {
			ADD_FAILURE() << stream << " holds byte " << c << " at "
			              << i << ": " << text;
			return;
		}
		i += length;
	}
}

/* The same for both streams of a run. */
void
expect_only_text(const run_result &result)
{
	expect_only_text(result.out, "standard output");
	expect_only_text(result.err, "standard error");
}

using HostileName = table<name_case>;

/* A container to read that is not there. */
TEST_P(HostileName, OfAMissingContainer)
{
	const name_case &c = GetParam();
	game_tree tree;
	run_options options;
	options.arguments = {"-t", "-f", c.name};

	run_result result =
	    run_program(EXTRACT_BMP_PATH, tree.quindel, options);

	EXPECT_EQ(result.status, 5);
	EXPECT_EQ(result.out, "** IMPORTANT **: Cannot read " + c.quoted +
	                          ": No such file or directory; no image "
	                          "was changed\n");
	EXPECT_EQ(result.err, "");
	expect_only_text(result);
}

/* A good container: its OK line. */
TEST_P(HostileName, OfAGoodContainer)
{
	const name_case &c = GetParam();
	game_tree tree;
	write_file(tree.quindel + "/" + c.name, new_container());
	run_options options;
	options.arguments = {"-t", "-f", c.name};

	run_result result =
	    run_program(EXTRACT_BMP_PATH, tree.quindel, options);

	EXPECT_EQ(result.status, 0);
	EXPECT_EQ(result.out, c.shown + ": OK, 27 images, 1709880 bytes\n");
	expect_only_text(result);
}

/* An image directory that is not there, and the command that makes it. */
TEST_P(HostileName, OfAMissingImageDirectory)
{
	const name_case &c = GetParam();
	game_tree tree;
	write_container(tree, new_container());
	run_options options;
	options.arguments = {"-d", c.name};

	run_result result =
	    run_program(EXTRACT_BMP_PATH, tree.quindel, options);

	EXPECT_EQ(result.status, 7);
	EXPECT_EQ(result.out, "** IMPORTANT **: Cannot write " + c.shown +
	                          ": No such file or directory; mkdir " +
	                          c.quoted +
	                          " makes it, or -d names another; no image "
	                          "was changed\n");
	expect_only_text(result);
}

/* An image name that is no image's. */
TEST_P(HostileName, OfAnImageThatIsNone)
{
	const name_case &c = GetParam();
	game_tree tree;
	run_options options;
	options.arguments = {c.name};

	run_result result =
	    run_program(EXTRACT_BMP_PATH, tree.quindel, options);

	EXPECT_EQ(result.status, 2);
	EXPECT_EQ(result.out, "");
	EXPECT_EQ(result.err, "extract_bmp: no image is named " + c.quoted +
	                          "; extract_bmp -l lists them\n");
	expect_only_text(result);
}

/* The packer's container, in a directory that is not there. */
TEST_P(HostileName, OfAContainerThatCannotBeWritten)
{
	const name_case &c = GetParam();
	game_tree tree;
	write_images(tree.data, new_content());
	run_options options;
	options.arguments = {"-f", c.name + "/marvost.cid"};

	run_result result = run_program(PACK_BMP_PATH, tree.quindel, options);

	EXPECT_EQ(result.status, 7);
	EXPECT_EQ(result.out, "** IMPORTANT **: Cannot write " +
	                          shown_path(c, "", "/marvost.cid") +
	                          ": No such file or directory; the "
	                          "container was not changed\n");
	expect_only_text(result);
}

/* The packer's container, replaced, and its original kept. */
TEST_P(HostileName, OfAContainerReplaced)
{
	const name_case &c = GetParam();
	game_tree tree;
	write_images(tree.data, new_content());
	write_file(tree.quindel + "/" + c.name, new_container());
	run_options options;
	options.arguments = {"-f", c.name};

	run_result result = run_program(PACK_BMP_PATH, tree.quindel, options);

	EXPECT_EQ(result.status, 0);
	EXPECT_EQ(result.out,
	          progress_lines("Packing", 27) +
	              "+ Keeping the container it replaces as " + c.shown +
	              ".orig" +
	              "\n+ No image changed; the container is rewritten the "
	              "same\n");
	EXPECT_TRUE(read_file(tree.quindel + "/" + c.name + ".orig") ==
	            new_container());
	expect_only_text(result);
}

/*
 * The files found in an image directory of that name: a leftover
 * removed, one left for a process that has it open, and the note of a
 * mix that a run which did not finish left.
 */
TEST_P(HostileName, OfTheDirectoryOfLeftovers)
{
	const name_case &c = GetParam();
	game_tree tree;
	write_container(tree, new_container());
	std::string data = tree.root + "/" + c.name;
	ASSERT_EQ(mkdir(data.c_str(), 0755), 0);
	write_images(data, old_content());
	write_file(data + "/.title.ppm.quindel-tmp-abc123", "left");
	std::string held = data + "/.scroll_up.ppm.quindel-tmp-abc123";
	write_file(held, "open");
	write_file(data + "/.quindel-mix", "mix 13 27\n");
	int fd = open(held.c_str(), O_RDONLY | O_CLOEXEC);
	ASSERT_NE(fd, -1);
	run_options options;
	options.arguments = {"-d", "../" + c.name};

	run_result result =
	    run_program(EXTRACT_BMP_PATH, tree.quindel, options);
	close(fd);

	EXPECT_EQ(result.status, 0);
	std::string shown = shown_path(c, "../", "");
	for (const std::string &line :
	     {"+ Removing " + shown +
	          "/.title.ppm.quindel-tmp-abc123, left by a run that did "
	          "not finish\n",
	      "+ Leaving " + shown +
	          "/.scroll_up.ppm.quindel-tmp-abc123, which another process "
	          "has open\n",
	      "+ The images in " + shown +
	          " are a mix of old and new ones, as a run that did not "
	          "finish left them: 13 of 27 are new; a full run makes them "
	          "whole\n"})
		EXPECT_NE(result.out.find(line), std::string::npos)
		    << line << " in " << result.out;
	expect_images(data, new_content());
	expect_only_text(result);
}

INSTANTIATE_TEST_SUITE_P(Names, HostileName, testing::ValuesIn(names),
                         row_label<name_case>);

} // namespace
