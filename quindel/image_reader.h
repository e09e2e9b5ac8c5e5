/* SPDX-License-Identifier: MIT */
/*
 * Reading one image of the catalogue from its file, as the packer needs
 * it: a raw PPM (P6) with maxval 255, of exactly the catalogue's size,
 * nothing after its pixels; or a PNG file of that size that the PNG reader
 * takes, every pixel opaque, 8 bits per channel or fewer, its colour
 * chunks not applied; and unchanged while it is read.  A file that is not
 * names what it is, down to the byte at fault, and what makes one of it.
 * Only a regular file is opened, the very one that was looked at: a FIFO,
 * a device or a socket under an image's name is never opened, even while
 * a symbolic link to it is flipped.
 */
#ifndef IMAGE_READER_H
#define IMAGE_READER_H

#include "bitmap_catalogue.h"

/*
 * Reads the body of row's image from its file in format in directory,
 * data as notices show it, into pixels, of body_size(row) bytes.
 * Returns 0, or 6 for an image that is missing, unreadable or not what
 * the catalogue needs (a PNG file too, where the tool was built without
 * PNG), or 7 where the system ran out of descriptors or memory, after
 * printing the notice.
 */
int read_image(int directory, const char *data, const bitmap_entry *row,
               image_format format, unsigned char *pixels);

#endif
