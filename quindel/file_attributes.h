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
 * or, where the process may not open it, its name in its directory, by
 * which they can be read all the same where the system allows it.
 */
struct attribute_source {
	int fd;
	int directory; /* where fd is -1 */
	const char *name;
	int open_error; /* why the file could not be opened */
};

/* What keep_attributes returns where the old file's cannot be read. */
inline constexpr int attributes_unreadable = -2;

/*
 * Gives the file open on fd, made in directory, what the old file,
 * described by *old, its extended attributes read from source, has
 * besides its data: its owner and group where the process may give them,
 * else its group alone where the process may give that, its permission
 * bits, set-id bits aside, and its extended attributes.  One the file
 * system does not take, or a security attribute the process may not set,
 * is left out; where the file took an access ACL from the directory's
 * default one, an old file without an ACL of its own makes it lose it.
 * Returns 0; attributes_unreadable, with errno set, where the old file's
 * extended attributes cannot be read, so that keeping them is not
 * possible; or -1 with errno set where the new file cannot be given them.
 */
int keep_attributes(int fd, int directory, const attribute_source *source,
                    const struct stat *old);

#endif
