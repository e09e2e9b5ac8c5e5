/* SPDX-License-Identifier: MIT */
/*
 * Temporary files, made beside the files they are to replace, and the
 * signals that end a run.
 *
 * A temporary file is named ".NAME.quindel-tmp-XXXXXX": hidden, beside the
 * file it stands in for, and marked, so that no user and no other tool
 * would choose the name, and six random letters or digits.  While it
 * exists it is pending: an ending signal removes every pending file before
 * it ends the process, so that a pending file never outlives the process.
 * The list of pending files changes only while those signals are blocked,
 * so that the handler always sees it whole.
 */
#ifndef TEMPORARY_FILE_H
#define TEMPORARY_FILE_H

#include <climits>
#include <csignal>
#include <cstddef>
#include <sys/types.h>

/* Room for a temporary name: as long as a name in a directory may be. */
inline constexpr size_t temporary_name_size = NAME_MAX + 1;

/* How many temporary files may be pending at once. */
inline constexpr size_t max_pending = 32;

/*
 * Makes SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGALRM, SIGUSR1 and SIGUSR2
 * remove every pending file and then end the process by the same signal.
 * A signal the process was started with ignored stays ignored.
 * Returns 0, or -1 with errno set.
 */
int catch_ending_signals(void);

/*
 * Blocks the ending signals, storing the mask to restore in *saved, so
 * that what follows is not cut short; restore_signal_mask ends that.
 */
void block_ending_signals(sigset_t *saved);
void restore_signal_mask(const sigset_t *saved);

/*
 * True when entry is named as a temporary file of name would be: ".",
 * name, ".quindel-tmp-" and six letters or digits.
 */
bool is_temporary_of(const char *entry, const char *name);

/*
 * Creates a pending temporary file for name in directory, with mode as the
 * creation mode (which the umask or the directory's default ACL refines),
 * under a new random name that it stores in temporary, of
 * temporary_name_size bytes, which must outlive its pending.
 * Returns the descriptor, open for writing, or -1 with errno set and
 * nothing made: ENAMETOOLONG where name leaves no room for the mark.
 */
int create_temporary(int directory, const char *name, mode_t mode,
                     char *temporary);

/*
 * Removes the pending temporary file from directory and from the pending
 * files; errno is kept.
 */
void remove_temporary(int directory, const char *temporary);

/*
 * Takes the temporary file off the pending files without removing it:
 * it has been renamed, or is to stay.
 */
void forget_temporary(const char *temporary);

#endif
