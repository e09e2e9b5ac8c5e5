/* SPDX-License-Identifier: MIT */
#include "tools.h"
#include "content.h"

#include <regex>

// Describes the two tools as data that tests can loop over, and finds the temporary files a run
// has left. extractor and packer each fill a tool_under_test during static initialisation;
// extract_bmp, pack_bmp and the vector of both hold the results. The lambdas stored as prepare and
// is_new do nothing until a test calls them with a game tree: prepare before the run, is_new after
// it. The call rules, notices and counts in a record depend on each other, so a change to one
// often needs a change to its neighbours.
static tool_under_test
extractor(void)
{
	tool_under_test tool;
	tool.label = "extract_bmp";
	tool.path = EXTRACT_BMP_PATH;
	tool.extracts = true;

	tool.usage =
	    "[-hklOqt] [--compare] [-d DIR] [-f FILE] [--format=ppm|png]\n"
	    "       [--wait=SECONDS] [--version] [IMAGE...]";
	tool.statuses = {0, 1, 2, 5, 6, 7};
	tool.options = {"-f, --container=FILE",
	                "-d, --data=DIR",
	                "-k, --keep-old-files",
	                "-O, --to-stdout",
	                "-t, --test",
	                "--compare",
	                "--format=FORMAT",
	                "-l, --list",
	                "-q, --quiet",
	                "--wait=SECONDS",
	                "-h, --help",
	                "--version",
	                "IMAGE..."};

	tool.files = 27;
	tool.verb = "Dumping";
	tool.failure_ending = "; no image was changed";
	tool.written = "all 27 images were written";
	// The images on disk start with the old content while the container holds the new, so an image
	// that was not replaced shows up as a difference in is_new.
	tool.prepare = [](const game_tree &tree) {
		write_old_images(tree);
		write_container(tree, gzip_bytes(new_content()));
	};
	tool.is_new = [](const game_tree &tree) {
		for (const expected_image &image : expected_images)
			if (read_file(tree.data + "/" + image.name) !=
			    image_file_of(new_content(), image))
				return false;
		return true;
	};

	tool.while_writing = "fchmod:3";
	tool.while_reading = "read:5";
	tool.while_committing = "renameat2@terra_blue.ppm";
	// The rule of while_committing with an error added: the same rename fails instead of stopping
	// the tool, so the notice below has to name the same image.
	tool.failing_commit = "renameat2@terra_blue.ppm:ENOSPC";
	tool.failed_commit_notice =
	    "Cannot replace ../data/terra_blue.ppm: No space left on device; "
	    "no image was changed";
	tool.before_commit = "";
	/* Without io_uring the files' syncs, and their record's, come
	   before the directory's. */
	tool.directory_sync = "io_uring_queue_init:*:ENOSYS fsync:29:EIO";
	// The syncs of 27 images and one record make 28, so the 29th is the directory's. The renames
	// are taken back when it fails, which is why the notice ends with no image changed.
	tool.directory_sync_undone = true;
	tool.directory_sync_notice =
	    "Cannot write ../data: Input/output error; no image was changed";
	/* An fsync through io_uring is named fsync too. */
	for (const char *call : {"sync_file_range", "fsync", "renameat2"}) {
		// Each call is entered 27 times in a row, as the log is expected to show them grouped by
		// call and not by image. With the record's two entries that makes 28 + 28 + 27 = 83.
		tool.disk_calls.insert(tool.disk_calls.end(), 27, call);
		/* The record of the files goes on disk with them. */
		if (std::string(call) != "renameat2")
			tool.disk_calls.push_back(call);
	}
	// The directory's own sync comes last, after the renames it puts on disk: the 84th entry.
	tool.disk_calls.push_back("fsync");
	return tool;
}

static tool_under_test
packer(void)
{
	tool_under_test tool;
	tool.label = "pack_bmp";
	tool.path = PACK_BMP_PATH;
	tool.extracts = false;

	tool.usage = "[-chlqt] [-d DIR] [-f FILE] [--format=ppm|png] "
	             "[--no-backup]\n       [--wait=SECONDS] [--version]";
	tool.statuses = {0, 2, 6, 7};
	tool.options = {
	    "-f, --container=FILE", "-c, --stdout", "-d, --data=DIR",
	    "--format=FORMAT",      "-t, --test",   "-l, --list",
	    "-q, --quiet",          "--no-backup",  "--wait=SECONDS",
	    "-h, --help",           "--version"};

	tool.files = 1;
	tool.verb = "Packing";
	tool.failure_ending = "; the container was not changed";
	tool.written = "the container was written";
	// The old container is plain text, not a packed file. is_new looks for these same bytes in the
	// kept original, so the two literals must stay equal.
	tool.prepare = [](const game_tree &tree) {
		write_editor_images(tree, new_content());
		write_container(tree, "the old container");
	};
	tool.is_new = [](const game_tree &tree) {
		return read_file(tree.quindel + "/marvost.cid") ==
		           new_container() &&
		       read_file(tree.quindel + "/marvost.cid.orig") ==
		           "the old container";
	};

	tool.while_writing = "fchmod:1";
	/* The look at the fifth image, four of them packed. */
	tool.while_reading = "openat@sidebar_large.ppm";
	/* The original kept, the new one is renamed over the old one. */
	tool.while_committing = "renameat@marvost.cid";
	tool.failing_commit = "renameat@marvost.cid:ENOSPC";
	tool.failed_commit_notice =
	    "Cannot write ./marvost.cid: No space left on device; the "
	    "container was not changed";
	// The record keeps only a pointer to this text. Being static, the string outlives the
	// function; a plain local would leave before_commit dangling in the record and its copies.
	static const std::string before_commit =
	    "+ Keeping the container it replaces as ./marvost.cid.orig\n" +
	    changes_not_known("./marvost.cid", 17);
	tool.before_commit = before_commit.c_str();
	/* The container's sync, its record's, the directory's with the
	   original, then the directory's after the commit. */
	tool.directory_sync = "io_uring_queue_init:*:ENOSYS fsync:4:EIO";
	// In disk_calls the fourth fsync follows the renameat, so the new container is already in
	// place when this one fails, and it stays there.
	tool.directory_sync_undone = false;
	tool.directory_sync_notice =
	    "Cannot write ./marvost.cid: Input/output error; the new "
	    "container stands in its place, the old one as "
	    "./marvost.cid.orig";
	/* The original is kept, on disk, before it is replaced; the
	   record goes on disk with the container. */
	tool.disk_calls = {
	    "sync_file_range", "sync_file_range", "fsync",    "fsync",
	    "linkat",          "fsync",           "renameat", "fsync"};
	return tool;
}

const tool_under_test extract_bmp = extractor();
const tool_under_test pack_bmp = packer();
// Defined after the two records because it copies them, and objects in one file are initialised in
// order of definition. Its elements are copies, so their addresses differ from those of
// extract_bmp and pack_bmp.
const std::vector<tool_under_test> tools = {extract_bmp, pack_bmp};

std::vector<std::string>
leftover_files(const game_tree &tree)
{
	// Grows into one alternation of escaped names: sidebar_large.ppm adds
	// "|sidebar_large\.(ppm|png)".
	std::string names = "marvost\\.cid(\\.orig)?";
	/* An image's in either format. */
	for (const expected_image &image : expected_images)
		names +=
		    "|" + std::regex_replace(image.name, std::regex("\\.ppm$"),
		                             "\\.(ppm|png)");
	// regex_match must cover the whole path, so "data/.terra_blue.ppm.quindel-tmp-a1B2c3" matches,
	// but not with a seventh character at the end. The optional first group accepts a file at any
	// depth.
	const std::regex temporary("(.*/)?\\.(" + names +
	                           ")\\.quindel-tmp-[A-Za-z0-9]{6}");
	std::vector<std::string> found;
	for (const std::string &path : list_tree(tree.root))
		if (std::regex_match(path, temporary))
			found.push_back(path);
	// Sorted without further work, since list_tree returns its paths sorted.
	return found;
}
