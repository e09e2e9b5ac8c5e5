/*
 * Test helpers: temporary game trees, containers made at run time from
 * deterministic pixel data, and running a built tool as a separate process.
 */
#ifndef GAME_TREE_H
#define GAME_TREE_H

#include <functional>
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
 * have the same body.  Another seed gives other content.
 */
std::string sample_content(long size, unsigned long seed = 12345);
/* content as one gzip member with no name and no time stamp. */
std::string gzip_bytes(const std::string &content, int level = 6);
/*
 * The same, with a full flush after the first `at` bytes of content, so that
 * the stream's first *flush_point bytes decode to exactly those, and the
 * next one starts a new deflate block.
 */
std::string gzip_flushed_at(const std::string &content, size_t at,
                            size_t *flush_point);
/* Decompresses a gzip stream; fails the test when it is not intact. */
std::string gunzip_bytes(const std::string &stream);

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &bytes);
bool path_exists(const std::string &path);
/* Removes path and, for a directory, all below it. */
void remove_path(const std::string &path);
/* Every path below root, relative to it, sorted; directories end in '/'. */
std::vector<std::string> list_tree(const std::string &root);
/*
 * Everything below root that a run could change, one line per entry, sorted:
 * its path, type, permission bits, owner and group, and for a file its size
 * and a CRC-32 of its bytes, for a symbolic link its target.
 */
std::string tree_state(const std::string &root);

struct run_options {
	std::vector<std::string> arguments;
	std::vector<std::string> environment; /* NAME=value, added */
	long file_size_limit = -1; /* RLIMIT_FSIZE in bytes, -1 for none */
	mode_t umask_value = 022;
	int timeout_seconds = 60; /* then it is killed with SIGKILL */
	long user_id = -1; /* a root test runs the program as this user */
};

struct run_result {
	int status = -1; /* exit status, or 128 + signal */
	std::string out;
	std::string err;
};

/* A program started by start_program, not yet waited for. */
struct running_program {
	pid_t pid = -1;
	std::string capture; /* the directory that receives its output */
	int timeout_seconds = 60;
};

/* Starts program in directory cwd with standard input from /dev/null. */
running_program start_program(const std::string &program,
                              const std::string &cwd,
                              const run_options &options = run_options());
/* Waits for a started program to end, killing it at its timeout. */
run_result finish_program(running_program &program);
/* Runs program in directory cwd with standard input from /dev/null. */
run_result run_program(const std::string &program, const std::string &cwd,
                       const run_options &options = run_options());

/* The last line of a program's output, its line feed included. */
std::string last_line(const std::string &out);

/* The signals that interrupt a run, as rows of a table. */
struct signal_case {
	const char *label;
	int signal_number;
};
extern const std::vector<signal_case> interrupting_signals;

/*
 * The environment that makes a program fail the count'th call of function
 * ("malloc" counts malloc, calloc and realloc; "rename"; "open", which
 * stops the process instead of failing) through the preloaded library of
 * the tests.  With it, the library creates the file marker when, and only
 * when, it fails or stops a call.
 */
std::vector<std::string> failing_call(const char *function, int count,
                                      const std::string &marker);

/*
 * Runs program in directory cwd once for each allocation it makes: first
 * with its first allocation failing, then its second, and so on, until a
 * run ends without meeting the failure.  Calls check with the result of
 * every run.  Returns how many runs met a failed allocation.
 */
int run_failing_each_allocation(
    const std::string &program, const std::string &cwd,
    const std::function<void(const run_result &result)> &check);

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

/*
 * Makes the program of a test that runs as root run as an unprivileged user
 * instead, with the tree open to it for reading, so that permissions count.
 */
void run_unprivileged(const game_tree &tree, run_options &options);

#endif
