/* SPDX-License-Identifier: MIT */
/*
 * Where an extraction sends the images it reads: the one thing its modes
 * differ in.  The run walks the catalogue once, whatever the mode, and
 * hands each image it wants to its destination, chosen at the start:
 *
 *   image files  each image replaces its file in the image directory, all
 *                in one commit once the container is found intact;
 *   standard     each image goes to standard output, one PPM after
 *     output     another, or one PNG, as it is read;
 *   comparison   each image is compared with its file in the image
 *                directory, and how many differ is said at the end;
 *   nowhere      nothing is written: the container is only judged.
 *
 * Image files are PPM or PNG files, the same catalogue name with ".ppm"
 * or ".png"; whichever a run writes, it removes the temporary files that
 * a run of either format left.
 *
 * A destination names what it writes in its notices, so that nothing but
 * the destination needs to know where the images go.
 */
#ifndef IMAGE_DESTINATION_H
#define IMAGE_DESTINATION_H

#include "bitmap_catalogue.h"
#include "container_reader.h"
#include "image_compare.h"
#include "replace_file.h"
#include "work_directory.h"

/* Every image is pending at once until the commit. */
static_assert(bitmap_count <= max_pending, "room for every image's file");

enum destination_kind {
	to_image_files,
	to_standard_output,
	to_comparison,
	to_nowhere,
};

struct image_destination {
	destination_kind kind;
	image_format format;      /* of what is written or compared */
	const char *data;         /* the image directory, as notices name it */
	bool keep_old_files;      /* -k: images that exist are left alone */
	work_directory directory; /* open and locked, for files and a
	                             comparison */
	replacement files[bitmap_count]; /* begun, for image files */
	size_t begun;
	size_t written; /* put in place */
	int fd;         /* where the bytes of the image begun go, or -1 */
	bool compared[bitmap_count];
	image_comparison comparisons[bitmap_count];
};

/*
 * Sets up a destination of kind for images in format, its image directory
 * data, opened and locked (shared for a comparison), where kind has one,
 * for at most wait_seconds (negative: the default wait), and swept of
 * what a run that did not finish left there.  Returns 0, or 7 after
 * printing the notice, with nothing left to close.
 */
int open_destination(image_destination *d, destination_kind kind,
                     image_format format, const char *data, bool keep_old_files,
                     int wait_seconds);

/*
 * Tells whether row's image is left as it is: under -k, where a regular
 * file, or a symbolic link to one, stands under its name, which a line
 * then says.
 */
bool keeps_image(image_destination *d, const bitmap_entry *row);

/*
 * Begins row's image, before its body is read: says so where the image
 * is written, and makes its temporary file and writes its PPM header where
 * that is.  Returns 0, or 7 after printing the notice.
 */
int begin_image(image_destination *d, const bitmap_entry *row);

/*
 * Hands the body of row's image, begun, to the destination: writes it
 * after its PPM header, or as a PNG file, and starts writing it out, or
 * compares it.  Returns 0, or 7 after printing the notice.
 */
int put_body(image_destination *d, const bitmap_entry *row,
             const unsigned char *pixels);

/*
 * Once the container has been found complete and intact: puts the images
 * written in place, all at once, or says how they compare, or that the
 * container is good, with what followed its images.
 * Returns 0; 1 when a comparison found an image that differs; or 7 after
 * printing the notice.
 */
int finish_destination(image_destination *d, const container_reader *container);

/* How many images a run put in place, as a line says it. */
const char *written_images(const image_destination *d);

/*
 * Removes every image file begun that was not put in place, and closes
 * the image directory, which releases its lock.
 */
void close_destination(image_destination *d);

#endif
