/* SPDX-License-Identifier: MIT */
#include "bitmap_listing.h"

#include "bitmap_catalogue.h"
#include "report.h"

// Walks the compiled-in catalogue, without opening the container, and checks standard output once,
// after the last row.
int
list_images(void)
{
	print("%-20s %5s %6s %8s %7s\n", "name", "width", "height", "offset",
	      "bytes");
	for (size_t i = 0; i < bitmap_count; i++) {
		const bitmap_entry *row = &id_bitmaps[i];
		// The offset sums all earlier bodies: winner_none.ppm starts at 640 * 480 * 3 = 921600.
		print("%-20s %5d %6d %8zu %7zu\n", row->name, row->width,
		      row->height, body_offset(row), body_size(row));
	}
	return check_standard_output();
}
