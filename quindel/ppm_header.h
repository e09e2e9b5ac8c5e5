/* SPDX-License-Identifier: MIT */
/*
 * Reading the header of a raw PPM (P6) image, as the Netpbm format defines
 * it: the magic "P6", then width, height and maxval as ASCII decimals
 * separated by whitespace, then exactly one whitespace character before the
 * body.  A "#" starts a comment that runs to the end of its line and counts
 * as whitespace, and so ends the token before it, as Netpbm reads it;
 * image editors write one.
 */
#ifndef PPM_HEADER_H
#define PPM_HEADER_H

#include <cstdio>

enum ppm_header_status {
	ppm_header_ok,
	ppm_header_not_p6,       /* the file does not start with "P6" */
	ppm_header_magic_run_on, /* "P6" is not followed by whitespace */
	ppm_header_plain_p3,     /* it is a plain (ASCII) PPM */
	ppm_header_truncated,    /* the file ends inside the header */
	ppm_header_not_number,   /* a field is not a decimal number */
	ppm_header_field_run_on, /* a field is followed by another byte than
	                            whitespace, stored in stray */
	ppm_header_too_large,    /* a field is larger than ppm_field_limit */
	ppm_header_read_error,   /* reading failed; errno tells why */
};

enum ppm_header_field {
	ppm_field_width,
	ppm_field_height,
	ppm_field_maxval,
};

/* The largest value a field may have. */
const long ppm_field_limit = 2147483647;

struct ppm_header {
	ppm_header_status status;
	ppm_header_field field; /* the field a field error is about */
	long width;
	long height;
	long maxval;
	int delimiter; /* the whitespace that ended the header, '\n' for a
	                  comment */
	int stray;     /* the byte that ran on from a field */
};

/*
 * Reads a PPM header from the start of file and leaves file at the first
 * byte of the body.  The fields read so far are filled in whatever the
 * status; the body itself is not looked at.  The values are not checked
 * against what the format allows beyond ppm_field_limit (a width of 0, a
 * maxval of 70000): the caller compares them with the ones it needs.
 */
ppm_header read_ppm_header(FILE *file);

/* True for whitespace as the Netpbm format counts it. */
bool is_ppm_space(int c);

/* The name of a field as a person would write it: "width", ... */
const char *ppm_field_name(ppm_header_field field);

#endif
