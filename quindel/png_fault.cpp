/* SPDX-License-Identifier: MIT */
#include "png_fault.h"

#include <cstdio>

/* How a damaged PNG file is damaged, as a line says it. */
static const char *
damage_said(png_damage damage)
{
	switch (damage) {
	case png_damage_truncated:
		// An empty file ends up here too: check_start has no signature byte to reject, then finds
		// fewer than the 33 bytes it needs.
		return "it ends before its IEND chunk";
	case png_damage_checksum:
		return "a chunk's CRC is wrong";
	case png_damage_header:
		return "its IHDR chunk is missing or invalid";
	case png_damage_image_data:
		return "its compressed pixel data is bad or too short";
	case png_damage_palette:
		return "its palette is missing, or a pixel's index is past its "
		       "end";
	case png_damage_chunks:
		// library_failure starts from this damage, so a libspng code that none of its tests match
		// is worded this way.
		return "a chunk is invalid or out of place";
	case png_damage_none:
		break;
	}
	return "it cannot be decoded";
}

const char *
png_fault(const png_result *result, const bitmap_entry *row, char *said,
          size_t size)
{
	// Statuses that are no fault of the file leave this empty string in place; said must have room
	// for at least one byte.
	said[0] = '\0';
	switch (result->status) {
	case png_not_png:
		snprintf(said, size, "is not a PNG image");
		break;
	case png_damaged:
		snprintf(said, size, "is a damaged PNG: %s",
		         damage_said(result->damage));
		break;
	case png_wrong_size:
		snprintf(said, size, "is %ldx%ld where %dx%d is needed",
		         result->width, result->height, row->width,
		         row->height);
		break;
	case png_sixteen_bit:
		snprintf(said, size,
		         "has 16 bits per channel where 8 are needed");
		break;
	case png_transparent:
		// Coordinates count from 0 at the top left, column first, and check_pixels scans row by
		// row: 12,40 is the 13th pixel of the 41st row.
		snprintf(said, size,
		         "has transparent pixels, the first at %ld,%ld",
		         result->x, result->y);
		break;
	case png_over_limits:
		snprintf(said, size,
		         "holds more metadata than is read: over %d chunks, or "
		         "over %zu bytes of them",
		         png_chunk_count_limit, png_chunk_cache_limit);
		break;
	case png_ok:
	case png_not_built:
	case png_read_error:
	case png_write_error:
	case png_no_memory:
		break;
	}
	return said;
}
