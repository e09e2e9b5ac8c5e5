/* SPDX-License-Identifier: MIT */
/*
 * The catalogue as a table for people to read, as -l prints it: one line
 * of column names, then one line for each image in container order.
 */
#ifndef BITMAP_LISTING_H
#define BITMAP_LISTING_H

/*
 * Prints the table on standard output.  Returns 0, or 7 when standard
 * output did not take it, after saying so on standard error.
 */
int list_images(void);

#endif
