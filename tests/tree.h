/* SPDX-License-Identifier: MIT */
/*
 * Files and trees of files: reading and writing them, what a tree holds
 * down to every byte, mode and owner, and the temporary game trees the
 * tools run in, filled with images and containers.
 */
#ifndef TREE_H
#define TREE_H

#include <string>
#include <vector>

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &bytes);
bool path_exists(const std::string &path);
/* Removes path and, for a directory, all below it. */
void remove_path(const std::string &path);
/*
 * Binds a socket at path, whose file stays once it is closed.  Returns
 * whether it was made, errno set where not.
 */
bool make_socket(const std::string &path);
/* The value of an extended attribute of path, or "(none)". */
std::string attribute_of(const std::string &path, const char *name);
/*
 * A POSIX ACL as the kernel stores it, of entries written as getfacl
 * writes them, by number: "user::rw- user:1:r-- group::r-- mask::r--
 * other::---".
 */
std::string access_acl(const std::string &entries);
/* The first of the paths that is an installed program, or "". */
std::string installed(const std::vector<std::string> &paths);
/* Runs a shell command; true when it exits 0. */
bool runs(const std::string &command);
/* The Python that has Pillow, or "": the PATH's may lack it. */
std::string pillow_python(void);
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

/* A new private directory under $TMPDIR; "" and a failure if there is none. */
std::string make_temp_directory(void);
/*
 * Removes root and all below it, if it is not "", and checks nothing: for
 * what a test made for itself and removes on any path out, directories
 * it made read-only or unreadable included.
 */
void remove_tree(const std::string &root);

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

/* Writes the 27 images of content, in the canonical form, into data. */
void write_images(const std::string &data, const std::string &content);
/*
 * Writes the 27 images of content into the tree's data/ with headers in
 * the forms image editors write, so that packing has to read more than
 * the canonical form.
 */
void write_editor_images(const game_tree &tree, const std::string &content);
/* Fills data/ as a modder's would be: old images, and things of their own. */
void write_old_images(const game_tree &tree);
/* The entries of data/ after a successful run over write_old_images. */
std::vector<std::string> data_after_success(void);
/* Writes bytes as the tree's quindel/marvost.cid. */
void write_container(const game_tree &tree, const std::string &bytes);
/* Checks that the images in data are exactly those made from content. */
void expect_images(const std::string &data, const std::string &content);

#endif
