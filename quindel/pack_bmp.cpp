/* SPDX-License-Identifier: MIT */
/*
 * pack_bmp: packs the catalogue's images from "../data" back into the bitmap
 * container "marvost.cid" in the current directory, the inverse of
 * extract_bmp.  Each image is NAME.ppm, a raw PPM (P6) with maxval 255, or
 * NAME.png where there is no NAME.ppm, of exactly its catalogue size;
 * --format takes the one format given.  The container is a gzip stream of
 * their bodies back to back, made the same byte for byte on every run.
 * The first container it replaces is kept as "marvost.cid.orig".
 *
 * Exit status: 0 when the container was written, or every image is good
 * (-t); 2 for a command line it does not take, or an image in both
 * formats with no --format to choose; 6 when "../data" or an
 * image is missing, unreadable or not what the catalogue needs; 7 when the
 * container cannot be written, standard output does not take the report,
 * or memory runs out.  On failure the old container is left as it was.
 */
#include "bitmap_catalogue.h"
#include "command_line.h"
#include "container_writer.h"
#include "image_files.h"
#include "image_reader.h"
#include "report.h"
#include "tool_start.h"
#include "work_directory.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

static const tool_description pack_bmp_tool = {
    "pack_bmp",
    packer,
    "[-chlqt] [-d DIR] [-f FILE] [--format=ppm|png] [--no-backup]\n"
    "       [--wait=SECONDS] [--version]",
    "Packs the game's 27 images, PPM (P6) or PNG files in ../data, into its\n"
    "bitmap container ./marvost.cid; run it from the game's quindel/\n"
    "directory.  Each image is NAME.ppm, a raw PPM with maxval 255, or\n"
    "NAME.png where there is no NAME.ppm (8 bits per channel or fewer,\n"
    "every pixel opaque), of the size the game expects; an image in both\n"
    "formats needs --format.  The container is replaced only when it is\n"
    "complete: on any failure the old one is left as it was.  The first\n"
    "container it replaces is kept as marvost.cid.orig.  Only a regular\n"
    "file, or a symbolic link to one, is replaced.\n"
    "\n"
    "  -f, --container=FILE  write the container FILE, not ./marvost.cid;\n"
    "                        - is standard output, as with -c\n"
    "  -c, --stdout          write the container to standard output, and\n"
    "                        keep no original\n"
    "  -d, --data=DIR        read the images from DIR, not ../data\n"
    "      --format=FORMAT   read every image as ppm (NAME.ppm) or png\n"
    "                        (NAME.png), and no file of the other format\n"
    "  -t, --test            check every image as packing would; write\n"
    "                        nothing\n"
    "  -l, --list            list the images: name, size, offset, bytes\n"
    "  -q, --quiet           print no progress lines, nor -t's answer, only\n"
    "                        notices\n"
    "      --no-backup       keep no FILE.orig of the replaced container\n"
    "      --wait=SECONDS    wait at most SECONDS for another run using the\n"
    "                        directories (60 unless given)\n"
    "  -h, --help            print this help\n"
    "      --version         print the version and the licence\n"
    "\n"
    "Exit status:\n"
    "  0  the container was written, or the images are good (-t)\n"
    "  2  the command line was wrong, or an image is in both formats and\n"
    "     --format does not say which to take\n"
    "  6  an image is missing, unreadable, or of the wrong format or size\n"
    "  7  the container could not be written, the container (-c) or the\n"
    "     answer (-t) did not reach standard output, or memory ran out;\n"
    "     progress lines that standard output does not take are only\n"
    "     said to be lost\n"
    "\n"
    "See pack_bmp(1) and marvost.cid(5).\n",
};

/* What a run packs, and where to. */
struct packing {
	const char *data;      /* the image directory, as given */
	const char *container; /* the container, as given or ./marvost.cid */
	char container_directory[PATH_MAX]; /* where the container is */
	const char *container_name;         /* its name there */
	char backup_name[NAME_MAX + 1];     /* the original's */
	bool no_backup;
};

/*
 * Sets up *plan from the command line, the container split into its
 * directory and its name.  Returns 0, or -1 with errno set when it names
 * no file.
 */
static int
plan_packing(const command_line *line, packing *plan)
{
	plan->data = line->data != nullptr ? line->data : IMAGE_DIRECTORY;
	plan->container =
	    line->container != nullptr ? line->container : CONTAINER_PATH;
	plan->no_backup = line->no_backup;

	const char *slash = strrchr(plan->container, '/');
	int length;
	if (slash == nullptr) {
		plan->container_name = plan->container;
		length = snprintf(plan->container_directory, PATH_MAX, ".");
	} else {
		plan->container_name = slash + 1;
		/* "/x" is in the root directory. */
		int directory_length = slash == plan->container
		                           ? 1
		                           : (int)(slash - plan->container);
		length = snprintf(plan->container_directory, PATH_MAX, "%.*s",
		                  directory_length, plan->container);
	}
	if (length < 0 || length >= PATH_MAX) {
		errno = ENAMETOOLONG;
		return -1;
	}
	if (plan->container_name[0] == '\0' ||
	    strcmp(plan->container_name, ".") == 0 ||
	    strcmp(plan->container_name, "..") == 0) {
		errno = EISDIR;
		return -1;
	}
	/* A name that leaves no room for ".orig" leaves none for the
	   temporary name either. */
	length = snprintf(plan->backup_name, sizeof plan->backup_name,
	                  "%s.orig", plan->container_name);
	if (length < 0 || (size_t)length >= sizeof plan->backup_name) {
		errno = ENAMETOOLONG;
		return -1;
	}
	return 0;
}

/*
 * A buffer that holds the body of any image, one for the whole run, so
 * that no body costs an allocation of its own.  Returns it, or null after
 * printing the notice (7) for the image directory, shown as data.
 */
static unsigned char *
allocate_body_buffer(const char *data)
{
	unsigned char *pixels = (unsigned char *)malloc(largest_body_size());
	if (pixels == nullptr)
		notice(status_system, "Cannot read %s: %s", data,
		       strerror(ENOMEM));
	return pixels;
}

/* True when something stands under name in directory, or may. */
static bool
stands(int directory, const char *name)
{
	struct stat info;

	return fstatat(directory, name, &info, AT_SYMLINK_NOFOLLOW) == 0 ||
	       errno != ENOENT;
}

/*
 * Chooses the file each image is read from, into formats: the format
 * given, or else NAME.ppm, or NAME.png where no NAME.ppm stands in
 * image_directory, data as lines show it.  An image in both formats is
 * not packed from either unless the format is given.
 * Returns 0, or 2 after refusing an image in both formats.
 */
static int
choose_formats(int image_directory, const char *data, const command_line *line,
               image_format formats[bitmap_count])
{
	const bitmap_entry *first_in_both = nullptr;
	size_t in_both = 0;

	for (size_t i = 0; i < bitmap_count; i++) {
		const bitmap_entry *row = &id_bitmaps[i];
		formats[i] = line->format;
		if (line->format_given ||
		    !stands(image_directory, image_name(row, png_format)))
			continue;
		if (!stands(image_directory, row->name)) {
			formats[i] = png_format;
			continue;
		}
		if (in_both++ == 0)
			first_in_both = row;
	}
	if (in_both == 0)
		return 0;
	char others[64] = "";
	if (in_both == 2)
		snprintf(others, sizeof others,
		         ", and 1 other image is in both formats too");
	else if (in_both > 2)
		snprintf(others, sizeof others,
		         ", and %zu other images are in both formats too",
		         in_both - 1);
	return refuse_command_line(
	    &pack_bmp_tool,
	    "%s/%s and %s/%s both exist%s; --format=ppm or --format=png says "
	    "which to pack",
	    shown_name(data), first_in_both->name, shown_name(data),
	    image_name(first_in_both, png_format), others);
}

/*
 * Walks the catalogue once, in container order: reads each image from
 * image_directory, shown as data, in its format of formats, and appends
 * its body to the container, saying whether it changed, then finishes
 * the container.  Where nothing is written, the walk goes on past a bad
 * image, so that every bad one is named.
 * Returns 0, or 6 or 7 after printing the notice, the highest of them.
 */
static int
pack_images(int image_directory, const char *data,
            const image_format formats[bitmap_count],
            container_output *container)
{
	bool checks_only = container->kind == container_nowhere;

	unsigned char *pixels = allocate_body_buffer(data);
	if (pixels == nullptr)
		return status_system;
	int status = 0;
	for (size_t i = 0; i < bitmap_count && (status == 0 || checks_only);
	     i++) {
		const bitmap_entry *row = &id_bitmaps[i];
		bool changed = false;
		/* Said when it is packed, with whether it changed. */
		if (!checks_only)
			begin_progress("Packing bitmap %s (%dx%d)",
			               image_name(row, formats[i]), row->width,
			               row->height);
		int image_status =
		    read_image(image_directory, data, row, formats[i], pixels);
		if (image_status == 0)
			image_status = append_body(container, pixels,
			                           body_size(row), &changed);
		if (image_status == 0 && !checks_only)
			end_progress(changed ? ", changed" : "");
		if (image_status > status)
			status = image_status;
	}
	free(pixels);
	if (status == 0)
		status = finish_container_output(container);
	return status;
}

/*
 * Packs the images, from the image directory open and locked as
 * directories[0], in their formats, into the container of kind that plan
 * says, in directories[1] where with_file says that there is one.
 * Returns 0, 6 or 7 after printing the notice.
 */
static int
pack_into(container_kind kind, const packing *plan,
          work_directory directories[], bool with_file,
          const image_format formats[bitmap_count])
{
	container_output container;

	int status = open_container_output(
	    &container, kind, with_file ? &directories[1] : nullptr,
	    plan->container_name,
	    kind == container_nowhere ? plan->data : plan->container,
	    plan->no_backup ? nullptr : plan->backup_name);
	if (status != 0)
		return status;
	status =
	    pack_images(directories[0].fd, plan->data, formats, &container);
	close_container_output(&container);
	return status;
}

/* Where the command line sends the container. */
static container_kind
container_of(const command_line *line)
{
	if (line->test)
		return container_nowhere;
	if (line->to_stdout)
		return container_to_stdout;
	return container_file;
}

/*
 * Opens and locks the image directory, and the container's directory
 * where the container is written there, chooses the format of each
 * image, then packs the images into the container the command line
 * chooses.  The environment is not read.
 * Returns 0, 2, 6 or 7 as described at the top.
 */
static int
pack(const command_line *line)
{
	packing plan;

	container_kind kind = container_of(line);
	/* A run that fails leaves the container as it was, and each notice
	   says so; a stream to standard output is cut short instead. */
	if (kind != container_to_stdout)
		set_failure_ending("; the container was not changed");
	/* The container is the work, and the progress lines only its
	   report. */
	if (kind == container_file)
		let_report_be_lost();
	if (plan_packing(line, &plan) == -1)
		return notice(status_system, "Cannot write %s: %s",
		              shown_name(plan.container),
		              strerror(system_error()));
	/* Beside the container, the copy of its original is made too. */
	const char *container_names[] = {plan.container_name, plan.backup_name};
	/* Only a run that replaces a file removes what another left:
	   one that only reads the images shares their directory. */
	bool reads_only = kind != container_file;
	work_directory directories[] = {
	    {
	        .path = plan.data,
	        .names = image_names.names,
	        .name_count =
	            reads_only ? 0 : image_format_count * bitmap_count,
	        .sets = image_sets,
	        .set_count = reads_only ? 0 : image_format_count,
	        .verb = "read",
	        .shown = plan.data,
	        .status = status_bad_input,
	        .shared = reads_only,
	    },
	    {
	        .path = plan.container_directory,
	        .names = container_names,
	        .name_count = 2,
	        .verb = "write",
	        .shown = plan.container,
	        .status = status_system,
	    },
	};
	/* Only a container file needs a directory of its own. */
	size_t count = kind == container_file ? 2 : 1;
	int status =
	    open_work_directories(directories, count, line->wait_seconds);
	if (status == 0) {
		image_format formats[bitmap_count];
		status =
		    choose_formats(directories[0].fd, plan.data, line, formats);
		if (status == 0)
			status = pack_into(kind, &plan, directories, count == 2,
			                   formats);
		/* Closing them releases the locks, after the commit. */
		close_work_directories(directories, count);
	}
	if (kind == container_file)
		report_end(status == 0 ? "the container was written"
		                       : "the container was not changed");
	return status;
}

int
main(int argc, char **argv)
{
	return run_tool(argc, argv, &pack_bmp_tool, pack);
}
