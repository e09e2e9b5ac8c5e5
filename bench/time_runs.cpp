/*
 * time_runs: runs several programs in turn, each from the same directory
 * with its output discarded, RUNS rounds over, and prints the median wall
 * time of each in microseconds, one per line in the order given.  Taking
 * turns keeps a change in the machine's load from favouring one of them.
 * With -e, the catalogue's images are removed from ../data before every
 * run, outside the time taken, so that each run writes into an empty
 * directory.
 *
 * Usage: time_runs [-e] RUNS DIRECTORY PROGRAM...  Exit status 0, or 1 when
 * a program cannot be run or fails.
 */
#include "bitmap_catalogue.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

/* Removes the catalogue's images from directory/../data.  Returns 0 or -1. */
static int
empty_image_directory(const char *directory)
{
	for (size_t i = 0; i < bitmap_count; i++) {
		std::string path = std::string(directory) + "/" +
		                   IMAGE_DIRECTORY + "/" + id_bitmaps[i].name;
		if (unlink(path.c_str()) == -1 && errno != ENOENT) {
			fprintf(stderr, "time_runs: %s: %s\n", path.c_str(),
			        strerror(errno));
			return -1;
		}
	}
	return 0;
}

/* Runs program in directory; returns its wall time in microseconds or -1. */
static long
time_one(const char *program, const char *directory)
{
	struct timespec start, end;
	clock_gettime(CLOCK_MONOTONIC, &start);
	pid_t pid = fork();
	if (pid == 0) {
		int null = open("/dev/null", O_WRONLY);
		if (null == -1 || dup2(null, 1) == -1 || chdir(directory) == -1)
			_exit(126);
		execl(program, program, (char *)nullptr);
		_exit(127);
	}
	int status = 0;
	if (pid == -1 || waitpid(pid, &status, 0) == -1)
		return -1;
	clock_gettime(CLOCK_MONOTONIC, &end);
	if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
		return -1;
	return (end.tv_sec - start.tv_sec) * 1000000L +
	       (end.tv_nsec - start.tv_nsec) / 1000;
}

int
main(int argc, char **argv)
{
	bool empty_first = argc > 1 && strcmp(argv[1], "-e") == 0;
	if (empty_first) {
		argv++;
		argc--;
	}
	if (argc < 4) {
		fprintf(stderr,
		        "usage: time_runs [-e] runs directory program...\n");
		return 1;
	}
	int runs = atoi(argv[1]);
	const char *directory = argv[2];
	int programs = argc - 3;
	std::vector<std::vector<long>> times((size_t)programs);

	for (int round = 0; round < runs; round++) {
		for (int p = 0; p < programs; p++) {
			if (empty_first &&
			    empty_image_directory(directory) == -1)
				return 1;
			long t = time_one(argv[3 + p], directory);
			if (t < 0) {
				fprintf(stderr, "time_runs: %s failed\n",
				        argv[3 + p]);
				return 1;
			}
			times[(size_t)p].push_back(t);
		}
	}
	for (std::vector<long> &t : times) {
		std::sort(t.begin(), t.end());
		printf("%ld\n", t[t.size() / 2]);
	}
	return 0;
}
