/* SPDX-License-Identifier: MIT */
/*
 * The directories a run works in: each opened once, as a directory, so
 * that it cannot be moved or re-pointed under the run; locked for the
 * whole run, so that runs that use it wait for each other, for a bounded
 * time; and cleared of the temporary files that a run which did not
 * finish left in it, and of nothing else.
 */
#ifndef WORK_DIRECTORY_H
#define WORK_DIRECTORY_H

#include "run_record.h"

#include <cstddef>

/* How long a run waits for another run's lock unless told otherwise. */
inline constexpr int default_wait_seconds = 60;

/*
 * Files of a directory that a run replaces together, in one commit, as
 * the images in one format are: a run that did not finish may leave them
 * a mix of old and new, which a note of their own then keeps saying.
 */
struct file_set {
	const char *const *names;
	size_t count;
	const char *mix_note; /* the note's name in the directory */
	const char *what;     /* as a line names them: "images" */
	const char *remedy;   /* what makes them whole: "a full run" */
};

/* How many sets a directory's files may form. */
inline constexpr size_t max_file_sets = 2;

/* A directory a run works in, and how its notices name it. */
struct work_directory {
	const char *path = nullptr; /* as given: opened, and shown in lines */
	const char *const *names = nullptr; /* of the files whose temporary
	                                       files a run removes there: those
	                                       it replaces, and those of its
	                                       sets */
	size_t name_count = 0;
	const file_set *sets = nullptr; /* of the names replaced together */
	size_t set_count = 0;
	size_t replaced_set = 0; /* the one that a run replaces */
	/* A failure to open or lock it is "Cannot VERB SHOWN: reason". */
	const char *verb = nullptr;
	const char *shown = nullptr;
	int status = 0;          /* of a failure to open it; 7 for any other */
	bool shared = false;     /* locked for reading, beside other readers */
	bool hint_mkdir = false; /* a notice that it is missing says how to
	                            make it */
	int fd = -1;             /* open and locked, or -1 */
	run_record record{};     /* of the files the run makes there */
	image_mix mixes[max_file_sets]{}; /* of each set, that a run which
	                                     did not finish left */
};

/*
 * Opens each of the count directories and locks each once, in an order
 * that every run follows, so that runs that lock the same ones never wait
 * for each other in a circle.  A lock that another run holds is waited
 * for, with a line that says so, for at most wait_seconds, or
 * default_wait_seconds where wait_seconds is negative.  Then removes,
 * from each directory with names, the temporary files of its names that
 * a run which did not finish left there: every file its record lists,
 * whoever owns it, and, of the files with the temporary mark that no
 * record lists, the regular files owned by the user who runs the tool
 * and open in no process; a line says so for each, and for each that is
 * left.  Where such a run left a set of files replaced together a mix of
 * old and new, a line says so, under -q too, in this run and every one
 * after, until one replaces them all.
 * Returns 0 with every fd open, or the status after printing the notice,
 * with none left open.
 */
int open_work_directories(work_directory directories[], size_t count,
                          int wait_seconds);

/*
 * Ends the run's work in d, once its files are in place: removes its
 * record, and, where whole says that the run replaced every file of the
 * set it replaces, the note of that set's mix that an earlier run left.
 */
void end_work(work_directory *d, bool whole);

/*
 * Closes the directories, which releases their locks, and removes the
 * records of files that were not put in place.
 */
void close_work_directories(work_directory directories[], size_t count);

#endif
