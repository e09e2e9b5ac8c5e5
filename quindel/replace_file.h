/*
 * Replacing files as a whole: the new content is written to a hidden
 * temporary file beside the old one and renamed over it only once it is
 * complete, so that no half-written file ever stands under the final name.
 *
 * Until it is renamed or removed a temporary file is pending, and a pending
 * file never outlives the process: when SIGINT, SIGTERM or SIGHUP ends it,
 * every pending file is removed first.
 */
#ifndef REPLACE_FILE_H
#define REPLACE_FILE_H

#include <cstddef>

/* The room a temporary path takes beyond its final path: "." and ".XXXXXX". */
inline constexpr size_t temporary_path_extra = 8;

/*
 * Makes SIGINT, SIGTERM and SIGHUP remove every pending file and then end
 * the process by the same signal.  A signal the process was started with
 * ignored stays ignored.  Returns 0, or -1 with errno set.
 */
int catch_interruptions(void);

/*
 * Creates a new, empty, pending file in the directory of final_path under a
 * unique hidden name, and stores that name in temp_path (temp_size bytes,
 * which must stay valid until the file is committed or discarded).
 *
 * Where final_path is a regular file, the new one takes its permission bits
 * and, where the process may give them, its owner and group.  Otherwise the
 * new file is made with mode 0666 less the umask.  A directory under
 * final_path cannot be replaced by a file, and is refused with EISDIR.
 *
 * Returns its descriptor, open for writing, or -1 with errno set.
 */
int create_temporary_beside(const char *final_path, char *temp_path,
                            size_t temp_size);

/*
 * Gives the closed temporary file its final name, replacing whatever stands
 * there (a symbolic link is replaced itself, never followed).  On failure
 * the temporary file is removed and the old file left as it was.
 * Returns 0, or -1 with errno set.
 */
int commit_temporary(const char *temp_path, const char *final_path);

/* Removes a temporary file that will not be committed; errno is kept. */
void discard_temporary(const char *temp_path);

#endif
