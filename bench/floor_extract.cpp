/*
 * floor_extract: the unavoidable work of an extraction and nothing else,
 * as the benchmark's floor: inflate the images with zlib's gz interface and
 * write them to their files with plain, unchecked writes.  No temporary
 * files, no checks, no messages.
 */
#include "bitmap_catalogue.h"

#include <cstdio>
#include <cstdlib>
#include <zlib.h>

int
main()
{
	static unsigned char pixels[921600];
	char path[512];
	gzFile container = gzopen(CONTAINER_PATH, "r");

	for (size_t i = 0; i < bitmap_count; i++) {
		const bitmap_entry *row = &id_bitmaps[i];
		unsigned size = (unsigned)body_size(row);
		snprintf(path, sizeof path, "%s/%s", IMAGE_DIRECTORY,
		         row->name);
		FILE *file = fopen(path, "wb");
		fprintf(file, "P6\n%d %d\n255\n", row->width, row->height);
		gzread(container, pixels, size);
		fwrite(pixels, size, 1, file);
		fclose(file);
	}
	gzclose(container);
	return 0;
}
