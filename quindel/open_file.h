/* SPDX-License-Identifier: MIT */
/*
 * Opening a file only after looking at what it is.  A name is first looked
 * at without being opened, through its symbolic links, and only what was
 * looked at is then opened: a device, whose opening can have effects of
 * its own, is never opened by mistake, not even while another user flips
 * a symbolic link between the look and the open.
 */
#ifndef OPEN_FILE_H
#define OPEN_FILE_H

#include <sys/stat.h>

/*
 * Looks at path, relative to directory (AT_FDCWD for the working
 * directory), through its symbolic links, without opening what it names,
 * and stores what it is in *info.
 * Returns a descriptor that refers to it, for open_looked_at and close,
 * or -1 with errno set.
 */
int look_at(int directory, const char *path, struct stat *info);

/*
 * Opens the file that looked, from look_at(directory, path), refers to
 * and that it found as *seen, with flags and O_NOCTTY and O_CLOEXEC: the
 * very file that was looked at, whatever its name stands for by now.
 * Where the system cannot reopen a descriptor (no /proc), path is opened
 * again, and kept only if its device and inode are those of *seen.
 * Returns the open descriptor, or -1 with errno set: ESTALE when the name
 * stands for another file by now.
 */
int open_looked_at(int looked, const struct stat *seen, int directory,
                   const char *path, int flags);

/* True when two descriptions of files are of the same file. */
bool same_file(const struct stat *a, const struct stat *b);

#endif
