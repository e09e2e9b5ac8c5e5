/* SPDX-License-Identifier: MIT */
#include "file_attributes.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>
#if HAVE_XATTR
#include <sys/xattr.h>
#endif

#if HAVE_XATTR
/* The extended attribute that holds a file's POSIX access ACL. */
static const char access_acl[] = "system.posix_acl_access";

/*
 * The calls that read a file's attributes by its name in a directory,
 * without /proc (Linux 6.13); where the C library does not know them yet,
 * by the numbers every architecture shares.
 */
#ifndef SYS_getxattrat
#define SYS_getxattrat 464
#endif
#ifndef SYS_listxattrat
#define SYS_listxattrat 465
#endif

struct xattr_args {
	uint64_t value;
	uint32_t size;
	uint32_t flags;
};

/*
 * The path that reads the attributes of the file name in directory
 * through /proc, in path (32 + NAME_MAX bytes).
 */
static void
proc_path(const attribute_source *source, char *path, size_t size)
{
	snprintf(path, size, "/proc/self/fd/%d/%s", source->directory,
	         source->name);
}

/*
 * Where neither the kernel nor /proc reads attributes by name: the
 * reason the file could not be opened is the reason they cannot be read.
 */
static ssize_t
no_way_to_read(const attribute_source *source)
{
	errno = source->open_error;
	return -1;
}

/*
 * Reads the attribute called name of the old file into value, of size
 * bytes, or its size where value is null.  Returns its size, or -1 with
 * errno set.
 */
static ssize_t
get_attribute(const attribute_source *source, const char *name, void *value,
              size_t size)
{
	char path[32 + NAME_MAX];

	if (source->fd != -1)
		return fgetxattr(source->fd, name, value, size);
	struct xattr_args arguments = {(uint64_t)(uintptr_t)value,
	                               (uint32_t)size, 0};
	ssize_t got =
	    syscall(SYS_getxattrat, source->directory, source->name,
	            AT_SYMLINK_NOFOLLOW, name, &arguments, sizeof arguments);
	if (got != -1 || errno != ENOSYS)
		return got;
	proc_path(source, path, sizeof path);
	got = lgetxattr(path, name, value, size);
	return got == -1 && errno == ENOENT ? no_way_to_read(source) : got;
}

/*
 * Reads the names of the old file's attributes into names, of size bytes,
 * or their size where names is null.  Returns the size, or -1 with errno
 * set.
 */
static ssize_t
list_attributes(const attribute_source *source, char *names, size_t size)
{
	char path[32 + NAME_MAX];

	if (source->fd != -1)
		return flistxattr(source->fd, names, size);
	ssize_t got = syscall(SYS_listxattrat, source->directory, source->name,
	                      AT_SYMLINK_NOFOLLOW, names, size);
	if (got != -1 || errno != ENOSYS)
		return got;
	proc_path(source, path, sizeof path);
	got = llistxattr(path, names, size);
	return got == -1 && errno == ENOENT ? no_way_to_read(source) : got;
}

/*
 * Gives the file open on fd the extended attribute called name of the old
 * file, its POSIX ACL among them.  One the file system does not take, a
 * security attribute the process may not set, or one gone meanwhile, is
 * left out.  Returns 0, attributes_unreadable or -1, with errno set.
 */
static int
copy_attribute(int fd, const attribute_source *source, const char *name)
{
	ssize_t size = get_attribute(source, name, nullptr, 0);
	if (size == -1)
		return errno == ENODATA ? 0 : attributes_unreadable;
	void *value = malloc(size > 0 ? (size_t)size : 1);
	if (value == nullptr)
		return -1;
	int result = 0;
	size = get_attribute(source, name, value, (size_t)size);
	if (size == -1)
		result = errno == ENODATA ? 0 : attributes_unreadable;
	else if (fsetxattr(fd, name, value, (size_t)size, 0) == -1)
		result =
		    errno == ENOTSUP || (errno == EPERM &&
		                         strncmp(name, "security.", 9) == 0)
		        ? 0
		        : -1;
	int error = errno;
	free(value);
	errno = error;
	return result;
}

/* True when the count bytes of names, as listxattr gives them, hold name. */
static bool
lists_name(const char *names, ssize_t count, const char *name)
{
	for (ssize_t at = 0; at < count; at += (ssize_t)strlen(names + at) + 1)
		if (strcmp(names + at, name) == 0)
			return true;
	return false;
}

/*
 * Gives the file open on fd every extended attribute of the old file, and,
 * where it took an access ACL from its directory's default one
 * (inherited), none that the old file lacks.
 * Returns 0, attributes_unreadable or -1, with errno set.
 */
static int
copy_attributes_from(int fd, const attribute_source *source, bool inherited)
{
	ssize_t size = list_attributes(source, nullptr, 0);
	if (size == -1 && errno != ENOTSUP)
		return attributes_unreadable;
	if (size == -1)
		size = 0;
	char *names = (char *)malloc(size > 0 ? (size_t)size : 1);
	if (names == nullptr)
		return -1;
	int result = 0;
	if (size > 0)
		size = list_attributes(source, names, (size_t)size);
	if (size == -1)
		result = attributes_unreadable;
	if (result == 0 && inherited && !lists_name(names, size, access_acl) &&
	    fremovexattr(fd, access_acl) == -1 && errno != ENODATA &&
	    errno != ENOTSUP)
		result = -1;
	for (ssize_t at = 0; result == 0 && at < size;
	     at += (ssize_t)strlen(names + at) + 1)
		result = copy_attribute(fd, source, names + at);
	int error = errno;
	free(names);
	errno = error;
	return result;
}
#endif

#if HAVE_XATTR
/*
 * True when a file made in directory takes an access ACL from its default
 * one, or where that is not known; asked once a directory.
 */
static bool
inherits_access_acl(int directory)
{
	static int asked = -1;
	static bool inherits = true;

	if (asked != directory) {
		asked = directory;
		inherits = fgetxattr(directory, "system.posix_acl_default",
		                     nullptr, 0) != -1 ||
		           (errno != ENODATA && errno != ENOTSUP);
	}
	return inherits;
}
#endif

int
keep_attributes(int fd, int directory, const attribute_source *source,
                const struct stat *old)
{
	/* Only a privileged process may give a file away; a member of the
	   old file's group may still give it that group. */
	if (fchown(fd, old->st_uid, old->st_gid) == -1) {
		if (errno != EPERM)
			return -1;
		if (fchown(fd, (uid_t)-1, old->st_gid) == -1 && errno != EPERM)
			return -1;
	}
	/* After the owner, which clears set-id bits; those are not kept. */
	if (fchmod(fd, old->st_mode & 01777) == -1)
		return -1;
#if HAVE_XATTR
	/* After the mode, which an ACL refines. */
	return copy_attributes_from(fd, source, inherits_access_acl(directory));
#else
	(void)directory;
	(void)source;
	return 0;
#endif
}
