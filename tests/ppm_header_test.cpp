/* SPDX-License-Identifier: MIT */
/* Unit tests of the PPM header reader over a table of headers. */
#include "ppm_header.h"

#include "table.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace
{

using tables::operator<<;

// Runs read_ppm_header over in-memory headers and checks the status, the fields and how far it
// read. accepts, rejects and runs_on build the rows of three tables, and read_from opens a fresh
// stream for each row, so no case affects another. One parameterised test then compares just the
// members that the row's status gives meaning to. Two separate tests cover the reported delimiter
// and a stream whose reading fails.
struct header_case {
	const char *label;
	std::string input;
	ppm_header_status status;
	ppm_header_field field;     /* for a field error */
	long width, height, maxval; /* for a header that is read */
	long body_offset; /* where the body starts; -1: after the input */
	int stray;        /* the byte that ran on from a field */
};

/* A header that is read, and where its body starts. */
header_case
accepts(const char *label, const std::string &input, long width, long height,
        long maxval, long body_offset = -1)
{
	// The field and stray given here are fillers, which the test does not compare for a header
	// that is read.
	return {label,           input,       ppm_header_ok,
	        ppm_field_width, width,       height,
	        maxval,          body_offset, EOF};
}

/* A header that is rejected, and the field the rejection is about. */
header_case
rejects(const char *label, const std::string &input, ppm_header_status status,
        ppm_header_field field = ppm_field_width)
{
	// The default field also serves rejections that concern no field, where the test leaves it
	// unchecked.
	return {label, input, status, field, 0, 0, 0, 0, EOF};
}

/* A field followed by stray where whitespace must stand. */
header_case
runs_on(const char *label, const std::string &input, ppm_header_field field,
        int stray)
{
	// stray is the byte's value as an unsigned number, so a byte above 127 is written as 0xa0, not
	// as a negative char.
	return {label, input, ppm_header_field_run_on, field, 0, 0, 0,
	        0,     stray};
}

/* Reads a header from the bytes of input, and where the reader stopped. */
ppm_header
read_from(const std::string &input, long *position)
{
	/* fmemopen needs room for at least one byte. */
	std::string buffer = input.empty() ? std::string(1, '\0') : input;
	// The stream reads straight from buffer, which must outlive it. The size leaves out the
	// string's terminator, so reading past the last byte meets the end of the file and not a NUL.
	FILE *file =
	    fmemopen(&buffer[0], input.empty() ? 1 : buffer.size(), "rb");
	// An ASSERT cannot stand here, since it returns without a value and this function returns a
	// header.
	EXPECT_NE(file, nullptr);
	if (input.empty())
		getc(file); /* leave it at its end */
	// The position is taken directly after this call, before anything else moves the stream, so it
	// shows how many bytes the reader consumed.
	ppm_header header = read_ppm_header(file);
	*position = ftell(file);
	fclose(file);
	return header;
}

using HeaderTable = table<header_case>;

// Runs once for each row of the WellFormed, OutOfRange and Malformed tables.
TEST_P(HeaderTable, ReadsOrRejects)
{
	const header_case &c = GetParam();
	long position = 0;
	ppm_header header = read_from(c.input, &position);

	EXPECT_EQ(header.status, c.status);
	// The expected status selects the checks, so a wrong status still has its other members
	// compared and shown.
	switch (c.status) {
	case ppm_header_ok:
		EXPECT_EQ(header.width, c.width);
		EXPECT_EQ(header.height, c.height);
		EXPECT_EQ(header.maxval, c.maxval);
		// With -1 the whole input must be consumed. In one_delimiter_only the input has 12 bytes
		// and the body starts at 11, so the second line feed must be left unread.
		EXPECT_EQ(position, c.body_offset == -1 ? (long)c.input.size()
		                                        : c.body_offset);
		break;
	// Only here does stray mean anything; 0 is a real value for it, as in nul_after_width.
	case ppm_header_field_run_on:
		EXPECT_EQ(header.stray, c.stray);
		EXPECT_EQ(header.field, c.field);
		break;
	case ppm_header_not_number:
	case ppm_header_too_large:
		EXPECT_EQ(header.field, c.field);
		break;
	// For the other statuses, such as a truncated header or a wrong magic, the status is all that
	// is compared.
	default:
		break;
	}
}

// Short names keep the table rows narrow; rejects already defaults to the width.
const ppm_header_field H = ppm_field_height;
const ppm_header_field M = ppm_field_maxval;

// Rows with bytes left after the header give the body's offset: "P6\n640 480\n255\n" is 3 + 8 + 4
// = 15 bytes. In comment_ends_maxval the line feed that ends the comment is also the delimiter, so
// the body starts at 17, while a # after the delimiter already belongs to the body. nul_is_body
// passes its length, 11 + 3 = 14, because the literal would otherwise be cut at its first NUL.
INSTANTIATE_TEST_SUITE_P(
    WellFormed, HeaderTable,
    testing::Values(
        accepts("canonical", "P6\n640 480\n255\nBODY", 640, 480, 255, 15),
        accepts("comment_after_magic", "P6#x\n640 480\n255\n", 640, 480, 255),
        accepts("comment_line_after_magic",
                "P6\n# CREATOR: GIMP PNM Filter Version 1.1\n640 480\n255\n",
                640, 480, 255),
        accepts("comment_after_width", "P6 640#x\n480 255\n", 640, 480, 255),
        accepts("comment_before_height", "P6 640 #x\n480 255\n", 640, 480, 255),
        accepts("comment_after_height", "P6 640 480\n#x\n255\n", 640, 480, 255),
        accepts("comment_ends_maxval", "P6 640 480 255#x\nBODY", 640, 480, 255,
                17),
        accepts("comment_ended_by_cr", "P6#x\r640 480 255\n", 640, 480, 255),
        accepts("hash_after_delimiter_is_body", "P6 640 480 255 #x\n", 640, 480,
                255, 15),
        accepts("empty_comment", "P6#\n1 1#\n255\n", 1, 1, 255),
        accepts("every_whitespace", "P6\t640\v480\f255\r", 640, 480, 255),
        accepts("runs_of_whitespace", "P6  \n\n 640 \t 480\n\n255 ", 640, 480,
                255),
        accepts("one_delimiter_only", "P6 1 1 255\n\n", 1, 1, 255, 11),
        accepts("leading_zeros", "P6 0640 00480 0255\n", 640, 480, 255),
        accepts("largest_field", "P6 2147483647 1 255\n", 2147483647, 1, 255),
        accepts("nul_is_body", std::string("P6 1 1 255\n\0\0\0", 14), 1, 1, 255,
                11)),
    row_label<header_case>);

/* Values the format forbids are read as they are, for the caller to judge. */
INSTANTIATE_TEST_SUITE_P(
    OutOfRange, HeaderTable,
    testing::Values(accepts("zero_width", "P6 0 480 255\n", 0, 480, 255),
                    accepts("zero_height", "P6 640 0 255\n", 640, 0, 255),
                    accepts("maxval_0", "P6 640 480 0\n", 640, 480, 0),
                    accepts("maxval_256", "P6 1 1 256\n", 1, 1, 256, 11),
                    accepts("maxval_65536", "P6 1 2 65536\n", 1, 2, 65536)),
    row_label<header_case>);

// The limits are tried from just outside: 2147483648 is one more than largest_field accepts, and
// 4294967296 is 2^32, which would wrap to 0 in 32 bits. "P" alone is truncated, as P6 could still
// follow, but "x" can no longer become a P6 file. A maxval at the end of the input is truncated
// too, because its delimiter is missing. "P6640" must not be taken as P6 with width 640.
INSTANTIATE_TEST_SUITE_P(
    Malformed, HeaderTable,
    testing::Values(
        rejects("empty", "", ppm_header_truncated),
        rejects("p_only", "P", ppm_header_truncated),
        rejects("magic_only", "P6", ppm_header_truncated),
        rejects("no_height", "P6 640", ppm_header_truncated),
        rejects("no_delimiter", "P6 640 480 255", ppm_header_truncated),
        rejects("comment_to_eof", "P6 640 480 255#x", ppm_header_truncated),
        rejects("comment_hides_rest", "P6 640 480 #255\n",
                ppm_header_truncated),
        rejects("plain_ppm", "P3\n640 480\n255\n", ppm_header_plain_p3),
        rejects("graymap", "P5\n640 480\n255\n", ppm_header_not_p6),
        rejects("pam", "P7\nWIDTH 1\n", ppm_header_not_p6),
        rejects("lower_case", "p6 1 1 255\n", ppm_header_not_p6),
        rejects("not_an_image", "\x89PNG\r\n", ppm_header_not_p6),
        rejects("one_byte", "x", ppm_header_not_p6),
        rejects("magic_run_on", "P66 1 255\n", ppm_header_magic_run_on),
        rejects("magic_run_into_width", "P6640 480 255\n",
                ppm_header_magic_run_on),
        rejects("negative_width", "P6 -640 480 255\n", ppm_header_not_number),
        rejects("plus_sign", "P6 +640 480 255\n", ppm_header_not_number),
        runs_on("size_with_x", "P6 640x480 255\n", ppm_field_width, 'x'),
        runs_on("nul_after_width", std::string("P6 640\0 480 255\n", 16),
                ppm_field_width, 0),
        runs_on("nbsp_after_height", "P6 640 480\xa0 255\n", H, 0xa0),
        rejects("negative_height", "P6 640 -480 255\n", ppm_header_not_number,
                H),
        runs_on("maxval_run_on", "P6 640 480 255X", M, 'X'),
        runs_on("fractional_maxval", "P6 1 1 2.5\n", M, '.'),
        rejects("huge_width", "P6 99999999999999999999999 1 255\n",
                ppm_header_too_large),
        rejects("width_past_limit", "P6 2147483648 1 255\n",
                ppm_header_too_large),
        rejects("huge_height", "P6 1 4294967296 255\n", ppm_header_too_large,
                H),
        rejects("huge_maxval", "P6 1 1 2147483648\n", ppm_header_too_large, M)),
    row_label<header_case>);

/* The whitespace that ends the header, a comment counting as a line feed. */
TEST(PpmHeader, TellsWhatEndedTheHeader)
{
	// read_from requires somewhere to store the position, but this test does not look at it.
	long position;
	EXPECT_EQ(read_from("P6 1 1 255\rX", &position).delimiter, '\r');
	EXPECT_EQ(read_from("P6 1 1 255 X", &position).delimiter, ' ');
	// The comment is followed by a carriage return, yet a line feed is expected.
	EXPECT_EQ(read_from("P6 1 1 255#c\r\nX", &position).delimiter, '\n');
}

TEST(PpmHeader, ReportsAReadError)
{
	/* Reading a directory fails with EISDIR. */
	FILE *file = fopen("/", "rb");
	// Stops the test here if the directory cannot be opened, before a null stream reaches the
	// reader.
	ASSERT_NE(file, nullptr);
	// Cleared so that the value checked below cannot be left over from an earlier call.
	errno = 0;
	ppm_header header = read_ppm_header(file);
	EXPECT_EQ(header.status, ppm_header_read_error);
	// Checked before fclose, which may change errno itself.
	EXPECT_EQ(errno, EISDIR);
	fclose(file);
}

} // namespace
