/* SPDX-License-Identifier: MIT */
/*
 * Comparing an image file with the image a container holds: the whole
 * file, byte for byte, against the PPM file an extraction would write,
 * and where they differ, whether the pixels are the same all the same.
 */
#ifndef IMAGE_COMPARE_H
#define IMAGE_COMPARE_H

#include "bitmap_catalogue.h"

/* How a file stands to the image it should be. */
enum image_difference {
	image_same,        /* byte for byte */
	image_same_pixels, /* another valid header, the same body */
	image_differs,
	image_missing,
	image_not_regular,
	image_unreadable, /* its notice printed */
};

/*
 * Compares the file under row's name in directory, data as notices show
 * it, with row's image, whose body is pixels, and stores how it stands in
 * *difference.  Only a regular file, or a symbolic link to one, is opened.
 * Returns 0, or 7 after printing the notice when the file cannot be read.
 */
int compare_image(int directory, const char *data, const bitmap_entry *row,
                  const unsigned char *pixels, image_difference *difference);

#endif
