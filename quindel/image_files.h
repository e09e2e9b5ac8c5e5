/* SPDX-License-Identifier: MIT */
/*
 * The image directory's files as the runs that use it know them: every
 * image's file in every format, PPM and PNG, so that a run of either
 * format removes the temporary files that a run of the other left; and
 * the images of each format as a set, replaced together by one run.
 */
#ifndef IMAGE_FILES_H
#define IMAGE_FILES_H

#include "bitmap_catalogue.h"
#include "run_record.h"
#include "work_directory.h"

/* The file names of every image, in PPM, then in PNG. */
struct image_name_table {
	const char *names[image_format_count * bitmap_count];
};

constexpr image_name_table
make_image_names(void)
{
	image_name_table table{};
	for (size_t f = 0; f < image_format_count; f++)
		for (size_t i = 0; i < bitmap_count; i++)
			table.names[f * bitmap_count + i] =
			    image_name(&id_bitmaps[i], (image_format)f);
	return table;
}
inline constexpr image_name_table image_names = make_image_names();

/* The images of each format, in the order of image_format. */
inline constexpr file_set image_sets[image_format_count] = {
    {image_names.names, bitmap_count, MIX_NOTE_NAME, "images", "a full run"},
    {image_names.names + bitmap_count, bitmap_count, PNG_MIX_NOTE_NAME,
     "PNG images", "a full run with --format=png"},
};
static_assert(image_format_count <= max_file_sets, "room for every set");

#endif
