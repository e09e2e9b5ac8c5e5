/* SPDX-License-Identifier: MIT */
/*
 * Comparing an image file with the image a container holds.  A PPM file
 * is compared whole, byte for byte, against the PPM file an extraction
 * would write, and where they differ, whether the pixels are the same all
 * the same.  A PNG file is compared by its pixels, whatever its encoding,
 * and where it is none that the packer takes, the comparison says why.
 */
#ifndef IMAGE_COMPARE_H
#define IMAGE_COMPARE_H

#include "bitmap_catalogue.h"
#include "png_image.h"

#include <cstddef>

/* How a file stands to the image it should be. */
enum image_difference {
	image_same,        /* byte for byte; for PNG, pixel for pixel */
	image_same_pixels, /* another valid header, the same body */
	image_differs,
	image_missing,
	image_not_regular,
	image_png_fault,  /* a PNG file the packer does not take: its
	                     reading says why */
	image_unreadable, /* its notice printed */
};

struct image_comparison {
	image_difference difference;
	png_result png; /* for image_png_fault */
};

/*
 * Compares the file of row's image in format in directory, data as
 * notices show it, with row's image, whose body is pixels, and stores how
 * it stands in *comparison.  Only a regular file, or a symbolic link to
 * one, is opened.
 * Returns 0, or 7 after printing the notice when the file cannot be read
 * or memory runs out.
 */
int compare_image(int directory, const char *data, const bitmap_entry *row,
                  image_format format, const unsigned char *pixels,
                  image_comparison *comparison);

/*
 * What a comparison's line says after the name of an image that is not
 * the same, in said, of size bytes: "differs from the container", "is
 * missing", ...  Returns said, or null for one that is the same, or
 * whose notice was printed.
 */
const char *comparison_said(const image_comparison *comparison,
                            const bitmap_entry *row, char *said, size_t size);

#endif
