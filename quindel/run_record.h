/* SPDX-License-Identifier: MIT */
/*
 * The record a run keeps of its temporary files in a directory, as a
 * package manager keeps a journal of its updates: ".quindel-record",
 * beside them in the directory the run has locked.  Each temporary file
 * is listed as it is made, by its name and its device and inode, with
 * those of the file it is to replace; the record is put on disk with the
 * temporary files, before any of them is given its name, and removed when
 * the run ends, as its temporary files are.  So a run that did not finish
 * leaves a record that tells the next run exactly which files are its
 * own, whoever owns them, and, by the inodes that stand under the names,
 * whether its commit had begun and how far it came:
 *
 *   quindel-record 1
 *   file DEV INO OLD_DEV OLD_INO TEMPORARY   (OLD_* 0 0 for a new file)
 *
 * A name is written with "%XX" for "%", spaces and the bytes that are not
 * printable, so that every line is one entry.
 *
 * Where such a run left the images a mix of old and new, a note of it,
 * ".quindel-mix" ("mix NEW TOTAL"), or ".quindel-mix-png" for the PNG
 * images, keeps saying so, run after run, until a run replaces them all.
 */
#ifndef RUN_RECORD_H
#define RUN_RECORD_H

#include <cstddef>
#include <sys/stat.h>

/* The names of the record and of the notes in their directory: of the
   PPM images' mix, and of the PNG images'. */
#define RUN_RECORD_NAME ".quindel-record"
#define MIX_NOTE_NAME ".quindel-mix"
#define PNG_MIX_NOTE_NAME ".quindel-mix-png"

/* Images of a commit that did not finish: how many of them are new. */
struct image_mix {
	size_t new_count;
	size_t total; /* 0: no mix */
};

/* The record of the run, in one directory. */
struct run_record {
	int directory;
	int fd; /* open for writing once a file is listed, or -1 */
};

/* One file a record lists. */
struct recorded_file {
	dev_t device;
	ino_t inode;
	dev_t old_device; /* of the file it replaces; 0 with no such file */
	ino_t old_inode;
	char temporary[256];
};

/* Sets up the record of a run in directory; nothing is written yet. */
void begin_record(run_record *record, int directory);

/*
 * Lists the temporary file made as temporary, open on fd, that is to
 * replace the file described by *old, or none where old is null; the
 * record is made with its first entry, a pending file as temporary files
 * are.  Returns 0, or -1 with errno set.
 */
int record_file(run_record *record, const char *temporary, int fd,
                const struct stat *old);

/*
 * Removes the record of a run that ends, finished or not; errno is kept.
 * Returns 0, or -1 with errno set where it could not be removed.
 */
int end_record(run_record *record);

/*
 * Reads the record that a run which did not finish left in directory: the
 * files it lists into files, room of them at the most, and how many into
 * *count.  A line that is no entry is passed over.  Returns 1 when there
 * is such a record, 0 when there is none (or what stands under its name
 * is no regular file), or -1 with errno set when it cannot be read.
 */
int read_record(int directory, recorded_file files[], size_t room,
                size_t *count);

/* Removes the record that a run which did not finish left.  0 or -1. */
int remove_record(int directory);

/*
 * Reads the note of a mix named note in directory into *mix, total 0
 * where there is none.  Returns 0, or -1 with errno set.
 */
int read_mix_note(int directory, const char *note, image_mix *mix);

/*
 * Writes the note of mix, named note, in directory, or removes it where
 * mix is none.  Returns 0, or -1 with errno set.
 */
int write_mix_note(int directory, const char *note, image_mix mix);

#endif
