/* SPDX-License-Identifier: MIT */
/*
 * The catalogue of the bitmap container "marvost.cid".
 *
 * The container holds nothing but pixels: the bodies of the images below,
 * back to back in this order, 3 bytes (red, green, blue) per pixel, rows top
 * to bottom, no padding.  This table is therefore the whole definition of the
 * container's format, and both the extractor and the packer walk it.  The
 * order must not change: nothing in the container marks where one image ends
 * and the next begins.
 */
#ifndef BITMAP_CATALOGUE_H
#define BITMAP_CATALOGUE_H

#include <cstddef>
#include <cstdint>

struct bitmap_entry {
	const char *name; /* output file name, ".ppm" included, no directory */
	int32_t width;    /* in pixels */
	int32_t height;   /* in pixels */
};

/* The images in container order, then a row with a null name and -1 sizes. */
inline constexpr bitmap_entry id_bitmaps[28] = {
    {"title.ppm", 640, 480},         {"winner_none.ppm", 582, 126},
    {"winner_red.ppm", 533, 126},    {"winner_blue.ppm", 561, 126},
    {"sidebar_large.ppm", 512, 32},  {"sidebar_small.ppm", 128, 32},
    {"sidebar_button.ppm", 320, 40}, {"scroll_bar.ppm", 16, 384},
    {"scroll_up.ppm", 16, 16},       {"scroll_down.ppm", 16, 16},
    {"scroll_nib.ppm", 16, 16},      {"terra_neutral.ppm", 20, 20},
    {"terra_red.ppm", 20, 20},       {"terra_blue.ppm", 20, 20},
    {"terra_shared.ppm", 20, 20},    {"stone_neutral.ppm", 20, 20},
    {"stone_red.ppm", 20, 20},       {"stone_blue.ppm", 20, 20},
    {"stone_shared.ppm", 20, 20},    {"bterra_neutral.ppm", 32, 32},
    {"bterra_red.ppm", 32, 32},      {"bterra_blue.ppm", 32, 32},
    {"bterra_shared.ppm", 32, 32},   {"bstone_neutral.ppm", 32, 32},
    {"bstone_red.ppm", 32, 32},      {"bstone_blue.ppm", 32, 32},
    {"bstone_shared.ppm", 32, 32},   {nullptr, -1, -1},
};

/* How many images the container holds; the terminating row is not one. */
inline constexpr size_t bitmap_count =
    sizeof id_bitmaps / sizeof id_bitmaps[0] - 1;

/* The body of one image in bytes: width x height pixels of 3 bytes. */
constexpr size_t
body_size(const bitmap_entry *row)
{
	return (size_t)row->width * (size_t)row->height * 3;
}

/* Where the body of row starts in the container's content. */
constexpr size_t
body_offset(const bitmap_entry *row)
{
	size_t offset = 0;
	for (const bitmap_entry *before = id_bitmaps; before < row; before++)
		offset += body_size(before);
	return offset;
}

/* The body of the largest image, which one buffer for every body holds. */
constexpr size_t
largest_body_size(void)
{
	size_t largest = 0;
	for (size_t i = 0; i < bitmap_count; i++)
		if (body_size(&id_bitmaps[i]) > largest)
			largest = body_size(&id_bitmaps[i]);
	return largest;
}

/* The bytes the container's images take up together. */
inline constexpr size_t container_body_bytes =
    body_offset(&id_bitmaps[bitmap_count]);

static_assert(bitmap_count == 27, "the container holds 27 images");
static_assert(container_body_bytes == 1709880,
              "the container's images take up 1,709,880 bytes");
static_assert(largest_body_size() == 921600, "the title is the largest");
static_assert(id_bitmaps[bitmap_count].name == nullptr &&
                  id_bitmaps[bitmap_count].width == -1 &&
                  id_bitmaps[bitmap_count].height == -1,
              "the last row is the terminator");

/*
 * The formats an image's file can be in: PPM, which the game reads, and
 * PNG, which the image editors of modders save.  A file's name is the
 * catalogue's in either, its ".ppm" replaced by ".png" for PNG.
 */
enum image_format {
	ppm_format,
	png_format,
};
inline constexpr size_t image_format_count = 2;

/* Room for an image's file name: the longest, ".ppm" included, and NUL. */
inline constexpr size_t image_name_size = 24;

/* The length of a name, at compile time. */
constexpr size_t
name_length(const char *name)
{
	size_t length = 0;
	while (name[length] != '\0')
		length++;
	return length;
}

/* True when every name ends in ".ppm" and fits image_name_size. */
constexpr bool
names_fit(void)
{
	for (size_t i = 0; i < bitmap_count; i++) {
		const char *name = id_bitmaps[i].name;
		size_t length = name_length(name);
		if (length < 5 || length >= image_name_size ||
		    name[length - 4] != '.' || name[length - 3] != 'p' ||
		    name[length - 2] != 'p' || name[length - 1] != 'm')
			return false;
	}
	return true;
}
static_assert(names_fit(), "every name ends in .ppm and fits the room");

/* The file names of the images in PNG, in container order. */
struct png_name_table {
	char names[bitmap_count][image_name_size];
};

/* Makes the PNG names from the catalogue's: ".ppm" becomes ".png". */
constexpr png_name_table
make_png_names(void)
{
	png_name_table table{};
	for (size_t i = 0; i < bitmap_count; i++) {
		const char *name = id_bitmaps[i].name;
		size_t length = name_length(name);
		for (size_t c = 0; c + 3 < length; c++)
			table.names[i][c] = name[c];
		table.names[i][length - 3] = 'p';
		table.names[i][length - 2] = 'n';
		table.names[i][length - 1] = 'g';
	}
	return table;
}
inline constexpr png_name_table png_names = make_png_names();

/* The name of the file of row, one of the catalogue's, in format. */
constexpr const char *
image_name(const bitmap_entry *row, image_format format)
{
	return format == png_format ? png_names.names[row - id_bitmaps]
	                            : row->name;
}

/*
 * The header of every image file an extraction writes, given the image's
 * width and height: the shortest there is, without a comment.
 */
#define IMAGE_HEADER_FORMAT "P6\n%d %d\n255\n"

/* Where the catalogue's images are read from and written to by default. */
#define CONTAINER_PATH "./marvost.cid"
#define IMAGE_DIRECTORY "../data"

#endif
