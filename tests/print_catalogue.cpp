/*
 * print_catalogue: prints the catalogue of the container's images, one row
 * per line: name, width, height, the offset of the body in the container's
 * content and its size in bytes, separated by spaces.  For the scripts of
 * the tests and the benchmark, which thus read it from the tools' own table.
 */
#include "bitmap_catalogue.h"

#include <cstdio>

int
main()
{
	for (size_t i = 0; i < bitmap_count; i++) {
		const bitmap_entry *row = &id_bitmaps[i];
		printf("%s %d %d %zu %zu\n", row->name, row->width, row->height,
		       body_offset(row), body_size(row));
	}
	return fflush(stdout) == 0 ? 0 : 1;
}
