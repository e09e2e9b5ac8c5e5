/* SPDX-License-Identifier: MIT */
/*
 * The catalogue against the image list the tests keep on their own: names,
 * sizes, order, and where each body lies in the container's content.
 */
#include "bitmap_catalogue.h"
#include "content.h"

#include <gtest/gtest.h>

namespace
{

TEST(BitmapCatalogue, ListsTheImagesInContainerOrder)
{
	ASSERT_EQ(bitmap_count, expected_images.size());
	for (size_t i = 0; i < bitmap_count; i++) {
		const bitmap_entry *row = &id_bitmaps[i];
		const expected_image &image = expected_images[i];
		SCOPED_TRACE(image.name);
		EXPECT_STREQ(row->name, image.name);
		EXPECT_EQ(row->width, image.width);
		EXPECT_EQ(row->height, image.height);
		EXPECT_EQ(body_offset(row), (size_t)image.offset);
		/* Each body ends where the next one begins. */
		size_t end = i + 1 < bitmap_count
		                 ? (size_t)expected_images[i + 1].offset
		                 : (size_t)full_content_size;
		EXPECT_EQ(body_size(row), end - (size_t)image.offset);
	}
	EXPECT_EQ(container_body_bytes, (size_t)full_content_size);
}

} // namespace
