/* SPDX-License-Identifier: MIT */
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
 * The same, with a full flush after the first `at` bytes of content, so that
 * the stream's first *flush_point bytes decode to exactly those, and the
 * next one starts a new deflate block.
 */
std::string gzip_flushed_at(const std::string &content, size_t at,
                            size_t *flush_point);
/*
 * Decompresses a stream of gzip members; fails the test when it is not
 * intact or holds anything else.
 */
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
 * and a CRC-32 of its bytes (of a file over 256 MiB, or one the user may
 * not read, its modification time instead, the latter marked "unreadable"),
 * for a symbolic link its target, and its extended attributes.
 */
std::string tree_state(const std::string &root);

/* Where a program's standard output goes. */
enum output_target {
	output_captured,   /* a file, read into run_result.out */
	output_full,       /* /dev/full: every write fails with ENOSPC */
	output_closed,     /* descriptor 1 is closed */
	output_first_line, /* a pipe whose reader takes one line, then
	                      closes it; that line is run_result.out */
};

struct run_options {
	std::vector<std::string> arguments;
	std::string input; /* written to standard input, a pipe */
	output_target output = output_captured;
	std::vector<std::string> environment; /* NAME=value, added */
	std::vector<int> ignored_signals; /* ignored from the start, as nohup */
	long file_size_limit = -1; /* RLIMIT_FSIZE in bytes, -1 for none */
	mode_t umask_value = 022;
	int timeout_seconds = 60; /* then it is killed with SIGKILL */
	long user_id = -1; /* a root test runs the program as this user */
	std::vector<unsigned> groups; /* and in these supplementary groups */
};

struct run_result {
	int status = -1; /* exit status, or 128 + signal */
	int signal = 0;  /* the signal that ended it, or 0 */
	std::string out;
	std::string err;
};

/*
 * A program started by start_program and not yet finished.  A test that
 * leaves it unfinished, on any path out, assertion failures included,
 * has it killed and reaped.
 */
struct running_program {
	pid_t pid = -1;
	pid_t helper = -1;   /* that feeds its input or reads its output */
	std::string capture; /* the directory that receives its output */
	int timeout_seconds = 60;
	bool reaped = false; /* it ended, and its wait_status is kept */
	int wait_status = 0;

	running_program() = default;
	running_program(running_program &&other) noexcept;
	running_program(const running_program &) = delete;
	running_program &operator=(const running_program &) = delete;
	running_program &operator=(running_program &&) = delete;
	~running_program();
};

/*
 * Starts program in directory cwd.  Standard input is a pipe that receives
 * options.input, or /dev/null when there is none.
 */
running_program start_program(const std::string &program,
                              const std::string &cwd,
                              const run_options &options = run_options());
/*
 * Waits until a started program has stopped itself (SIGSTOP), as a rule of
 * STOP_CALLS makes it.  Returns false, after a failure, when it ended or
 * did not stop within its timeout.
 */
bool wait_until_stopped(running_program &program);
/*
 * Sends a signal to a started program that has not been reaped.  Never
 * signals anything else: without a program, it fails the test instead.
 * Returns whether the signal was sent.
 */
bool signal_program(const running_program &program, int signal_number);
/* Waits for a started program to end, killing it at its timeout. */
run_result finish_program(running_program &program);
/* Runs program in directory cwd, as start_program starts it. */
run_result run_program(const std::string &program, const std::string &cwd,
                       const run_options &options = run_options());

/* What a program has written to standard output so far. */
std::string output_so_far(const running_program &program);

/* The last line of a program's output, its line feed included. */
std::string last_line(const std::string &out);

/* The signals that end a run unless a tool catches them, as table rows. */
struct signal_case {
	const char *label;
	int signal_number;
};
extern const std::vector<signal_case> ending_signals;

/*
 * Makes a program run with options preload the tests' library of
 * misbehaving calls, with variable set to value: FAIL_CALLS or STOP_CALLS
 * and their rules ("renameat2:4:ENOSPC", "fchmod:5"), CALL_LOG or
 * CALL_MARKER and a file.  fail_calls.cpp describes them.
 */
void preload_calls(run_options &options, const char *variable,
                   const std::string &value);

/* The lines of a call log that begin with one of the functions, in order. */
std::vector<std::string>
logged_calls(const std::string &log, const std::vector<std::string> &functions);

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

/* What the containers of the tests hold, and the images made from it. */
const std::string &new_content();
/* What the images in a tree's data/ hold before a run: other pixels. */
const std::string &old_content();

/* Writes the 27 images of content, in the canonical form, into data. */
void write_images(const std::string &data, const std::string &content);
/* Fills data/ as a modder's would be: old images, and things of their own. */
void write_old_images(const game_tree &tree);
/* The entries of data/ after a successful run over write_old_images. */
std::vector<std::string> data_after_success(void);
/* Writes bytes as the tree's quindel/marvost.cid. */
void write_container(const game_tree &tree, const std::string &bytes);
/* Checks that the images in data are exactly those made from content. */
void expect_images(const std::string &data, const std::string &content);

/*
 * Runs program in the tree's quindel/ and checks a failure: its status,
 * its exact output, nothing on standard error, and the whole tree exactly
 * as it was.
 */
void expect_failure_changes_nothing(const game_tree &tree,
                                    const std::string &program,
                                    const run_options &options, int status,
                                    const std::string &out);

/* A failure that a test prepares, and what the tool reports for it. */
struct failure_case {
	const char *label;
	void (*prepare)(const game_tree &tree, run_options &options);
	size_t progress_lines; /* printed before the notice */
	const char *notice;    /* after a prefix of the test's own */
};

#endif
