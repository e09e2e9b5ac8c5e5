/* SPDX-License-Identifier: MIT */
/*
 * What a file has besides its data, given to the file that replaces it:
 * owner and group, permission bits, and extended attributes, the POSIX
 * ACL among them, as far as the process may give them.
 */
#ifndef FILE_ATTRIBUTES_H
#define FILE_ATTRIBUTES_H

#include <sys/stat.h>

/*
 * Where the old file's extended attributes are read from: the open file,
 * or, where the process may not open it, its path, by which they can be
 * read all the same.
 */
struct attribute_source {
	int fd;
	const char *path; /* where fd is -1, or null */
};

/*
 * Gives the file open on fd, made in directory, what the old file,
 * described by *old, its extended attributes read from source, has
 * besides its data: its owner and group where the process may give them,
 * else its group alone where the process may give that, its permission
 * bits, set-id bits aside, and its extended attributes.  One the file
 * system does not take, or a security attribute the process may not set,
 * is left out; where the file took an access ACL from the directory's
 * default one, an old file without an ACL of its own makes it lose it.
 * Returns 0, or -1 with errno set.
 */
int keep_attributes(int fd, int directory, const attribute_source *source,
                    const struct stat *old);

#endif
