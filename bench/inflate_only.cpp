/*
 * inflate_only: reads the images' bytes from the container with zlib's gz
 * interface, image by image as the extractor does, and writes nothing: the
 * reference for counting the extractor's instructions.
 */
#include "bitmap_catalogue.h"

#include <zlib.h>

int
main()
{
	static unsigned char pixels[921600];
	gzFile container = gzopen(CONTAINER_PATH, "r");

	for (size_t i = 0; i < bitmap_count; i++)
		gzread(container, pixels, (unsigned)body_size(&id_bitmaps[i]));
	gzclose(container);
	return 0;
}
