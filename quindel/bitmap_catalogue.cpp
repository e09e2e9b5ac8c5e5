/*
 * The rows of the bitmap catalogue.  The order is the order of the images in
 * the container and must not change: nothing in the container marks where one
 * image ends and the next begins.
 */
#include "bitmap_catalogue.h"

#include <cstdio>

const bitmap_entry id_bitmaps[28] = {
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

/*
 * Returns the number of body bytes of one catalogue row.  Computed in long:
 * no row comes near the limit of 32 bits, but nothing here depends on that.
 */
long
body_size(const bitmap_entry *entry)
{
	return (long)entry->width * entry->height * 3;
}

int
image_path(char *path, size_t size, const char *name)
{
	int length = snprintf(path, size, "%s/%s", IMAGE_DIRECTORY, name);
	return length < 0 || (size_t)length >= size ? -1 : 0;
}
