/*
 * Test helpers: temporary game trees, containers made at run time from
 * deterministic pixel data, and running a built tool as a separate process.
 */
#ifndef GAME_TREE_H
#define GAME_TREE_H

#include <string>
#include <sys/types.h>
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
/* The progress lines of the first count images: "+ <verb> bitmap NAME (WxH)".
 */
std::string progress_lines(const char *verb, size_t count);
std::string ppm_header(int width, int height);
/* The body of image within content, zeros where content is too short. */
std::string body_of(const std::string &content, const expected_image &image);
/* The canonical PPM file of image within content: header and body. */
std::string image_file_of(const std::string &content,
                          const expected_image &image);

/*
 * Deterministic container content of the given size: smooth enough that
 * deflate codes it with Huffman blocks, varied enough that no two images
 * have the same body.
 */
std::string sample_content(long size);
/* content as one gzip member with no name and no time stamp. */
std::string gzip_bytes(const std::string &content, int level = 6);
/* Decompresses a gzip stream; fails the test when it is not intact. */
std::string gunzip_bytes(const std::string &stream);

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &bytes);
bool path_exists(const std::string &path);
/* Every path below root, relative to it, sorted; directories end in '/'. */
std::vector<std::string> list_tree(const std::string &root);

struct run_options {
	std::vector<std::string> arguments;
	long file_size_limit = -1; /* RLIMIT_FSIZE in bytes, -1 for none */
	mode_t umask_value = 022;
};

struct run_result {
	int status = -1; /* exit status, or 128 + signal */
	std::string out;
	std::string err;
};

/* Runs program in directory cwd with standard input from /dev/null. */
run_result run_program(const std::string &program, const std::string &cwd,
                       const run_options &options = run_options());

/*
 * A fresh game tree in a temporary directory: root/quindel, the tool's
 * directory, and root/data, the image directory.  Removed when destroyed.
 */
struct game_tree {
	std::string root;
	std::string quindel;
	std::string data;

	game_tree();
	~game_tree();
	game_tree(const game_tree &) = delete;
	game_tree &operator=(const game_tree &) = delete;
};

#endif
