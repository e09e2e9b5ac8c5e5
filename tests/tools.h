/* SPDX-License-Identifier: MIT */
/*
 * The two tools as the tests that run both of them know them: their
 * command lines, a game tree each runs in with success and what that
 * success leaves, the calls that stop or fail them at points of a run,
 * and the notices those failures give.
 */
#ifndef TOOLS_H
#define TOOLS_H

#include "tree.h"

#include <cstddef>
#include <string>
#include <vector>

struct tool_under_test {
	/* Its name: the start of its messages, and the label of its rows. */
	const char *label = nullptr;
	const char *path = nullptr;
	bool extracts = false; /* extract_bmp, else pack_bmp */

	/* Its command line, as its help explains it. */
	const char *usage = nullptr;      /* after the name on the usage line */
	std::vector<int> statuses;        /* the exit statuses */
	std::vector<std::string> options; /* each as "-x, --long" */

	/* A tree it runs in with success, and what that success leaves. */
	size_t files = 0;           /* that a run replaces */
	const char *verb = nullptr; /* of its progress lines */
	void (*prepare)(const game_tree &tree) = nullptr;
	bool (*is_new)(const game_tree &tree) = nullptr;

	/* Rules of STOP_CALLS that stop it at points of a run: with a
	   temporary file made and nothing written, in the midst of its input,
	   and during the commit. */
	const char *while_writing = nullptr;
	const char *while_reading = nullptr;
	const char *while_committing = nullptr;
	/* A rule of FAIL_CALLS for a rename of the commit, and its notice. */
	const char *failing_commit = nullptr;
	const char *failed_commit_notice = nullptr;
	/* What a run that succeeds wrote, as its last line says it. */
	const char *written = nullptr;
	/* What every notice of a failure ends with: nothing changed. */
	const char *failure_ending = nullptr;
	/* What a run that succeeds prints after its progress lines. */
	const char *before_commit = nullptr;
	/* A rule of FAIL_CALLS for the fsync of the directory after the
	   commit, whether the commit is then undone, and its notice. */
	const char *directory_sync = nullptr;
	bool directory_sync_undone = false;
	const char *directory_sync_notice = nullptr;
	/* The calls that put its files on disk, in order, as the call log
	   names them. */
	std::vector<std::string> disk_calls;
};

/*
 * The temporary files of either tool anywhere in the tree, by their
 * paths below its root, sorted: ".NAME.quindel-tmp-XXXXXX" of an image
 * (its PPM or PNG file), of the container or of the copy of its original.
 */
std::vector<std::string> leftover_files(const game_tree &tree);

extern const tool_under_test extract_bmp;
extern const tool_under_test pack_bmp;
/* Both, as the rows of a table. */
extern const std::vector<tool_under_test> tools;

#endif
