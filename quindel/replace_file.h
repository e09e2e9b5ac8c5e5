/*
 * Replacing a file as a whole: the new content is written to a temporary file
 * beside the old one and renamed over it only once it is complete, so that no
 * half-written file ever stands under the final name.
 */
#ifndef REPLACE_FILE_H
#define REPLACE_FILE_H

#include <cstddef>

/*
 * Creates a new, empty file in the directory of final_path under a unique
 * hidden name, and stores that name in temp_path (temp_size bytes).
 * Returns its descriptor, open for writing, or -1 with errno set.
 */
int create_temporary_beside(const char *final_path, char *temp_path,
                            size_t temp_size);

/*
 * Gives the closed temporary file its final name, replacing whatever stands
 * there (a symbolic link is replaced itself, never followed).  On failure the
 * temporary file is removed and the old file left as it was.
 * Returns 0, or -1 with errno set.
 */
int commit_temporary(const char *temp_path, const char *final_path);

/* Removes a temporary file that will not be committed; errno is kept. */
void discard_temporary(const char *temp_path);

/* The current errno, or EIO where a failing call left none. */
int system_error(void);

#endif
