/* SPDX-License-Identifier: MIT */
/*
 * time_runs: runs several programs in turn, each from the same directory
 * with its output discarded, RUNS rounds over, and prints one line for
 * each, in the order given: its median wall time in microseconds, then
 * the median over the rounds of the first program's time divided by its
 * own in the same round, with the lower and upper quartile of those
 * ratios as their spread.  Taking turns, and comparing within a round,
 * keeps a change in the machine's load from favouring one of them.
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
	if (runs < 1) {
		fprintf(stderr, "time_runs: runs must be at least 1\n");
		return 1;
	}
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
	for (size_t p = 0; p < times.size(); p++) {
		std::vector<double> ratios;
		for (size_t round = 0; round < times[p].size(); round++)
			ratios.push_back((double)times[0][round] /
			                 (double)times[p][round]);
		std::sort(ratios.begin(), ratios.end());
		std::vector<long> sorted = times[p];
		std::sort(sorted.begin(), sorted.end());
		size_t n = ratios.size();
		printf("%ld %.3f %.3f %.3f\n", sorted[n / 2], ratios[n / 2],
		       ratios[n / 4], ratios[(3 * n) / 4]);
	}
	return 0;
}
