/* SPDX-License-Identifier: MIT */
/*
 * Opening a file by name only after looking at what it is.  A name is
 * first looked at without being opened, and only what was looked at is
 * then opened, and only when it is of a kind the caller reads: a device,
 * whose opening can have effects of its own, or a FIFO, whose opening
 * waits for a writer, is never opened by mistake, not even while another
 * user flips a symbolic link between the look and the open.  Every file a
 * user or a directory names is opened here; only temporary files, made
 * with O_EXCL in a directory the run has locked, are opened otherwise.
 */
#ifndef OPEN_FILE_H
#define OPEN_FILE_H

#include <sys/stat.h>

/* The kinds of file a caller opens, as a set for open_regular. */
enum file_kind {
	regular_file = 1,
	fifo_file = 2,
};

/* What open_regular returns for a name that is none of the kinds. */
inline constexpr int wrong_kind = -2;

/*
 * Looks at path, relative to directory (AT_FDCWD for the working
 * directory), through its symbolic links unless flags has O_NOFOLLOW,
 * stores what it is in *info, and where it is of one of kinds (regular_file
 * unless given), opens exactly that file with flags, O_NOCTTY and
 * O_CLOEXEC.  Where the name could be looked at, *info is filled in, the
 * open failing or not; else its st_mode is 0.
 * Returns the open descriptor; wrong_kind when the name is none of kinds
 * (*info tells what it is); or -1 with errno set: ESTALE where the name
 * stood for another file by the time it was opened.
 */
int open_regular(int directory, const char *path, int flags, struct stat *info,
                 unsigned kinds = regular_file);

/* True when two descriptions of files are of the same file. */
bool same_file(const struct stat *a, const struct stat *b);

#endif
