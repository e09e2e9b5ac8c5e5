/* SPDX-License-Identifier: MIT */
#include "file_attributes.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#if HAVE_XATTR
#include <sys/xattr.h>
#endif

#if HAVE_XATTR
/* The extended attribute that holds a file's POSIX access ACL. */
static const char access_acl[] = "system.posix_acl_access";

static ssize_t
get_attribute(const attribute_source *source, const char *name, void *value,
              size_t size)
{
	if (source->fd != -1)
		return fgetxattr(source->fd, name, value, size);
	return lgetxattr(source->path, name, value, size);
}

static ssize_t
list_attributes(const attribute_source *source, char *names, size_t size)
{
	if (source->fd != -1)
		return flistxattr(source->fd, names, size);
	return llistxattr(source->path, names, size);
}

/*
 * Gives the file open on fd the extended attribute called name of the old
 * file, its POSIX ACL among them.  One the file system does not take, a
 * security attribute the process may not set, or one gone meanwhile, is
 * left out.  Returns 0, or -1 with errno set.
 */
static int
copy_attribute(int fd, const attribute_source *source, const char *name)
{
	ssize_t size = get_attribute(source, name, nullptr, 0);
	if (size == -1)
		return errno == ENODATA ? 0 : -1;
	void *value = malloc(size > 0 ? (size_t)size : 1);
	if (value == nullptr)
		return -1;
	int result = 0;
	size = get_attribute(source, name, value, (size_t)size);
	if (size == -1 || fsetxattr(fd, name, value, (size_t)size, 0) == -1)
		result = -1;
	int error = errno;
	free(value);
	if (result == -1 &&
	    (size == -1
	         ? error == ENODATA
	         : error == ENOTSUP ||
	               (error == EPERM && strncmp(name, "security.", 9) == 0)))
		return 0;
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
 * (inherited), none that the old file lacks.  Attributes that cannot be
 * read by the old file's path (no /proc) are none.
 * Returns 0, or -1 with errno set.
 */
static int
copy_attributes_from(int fd, const attribute_source *source, bool inherited)
{
	ssize_t size = list_attributes(source, nullptr, 0);
	if (size == -1 && source->fd == -1 &&
	    (errno == ENOENT || errno == EACCES))
		return 0;
	if (size <= 0)
		size = size == 0 || errno == ENOTSUP ? 0 : -1;
	if (size == -1)
		return -1;
	char *names = (char *)malloc(size > 0 ? (size_t)size : 1);
	if (names == nullptr)
		return -1;
	int result = 0;
	if (size > 0)
		size = list_attributes(source, names, (size_t)size);
	if (size == -1)
		result = -1;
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
