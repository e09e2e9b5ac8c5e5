/* Unit tests of the PPM header reader over a table of headers. */
#include "ppm_header.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace
{

struct header_case {
	const char *label;
	std::string input;
	ppm_header_status status;
	ppm_header_field field;     /* checked for field errors only */
	long width, height, maxval; /* checked when the header is read */
	long body_offset; /* where the body starts; -1: after the input */
};

/* Reads a header from the bytes of input, and where the reader stopped. */
ppm_header
read_from(const std::string &input, long *position)
{
	/* fmemopen needs room for at least one byte. */
	std::string buffer = input.empty() ? std::string(1, '\0') : input;
	FILE *file =
	    fmemopen(&buffer[0], input.empty() ? 1 : buffer.size(), "rb");
	EXPECT_NE(file, nullptr);
	if (input.empty())
		getc(file); /* leave it at its end */
	ppm_header header = read_ppm_header(file);
	*position = ftell(file);
	fclose(file);
	return header;
}

class HeaderTable : public testing::TestWithParam<header_case>
{
};

TEST_P(HeaderTable, ReadsOrRejects)
{
	const header_case &c = GetParam();
	long position = 0;
	ppm_header header = read_from(c.input, &position);

	EXPECT_EQ(header.status, c.status);
	switch (c.status) {
	case ppm_header_ok:
	case ppm_header_bad_maxval:
		EXPECT_EQ(header.width, c.width);
		EXPECT_EQ(header.height, c.height);
		EXPECT_EQ(header.maxval, c.maxval);
		if (c.status == ppm_header_ok) {
			EXPECT_EQ(position, c.body_offset == -1
			                        ? (long)c.input.size()
			                        : c.body_offset);
		}
		break;
	case ppm_header_not_number:
	case ppm_header_too_large:
	case ppm_header_zero:
		EXPECT_EQ(header.field, c.field);
		break;
	default:
		break;
	}
}

const ppm_header_field W = ppm_field_width;
const ppm_header_field H = ppm_field_height;
const ppm_header_field M = ppm_field_maxval;

std::string
with_nul(const char *text, size_t length)
{
	return std::string(text, length);
}

INSTANTIATE_TEST_SUITE_P(
    WellFormed, HeaderTable,
    testing::Values(
        header_case{"canonical", "P6\n640 480\n255\nBODY", ppm_header_ok, W,
                    640, 480, 255, 15},
        header_case{"comment_after_magic", "P6#x\n640 480\n255\n",
                    ppm_header_ok, W, 640, 480, 255, -1},
        header_case{
            "comment_line_after_magic",
            "P6\n# CREATOR: GIMP PNM Filter Version 1.1\n640 480\n255\n",
            ppm_header_ok, W, 640, 480, 255, -1},
        header_case{"comment_after_width", "P6 640#x\n480 255\n", ppm_header_ok,
                    W, 640, 480, 255, -1},
        header_case{"comment_before_height", "P6 640 #x\n480 255\n",
                    ppm_header_ok, W, 640, 480, 255, -1},
        header_case{"comment_after_height", "P6 640 480\n#x\n255\n",
                    ppm_header_ok, W, 640, 480, 255, -1},
        header_case{"comment_ends_maxval", "P6 640 480 255#x\nBODY",
                    ppm_header_ok, W, 640, 480, 255, 17},
        header_case{"comment_ended_by_cr", "P6#x\r640 480 255\n", ppm_header_ok,
                    W, 640, 480, 255, -1},
        header_case{"hash_after_delimiter_is_body", "P6 640 480 255 #x\n",
                    ppm_header_ok, W, 640, 480, 255, 15},
        header_case{"empty_comment", "P6#\n1 1#\n255\n", ppm_header_ok, W, 1, 1,
                    255, -1},
        header_case{"every_whitespace", "P6\t640\v480\f255\r", ppm_header_ok, W,
                    640, 480, 255, -1},
        header_case{"runs_of_whitespace", "P6  \n\n 640 \t 480\n\n255 ",
                    ppm_header_ok, W, 640, 480, 255, -1},
        header_case{"one_delimiter_only", "P6 1 1 255\n\n", ppm_header_ok, W, 1,
                    1, 255, 11},
        header_case{"leading_zeros", "P6 0640 00480 0255\n", ppm_header_ok, W,
                    640, 480, 255, -1},
        header_case{"largest_field", "P6 2147483647 1 255\n", ppm_header_ok, W,
                    2147483647, 1, 255, -1},
        header_case{"maxval_256", "P6 1 1 256\n", ppm_header_ok, W, 1, 1, 256,
                    11},
        header_case{"maxval_65535", "P6 1 1 65535\n", ppm_header_ok, W, 1, 1,
                    65535, -1},
        header_case{"nul_is_body", with_nul("P6 1 1 255\n\0\0\0", 14),
                    ppm_header_ok, W, 1, 1, 255, 11}),
    [](const testing::TestParamInfo<header_case> &info) {
	    return std::string(info.param.label);
    });

INSTANTIATE_TEST_SUITE_P(
    Malformed, HeaderTable,
    testing::Values(
        header_case{"empty", "", ppm_header_truncated, W, 0, 0, 0, 0},
        header_case{"p_only", "P", ppm_header_truncated, W, 0, 0, 0, 0},
        header_case{"magic_only", "P6", ppm_header_truncated, W, 0, 0, 0, 0},
        header_case{"no_height", "P6 640", ppm_header_truncated, W, 0, 0, 0, 0},
        header_case{"no_delimiter", "P6 640 480 255", ppm_header_truncated, W,
                    0, 0, 0, 0},
        header_case{"comment_to_eof", "P6 640 480 255#x", ppm_header_truncated,
                    W, 0, 0, 0, 0},
        header_case{"comment_hides_rest", "P6 640 480 #255\n",
                    ppm_header_truncated, W, 0, 0, 0, 0},
        header_case{"plain_ppm", "P3\n640 480\n255\n", ppm_header_plain_p3, W,
                    0, 0, 0, 0},
        header_case{"graymap", "P5\n640 480\n255\n", ppm_header_not_p6, W, 0, 0,
                    0, 0},
        header_case{"pam", "P7\nWIDTH 1\n", ppm_header_not_p6, W, 0, 0, 0, 0},
        header_case{"lower_case", "p6 1 1 255\n", ppm_header_not_p6, W, 0, 0, 0,
                    0},
        header_case{"not_an_image", "\x89PNG\r\n", ppm_header_not_p6, W, 0, 0,
                    0, 0},
        header_case{"magic_run_on", "P66 1 255\n", ppm_header_not_p6, W, 0, 0,
                    0, 0},
        header_case{"one_byte", "x", ppm_header_not_p6, W, 0, 0, 0, 0},
        header_case{"negative_width", "P6 -640 480 255\n",
                    ppm_header_not_number, W, 0, 0, 0, 0},
        header_case{"plus_sign", "P6 +640 480 255\n", ppm_header_not_number, W,
                    0, 0, 0, 0},
        header_case{"size_with_x", "P6 640x480 255\n", ppm_header_not_number, W,
                    0, 0, 0, 0},
        header_case{"negative_height", "P6 640 -480 255\n",
                    ppm_header_not_number, H, 0, 0, 0, 0},
        header_case{"maxval_run_on", "P6 640 480 255X", ppm_header_not_number,
                    M, 0, 0, 0, 0},
        header_case{"fractional_maxval", "P6 1 1 2.5\n", ppm_header_not_number,
                    M, 0, 0, 0, 0},
        header_case{"zero_width", "P6 0 480 255\n", ppm_header_zero, W, 0, 0, 0,
                    0},
        header_case{"zero_height", "P6 640 0 255\n", ppm_header_zero, H, 0, 0,
                    0, 0},
        header_case{"maxval_0", "P6 640 480 0\n", ppm_header_zero, M, 0, 0, 0,
                    0},
        header_case{"huge_width", "P6 99999999999999999999999 1 255\n",
                    ppm_header_too_large, W, 0, 0, 0, 0},
        header_case{"width_past_limit", "P6 2147483648 1 255\n",
                    ppm_header_too_large, W, 0, 0, 0, 0},
        header_case{"huge_height", "P6 1 4294967296 255\n",
                    ppm_header_too_large, H, 0, 0, 0, 0},
        header_case{"maxval_65536", "P6 1 2 65536\n", ppm_header_bad_maxval, M,
                    1, 2, 65536, 0}),
    [](const testing::TestParamInfo<header_case> &info) {
	    return std::string(info.param.label);
    });

TEST(PpmHeader, ReportsAReadError)
{
	/* Reading a directory fails with EISDIR. */
	FILE *file = fopen("/", "rb");
	ASSERT_NE(file, nullptr);
	errno = 0;
	ppm_header header = read_ppm_header(file);
	EXPECT_EQ(header.status, ppm_header_read_error);
	EXPECT_EQ(errno, EISDIR);
	fclose(file);
}

} // namespace
