/* SPDX-License-Identifier: MIT */
/*
 * time_runs: times several programs against each other.  Each runs once,
 * untimed, then RUNS rounds follow, each running every program once, in
 * an order shuffled anew for the round; a program runs from DIRECTORY with
 * its standard output discarded.  Before each run, outside the time taken,
 * DIRECTORY/../data is prepared, with -e emptied of the catalogue's images,
 * else found holding all of them as the run before left them (with -p,
 * their PNG files, NAME.png, are the images), and then
 * everything written is put on disk with sync(), so that no run pays for
 * the writes of the one before.
 *
 * With -w FILE:DEVICE it also counts each run's write requests to the
 * block device DEVICE (MAJOR:MINOR), as FILE says them before and after
 * the run: FILE is the statistics of a cgroup's block-I/O controller,
 * blkio.throttle.io_serviced of cgroup v1 (its line "DEVICE Write N") or
 * io.stat of cgroup v2 (its line "DEVICE ... wios=N ..."), which count
 * every write request that the cgroup's processes send to the device, a
 * flush among them, as the controller's throttle counts them.
 *
 * Prints one line a round: the wall times of the programs in microseconds,
 * in the order they were given, and with -w then their write requests, in
 * the same order.  The order of the runs within the rounds comes from SEED
 * (-s, 1 by default), so that it can be run again.
 *
 * Usage: time_runs [-ep] [-s SEED] [-w FILE:DEVICE] RUNS DIRECTORY
 * PROGRAM...  Exit status 0, or 1 when a program cannot be run or fails,
 * ../data cannot be prepared, or FILE cannot be read or has no count for
 * DEVICE.
 */
#include "bitmap_catalogue.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

/* What to run, and how. */
struct timing_plan {
	bool empty_first; /* -e: every run writes into an empty ../data */
	image_format format; /* -p: the images are PNG files */
	unsigned long seed;
	/* -w: the file that counts write requests, or "", and the device
	   whose requests it counts, MAJOR:MINOR. */
	std::string counter;
	std::string device;
	int runs;
	const char *directory;
	std::vector<const char *> programs;
};

/* Prints the usage line.  Returns 1. */
static int
usage(void)
{
	fprintf(stderr, "usage: time_runs [-ep] [-s seed] [-w file:device] runs "
	                "directory program...\n");
	return 1;
}

/* Prints what went wrong with path.  Returns -1. */
static int
failure(const std::string &path)
{
	fprintf(stderr, "time_runs: %s: %s\n", path.c_str(), strerror(errno));
	return -1;
}

/* How ../data is prepared for a run. */
enum preparing {
	emptied,    /* of the catalogue's images */
	found_full, /* checked to hold all of them */
	as_left,    /* left as it is */
};

/*
 * Prepares directory/../data, whose images are files of format, for a
 * run as how says, then syncs.  Returns 0, or -1 after the message.
 */
static int
prepare_image_directory(const char *directory, image_format format,
                        preparing how)
{
	std::string data = std::string(directory) + "/" + IMAGE_DIRECTORY;
	struct stat info;

	for (size_t i = 0; i < bitmap_count; i++) {
		std::string path =
		    data + "/" + image_name(&id_bitmaps[i], format);
		if (how == emptied && unlink(path.c_str()) == -1 &&
		    errno != ENOENT)
			return failure(path);
		if (how == found_full && stat(path.c_str(), &info) == -1)
			return failure(path);
	}
	sync();
	return 0;
}

/*
 * Reads from the statistics file counter the write requests that it counts
 * for device, into *count.  Returns 0, or -1 after the message.
 */
static int
read_write_count(const std::string &counter, const std::string &device,
                 unsigned long long *count)
{
	FILE *file = fopen(counter.c_str(), "r");
	if (file == nullptr)
		return failure(counter);
	char line[1024];
	bool found = false;
	while (!found && fgets(line, sizeof line, file) != nullptr) {
		size_t length = device.size();
		if (strncmp(line, device.c_str(), length) != 0 ||
		    line[length] != ' ')
			continue;
		const char *rest = line + length + 1;
		/* v1: "Write N"; v2: "wios=N" among the other fields. */
		const char *field = strncmp(rest, "Write ", 6) == 0
		                        ? rest + 6
		                        : strstr(rest, "wios=");
		if (field == nullptr)
			continue;
		if (strncmp(field, "wios=", 5) == 0)
			field += 5;
		char *end;
		*count = strtoull(field, &end, 10);
		found = end != field;
	}
	/* Only read from: closing it can lose nothing. */
	(void)fclose(file);
	if (!found) {
		fprintf(stderr, "time_runs: %s: no write count for %s\n",
		        counter.c_str(), device.c_str());
		return -1;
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

/* The next value of a xorshift generator from *state, never 0. */
static unsigned long
next_random(unsigned long *state)
{
	*state ^= *state << 13;
	*state ^= *state >> 7;
	*state ^= *state << 17;
	return *state;
}

/* Puts the indices in *order in a random order drawn from *state. */
static void
shuffle(std::vector<size_t> *order, unsigned long *state)
{
	for (size_t i = order->size(); i > 1; i--) {
		size_t j = (size_t)(next_random(state) % i);
		size_t kept = (*order)[i - 1];
		(*order)[i - 1] = (*order)[j];
		(*order)[j] = kept;
	}
}

/*
 * Prepares ../data as how says and runs program p of the plan, storing its
 * wall time in *time and, where the plan counts them, its write requests
 * in *writes.  Returns 0, or -1 after the message.
 */
static int
prepare_and_time(const timing_plan *plan, size_t p, preparing how, long *time,
                 unsigned long long *writes)
{
	unsigned long long before = 0, after = 0;
	bool counts = !plan->counter.empty();

	if (prepare_image_directory(plan->directory, plan->format, how) == -1)
		return -1;
	if (counts &&
	    read_write_count(plan->counter, plan->device, &before) == -1)
		return -1;
	*time = time_one(plan->programs[p], plan->directory);
	if (*time < 0) {
		fprintf(stderr, "time_runs: %s failed\n", plan->programs[p]);
		return -1;
	}
	if (counts &&
	    read_write_count(plan->counter, plan->device, &after) == -1)
		return -1;
	*writes = after - before;
	return 0;
}

/*
 * Reads -w's FILE:DEVICE into *plan: the device is what follows the last
 * colon but one, as in 7:0.  Returns 0, or 1 after the usage line.
 */
static int
read_counter_option(const char *value, timing_plan *plan)
{
	const char *device = strrchr(value, ':');
	if (device == nullptr)
		return usage();
	while (device > value && device[-1] != ':')
		device--;
	if (device == value)
		return usage();
	plan->counter.assign(value, (size_t)(device - 1 - value));
	plan->device = device;
	return 0;
}

/* Reads the command line into *plan.  Returns 0, or 1 after the message. */
static int
read_plan(int argc, char **argv, timing_plan *plan)
{
	int option;

	plan->empty_first = false;
	plan->format = ppm_format;
	plan->seed = 1;
	while ((option = getopt(argc, argv, "eps:w:")) != -1) {
		if (option == 'e') {
			plan->empty_first = true;
		} else if (option == 'p') {
			plan->format = png_format;
		} else if (option == 's') {
			plan->seed = strtoul(optarg, nullptr, 10);
		} else if (option == 'w') {
			if (read_counter_option(optarg, plan) != 0)
				return 1;
		} else {
			return usage();
		}
	}
	if (argc - optind < 3)
		return usage();
	plan->runs = atoi(argv[optind]);
	plan->directory = argv[optind + 1];
	for (int i = optind + 2; i < argc; i++)
		plan->programs.push_back(argv[i]);
	if (plan->runs < 1) {
		fprintf(stderr, "time_runs: runs must be at least 1\n");
		return 1;
	}
	/* A xorshift state of 0 would stay 0. */
	if (plan->seed == 0)
		plan->seed = 1;
	return 0;
}

/* Runs the plan of the command line.  Returns 0 or 1. */
int
main(int argc, char **argv)
{
	timing_plan plan;
	long time;

	if (read_plan(argc, argv, &plan) != 0)
		return 1;
	size_t count = plan.programs.size();
	std::vector<size_t> order(count);
	std::vector<long> times(count);
	std::vector<unsigned long long> writes(count);
	unsigned long state = plan.seed;
	preparing how = plan.empty_first ? emptied : found_full;

	/* The untimed runs: they warm the caches and leave images in ../data.
	 */
	for (size_t p = 0; p < count; p++)
		if (prepare_and_time(&plan, p,
		                     plan.empty_first ? emptied : as_left,
		                     &time, &writes[p]) == -1)
			return 1;
	for (int round = 0; round < plan.runs; round++) {
		for (size_t p = 0; p < count; p++)
			order[p] = p;
		shuffle(&order, &state);
		for (size_t p : order)
			if (prepare_and_time(&plan, p, how, &times[p],
			                     &writes[p]) == -1)
				return 1;
		for (size_t p = 0; p < count; p++)
			printf("%s%ld", p == 0 ? "" : " ", times[p]);
		for (size_t p = 0; !plan.counter.empty() && p < count; p++)
			printf(" %llu", writes[p]);
		printf("\n");
	}
	if (fflush(stdout) == EOF || ferror(stdout)) {
		fprintf(stderr, "time_runs: standard output: %s\n",
		        strerror(errno));
		return 1;
	}
	return 0;
}
