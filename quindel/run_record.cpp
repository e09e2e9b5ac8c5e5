/* SPDX-License-Identifier: MIT */
#include "run_record.h"

#include "open_file.h"
#include "temporary_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

/* One name for the pending list, which knows its files by their names. */
static const char record_name[] = RUN_RECORD_NAME;

/* What a record begins with, and how large one is read at the most. */
static const char record_header[] = "quindel-record 1\n";
enum { largest_record = 65536 };

/* Room for a temporary name as a record writes it, every byte "%XX". */
enum { encoded_name_size = 3 * sizeof((recorded_file *)nullptr)->temporary };

void
begin_record(run_record *record, int directory)
{
	record->directory = directory;
	record->fd = -1;
}

/*
 * Writes name into text, of size bytes, with "%XX" for "%", a space and
 * every byte that is not printable.
 */
static void
encode_name(const char *name, char *text, size_t size)
{
	size_t at = 0;

	for (const unsigned char *s = (const unsigned char *)name;
	     *s != '\0' && at + 4 < size; s++) {
		if (*s > ' ' && *s < 0x7f && *s != '%')
			text[at++] = (char)*s;
		else
			at += (size_t)snprintf(text + at, size - at, "%%%02X",
			                       *s);
	}
	text[at] = '\0';
}

/* Decodes what encode_name wrote, in place.  Returns false for no name. */
static bool
decode_name(char *text)
{
	char *out = text;

	for (const char *in = text; *in != '\0'; in++) {
		unsigned byte;
		if (*in != '%') {
			*out++ = *in;
			continue;
		}
		if (sscanf(in + 1, "%2X", &byte) != 1 || byte == 0)
			return false;
		*out++ = (char)byte;
		in += 2;
	}
	*out = '\0';
	return out != text;
}

int
record_file(run_record *record, const char *temporary, int fd,
            const struct stat *old)
{
	struct stat made;
	char name[encoded_name_size];
	char line[sizeof name + 128];

	if (fstat(fd, &made) == -1)
		return -1;
	encode_name(temporary, name, sizeof name);
	int length = snprintf(
	    line, sizeof line, "file %llu %llu %llu %llu %s\n",
	    (unsigned long long)made.st_dev, (unsigned long long)made.st_ino,
	    old != nullptr ? (unsigned long long)old->st_dev : 0ULL,
	    old != nullptr ? (unsigned long long)old->st_ino : 0ULL, name);
	if (record->fd == -1) {
		record->fd =
		    create_pending_file(record->directory, record_name, 0644);
		if (record->fd == -1)
			return -1;
		if (write_all(record->fd, (const unsigned char *)record_header,
		              sizeof record_header - 1) == -1)
			return -1;
	}
	return write_all(record->fd, (const unsigned char *)line,
	                 (size_t)length);
}

int
end_record(run_record *record)
{
	int saved_errno = errno;
	int result = 0;

	if (record->fd == -1)
		return 0;
	close(record->fd);
	record->fd = -1;
	sigset_t saved;
	block_ending_signals(&saved);
	if (unlinkat(record->directory, record_name, 0) == -1)
		result = -1;
	int error = errno;
	forget_temporary(record_name);
	restore_signal_mask(&saved);
	errno = result == 0 ? saved_errno : error;
	return result;
}

/*
 * Reads the regular file name in directory, not through a symbolic link,
 * into text, of size bytes, NUL-terminated.  Returns its length, 0 where
 * it is missing or no regular file, or -1 with errno set.
 */
static ssize_t
read_small_file(int directory, const char *name, char *text, size_t size)
{
	struct stat info;

	int fd = open_regular(directory, name, O_RDONLY | O_NOFOLLOW, &info);
	if (fd == wrong_kind || (fd == -1 && errno == ENOENT))
		return 0;
	if (fd == -1)
		return -1;
	size_t length = 0;
	ssize_t n;
	while (length + 1 < size &&
	       ((n = read(fd, text + length, size - 1 - length)) > 0 ||
	        (n == -1 && errno == EINTR)))
		if (n > 0)
			length += (size_t)n;
	int error = errno;
	close(fd);
	text[length] = '\0';
	if (n == -1) {
		errno = error;
		return -1;
	}
	return (ssize_t)length;
}

/* Reads one entry of a record from line into *file.  false if none. */
static bool
read_entry(char *line, recorded_file *file)
{
	unsigned long long device, inode, old_device, old_inode;
	char name[encoded_name_size];

	static_assert(encoded_name_size == 768, "the width below");
	if (sscanf(line, "file %llu %llu %llu %llu %767s", &device, &inode,
	           &old_device, &old_inode, name) != 5 ||
	    !decode_name(name))
		return false;
	size_t length = strlen(name);
	if (length >= sizeof file->temporary)
		return false;
	file->device = (dev_t)device;
	file->inode = (ino_t)inode;
	file->old_device = (dev_t)old_device;
	file->old_inode = (ino_t)old_inode;
	memcpy(file->temporary, name, length + 1);
	return true;
}

int
read_record(int directory, recorded_file files[], size_t room, size_t *count)
{
	*count = 0;
	char *text = (char *)malloc(largest_record);
	if (text == nullptr)
		return -1;
	ssize_t length =
	    read_small_file(directory, record_name, text, largest_record);
	int result = length > 0 ? 1 : (int)length;
	for (char *line = text; length > 0 && *line != '\0';) {
		char *end = strchr(line, '\n');
		if (end != nullptr)
			*end = '\0';
		if (*count < room && read_entry(line, &files[*count]))
			(*count)++;
		line = end != nullptr ? end + 1 : line + strlen(line);
	}
	int error = errno;
	free(text);
	errno = error;
	return result;
}

int
remove_record(int directory)
{
	if (unlinkat(directory, record_name, 0) == -1 && errno != ENOENT)
		return -1;
	return 0;
}

int
read_mix_note(int directory, const char *note, image_mix *mix)
{
	char text[64];
	unsigned long long new_count, total;

	mix->new_count = 0;
	mix->total = 0;
	ssize_t length = read_small_file(directory, note, text, sizeof text);
	if (length == -1)
		return -1;
	if (length > 0 &&
	    sscanf(text, "mix %llu %llu", &new_count, &total) == 2 &&
	    new_count < total) {
		mix->new_count = (size_t)new_count;
		mix->total = (size_t)total;
	}
	return 0;
}

int
write_mix_note(int directory, const char *note, image_mix mix)
{
	char text[64];

	if (unlinkat(directory, note, 0) == -1 && errno != ENOENT)
		return -1;
	if (mix.total == 0)
		return 0;
	int length = snprintf(text, sizeof text, "mix %zu %zu\n", mix.new_count,
	                      mix.total);
	int fd =
	    openat(directory, note,
	           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
	if (fd == -1)
		return -1;
	int result = write_all(fd, (const unsigned char *)text, (size_t)length);
	int error = errno;
	if (close(fd) == -1 && result == 0)
		result = -1;
	else
		errno = error;
	return result;
}
