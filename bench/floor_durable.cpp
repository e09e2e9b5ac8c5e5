/* SPDX-License-Identifier: MIT */
/*
 * floor_durable: the cheapest extraction that is all or nothing and
 * durable, as the benchmark's durable floor.  It inflates and checks the
 * images with zlib, writes each to a hidden temporary file beside its name
 * (".NAME.floor") and starts its writeback; once the container is found
 * intact it syncs every file with fsync, one after another, renames them
 * all to their names and syncs the directory.  On a failure it removes the
 * temporary files, and ../data is left as it was.
 *
 * Built with SYNC_ALL_AT_ONCE it is floor_parallel, the parallel durable
 * floor: the same, but the files are synced all at once, with one
 * IORING_OP_FSYNC a file in a single io_uring submission, waiting for them
 * all; where io_uring is missing or refused (ENOSYS, or EPERM as under
 * seccomp), or liburing was not there to build with, one after another.
 *
 * Usage: floor_durable [-m].  With -m it only prints how it syncs the
 * files, on this system, and exits 0.  Exit status 0, or 1 with a message
 * on standard error.
 */
#include "bitmap_catalogue.h"
#include "floor_io.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#if SYNC_ALL_AT_ONCE && HAVE_LIBURING
#include <liburing.h>
#endif

#if SYNC_ALL_AT_ONCE
static const char program[] = "floor_parallel";
#else
static const char program[] = "floor_durable";
#endif

/* The images being extracted: their temporary files, open until synced. */
struct floor_images {
	int directory;
	size_t begun;
	int fds[bitmap_count];
	char temporaries[bitmap_count][NAME_MAX + 1];
};

/* Prints why name in ../data cannot be written.  Returns 1. */
static int
cannot_write(const char *name, int error)
{
	fprintf(stderr, "%s: %s/%s: %s\n", program, IMAGE_DIRECTORY, name,
	        strerror(error));
	return 1;
}

/*
 * Inflates row's image into a new temporary file beside its name and
 * starts its writeback.  Returns 0, the file added to images, or 1 after
 * the message.
 */
static int
write_temporary(floor_reader *reader, const bitmap_entry *row,
                floor_images *images)
{
	static unsigned char pixels[largest_body];
	size_t size = body_size(row);
	char *temporary = images->temporaries[images->begun];

	if (read_floor_images(reader, pixels, size) == -1)
		return 1;
	snprintf(temporary, NAME_MAX + 1, ".%s.floor", row->name);
	int fd = openat(images->directory, temporary,
	                O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
	if (fd == -1)
		return cannot_write(temporary, errno);
	images->fds[images->begun++] = fd;
	if (write_image(fd, row->width, row->height, pixels, size) == -1 ||
	    sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE) == -1)
		return cannot_write(temporary, errno);
	return 0;
}

/* Syncs the count files open on fds, one after another.  0, or -1. */
static int
sync_one_after_another(const int fds[], size_t count)
{
	for (size_t i = 0; i < count; i++)
		if (fsync(fds[i]) == -1)
			return -1;
	return 0;
}

#if SYNC_ALL_AT_ONCE && HAVE_LIBURING
/*
 * Syncs the count files open on fds all at once: one IORING_OP_FSYNC for
 * each in one submission, then waits for every one of them.
 * Returns 0; 1 when io_uring is missing or refused, nothing synced; or -1
 * with errno set.
 */
static int
sync_all_at_once(const int fds[], size_t count)
{
	struct io_uring ring;
	int result = io_uring_queue_init((unsigned)count, &ring, 0);
	if (result == -ENOSYS || result == -EPERM)
		return 1;
	if (result < 0) {
		errno = -result;
		return -1;
	}
	int error = 0;
	for (size_t i = 0; i < count; i++) {
		struct io_uring_sqe *sqe = io_uring_get_sqe(&ring);
		if (sqe == nullptr) {
			io_uring_queue_exit(&ring);
			errno = EBUSY;
			return -1;
		}
		io_uring_prep_fsync(sqe, fds[i], 0);
	}
	do
		result = io_uring_submit_and_wait(&ring, (unsigned)count);
	while (result == -EINTR);
	if (result < 0)
		error = -result;
	else if ((size_t)result != count)
		error = EIO;
	/* Every one submitted is reaped; the first error is kept. */
	for (int reaped = 0; reaped < (result > 0 ? result : 0); reaped++) {
		struct io_uring_cqe *cqe;
		int waited;
		do
			waited = io_uring_wait_cqe(&ring, &cqe);
		while (waited == -EINTR);
		if (waited < 0) {
			error = error != 0 ? error : -waited;
			break;
		}
		if (cqe->res < 0 && error == 0)
			error = -cqe->res;
		io_uring_cqe_seen(&ring, cqe);
	}
	io_uring_queue_exit(&ring);
	errno = error;
	return error == 0 ? 0 : -1;
}
#endif

/* Syncs the count files open on fds, as this floor does.  0, or -1. */
static int
sync_files(const int fds[], size_t count)
{
#if SYNC_ALL_AT_ONCE && HAVE_LIBURING
	int result = sync_all_at_once(fds, count);
	if (result != 1)
		return result;
#endif
	return sync_one_after_another(fds, count);
}

/* Prints how this floor syncs the files on this system.  Returns 0. */
static int
say_how_files_are_synced(void)
{
#if SYNC_ALL_AT_ONCE && HAVE_LIBURING
	struct io_uring ring;
	int result = io_uring_queue_init(bitmap_count, &ring, 0);
	if (result == 0) {
		io_uring_queue_exit(&ring);
		printf("all at once, one IORING_OP_FSYNC a file in one "
		       "io_uring submission\n");
	} else {
		printf("one after another: io_uring is refused here (%s)\n",
		       strerror(-result));
	}
#elif SYNC_ALL_AT_ONCE
	printf("one after another: built without liburing\n");
#else
	printf("one after another, with fsync\n");
#endif
	return 0;
}

/*
 * Gives every temporary file its name, then syncs the directory.
 * Returns 0, or 1 after the message.
 */
static int
rename_all(floor_images *images)
{
	for (size_t i = 0; i < bitmap_count; i++)
		if (renameat(images->directory, images->temporaries[i],
		             images->directory, id_bitmaps[i].name) == -1)
			return cannot_write(id_bitmaps[i].name, errno);
	if (fsync(images->directory) == -1)
		return cannot_write(".", errno);
	return 0;
}

/* Extracts every image of the container, all or nothing.  Returns 0 or 1. */
int
main(int argc, char **argv)
{
	floor_reader reader;
	floor_images images;
	int status = 0;

	if (argc == 2 && strcmp(argv[1], "-m") == 0)
		return say_how_files_are_synced();
	images.begun = 0;
	images.directory = open(IMAGE_DIRECTORY, O_RDONLY | O_DIRECTORY);
	if (images.directory == -1)
		return cannot_write(".", errno);
	if (open_floor_reader(&reader, program, CONTAINER_PATH) == -1)
		return 1;
	for (size_t i = 0; i < bitmap_count && status == 0; i++)
		status = write_temporary(&reader, &id_bitmaps[i], &images);
	if (status == 0 && finish_floor_reader(&reader) == -1)
		status = 1;
	close_floor_reader(&reader);
	if (status == 0 && sync_files(images.fds, images.begun) == -1)
		status = cannot_write("the images", errno);
	for (size_t i = 0; i < images.begun; i++)
		if (close(images.fds[i]) == -1 && status == 0)
			status = cannot_write(images.temporaries[i], errno);
	if (status == 0)
		status = rename_all(&images);
	/* Unlike the extractor, it does not undo the renames before one that
	   failed. */
	if (status != 0)
		for (size_t i = 0; i < images.begun; i++)
			unlinkat(images.directory, images.temporaries[i], 0);
	close(images.directory);
	return status;
}
