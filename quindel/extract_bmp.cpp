/* SPDX-License-Identifier: MIT */
/*
 * extract_bmp: unpacks the bitmap container "marvost.cid" from the current
 * directory into one PPM (P6) file per catalogue image in "../data", or
 * the container and the directory given, all images or those named.
 *
 * All or nothing: each image is written to a hidden temporary file beside
 * its name, and only when every image has been read, the container found
 * complete and intact and every image's data put on disk are the temporary
 * files given their names, in one commit.  On any failure they are removed
 * and "../data" is left as it was.  One run at a time uses "../data".
 *
 * Exit status: 0 when every image was replaced, the container is good (-t)
 * or every image is the container's (--compare); 1 when one is not
 * (--compare); 2 for a command line it does not take; 5 when the container
 * is missing, unreadable or a directory; 6 when it ended early, is damaged
 * or is no container; 7 when an image cannot be written, standard output
 * does not take the report, or memory runs out.
 */
#include "bitmap_catalogue.h"
#include "command_line.h"
#include "container_reader.h"
#include "image_compare.h"
#include "open_file.h"
#include "replace_file.h"
#include "report.h"
#include "tool_start.h"
#include "work_directory.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

/* Every image is pending at once until the commit. */
static_assert(bitmap_count <= max_pending, "room for every image's file");

static const tool_description extract_bmp_tool = {
    "extract_bmp",
    extractor,
    /* "+": options come first; ":": a missing argument is told apart. */
    "+:f:d:ktlqhO",
    "[-hklOqt] [--compare] [-d DIR] [-f FILE] [--wait=SECONDS] [--version]\n"
    "       [IMAGE...]",
    "Unpacks the game's bitmap container ./marvost.cid into its 27 images,\n"
    "written as PPM (P6) files to ../data; run it from the game's quindel/\n"
    "directory.  The images are replaced only when the whole container was\n"
    "read and found intact, all at once: on any failure ../data is left as\n"
    "it was.\n"
    "\n"
    "  -f, --container=FILE  read the container FILE, not ./marvost.cid;\n"
    "                        - is standard input\n"
    "  -d, --data=DIR        write the images into DIR, not ../data\n"
    "  -k, --keep-old-files  leave the images that exist alone\n"
    "  -O, --to-stdout       write the images to standard output, one PPM\n"
    "                        after another, and no file\n"
    "  -t, --test            read and judge the container; write nothing\n"
    "      --compare         say which images in DIR differ from the\n"
    "                        container's; write nothing\n"
    "  -l, --list            list the images: name, size, offset, bytes\n"
    "  -q, --quiet           print no progress lines, nor -t's answer, only\n"
    "                        notices\n"
    "      --wait=SECONDS    wait at most SECONDS for another run using the\n"
    "                        directory (60 unless given)\n"
    "  -h, --help            print this help\n"
    "      --version         print the version and the licence\n"
    "  IMAGE...              replace only these images (title.ppm, title)\n"
    "\n"
    "Exit status:\n"
    "  0  the images were written, or the container is good (-t), or every\n"
    "     image is the same (--compare)\n"
    "  1  an image differs from the container's (--compare)\n"
    "  2  the command line was wrong\n"
    "  5  marvost.cid is missing, unreadable or a directory\n"
    "  6  marvost.cid ended early, is damaged or is no container\n"
    "  7  an image could not be written, standard output failed, or\n"
    "     memory ran out\n"
    "\n"
    "See extract_bmp(1) and marvost.cid(5).\n",
};

/* What a run extracts, and where to. */
struct extraction {
	const char *data;          /* the image directory, as given */
	bool wanted[bitmap_count]; /* the images to replace */
	bool keep_old_files;       /* leave those that exist alone */
	int wait_seconds;          /* for another run using the directory */
};

/*
 * Finds the catalogue image that name names: its file name, with or
 * without ".ppm".  Returns its index, or -1.
 */
static int
find_image(const char *name)
{
	size_t length = strlen(name);

	for (size_t i = 0; i < bitmap_count; i++) {
		const char *image = id_bitmaps[i].name;
		if (strcmp(image, name) == 0 ||
		    (strncmp(image, name, length) == 0 &&
		     strcmp(image + length, ".ppm") == 0))
			return (int)i;
	}
	return -1;
}

/*
 * Sets up *plan from the command line: every image, or those named.
 * Returns 0, or 2 after refusing a name that is no image's.
 */
static int
plan_extraction(const command_line *line, extraction *plan)
{
	plan->data = line->data != nullptr ? line->data : IMAGE_DIRECTORY;
	plan->keep_old_files = line->keep_old_files;
	plan->wait_seconds = line->wait_seconds;
	for (size_t i = 0; i < bitmap_count; i++)
		plan->wanted[i] = line->image_count == 0;
	for (int i = 0; i < line->image_count; i++) {
		int index = find_image(line->images[i]);
		if (index == -1)
			return refuse_command_line(
			    &extract_bmp_tool,
			    "no image is named '%s'; extract_bmp -l lists them",
			    line->images[i]);
		plan->wanted[index] = true;
	}
	return 0;
}

/* Prints the notice for a container that is missing.  Returns 5. */
static int
missing_container(void)
{
	return two_line_notice(status_missing_container,
	                       "Copy in a working file `marvost.cid' into this "
	                       "(quindel/)",
	                       "directory, or Bad Things will happen.");
}

/*
 * Reports a container that cannot be opened: the notice that tells a
 * player where to copy it, or, for one named on the command line, why.
 * Returns 5.
 */
static int
cannot_open_container(const char *given, int error)
{
	if (given == nullptr)
		return missing_container();
	return notice(status_missing_container, "Cannot read '%s': %s", given,
	              strerror(error));
}

/*
 * Opens the container, the one given, standard input for "-", or else
 * ./marvost.cid, and starts reading it.  A file is looked at first: a
 * directory is no container, and a device is refused without being
 * opened.
 * Returns 0 with *fd open and *container started; 5 when there is no
 * container to open; or 6 or 7 from starting to read it, the notice
 * printed and nothing left open.
 */
static int
open_container(const char *given, int *fd, container_reader *container)
{
	const char *path = given != nullptr ? given : CONTAINER_PATH;
	const char *name = given != nullptr ? given : "marvost.cid";
	struct stat seen;

	memset(container, 0, sizeof *container);
	*fd = -1;
	if (strcmp(path, "-") == 0) {
		/* Its own descriptor, which the run may close as any other. */
		*fd = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
		if (*fd == -1)
			return cannot_open_container(given, system_error());
		if (fstat(*fd, &seen) == 0 && S_ISDIR(seen.st_mode)) {
			close(*fd);
			*fd = -1;
			return cannot_open_container(given, EISDIR);
		}
		int status = init_container_reader(container, *fd, name);
		if (status != 0)
			close(*fd);
		return status;
	}
	int looked = look_at(AT_FDCWD, path, &seen);
	if (looked == -1)
		return cannot_open_container(given, system_error());
	if (S_ISCHR(seen.st_mode) || S_ISBLK(seen.st_mode)) {
		close(looked);
		return notice(status_bad_input,
		              "'%s' is a device, not a bitmap container", name);
	}
	*fd = S_ISDIR(seen.st_mode)
	          ? -1
	          : open_looked_at(looked, &seen, AT_FDCWD, path, O_RDONLY);
	int error = S_ISDIR(seen.st_mode) ? EISDIR : system_error();
	close(looked);
	if (*fd == -1)
		return cannot_open_container(given, error);
	int status = init_container_reader(container, *fd, name);
	if (status != 0)
		close(*fd);
	return status;
}

/*
 * Where an image's bytes go, and how a notice names it: a file in the
 * image directory as shown, or standard output where data is null.
 */
struct image_output {
	int fd; /* -1: nowhere, the image is read past */
	const char *data;
	const char *name;
};

/* Prints why output cannot be written.  Returns 7. */
static int
cannot_write(const image_output *output, int error)
{
	if (output->data == nullptr)
		return notice(status_system, "Cannot write standard output: %s",
		              strerror(error));
	return notice(status_system, "Cannot write %s/%s: %s", output->data,
	              output->name, strerror(error));
}

/*
 * A buffer that holds the body of any image, one for the whole run, so
 * that no body costs an allocation of its own.  Returns it, or null after
 * printing the notice (7) for container.
 */
static unsigned char *
allocate_body_buffer(const container_reader *container)
{
	unsigned char *pixels = (unsigned char *)malloc(largest_body_size());
	if (pixels == nullptr)
		notice(status_system, "Cannot read '%s': %s", container->name,
		       strerror(ENOMEM));
	return pixels;
}

/*
 * Reads row's body at the container's current position with a single
 * read into pixels, the run's body buffer, and writes it, after its
 * header, to output.
 * Returns 0, or the status after printing the notice.
 */
static int
move_body(container_reader *container, const bitmap_entry *row,
          const image_output *output, unsigned char *pixels)
{
	char header[32];
	size_t size = body_size(row);
	bool writes = output->fd != -1;

	int length = snprintf(header, sizeof header, IMAGE_HEADER_FORMAT,
	                      row->width, row->height);
	if (writes && write_all(output->fd, (const unsigned char *)header,
	                        (size_t)length) == -1)
		return cannot_write(output, system_error());
	int status = read_container(container, pixels, size);
	if (status == 0 && writes && write_all(output->fd, pixels, size) == -1)
		status = cannot_write(output, system_error());
	return status;
}

/* Reads row's body past, writing it nowhere.  0, or the status. */
static int
skip_body(container_reader *container, const bitmap_entry *row,
          unsigned char *pixels)
{
	image_output nowhere = {-1, nullptr, row->name};
	return move_body(container, row, &nowhere, pixels);
}

/*
 * Moves row's image from the container's current read position into a new
 * hidden temporary file in directory, data as notices show it, beside its
 * name, and starts writing it out.
 * Returns 0, leaving that file in *image for the caller to put in place or
 * discard, or the status after printing the notice, the file removed.
 */
static int
grab_bitmap(container_reader *container, const bitmap_entry *row, int directory,
            const char *data, replacement *image, unsigned char *pixels)
{
	image_output file = {-1, data, row->name};

	progress("Dumping bitmap %s (%dx%d)", row->name, row->width,
	         row->height);
	if (begin_replacement(image, directory, row->name) == -1)
		return cannot_write(&file, system_error());
	file.fd = image->fd;
	int status = move_body(container, row, &file, pixels);
	if (status == 0 && start_writeback(image) == -1)
		status = cannot_write(&file, system_error());
	if (status != 0)
		discard_replacement(image);
	return status;
}

/* Discards the first count images of the run. */
static void
discard_images(replacement images[], size_t count)
{
	for (size_t i = 0; i < count; i++)
		discard_replacement(&images[i]);
}

/*
 * Puts the data of the count images, in the directory data, on disk, all
 * at once.  Returns 0, or 7 after printing the notice, which names the
 * first image that failed; the images are left for the caller to
 * discard.
 */
static int
finish_images(replacement images[], size_t count, const char *data)
{
	size_t failed;

	if (finish_all_data(images, count, &failed) == 0)
		return 0;
	image_output file = {-1, data, images[failed].name};
	return cannot_write(&file, system_error());
}

/*
 * Says which old images could not be removed after a commit: they stay
 * under their temporary names, for the next run to remove.
 */
static void
report_old_images_left(const replacement images[], size_t count,
                       const char *data)
{
	for (size_t i = 0; i < count; i++)
		if (images[i].old_left != 0)
			notice(
			    0,
			    "Cannot remove %s/%s, the image that %s replaced: "
			    "%s; the next run removes it",
			    data, images[i].temporary, images[i].name,
			    strerror(images[i].old_left));
}

/*
 * Gives the count images, in the directory data, their names in one
 * commit, all or nothing.  Returns 0, or 7 after printing the notice.
 */
static int
commit_images(replacement images[], size_t count, const char *data)
{
	commit_failure failure;

	if (commit_replacements(images, count, &failure) == 0) {
		report_old_images_left(images, count, data);
		return 0;
	}
	int error = system_error();
	/* The directory could not be synced, or one image not be replaced. */
	char failed[PATH_MAX + NAME_MAX + 32];
	if (failure.index == count)
		snprintf(failed, sizeof failed, "write %s", data);
	else
		snprintf(failed, sizeof failed, "replace %s/%s", data,
		         images[failure.index].name);
	if (failure.replaced == 0)
		return notice(status_system,
		              "Cannot %s: %s; no image was changed", failed,
		              strerror(error));
	return notice(status_system,
	              "Cannot %s: %s; images replaced: %zu of %zu, the others "
	              "are unchanged",
	              failed, strerror(error), failure.replaced, count);
}

/*
 * True when an image that -k keeps stands under row's name in directory:
 * a regular file, or a symbolic link to one.
 */
static bool
is_kept(int directory, const bitmap_entry *row)
{
	struct stat info;
	return fstatat(directory, row->name, &info, 0) == 0 &&
	       S_ISREG(info.st_mode);
}

/* Says how much content followed the images, which no image holds. */
static void
report_content_ignored(const container_reader *container)
{
	size_t after = content_after_images(container);

	if (after > 0)
		progress("Ignoring %zu bytes of content after the images",
		         after);
}

/*
 * Extracts the planned catalogue images in container order into
 * directory, reading the others too, then puts them all in place in one
 * commit.
 * Returns 0, 6 or 7 as described at the top.
 */
static int
extract_images(container_reader *container, int directory,
               const extraction *plan)
{
	replacement images[bitmap_count];
	size_t begun = 0;

	unsigned char *pixels = allocate_body_buffer(container);
	if (pixels == nullptr)
		return status_system;
	int status = 0;
	for (size_t i = 0; i < bitmap_count && status == 0; i++) {
		const bitmap_entry *row = &id_bitmaps[i];
		bool kept = plan->wanted[i] && plan->keep_old_files &&
		            is_kept(directory, row);
		if (kept)
			progress("Keeping bitmap %s (%dx%d), which exists",
			         row->name, row->width, row->height);
		if (!plan->wanted[i] || kept) {
			status = skip_body(container, row, pixels);
			continue;
		}
		status = grab_bitmap(container, row, directory, plan->data,
		                     &images[begun], pixels);
		if (status == 0)
			begun++;
	}
	free(pixels);
	if (status == 0)
		status = finish_container(container);
	if (status == 0) {
		report_content_ignored(container);
		status = finish_images(images, begun, plan->data);
	}
	if (status == 0)
		status = check_standard_output(extract_bmp_tool.name);
	if (status == 0)
		return commit_images(images, begun, plan->data);
	discard_images(images, begun);
	return status;
}

/*
 * Opens and locks the image directory, removes what a run that did not
 * finish left in it, and extracts the images into it.
 * Returns 0, 6 or 7 as described at the top.
 */
static int
extract_into_image_directory(container_reader *container,
                             const extraction *plan)
{
	const char *names[bitmap_count];

	for (size_t i = 0; i < bitmap_count; i++)
		names[i] = id_bitmaps[i].name;
	work_directory images = {plan->data,    names,   bitmap_count,
	                         true,          "write", plan->data,
	                         status_system, false,   -1};
	int status = open_work_directories(&images, 1, plan->wait_seconds);
	if (status != 0)
		return status;
	status = extract_images(container, images.fd, plan);
	/* Closing it releases the lock, after the commit. */
	close_work_directories(&images, 1);
	return status;
}

/*
 * Writes the planned catalogue images in container order to standard
 * output, one PPM after another, reading the others too, then judges the
 * container.  The images go out as they are read: a container found
 * damaged after them ends the run with its status all the same.
 * Returns 0, 6 or 7 as described at the top.
 */
static int
extract_to_standard_output(container_reader *container, const extraction *plan)
{
	unsigned char *pixels = allocate_body_buffer(container);
	if (pixels == nullptr)
		return status_system;
	int status = 0;
	for (size_t i = 0; i < bitmap_count && status == 0; i++) {
		const bitmap_entry *row = &id_bitmaps[i];
		image_output out = {STDOUT_FILENO, nullptr, row->name};
		if (!plan->wanted[i]) {
			status = skip_body(container, row, pixels);
			continue;
		}
		progress("Dumping bitmap %s (%dx%d)", row->name, row->width,
		         row->height);
		status = move_body(container, row, &out, pixels);
	}
	free(pixels);
	if (status == 0)
		status = finish_container(container);
	if (status == 0)
		report_content_ignored(container);
	return status;
}

/* What a comparison says of an image that is not the same, or null. */
static const char *
difference_said(image_difference difference)
{
	switch (difference) {
	case image_same:
		break;
	case image_same_pixels:
		return "differs from the container: same pixels, another "
		       "header";
	case image_differs:
		return "differs from the container";
	case image_missing:
		return "is missing";
	case image_not_regular:
		return "is not a regular file";
	}
	return nullptr;
}

/*
 * Compares the planned images in the image directory, which it holds
 * under a lock that other readers share, with those the container holds,
 * writing nothing.  Once the container is found complete and intact, says
 * which differ, one line each, then how many.
 * Returns 0 when all are the same, 1 when any differs, or 6 or 7 after
 * printing the notice.
 */
static int
compare_with_image_directory(container_reader *container,
                             const extraction *plan)
{
	image_difference differences[bitmap_count];
	work_directory images = {plan->data, nullptr,       0,    false, "read",
	                         plan->data, status_system, true, -1};

	int status = open_work_directories(&images, 1, plan->wait_seconds);
	if (status != 0)
		return status;
	unsigned char *pixels = allocate_body_buffer(container);
	status = pixels == nullptr ? status_system : 0;
	for (size_t i = 0; i < bitmap_count && status == 0; i++) {
		const bitmap_entry *row = &id_bitmaps[i];
		status = skip_body(container, row, pixels);
		if (status == 0 && plan->wanted[i])
			status = compare_image(images.fd, plan->data, row,
			                       pixels, &differences[i]);
	}
	free(pixels);
	close_work_directories(&images, 1);
	if (status == 0)
		status = finish_container(container);
	if (status != 0)
		return status;

	size_t compared = 0, differ = 0;
	for (size_t i = 0; i < bitmap_count; i++) {
		if (!plan->wanted[i])
			continue;
		compared++;
		const char *said = difference_said(differences[i]);
		if (said == nullptr)
			continue;
		differ++;
		print_unless_quiet("%s %s\n", id_bitmaps[i].name, said);
	}
	print("%zu of %zu images differ\n", differ, compared);
	status = check_standard_output(extract_bmp_tool.name);
	return status != 0 ? status : differ > 0 ? 1 : 0;
}

/*
 * Reads and judges the whole container, writing nothing, and says so:
 * what followed the images too.
 * Returns 0, or 6 or 7 after printing the notice.
 */
static int
test_container(container_reader *container)
{
	unsigned char *pixels = allocate_body_buffer(container);
	if (pixels == nullptr)
		return status_system;
	int status = 0;
	for (size_t i = 0; i < bitmap_count && status == 0; i++)
		status = skip_body(container, &id_bitmaps[i], pixels);
	free(pixels);
	if (status == 0)
		status = finish_container(container);
	if (status != 0)
		return status;
	print_unless_quiet("%s: OK, %zu images, %zu bytes", container->name,
	                   bitmap_count, container_body_bytes);
	size_t content_after = content_after_images(container);
	if (content_after > 0)
		print_unless_quiet("; %zu bytes of content after them ignored",
		                   content_after);
	long long bytes_after = bytes_after_content(container);
	if (bytes_after > 0)
		print_unless_quiet(
		    "; %lld bytes after the member that ends them not read",
		    bytes_after);
	print_unless_quiet("\n");
	return check_standard_output(extract_bmp_tool.name);
}

/*
 * Extracts the catalogue images as the command line says: into the image
 * directory, to standard output, or not at all, testing the container or
 * comparing the images with it.  The environment is not read.
 * Returns 0, 1, 5, 6 or 7 as described at the top.
 */
static int
extract(const command_line *line)
{
	extraction plan;

	int status = plan_extraction(line, &plan);
	if (status != 0)
		return status;
	int fd = -1;
	container_reader container;
	status = open_container(line->container, &fd, &container);
	if (status != 0)
		return status;
	if (line->test)
		status = test_container(&container);
	else if (line->compare)
		status = compare_with_image_directory(&container, &plan);
	else if (line->to_stdout)
		status = extract_to_standard_output(&container, &plan);
	else
		status = extract_into_image_directory(&container, &plan);
	end_container_reader(&container);
	/* Only read from: closing it can lose nothing. */
	(void)close(fd);
	return status;
}

int
main(int argc, char **argv)
{
	return run_tool(argc, argv, &extract_bmp_tool, extract);
}
