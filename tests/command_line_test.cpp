/*
 * The command line of both tools: help and version, and every other
 * argument refused, all without reading or writing any file.
 */
#include "game_tree.h"
#include "table.h"

#include <gtest/gtest.h>

namespace
{

using tables::operator<<;

struct tool_under_test {
	const char *name;
	const char *path;
	std::vector<int> statuses; /* the exit statuses its help explains */
};

const tool_under_test extract_bmp = {
    "extract_bmp", EXTRACT_BMP_PATH, {0, 2, 5, 6, 7}};
const tool_under_test pack_bmp = {"pack_bmp", PACK_BMP_PATH, {0, 2, 6, 7}};

/*
 * A game tree with a container and an image, for either tool to touch:
 * one that wrote, or removed, anything would change one of them.
 */
struct touchable_game_tree : game_tree {
	touchable_game_tree()
	{
		write_file(data + "/title.ppm", "an old image");
		write_file(quindel + "/marvost.cid", "an old container");
	}
};

run_result
run_untouching(const tool_under_test &tool,
               const std::vector<std::string> &arguments,
               run_options options = run_options())
{
	touchable_game_tree tree;
	std::string before = tree_state(tree.root);
	options.arguments = arguments;

	run_result result = run_program(tool.path, tree.quindel, options);

	EXPECT_EQ(tree_state(tree.root), before);
	return result;
}

std::string
usage_line(const tool_under_test &tool)
{
	return "usage: " + std::string(tool.name) +
	       " [-h | --help | --version]\n";
}

struct help_case {
	const char *label;
	const tool_under_test *tool;
	std::vector<std::string> arguments;
};

using Help = table<help_case>;

TEST_P(Help, SaysWhatTheToolDoesAndExitsZero)
{
	const tool_under_test &tool = *GetParam().tool;
	run_result result = run_untouching(tool, GetParam().arguments);

	EXPECT_EQ(result.status, 0);
	EXPECT_EQ(result.err, "");
	/* The usage line, then a blank line, then the help. */
	ASSERT_EQ(result.out.substr(0, usage_line(tool).size() + 1),
	          usage_line(tool) + "\n");
	for (const char *word : {"./marvost.cid", "../data", "quindel/"})
		EXPECT_NE(result.out.find(word), std::string::npos) << word;
	for (int status : tool.statuses)
		EXPECT_NE(
		    result.out.find("\n  " + std::to_string(status) + "  "),
		    std::string::npos)
		    << status;
	EXPECT_NE(result.out.find(std::string(tool.name) + "(1)"),
	          std::string::npos);
	EXPECT_EQ(result.out, run_untouching(tool, {"--help"}).out);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Help,
    testing::Values(
        help_case{"extract_bmp_h", &extract_bmp, {"-h"}},
        help_case{"extract_bmp_help", &extract_bmp, {"--help"}},
        help_case{"extract_bmp_abbreviated", &extract_bmp, {"--he"}},
        help_case{"pack_bmp_h", &pack_bmp, {"-h"}},
        help_case{"pack_bmp_help_twice", &pack_bmp, {"--help", "-h"}}),
    row_label<help_case>);

TEST(Version, IsTheToolsNameAndVersion)
{
	for (const tool_under_test *tool : {&extract_bmp, &pack_bmp}) {
		run_result result = run_untouching(*tool, {"--version"});
		EXPECT_EQ(result.status, 0);
		EXPECT_EQ(result.out,
		          std::string(tool->name) + " " QUINDEL_VERSION "\n");
		EXPECT_EQ(result.err, "");
	}
}

/* Help and version that cannot be written are a failure. */
TEST(HelpAndVersion, FailWhenStandardOutputTakesNothing)
{
	run_options options;
	options.output = output_full;
	for (const tool_under_test *tool : {&extract_bmp, &pack_bmp}) {
		for (const char *option : {"--help", "--version"}) {
			SCOPED_TRACE(std::string(tool->name) + " " + option);
			run_result result =
			    run_untouching(*tool, {option}, options);
			EXPECT_EQ(result.status, 7);
			EXPECT_EQ(result.err,
			          std::string(tool->name) +
			              ": cannot write standard output: No "
			              "space left on device\n");
		}
	}
}

/* Anything else: one line naming it, the usage line, status 2. */
struct refused_case {
	const char *label;
	const tool_under_test *tool;
	std::vector<std::string> arguments;
	const char *complaint; /* after "NAME: " */
};

using Refused = table<refused_case>;

TEST_P(Refused, NamesTheArgumentAndExitsTwo)
{
	const tool_under_test &tool = *GetParam().tool;
	run_result result = run_untouching(tool, GetParam().arguments);

	EXPECT_EQ(result.status, 2);
	EXPECT_EQ(result.out, "");
	EXPECT_EQ(result.err, std::string(tool.name) + ": " +
	                          GetParam().complaint + "\n" +
	                          usage_line(tool));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Refused,
    testing::Values(
        refused_case{"unknown_short_option",
                     &extract_bmp,
                     {"-x"},
                     "invalid option '-x'"},
        refused_case{"unknown_long_option",
                     &extract_bmp,
                     {"--frobnicate"},
                     "invalid option '--frobnicate'"},
        refused_case{"help_with_a_value",
                     &extract_bmp,
                     {"--help=yes"},
                     "invalid option '--help=yes'"},
        refused_case{
            "unknown_in_a_group", &extract_bmp, {"-hx"}, "invalid option '-x'"},
        refused_case{"a_file_name",
                     &extract_bmp,
                     {"marvost.cid"},
                     "unexpected argument 'marvost.cid'"},
        refused_case{"a_word_after_help",
                     &extract_bmp,
                     {"--help", "please"},
                     "unexpected argument 'please'"},
        refused_case{"an_option_after_the_end_of_options",
                     &extract_bmp,
                     {"--", "--help"},
                     "unexpected argument '--help'"},
        refused_case{
            "a_lone_dash", &extract_bmp, {"-"}, "unexpected argument '-'"},
        refused_case{
            "an_empty_argument", &extract_bmp, {""}, "unexpected argument ''"},
        refused_case{"packer_unknown_option",
                     &pack_bmp,
                     {"-o", "x.cid"},
                     "invalid option '-o'"},
        refused_case{"packer_file_name",
                     &pack_bmp,
                     {"out.cid"},
                     "unexpected argument 'out.cid'"},
        refused_case{"packer_version_with_a_value",
                     &pack_bmp,
                     {"--version=2"},
                     "invalid option '--version=2'"}),
    row_label<refused_case>);

} // namespace
