/*
 * The catalogue of the bitmap container "marvost.cid".
 *
 * The container holds nothing but pixels: the bodies of the images below,
 * back to back in this order, 3 bytes (red, green, blue) per pixel, rows top
 * to bottom, no padding.  This table is therefore the whole definition of the
 * container's format, and both the extractor and the packer walk it.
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
extern const bitmap_entry id_bitmaps[28];

/* How many images the container holds; the terminating row is not one. */
const int bitmap_count = 27;

/* The bytes the container's images take up together. */
const long container_body_bytes = 1709880;

/* Where the catalogue's images are read from and written to. */
#define CONTAINER_PATH "./marvost.cid"
#define IMAGE_DIRECTORY "../data"

/* The body of one image in bytes: width x height pixels of 3 bytes. */
long body_size(const bitmap_entry *entry);

/*
 * Formats the path of the image file called name, in the image directory,
 * into path (size bytes).  Returns 0, or -1 when it does not fit.
 */
int image_path(char *path, size_t size, const char *name);

#endif
