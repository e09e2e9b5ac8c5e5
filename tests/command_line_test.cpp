/* SPDX-License-Identifier: MIT */
/*
 * The command line of both tools: help, version and the list of images,
 * and every argument they do not take refused, all without reading or
 * writing any file.
 */
#include "content.h"
#include "table.h"
#include "tool_runner.h"
#include "tools.h"
#include "tree.h"

#include <gtest/gtest.h>

namespace
{

using tables::operator<<;

/*
 * A game tree with a container and an image, for either tool to touch:
 * one that wrote, or removed, anything would change one of them.
 */
struct touchable_game_tree : game_tree {
	// Fills the tree when it is created, so a caller can take its snapshot at once. Both files
	// hold short plain text, no real image or container, so a tool that went to work on the tree
	// by mistake would either replace one of them with other bytes or complain, and the caller
	// would see it.
	touchable_game_tree()
	{
		// In the directory that the extractor writes to and the packer reads from, under the name
		// of a real image, so that a mistaken extraction would overwrite this very file.
		write_file(data + "/title.ppm", "an old image");
		// Under the container's default name in the directory the tools are started in, so that a
		// mistaken packing run, given no file name, would replace it.
		write_file(quindel + "/marvost.cid", "an old container");
	}
};

// Runs the tool with the given arguments in a tree of its own and compares the tree's state before
// and after, so that every test going through here also proves that nothing was written. The
// caller gets the result to check status and output. The options come by value: changing them here
// leaves the caller's copy as it was, which matters where one set of options serves several runs.
run_result
run_untouching(const tool_under_test &tool,
               const std::vector<std::string> &arguments,
               run_options options = run_options())
{
	// A new tree for each call, so that what one run did to its tree cannot hide or cause a
	// difference in the next.
	touchable_game_tree tree;
	// Taken after the tree is filled and before the tool starts; any later, and a change made by
	// the tool would be part of the state it is compared with.
	std::string before = tree_state(tree.root);
	// Replaces any arguments already in the options; the rest, such as where standard output goes
	// or the environment, stays as the caller set it.
	options.arguments = arguments;

	// The tool starts in the tree's quindel directory, so that its default names, ./marvost.cid
	// and ../data, lead into this tree and to the two files written above.
	run_result result = run_program(tool.path, tree.quindel, options);

	// A check that does not end the test: a fatal ASSERT cannot be used in a function that returns
	// a value, and the caller's checks of status and output still help to explain a changed tree.
	EXPECT_EQ(tree_state(tree.root), before);
	return result;
}

// The usage line as the tool must print it, newline included, so that callers can compare whole
// lines. Help expects it at the start of standard output, Refused at the end of standard error; a
// change of its form here changes what both demand.
std::string
usage_line(const tool_under_test &tool)
{
	// The label is made a std::string first because the + operator cannot join two plain character
	// pointers or literals.
	return "usage: " + std::string(tool.label) + " " + tool.usage + "\n";
}

struct help_case {
	// Becomes part of a test name through row_label, so it must differ from the others in its
	// suite and consist of letters, digits and underscores, which GoogleTest requires of such
	// names.
	const char *label;
	// A pointer, so that building the rows, which happens before main while static objects are
	// being set up, takes only the tool's address; its members are read when the test runs.
	const tool_under_test *tool;
	std::vector<std::string> arguments;
};

using Help = table<help_case>;

// Checks the help in three steps: its first two lines exactly, then the words, options and
// statuses that must occur somewhere in it, and last the whole text against that of --help. The
// opening check is fatal, since the searches after it would only add noise if the output is not
// help at all.
TEST_P(Help, SaysWhatTheToolDoesAndExitsZero)
{
	const tool_under_test &tool = *GetParam().tool;
	run_result result = run_untouching(tool, GetParam().arguments);

	EXPECT_EQ(result.status, 0);
	// Help that was asked for is ordinary output; nothing of it may go to standard error, where a
	// pipe to a pager would miss it.
	EXPECT_EQ(result.err, "");
	/* The usage line, then a blank line, then the help. */
	ASSERT_EQ(result.out.substr(0, usage_line(tool).size() + 1),
	          usage_line(tool) + "\n");
	// The default container, the default data directory and the directory to run in must be named,
	// wherever in the text they stand.
	for (const char *word : {"./marvost.cid", "../data", "quindel/"})
		EXPECT_NE(result.out.find(word), std::string::npos) << word;
	// Two spaces on each side ask for the option as an entry of its own in the list. A mention
	// within a sentence, with single spaces around it, does not count as documenting it.
	for (const std::string &option : tool.options)
		EXPECT_NE(result.out.find("  " + option + "  "),
		          std::string::npos)
		    << option;
	// The line break and the spaces tie the number to the start of a table row: status 7 is sought
	// as a line break, two spaces, 7 and two spaces, so a 7 inside a size such as 1709880 does not
	// satisfy the check.
	for (int status : tool.statuses)
		EXPECT_NE(
		    result.out.find("\n  " + std::to_string(status) + "  "),
		    std::string::npos)
		    << status;
	// The help must point to the tool's manual page, in the usual form of a name with its section
	// number.
	EXPECT_NE(result.out.find(std::string(tool.label) + "(1)"),
	          std::string::npos);
	// The searches above would pass with other text around them. Comparing with a second run, in
	// another fresh tree, shows that -h, an abbreviation and a repeated option all give the same
	// text to the last byte.
	EXPECT_EQ(result.out, run_untouching(tool, {"--help"}).out);
}

// The row with --he relies on long options being accepted when cut short, as long as the beginning
// fits only one. The row that gives help twice shows that repeating it is no conflict, although
// help beside another option, such as -q, is refused further down.
INSTANTIATE_TEST_SUITE_P(
    Cases, Help,
    testing::Values(
        help_case{"extract_bmp_h", &extract_bmp, {"-h"}},
        help_case{"extract_bmp_help", &extract_bmp, {"--help"}},
        help_case{"extract_bmp_abbreviated", &extract_bmp, {"--he"}},
        help_case{"pack_bmp_h", &pack_bmp, {"-h"}},
        help_case{"pack_bmp_help_twice", &pack_bmp, {"--help", "-h"}}),
    row_label<help_case>);

/* The name, version and licence, as GNU tools print them. */
TEST(Version, IsTheToolsNameVersionAndLicence)
{
	// One expected text serves both tools; only the label at its start differs, so neither can
	// drift from the other in version or licence.
	for (const tool_under_test *tool : {&extract_bmp, &pack_bmp}) {
		run_result result = run_untouching(*tool, {"--version"});
		EXPECT_EQ(result.status, 0);
		// QUINDEL_VERSION stands between string literals that the compiler joins, so it must be a
		// macro that expands to a quoted string; a number or a variable would not compile. The
		// comparison is of the whole output, so an extra line fails too.
		EXPECT_EQ(
		    result.out,
		    std::string(tool->label) +
		        " (quindel-bitmaps) " QUINDEL_VERSION "\n"
		        "Copyright (C) 2026 The quindel bitmaps authors.\n"
		        "License MIT: "
		        "<https://spdx.org/licenses/MIT.html>.\n"
		        "This is free software: you are free to change "
		        "and redistribute it.\n"
		        "There is NO WARRANTY, to the extent permitted by "
		        "law.\n");
		EXPECT_EQ(result.err, "");
	}
}

/* -l lists the catalogue, with a line of column names first. */
TEST(List, IsTheCatalogueAsATable)
{
	// The heading is spaced by hand to fit the row format below: the name takes 20 columns on the
	// left, and the numbers end on the right in 5, 6, 8 and 7 columns, with one space between.
	// Whoever changes a width must change both.
	std::string table = "name                 width height   offset   "
	                    "bytes\n";
	// The rows come from the tests' own list of images and not from the tools' catalogue, so that
	// an error in the catalogue shows as a difference and is not copied into the expectation.
	for (const expected_image &image : expected_images) {
		char line[128];
		// The widths are minimums: an offset of 1706808 gets one space in front to fill 8 columns,
		// while a name over 20 characters would push its row out of line and not be cut. A row
		// that fits is 50 characters and a newline, well within the buffer.
		snprintf(line, sizeof line, "%-20s %5d %6d %8ld %7ld\n",
		         image.name, image.width, image.height, image.offset,
		         body_bytes(image));
		table += line;
	}
	for (const tool_under_test *tool : {&extract_bmp, &pack_bmp}) {
		// Both spellings must give the same table, for both tools: four runs, which the trace
		// below tells apart when one fails.
		for (const char *option : {"-l", "--list"}) {
			SCOPED_TRACE(std::string(tool->label) + " " + option);
			run_result result = run_untouching(*tool, {option});
			EXPECT_EQ(result.status, 0);
			EXPECT_EQ(result.out, table);
			EXPECT_EQ(result.err, "");
		}
	}
}

/* Help, version and list that cannot be written are a failure. */
TEST(HelpAndVersion, FailWhenStandardOutputTakesNothing)
{
	run_options options;
	// Standard output is made one that refuses what is written to it for lack of space, the error
	// whose text ends the message expected below.
	options.output = output_full;
	for (const tool_under_test *tool : {&extract_bmp, &pack_bmp}) {
		for (const char *option : {"--help", "--version", "-l"}) {
			SCOPED_TRACE(std::string(tool->label) + " " + option);
			// The same options serve all the runs: run_untouching puts the arguments into its own
			// copy, so none of them carries over to the next pass.
			run_result result =
			    run_untouching(*tool, {option}, options);
			// Short text can wait in a buffer and fail only when it is flushed, so a tool that
			// does not check that last write would exit 0 with its output lost. This status shows
			// that the failure was noticed.
			EXPECT_EQ(result.status, 7);
			EXPECT_EQ(result.err,
			          std::string(tool->label) +
			              ": cannot write standard output: No "
			              "space left on device\n");
		}
	}
}

/*
 * An option or argument a tool does not take: one line naming it, the
 * usage line, status 2.
 */
struct refused_case {
	const char *label;
	const tool_under_test *tool;
	std::vector<std::string> arguments;
	// Compared in full with the first line of standard error, so it must quote the argument just
	// as the tool does: as typed for an unknown long option, and by its letter alone for one found
	// inside a group.
	const char *complaint; /* after "NAME: " */
	// True in the rows where the command line does not fit the usage: an unknown option, a missing
	// value or an argument the tool does not take. False where the words are understood but their
	// value, order, combination or image name is refused, as the complaint then says all there is
	// to say.
	bool usage;            /* the usage line follows */
	// Settings for the run, each as NAME=VALUE. The empty default lets a row leave them out.
	std::vector<std::string> environment = {};
};

using Refused = table<refused_case>;

// Standard error is compared as a whole, so a second complaint, or a usage line where none is due,
// fails as surely as a wrong word. Going through run_untouching also shows that the refusal comes
// before the tool has changed anything.
TEST_P(Refused, NamesTheArgumentAndExitsTwo)
{
	const tool_under_test &tool = *GetParam().tool;
	run_options options;
	options.environment = GetParam().environment;
	run_result result = run_untouching(tool, GetParam().arguments, options);

	EXPECT_EQ(result.status, 2);
	// Nothing may be printed before the refusal: a script that reads standard output must not take
	// part of a result for the whole.
	EXPECT_EQ(result.out, "");
	EXPECT_EQ(result.err, std::string(tool.label) + ": " +
	                          GetParam().complaint + "\n" +
	                          (GetParam().usage ? usage_line(tool) : ""));
}

// Each tool has options the other lacks, so -k is refused by the packer and --no-backup by the
// extractor. In the group -kx the extractor knows k, and the complaint must therefore name -x and
// not the group. A missing value is reported under the spelling used, -f or --data.
INSTANTIATE_TEST_SUITE_P(
    Options, Refused,
    testing::Values(refused_case{"unknown_short_option",
                                 &extract_bmp,
                                 {"-x"},
                                 "invalid option '-x'",
                                 true},
                    refused_case{"unknown_long_option",
                                 &extract_bmp,
                                 {"--frobnicate"},
                                 "invalid option '--frobnicate'",
                                 true},
                    refused_case{"help_with_a_value",
                                 &extract_bmp,
                                 {"--help=yes"},
                                 "invalid option '--help=yes'",
                                 true},
                    refused_case{"unknown_in_a_group",
                                 &extract_bmp,
                                 {"-kx"},
                                 "invalid option '-x'",
                                 true},
                    refused_case{"container_without_its_file",
                                 &extract_bmp,
                                 {"-f"},
                                 "option needs an argument '-f'",
                                 true},
                    refused_case{"data_without_its_directory",
                                 &pack_bmp,
                                 {"--data"},
                                 "option needs an argument '--data'",
                                 true},
                    refused_case{"keep_old_files_for_the_packer",
                                 &pack_bmp,
                                 {"-k"},
                                 "invalid option '-k'",
                                 true},
                    refused_case{"no_backup_for_the_extractor",
                                 &extract_bmp,
                                 {"--no-backup"},
                                 "invalid option '--no-backup'",
                                 true},
                    refused_case{"packer_version_with_a_value",
                                 &pack_bmp,
                                 {"--version=2"},
                                 "invalid option '--version=2'",
                                 true}),
    row_label<refused_case>);

// The packer takes no operands at all, while the extractor takes image names after its options.
// For "word -x" the complaint is about the order, although "word" is no image either; with
// POSIXLY_CORRECT set, where getopt stops at the first operand, the answer must be the same. After
// "--" everything is a name, so -q and --help are looked up as images.
INSTANTIATE_TEST_SUITE_P(
    Operands, Refused,
    testing::Values(
        refused_case{"packer_file_name",
                     &pack_bmp,
                     {"out.cid"},
                     "unexpected argument 'out.cid'",
                     true},
        refused_case{"a_word_after_help",
                     &extract_bmp,
                     {"--help", "please"},
                     "unexpected argument 'please'",
                     true},
        refused_case{"a_container_named_as_an_image",
                     &extract_bmp,
                     {"marvost.cid"},
                     "no image is named 'marvost.cid'; extract_bmp -l "
                     "lists them",
                     false},
        refused_case{"a_known_then_an_unknown_image",
                     &extract_bmp,
                     {"title", "winner_green.ppm"},
                     "no image is named 'winner_green.ppm'; extract_bmp -l "
                     "lists them",
                     false},
        /* Options come first: after a word, an option is a word too. */
        refused_case{"a_word_then_an_option",
                     &extract_bmp,
                     {"word", "-x"},
                     "options come before image names: '-x'",
                     false},
        refused_case{"a_word_then_an_option_posixly_correct",
                     &extract_bmp,
                     {"word", "-x"},
                     "options come before image names: '-x'",
                     false,
                     {"POSIXLY_CORRECT=1"}},
        refused_case{"an_image_then_an_option",
                     &extract_bmp,
                     {"title", "-q"},
                     "options come before image names: '-q'",
                     false},
        refused_case{"an_image_then_an_option_after_the_end_of_options",
                     &extract_bmp,
                     {"--", "title", "-q"},
                     "no image is named '-q'; extract_bmp -l lists them",
                     false},
        refused_case{"an_option_after_the_end_of_options",
                     &extract_bmp,
                     {"--", "--help"},
                     "no image is named '--help'; extract_bmp -l lists "
                     "them",
                     false},
        refused_case{"a_lone_dash",
                     &extract_bmp,
                     {"-"},
                     "no image is named '-'; extract_bmp -l lists them",
                     false},
        refused_case{"an_empty_argument",
                     &extract_bmp,
                     {""},
                     "no image is named ''; extract_bmp -l lists them",
                     false}),
    row_label<refused_case>);

/* Options that ask for different things at once. */
INSTANTIATE_TEST_SUITE_P(
    Conflicts, Refused,
    testing::Values(refused_case{"test_and_list",
                                 &extract_bmp,
                                 {"-t", "-l"},
                                 "-t and -l cannot be used together",
                                 false},
                    refused_case{"test_and_keep_old_files",
                                 &extract_bmp,
                                 {"-kt"},
                                 "-t and -k cannot be used together",
                                 false},
                    refused_case{"list_and_images",
                                 &extract_bmp,
                                 {"-l", "title"},
                                 "-l takes no image names, such as 'title'",
                                 false},
                    refused_case{"test_and_images",
                                 &extract_bmp,
                                 {"--test", "title.ppm"},
                                 "-t takes no image names, such as 'title.ppm'",
                                 false},
                    refused_case{"packer_test_and_no_backup",
                                 &pack_bmp,
                                 {"--no-backup", "-t"},
                                 "-t and --no-backup cannot be used together",
                                 false},
                    refused_case{"packer_list_and_test",
                                 &pack_bmp,
                                 {"--list", "--test"},
                                 "-t and -l cannot be used together",
                                 false}),
    row_label<refused_case>);

/* Options that would do nothing together: none is ignored in silence. */
INSTANTIATE_TEST_SUITE_P(
    NothingTogether, Refused,
    testing::Values(refused_case{"list_and_container",
                                 &extract_bmp,
                                 {"-l", "-f", "/nonexistent.cid"},
                                 "-l and -f cannot be used together",
                                 false},
                    refused_case{"list_and_quiet",
                                 &pack_bmp,
                                 {"-ql"},
                                 "-l and -q cannot be used together",
                                 false},
                    refused_case{"list_and_data",
                                 &pack_bmp,
                                 {"-l", "-d", "x"},
                                 "-l and -d cannot be used together",
                                 false},
                    refused_case{"test_and_data",
                                 &extract_bmp,
                                 {"-t", "-d", "DIR"},
                                 "-t and -d cannot be used together",
                                 false},
                    refused_case{"test_and_wait",
                                 &extract_bmp,
                                 {"-t", "--wait=5"},
                                 "-t and --wait cannot be used together",
                                 false},
                    refused_case{"packer_test_and_container",
                                 &pack_bmp,
                                 {"-t", "-f", "FILE"},
                                 "-t and -f cannot be used together",
                                 false},
                    refused_case{"help_and_an_option",
                                 &extract_bmp,
                                 {"--help", "-q"},
                                 "-h and -q cannot be used together",
                                 false},
                    refused_case{"help_and_version",
                                 &pack_bmp,
                                 {"--help", "--version"},
                                 "-h and --version cannot be used together",
                                 false},
                    refused_case{"version_and_an_image",
                                 &extract_bmp,
                                 {"--version", "title"},
                                 "unexpected argument 'title'",
                                 true},
                    refused_case{"to_stdout_and_keep_old_files",
                                 &extract_bmp,
                                 {"-O", "-k"},
                                 "-O and -k cannot be used together",
                                 false},
                    refused_case{"to_stdout_and_data",
                                 &extract_bmp,
                                 {"--to-stdout", "-d", "DIR"},
                                 "-O and -d cannot be used together",
                                 false},
                    refused_case{"stdout_and_container",
                                 &pack_bmp,
                                 {"-c", "-f", "FILE"},
                                 "-c and -f cannot be used together",
                                 false},
                    refused_case{"standard_output_and_no_backup",
                                 &pack_bmp,
                                 {"-f", "-", "--no-backup"},
                                 "-c and --no-backup cannot be used together",
                                 false},
                    refused_case{"compare_and_test",
                                 &extract_bmp,
                                 {"--compare", "-t"},
                                 "-t and --compare cannot be used together",
                                 false},
                    refused_case{"compare_and_to_stdout",
                                 &extract_bmp,
                                 {"--compare", "-O"},
                                 "-O and --compare cannot be used together",
                                 false},
                    refused_case{
                        "wait_that_is_no_number",
                        &pack_bmp,
                        {"--wait=soon"},
                        "--wait takes a number of seconds from 0 to 86400, not "
                        "'soon'",
                        false},
                    /* The first value would be ignored. */
                    refused_case{"container_given_twice",
                                 &extract_bmp,
                                 {"-f", "a.cid", "--container=b.cid"},
                                 "-f can be given only once",
                                 false},
                    refused_case{"container_named_empty",
                                 &extract_bmp,
                                 {"-f", ""},
                                 "-f takes a name, not ''",
                                 false},
                    refused_case{"data_named_empty",
                                 &pack_bmp,
                                 {"--data="},
                                 "-d takes a name, not ''",
                                 false},
                    refused_case{"data_given_twice",
                                 &pack_bmp,
                                 {"-d", "a", "-d", "b"},
                                 "-d can be given only once",
                                 false},
                    refused_case{"wait_given_twice",
                                 &extract_bmp,
                                 {"--wait=1", "--wait=2"},
                                 "--wait can be given only once",
                                 false},
                    /* No wait at all is a wait given. */
                    refused_case{"wait_of_zero_given_twice",
                                 &pack_bmp,
                                 {"--wait=0", "--wait", "0"},
                                 "--wait can be given only once",
                                 false},
                    refused_case{"test_and_wait_of_zero",
                                 &extract_bmp,
                                 {"-t", "--wait=0"},
                                 "-t and --wait cannot be used together",
                                 false},
                    refused_case{"test_and_to_stdout",
                                 &extract_bmp,
                                 {"-t", "-O"},
                                 "-t and -O cannot be used together",
                                 false},
                    refused_case{"compare_and_keep_old_files",
                                 &extract_bmp,
                                 {"--compare", "-k"},
                                 "--compare and -k cannot be used together",
                                 false},
                    refused_case{"to_stdout_and_wait",
                                 &extract_bmp,
                                 {"-O", "--wait=5"},
                                 "-O and --wait cannot be used together",
                                 false}),
    row_label<refused_case>);

/* The seconds of --wait: a plain decimal number from 0 to a day. */
INSTANTIATE_TEST_SUITE_P(
    WaitBounds, Refused,
    testing::Values(
        refused_case{"below_zero",
                     &pack_bmp,
                     {"--wait=-5"},
                     "--wait takes a number of seconds from 0 to 86400, not "
                     "'-5'",
                     false},
        refused_case{"empty",
                     &extract_bmp,
                     {"--wait="},
                     "--wait takes a number of seconds from 0 to 86400, not "
                     "''",
                     false},
        refused_case{"after_a_space",
                     &pack_bmp,
                     {"--wait= 5"},
                     "--wait takes a number of seconds from 0 to 86400, not "
                     "' 5'",
                     false},
        refused_case{"with_a_plus",
                     &pack_bmp,
                     {"--wait=+5"},
                     "--wait takes a number of seconds from 0 to 86400, not "
                     "'+5'",
                     false},
        refused_case{"with_a_unit",
                     &extract_bmp,
                     {"--wait", "5s"},
                     "--wait takes a number of seconds from 0 to 86400, not "
                     "'5s'",
                     false},
        refused_case{"a_second_over_a_day",
                     &pack_bmp,
                     {"--wait=86401"},
                     "--wait takes a number of seconds from 0 to 86400, not "
                     "'86401'",
                     false},
        refused_case{"past_any_long",
                     &pack_bmp,
                     {"--wait=99999999999999999999"},
                     "--wait takes a number of seconds from 0 to 86400, not "
                     "'99999999999999999999'",
                     false},
        refused_case{"without_its_seconds",
                     &extract_bmp,
                     {"--wait"},
                     "option needs an argument '--wait'",
                     true}),
    row_label<refused_case>);

/* Any wait from none to a day is taken, written as a decimal number. */
TEST(Wait, TakesAnyNumberOfSecondsUpToADay)
{
	// Needs real images, unlike the refusals above: the packer's -t must get through its whole
	// check and exit 0, or the test could not tell an accepted wait from some other failure.
	game_tree tree;
	write_images(tree.data, new_content());
	// Both ends of the range are allowed. The value with leading zeros must be read as decimal:
	// taken as octal, in the way strtol does with base 0, 0086400 would stop at the digit 8.
	for (const char *wait :
	     {"--wait=0", "--wait=86400", "--wait=0086400"}) {
		SCOPED_TRACE(wait);
		run_options options;
		// The packer accepts a wait together with -t, while the extractor refuses that pair, so
		// this test runs the packer only.
		options.arguments = {"-t", wait};
		run_result result =
		    run_program(PACK_BMP_PATH, tree.quindel, options);
		EXPECT_EQ(result.status, 0);
		// The count and the size are those of the complete set of images, so the wait was accepted
		// and the check then ran to its end. No other run holds the directory here: how long a
		// tool really waits is not measured.
		EXPECT_EQ(result.out,
		          "../data: OK, 27 images, 1709880 bytes\n");
		EXPECT_EQ(result.err, "");
	}
}

} // namespace
