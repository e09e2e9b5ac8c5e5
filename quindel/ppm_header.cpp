/* SPDX-License-Identifier: MIT */
#include "ppm_header.h"

bool
is_ppm_space(int c)
{
	return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' ||
	       c == '\f';
}

static bool
is_digit(int c)
{
	return c >= '0' && c <= '9';
}

/*
 * Reads one separator character, treating a comment, from "#" through the
 * end of its line, as one.  Returns '\n' for a comment, the character
 * itself otherwise, or EOF at the end of the file or on a read error.
 */
static int
read_separator(FILE *file)
{
	int c = getc(file);
	if (c != '#')
		return c;
	while ((c = getc(file)) != EOF && c != '\n' && c != '\r')
		;
	return c == EOF ? EOF : '\n';
}

/* The status for a read that stopped at EOF: an error or the file's end. */
static ppm_header_status
end_status(FILE *file)
{
	return ferror(file) ? ppm_header_read_error : ppm_header_truncated;
}

/*
 * Reads one field: any separators, a decimal number, and the one separator
 * that must end it.  Stores the number in *value and that separator in
 * *delimiter, or the byte that stands in its place in *stray.
 * Returns ppm_header_ok or the reason the field is not well-formed.
 */
static ppm_header_status
read_field(FILE *file, long *value, int *delimiter, int *stray)
{
	int c;

	while ((c = read_separator(file)) != EOF && is_ppm_space(c))
		;
	if (c == EOF)
		return end_status(file);
	if (!is_digit(c))
		return ppm_header_not_number;

	*value = 0;
	for (; is_digit(c); c = read_separator(file)) {
		*value = *value * 10 + (c - '0');
		if (*value > ppm_field_limit)
			return ppm_header_too_large;
	}
	if (c == EOF)
		return end_status(file);
	if (!is_ppm_space(c)) {
		*stray = c;
		return ppm_header_field_run_on;
	}
	*delimiter = c;
	return ppm_header_ok;
}

ppm_header
read_ppm_header(FILE *file)
{
	ppm_header header = {ppm_header_ok, ppm_field_width, 0, 0, 0, EOF, EOF};

	int first = getc(file);
	int second = getc(file);
	if (second == EOF) {
		header.status = first == 'P' || first == EOF
		                    ? end_status(file)
		                    : ppm_header_not_p6;
		return header;
	}
	if (first != 'P' || (second != '6' && second != '3')) {
		header.status = ppm_header_not_p6;
		return header;
	}
	if (second == '3') {
		header.status = ppm_header_plain_p3;
		return header;
	}
	/* The magic must stand alone: "P66" is no P6 image. */
	int after_magic = read_separator(file);
	if (after_magic == EOF) {
		header.status = end_status(file);
		return header;
	}
	if (!is_ppm_space(after_magic)) {
		header.status = ppm_header_magic_run_on;
		return header;
	}

	long *values[] = {&header.width, &header.height, &header.maxval};
	ppm_header_field fields[] = {ppm_field_width, ppm_field_height,
	                             ppm_field_maxval};
	for (int i = 0; i < 3; i++) {
		header.field = fields[i];
		header.status = read_field(file, values[i], &header.delimiter,
		                           &header.stray);
		if (header.status != ppm_header_ok)
			return header;
	}
	return header;
}

const char *
ppm_field_name(ppm_header_field field)
{
	switch (field) {
	case ppm_field_width:
		return "width";
	case ppm_field_height:
		return "height";
	case ppm_field_maxval:
		return "maxval";
	}
	return "field";
}
