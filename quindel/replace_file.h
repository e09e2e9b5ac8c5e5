/* SPDX-License-Identifier: MIT */
/*
 * Replacing files as a whole, several at once, all or nothing.
 *
 * Each new file is written under a hidden temporary name beside its final
 * one (".NAME.XXXXXX"), its data put on disk, and only then are all of
 * them given their final names in one commit that no signal interrupts.
 * Where the system can exchange two names, the commit exchanges each new
 * file with the old one and, when one of them fails, exchanges back the
 * ones already done, so that the directory is exactly as it was.
 *
 * Until it is committed or discarded a temporary file is pending, and a
 * pending file never outlives the process: when a signal ends it, every
 * pending file is removed first.
 */
#ifndef REPLACE_FILE_H
#define REPLACE_FILE_H

#include <climits>
#include <cstddef>

/* Room for a temporary name: as long as a name in a directory may be. */
inline constexpr size_t temporary_name_size = NAME_MAX + 1;

/* How a replacement was put in place, for a commit to undo it. */
enum replacement_placing {
	not_placed,
	placed_by_exchange, /* the old file now stands under the temporary */
	placed_as_new,      /* nothing stood under the name */
	placed_over_old,    /* renamed over the old file, which is gone */
};

/* One file being replaced. */
struct replacement {
	const char *name;   /* the final name, which must outlive this */
	const char *backup; /* to keep the replaced file under, or null */
	int directory;      /* where the names stand */
	int fd;             /* open for writing until its data is on disk */
	replacement_placing placing;
	bool replaces; /* something stood under name when it was begun */
	bool backed_up;
	char temporary[temporary_name_size];
};

/* Why a commit failed. */
struct commit_failure {
	size_t index;    /* of the replacement that failed; the count of
	                    them when the directory could not be synced */
	size_t replaced; /* those that stayed in place nonetheless */
};

/*
 * Prepares replacing files: reads the umask, makes SIGHUP, SIGINT,
 * SIGQUIT, SIGTERM, SIGALRM, SIGUSR1 and SIGUSR2 remove every pending file
 * and then end the process by the same signal, and ignores SIGPIPE and
 * SIGXFSZ, so that a write that fails reports itself.  A signal the
 * process was started with ignored stays ignored.
 * Returns 0, or -1 with errno set.
 */
int init_replacing(void);

/*
 * True when entry is named as a temporary file of name would be: ".",
 * name, "." and six letters or digits.
 */
bool is_temporary_of(const char *entry, const char *name);

/*
 * Begins replacing name in directory, which must be the working directory
 * (the temporary file is made there): creates the pending temporary file,
 * private to the process, and gives it the permission bits, owner and
 * group and extended attributes of the regular file it replaces, as far
 * as the process may give them, or else those of any new file, 0666 less
 * the umask.  A directory under name is refused with EISDIR.
 * Returns 0 with r->fd open for writing, or -1 with errno set and nothing
 * left behind.
 */
int begin_replacement(replacement *r, int directory, const char *name);

/* Starts writing out the data written so far.  Returns 0, or -1. */
int start_writeback(replacement *r);

/*
 * Puts the data written to r on disk and closes it.  Returns 0, or -1
 * with errno set, the temporary left for discard_replacement.
 */
int finish_data(replacement *r);

/* Closes and removes the temporary file of r; errno is kept. */
void discard_replacement(replacement *r);

/*
 * Gives each of the count replacements, whose data is on disk, its final
 * name, keeping a replaced file under its backup name where one is given
 * and nothing stands there, and puts the directory's new entries on disk.
 * No signal that would end the process takes effect before it returns.
 * On success the replaced files are gone.  On failure everything done is
 * undone where the system allows, every temporary is removed, and
 * *failure tells which one failed and how many stayed replaced.
 * Returns 0, or -1 with errno set.
 */
int commit_replacements(replacement replacements[], size_t count,
                        commit_failure *failure);

#endif
