/* SPDX-License-Identifier: MIT */
/*
 * floor_extract: the unavoidable work of an extraction and nothing else,
 * as the benchmark's floor: inflate the images with zlib's gz interface and
 * write them to their files with plain, unchecked writes.  No temporary
 * files, no checks, no messages.
 *
 * Built with DURABLE, it is the durable floor: it also puts the files on
 * disk as the extractor does, starting the writeback of each as it is
 * written, then syncing each, then the directory.
 */
#include "bitmap_catalogue.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

int
main()
{
	static unsigned char pixels[921600];
	static FILE *files[bitmap_count];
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
#if DURABLE
		fflush(file);
		sync_file_range(fileno(file), 0, 0, SYNC_FILE_RANGE_WRITE);
		files[i] = file;
#else
		fclose(file);
#endif
	}
	gzclose(container);
#if DURABLE
	for (FILE *file : files) {
		fdatasync(fileno(file));
		fclose(file);
	}
	int directory = open(IMAGE_DIRECTORY, O_RDONLY | O_DIRECTORY);
	fsync(directory);
	close(directory);
#else
	(void)files;
#endif
	return 0;
}
