/* SPDX-License-Identifier: MIT */
/*
 * What the tests put into containers and images: the catalogue written
 * down on its own, deterministic pixel data, the image files made from
 * it, and gzip streams made and read with zlib.
 */
#ifndef CONTENT_H
#define CONTENT_H

#include <string>
#include <vector>

/* One image as the tests expect the catalogue to describe it. */
struct expected_image {
	const char *name;
	int width;
	int height;
	long offset; /* where its body starts in the container's content */
};

/* The 27 images in container order, written down independently of the tool. */
extern const std::vector<expected_image> expected_images;
const long full_content_size = 1709880;

long body_bytes(const expected_image &image);
/*
 * The progress lines of the first count images: "+ <verb> bitmap NAME (WxH)"
 * and suffix.
 */
std::string progress_lines(const char *verb, size_t count,
                           const char *suffix = "");
std::string ppm_header(int width, int height);
/*
 * What the packer says when the container it replaces, shown as shown, of
 * old_size bytes, is no container: which images changed is not known.
 */
std::string changes_not_known(const char *shown, size_t old_size);
/* The body of image within content, zeros where content is too short. */
std::string body_of(const std::string &content, const expected_image &image);
/* The canonical PPM file of image within content: header and body. */
std::string image_file_of(const std::string &content,
                          const expected_image &image);

/*
 * Deterministic container content of the given size: smooth enough that
 * deflate codes it with Huffman blocks, varied enough that no two images
 * have the same body.  Another seed gives other content.
 */
std::string sample_content(long size, unsigned long seed = 12345);
/* What the containers of the tests hold, and the images made from it. */
const std::string &new_content();
/* What the images in a tree's data/ hold before a run: other pixels. */
const std::string &old_content();
/* The container that new_content()'s images pack into: one gzip member at
   level 9, as the packer makes it. */
const std::string &new_container();

/* content as one gzip member with no name and no time stamp. */
std::string gzip_bytes(const std::string &content, int level = 6);
/* The same, with a header extra field of extra_length bytes. */
std::string gzip_with_extra(const std::string &content, size_t extra_length);

/* Where one gzip member lies in a stream, and what it holds. */
struct gzip_member {
	size_t offset; /* of its first byte in the stream */
	size_t size;   /* in bytes, header and trailer included */
	size_t content_size;
};
/* The members of an intact stream of gzip members, in order. */
std::vector<gzip_member> gzip_members(const std::string &stream);
/*
 * content as one gzip member with a full flush after its first `at` bytes,
 * so that the stream's first *flush_point bytes decode to exactly those,
 * and the next one starts a new deflate block.
 */
std::string gzip_flushed_at(const std::string &content, size_t at,
                            size_t *flush_point);
/*
 * Decompresses a stream of gzip members; fails the test when it is not
 * intact or holds anything else.
 */
std::string gunzip_bytes(const std::string &stream);

#endif
