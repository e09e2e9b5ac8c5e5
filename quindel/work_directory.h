/* SPDX-License-Identifier: MIT */
/*
 * The directory a run works in: opened once, as a directory, so that it
 * cannot be moved or re-pointed under the run; locked for the whole run,
 * so that runs that use it wait for each other; and cleared of the
 * temporary files that a run which was killed left in it.
 */
#ifndef WORK_DIRECTORY_H
#define WORK_DIRECTORY_H

#include <cstddef>

/* Opens path as a directory.  Returns its descriptor, or -1 with errno. */
int open_directory(const char *path);

/*
 * Takes an exclusive lock on directory, shown as shown, for as long as it
 * stays open.  While another run holds it, says so and waits.
 * Returns 0, or -1 with errno set.
 */
int lock_directory(int directory, const char *shown);

/*
 * Removes every regular file in directory, shown as shown, that is named
 * as a temporary file of one of the count names would be, with a progress
 * line for each.  One that cannot be removed is left.
 * Returns 0, or -1 with errno set when the directory cannot be read.
 */
int remove_leftovers(int directory, const char *shown,
                     const char *const names[], size_t count);

#endif
