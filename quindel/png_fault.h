/* SPDX-License-Identifier: MIT */
/*
 * What a PNG file that the tools do not take is, as their lines say it:
 * the words that follow the file's name, in a comparison's line and in a
 * packer's notice alike, from what the PNG reader found.
 */
#ifndef PNG_FAULT_H
#define PNG_FAULT_H

#include "bitmap_catalogue.h"
#include "png_image.h"

#include <cstddef>

/*
 * Writes into said, of size bytes, what the file of row's image is, as
 * result tells: "is a damaged PNG: a chunk's CRC is wrong", "is 641x480
 * where 640x480 is needed", "has transparent pixels, the first at 12,40".
 * Returns said, "" for a status that is no fault of the file (png_ok, a
 * read error, no memory, not built).
 */
const char *png_fault(const png_result *result, const bitmap_entry *row,
                      char *said, size_t size);

#endif
