/* SPDX-License-Identifier: MIT */
/*
 * Replacing files as a whole, several at once, all or nothing.
 *
 * Each new file is written under a hidden temporary name beside its final
 * one (".NAME.quindel-tmp-XXXXXX"), its data put on disk, and only then are
 * all of them given their final names in one commit that no signal
 * interrupts.  Where the system can exchange two names, the commit
 * exchanges each new file with the old one and, when one of them fails,
 * exchanges back the ones already done, so that the directory is exactly
 * as it was.
 *
 * A replacement moves through these states:
 *
 *   begun      begin_replacement made its temporary file, with the old
 *              file's owner, mode and attributes, and listed it as
 *              pending; fd is open for writing.
 *   written    the caller wrote the data; start_writeback and finish_data
 *              (or finish_all_data) put it on disk and closed fd.
 *   kept       (optional) keep_replaced_file linked or copied the old
 *              file to a backup name, on disk before anything is
 *              replaced; backed_up is set.
 *   committed  commit_replacements put it in place (placing tells how)
 *              and removed the old file; it is no longer pending.
 *
 * From begun, written or kept, discard_replacement, a failed commit or an
 * ending signal returns the directory to what it was: the temporary file
 * is removed, and the backup too, except that a signal leaves a backup,
 * which is then a whole copy of a file still in place.  A pending file
 * never outlives the process.
 */
#ifndef REPLACE_FILE_H
#define REPLACE_FILE_H

#include "run_record.h"
#include "temporary_file.h"

#include <cstddef>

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
	const char *backup; /* the old file is kept under it, or null */
	run_record *record; /* that lists its temporary file, or null */
	int directory;      /* where the names stand */
	int fd;             /* open for writing until its data is on disk */
	int old_fd; /* the regular file it replaces, open for reading where
	               the process may, until it is committed or discarded;
	               else -1 */
	replacement_placing placing;
	bool replaces;  /* something stood under name when it was begun */
	bool backed_up; /* this run made backup */
	bool exchanges; /* put in place by exchanging names, so that a failed
	                   commit is undone; else renamed over the old file,
	                   which is then gone, where a backup holds it */
	int old_left;   /* after a commit: why the old file, left under
	                   temporary, could not be removed; else 0 */
	char temporary[temporary_name_size];
};

/* What begin_replacement returns where the record cannot list the file. */
inline constexpr int record_unwritable = -3;

/* Why a commit failed. */
struct commit_failure {
	size_t index;    /* of the replacement that failed; the count of
	                    them when the directory could not be synced */
	size_t replaced; /* those that stayed in place nonetheless */
};

/*
 * Begins replacing name in directory: creates the pending temporary file,
 * listed in record unless that is null.
 * When it replaces a regular file, the temporary is private to the process
 * until it has that file's permission bits, owner and group and extended
 * attributes, as far as the process may give them (the group alone where
 * the owner cannot be kept); otherwise it gets what any file created there
 * gets: 0666 less the umask, or what the directory's default ACL gives.
 * A directory under name is refused with EISDIR.
 * Returns 0 with r->fd open for writing; or attributes_unreadable where
 * the old file's extended attributes cannot be read to be kept,
 * record_unwritable where record cannot be made or written, or -1, with
 * errno set and nothing left behind.
 */
int begin_replacement(replacement *r, int directory, const char *name,
                      run_record *record);

/* Starts writing out the data written so far.  Returns 0, or -1. */
int start_writeback(replacement *r);

/*
 * Puts the data written to r, and its mode, owner and attributes, on disk
 * and closes it.  Returns 0, or -1 with errno set, the temporary left for
 * discard_replacement.
 */
int finish_data(replacement *r);

/*
 * Does what finish_data does for each of the count replacements, and puts
 * the record that lists them on disk too, unless that is null, with all
 * their syncs in flight at once where the system allows it (io_uring),
 * else one after another.  No thread is started.
 * Returns 0, or -1 with errno set and *failed the index of the first
 * replacement whose sync failed, count for the record; then none is
 * closed, all are left for discard_replacement.
 */
int finish_all_data(replacement replacements[], size_t count,
                    const run_record *record, size_t *failed);

/*
 * Keeps the file that r replaces under the name backup, beside it, unless
 * something stands there: as a second link to the very file that was
 * looked at, or, where the system refuses that link (a file of another
 * owner), as a copy with its attributes of what content, open for
 * reading, holds (where content is -1, the file under the name, through
 * its symbolic links), written aside, put on disk with its entry in the
 * record, and renamed; then puts the directory's new entry on disk, so
 * that the old file survives any crash of the commit.  backup must
 * outlive r.  Sets r->backed_up when this made the backup.  Returns 0, or
 * -1 with errno set and no backup made.
 */
int keep_replaced_file(replacement *r, const char *backup, int content);

/*
 * Closes and removes the temporary file of r, and the backup this run
 * made; errno is kept.
 */
void discard_replacement(replacement *r);

/*
 * Gives each of the count replacements, whose data is on disk, its final
 * name, and puts the directory's new entries on disk.  No signal that
 * would end the process takes effect before it returns.  On success the
 * replaced files are removed; one that cannot be has r->old_left set.  On
 * failure everything done is undone where the system allows, every
 * temporary is removed, every backup made too but that of a file that
 * stays replaced, and *failure tells which one failed and how many stayed
 * replaced.
 * Returns 0, or -1 with errno set.
 */
int commit_replacements(replacement replacements[], size_t count,
                        commit_failure *failure);

#endif
