#include "replace_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

/*
 * Returns the permissions that open(2) would give a new file made with mode
 * 0666: those bits less the process's umask.  The umask can only be read by
 * setting it, so it is set back at once; the tools run on one thread.
 */
static mode_t
plain_file_mode(void)
{
	mode_t mask = umask(0);
	umask(mask);
	return 0666 & ~mask;
}

int
create_temporary_beside(const char *final_path, char *temp_path,
                        size_t temp_size)
{
	const char *slash = strrchr(final_path, '/');
	int directory_length =
	    slash == nullptr ? 0 : (int)(slash - final_path + 1);
	const char *base = final_path + directory_length;
	int length = snprintf(temp_path, temp_size, "%.*s.%s.XXXXXX",
	                      directory_length, final_path, base);
	if (length < 0 || (size_t)length >= temp_size) {
		errno = ENAMETOOLONG;
		return -1;
	}

	int fd = mkstemp(temp_path);
	if (fd == -1)
		return -1;
	/* mkstemp makes the file 0600; a replaced file should look new. */
	if (fchmod(fd, plain_file_mode()) == -1) {
		int saved = errno;
		close(fd);
		unlink(temp_path);
		errno = saved;
		return -1;
	}
	return fd;
}

int
commit_temporary(const char *temp_path, const char *final_path)
{
	if (rename(temp_path, final_path) == 0)
		return 0;
	discard_temporary(temp_path);
	return -1;
}

void
discard_temporary(const char *temp_path)
{
	int saved = errno;
	unlink(temp_path);
	errno = saved;
}

int
system_error(void)
{
	return errno != 0 ? errno : EIO;
}
