/* SPDX-License-Identifier: MIT */
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

/* The signals a tool handles, ignores or blocks, reset for each run. */
static const int reset_signals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM, SIGALRM,
                                    SIGUSR1, SIGUSR2, SIGPIPE, SIGXFSZ};

/*
 * Makes root the process's root directory, in a mount namespace of its
 * own, with the system's /usr and /proc bound into it and /bin, /lib and
 * /lib64 there as they are here, links to /usr or bound too, so that a
 * program finds its libraries.  Returns false where the system does not
 * allow it.
 */
static bool
enter_root(const std::string &root)
{
	/* Nothing bound here is seen outside. */
	if (unshare(CLONE_NEWNS) == -1 ||
	    mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == -1)
		return false;
	// A name that is a link here becomes the same link under root, so /bin pointing to usr/bin
	// resolves inside the bound /usr; a real directory is bound instead.
	for (const char *name : {"usr", "proc", "bin", "lib", "lib64"}) {
		std::string system = std::string("/") + name;
		std::string here = root + system;
		char target[256];
		ssize_t length =
		    readlink(system.c_str(), target, sizeof target - 1);
		if (length > 0) {
			// readlink adds no terminator, which is why a byte of target was held back for one.
			target[length] = '\0';
			// EEXIST is accepted here and for mkdir below, so one root can serve several runs.
			if (symlink(target, here.c_str()) == -1 &&
			    errno != EEXIST)
				return false;
			continue;
		}
		// A name this system lacks is left out and does not count as a failure.
		if (!path_exists(system))
			continue;
		if ((mkdir(here.c_str(), 0755) == -1 && errno != EEXIST) ||
		    mount(system.c_str(), here.c_str(), nullptr,
		          MS_BIND | MS_REC, nullptr) == -1)
			return false;
	}
	// chroot does not move the working directory: the process stays in the cwd that exec_child
	// entered before.
	return chroot(root.c_str()) == 0;
}

/*
 * Child side of start_program, with standard input on in and standard
 * output on out, or closed where out is -1: never returns.
 */
static void
exec_child(const std::string &program, const std::string &cwd,
           const run_options &options, const std::string &capture, int in,
           int out, char *wrapper)
{
	int err = open((capture + "/stderr").c_str(),
	               O_WRONLY | O_CREAT | O_TRUNC, 0600);
	// The copies dup2 makes stay open across the exec, though in and out themselves are
	// close-on-exec. Failures in this function end as exit statuses, 125 to 127, which
	// finish_program reports like the tool's own.
	if (err == -1 || dup2(in, 0) == -1 || dup2(err, 2) == -1 ||
	    chdir(cwd.c_str()) == -1)
		_exit(126);
	// Closed only after the capture file was made, so finish_program still finds an empty stderr
	// to read.
	if (options.error_closed && close(2) == -1)
		_exit(126);
	if (out == -1 ? close(1) == -1 : dup2(out, 1) == -1)
		_exit(126);
	umask(options.umask_value);
	/* SIGQUIT would leave a core file in the tree. */
	struct rlimit no_core = {0, 0};
	if (setrlimit(RLIMIT_CORE, &no_core) == -1)
		_exit(126);
	// A negative limit means none. Writing past it raises SIGXFSZ, or fails with EFBIG where
	// ignored_signals lists that signal. It covers the captured standard output and error too, as
	// they are regular files.
	if (options.file_size_limit >= 0) {
		struct rlimit limit;
		limit.rlim_cur = (rlim_t)options.file_size_limit;
		limit.rlim_max = (rlim_t)options.file_size_limit;
		if (setrlimit(RLIMIT_FSIZE, &limit) == -1)
			_exit(126);
	}
	/* The test runner may have these ignored or blocked; a tool not. */
	for (int signal_number : reset_signals)
		signal(signal_number, SIG_DFL);
	// Must follow the reset to SIG_DFL, which would undo it. An ignored signal stays ignored
	// across the exec.
	for (int signal_number : options.ignored_signals)
		signal(signal_number, SIG_IGN);
	// The mask is inherited through fork and exec, so it is emptied here.
	sigset_t none;
	sigemptyset(&none);
	sigprocmask(SIG_SETMASK, &none, nullptr);
	// putenv keeps the pointer and makes no copy; the strings live in options, which lasts until
	// the exec. A later entry replaces an earlier one of the same name, and the getenv calls below
	// see the result.
	for (const std::string &variable : options.environment)
		putenv((char *)variable.c_str());
	/*
	 * Opened while still root: the user may not be able to reach the
	 * program through the directories above it.
	 */
	int program_fd = open(program.c_str(), O_RDONLY | O_CLOEXEC);
	if (program_fd == -1)
		_exit(127);
	/*
	 * The library of misbehaving calls, for the same reason, is given to
	 * the program's loader through a descriptor opened now.
	 */
	static char preload_reached[64];
	const char *preload = getenv("LD_PRELOAD");
	// Only a run under another user needs this, and only when LD_PRELOAD is exactly the library
	// that preload_calls sets.
	if (options.user_id >= 0 && preload != nullptr &&
	    strcmp(preload, FAIL_CALLS_LIBRARY) == 0) {
		// Opened without O_CLOEXEC, since the loader reads it after the exec: descriptor 7 gives
		// LD_PRELOAD=/proc/self/fd/7.
		int library = open(preload, O_RDONLY);
		if (library == -1)
			_exit(127);
		snprintf(preload_reached, sizeof preload_reached,
		         "LD_PRELOAD=/proc/self/fd/%d", library);
		// The buffer itself becomes part of the environment, hence static.
		putenv(preload_reached);
	}
	/* And the files it logs to, through their directories. */
	static char logs_reached[2][PATH_MAX + 64];
	const char *log_variables[] = {"CALL_LOG", "CALL_MARKER"};
	for (int i = 0; i < 2 && options.user_id >= 0; i++) {
		const char *path = getenv(log_variables[i]);
		// An unset variable or a relative path is left as it is.
		if (path == nullptr || path[0] != '/')
			continue;
		// The directory with its final slash: "/tmp/a/calls" gives "/tmp/a/", and "/calls" gives
		// "/". The directory is opened and not the file, which need not exist yet.
		std::string directory(path, strrchr(path, '/') - path + 1);
		int opened = open(directory.c_str(), O_RDONLY | O_DIRECTORY);
		if (opened == -1)
			_exit(127);
		// With descriptor 5, "/tmp/a/calls" becomes CALL_LOG=/proc/self/fd/5/calls. The descriptor
		// has to outlive the exec for that path to resolve.
		snprintf(logs_reached[i], sizeof logs_reached[i],
		         "%s=/proc/self/fd/%d/%s", log_variables[i], opened,
		         strrchr(path, '/') + 1);
		putenv(logs_reached[i]);
	}
	// After the opens above, whose paths are those of the outer root, and before the ids change,
	// since mounting and chroot need privilege. The /proc bound inside keeps the /proc/self/fd
	// paths working.
	if (!options.root_directory.empty() &&
	    !enter_root(options.root_directory))
		_exit(125);
	std::vector<gid_t> groups(options.groups.begin(), options.groups.end());
	// The user id goes last: once it is given up, the groups can no longer be changed. An empty
	// list drops the supplementary groups, and the group id takes the same number as the user id.
	if (options.user_id >= 0 &&
	    (setgroups(groups.size(), groups.data()) == -1 ||
	     setgid((gid_t)options.user_id) == -1 ||
	     setuid((uid_t)options.user_id) == -1))
		_exit(126);

	std::vector<char *> argv;
	// Words are split at spaces alone, with no quoting; a run of spaces makes no empty word.
	for (char *word = strtok(wrapper, " "); word != nullptr;
	     word = strtok(nullptr, " "))
		argv.push_back(word);
	bool wrapped = !argv.empty();
	// Wrapper "w -q", program "/p" and argument "x" give w, -q, /p, x; without a wrapper the
	// program's path is argv[0].
	argv.push_back((char *)program.c_str());
	for (const std::string &argument : options.arguments)
		argv.push_back((char *)argument.c_str());
	argv.push_back(nullptr);
	/* A wrapper is found on the PATH, and opens the program itself. */
	if (wrapped)
		execvp(argv[0], argv.data());
	else
		fexecve(program_fd, argv.data(), environ);
	// Reached only when the exec failed.
	_exit(127);
}

/*
 * Starts a process that writes input to fd, then exits: where first_piece
 * is not 0, that many bytes first, and the rest 0.2 s later, so that the
 * first read of the pipe brings only them.  Its pid.
 */
static pid_t
start_input_writer(int fd, const std::string &input, size_t first_piece)
{
	// The parent gets the pid, or -1 when fork failed, which the "helper > 0" tests elsewhere pass
	// over.
	pid_t pid = fork();
	if (pid != 0)
		return pid;
	// start_program ignores SIGPIPE and the child inherits that; with the default back, a tool
	// that stops reading simply ends the writer.
	signal(SIGPIPE, SIG_DFL);
	for (size_t done = 0; done < input.size();) {
		// With 10 bytes of input and a first_piece of 4, the loop aims for 4, pauses, then aims
		// for 10. first_piece may be at most the input's size.
		size_t end = done < first_piece ? first_piece : input.size();
		ssize_t n = write(fd, input.data() + done, end - done);
		if (n <= 0)
			_exit(1);
		// A short write just goes round again; the pause comes only when done lands exactly on
		// first_piece.
		done += (size_t)n;
		if (done == first_piece)
			usleep(200000);
	}
	// _exit, not exit: the exit handlers and stdio buffers copied from the test runner must not
	// run or be flushed here.
	_exit(0);
}

/*
 * Starts a process that copies what arrives on fd into the file at path up
 * to the first line feed, then exits, closing the pipe.  Its pid.
 */
static pid_t
start_line_reader(int fd, const std::string &path)
{
	pid_t pid = fork();
	if (pid != 0)
		return pid;
	int out = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
	char c;
	// Byte by byte, so that nothing after the line feed is taken. Once this process exits, the
	// tool's next write finds no reader.
	while (out != -1 && read(fd, &c, 1) == 1) {
		if (write(out, &c, 1) != 1 || c == '\n')
			break;
	}
	_exit(0);
}

// Opens both ends as options ask, forks the tool into exec_child, then forks a helper if a pipe
// needs feeding or reading. The result owns the processes, the terminal and the capture directory
// until finish_program or the destructor is done with them.
running_program
start_program(const std::string &program, const std::string &cwd,
              const run_options &options)
{
	running_program running;
	running.capture = make_temp_directory();
	running.timeout_seconds = options.timeout_seconds;
	std::string out_path = running.capture + "/stdout";

	/* A tool that ends early must fail the test, not end it. */
	signal(SIGPIPE, SIG_IGN);
	int input_pipe[2] = {-1, -1};
	int output_pipe[2] = {-1, -1};
	// A reference, so the terminal's master side stays open in running until the destructor closes
	// it.
	int &terminal = running.terminal;
	int in = -1;
	int out = -1;
	if (!options.input_path.empty()) {
		in = open(options.input_path.c_str(), O_RDONLY | O_CLOEXEC);
		// The offset belongs to the open file, which fork and dup2 share, so the tool starts
		// reading there.
		if (in != -1 && options.input_offset > 0) {
			EXPECT_EQ(lseek(in, options.input_offset, SEEK_SET),
			          options.input_offset);
		}
	} else if (options.input.empty())
		in = open("/dev/null", O_RDONLY | O_CLOEXEC);
	else if (pipe2(input_pipe, O_CLOEXEC) == 0)
		in = input_pipe[0];
	switch (options.output) {
	case output_captured:
		out = open(out_path.c_str(),
		           O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
		break;
	case output_full:
		// The tool writes nothing to this file; it exists so that finish_program has an empty one
		// to read. The same holds for the closed and terminal cases.
		write_file(out_path, "");
		out = open("/dev/full", O_WRONLY | O_CLOEXEC);
		break;
	case output_closed:
		write_file(out_path, "");
		break;
	case output_first_line:
		// No file is made here: start_line_reader creates it, perhaps after start_program has
		// returned.
		if (pipe2(output_pipe, O_CLOEXEC) == 0)
			out = output_pipe[1];
		break;
	case output_terminal:
		write_file(out_path, "");
		// O_NOCTTY keeps the terminal from becoming the test runner's controlling one. grantpt and
		// unlockpt must come before the other side is opened.
		terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
		if (terminal != -1 && grantpt(terminal) == 0 &&
		    unlockpt(terminal) == 0)
			out = open(ptsname(terminal),
			           O_WRONLY | O_NOCTTY | O_CLOEXEC);
		break;
	}
	// Not fatal: the fork still happens, and with in at -1 the child's dup2 fails and it exits
	// with 126.
	EXPECT_NE(in, -1) << strerror(errno);
	EXPECT_TRUE(out != -1 || options.output == output_closed)
	    << strerror(errno);

	/* The wrapper's words, which the child splits in its own copy. */
	const char *wrapper_variable = getenv("QUINDEL_TEST_TOOL_WRAPPER");
	std::string wrapper_words =
	    wrapper_variable != nullptr ? wrapper_variable : "";
	// A writable, terminated copy, because strtok cuts the text in place. An unset variable gives
	// an empty one, and so no wrapper.
	std::vector<char> wrapper(wrapper_words.begin(), wrapper_words.end());
	wrapper.push_back('\0');

	fflush(nullptr);
	running.pid = fork();
	if (running.pid == 0)
		exec_child(program, cwd, options, running.capture, in, out,
		           wrapper.data());
	if (running.pid == -1)
		ADD_FAILURE() << "fork: " << strerror(errno);
	// Closed before the helpers are forked, so they inherit neither end: the input writer must
	// notice when the tool stops reading, and the line reader must see end of file when the tool
	// exits.
	close(in);
	if (out != -1)
		close(out);
	if (input_pipe[1] != -1) {
		running.helper = start_input_writer(
		    input_pipe[1], options.input, options.input_first_piece);
		// While this copy stayed open the tool would never see the end of its input.
		close(input_pipe[1]);
	}
	if (output_pipe[0] != -1) {
		running.helper = start_line_reader(output_pipe[0], out_path);
		close(output_pipe[0]);
	}
	return running;
}

// The source gives up its processes, terminal and directory; otherwise its destructor would kill
// the tool and remove the capture that the new object now owns.
running_program::running_program(running_program &&other) noexcept
    : pid(other.pid), helper(other.helper), capture(std::move(other.capture)),
      timeout_seconds(other.timeout_seconds), reaped(other.reaped),
      wait_status(other.wait_status), terminal(other.terminal)
{
	other.pid = -1;
	other.helper = -1;
	other.terminal = -1;
	other.capture.clear();
}

// Covers a test that leaves without finish_program, which sets pid and helper to -1. SIGKILL also
// ends a stopped tool, and the waits leave no zombie.
running_program::~running_program()
{
	// kill with -1 would signal every process it may reach, and a reaped pid may already belong to
	// another process.
	if (pid > 0 && !reaped) {
		kill(pid, SIGKILL);
		waitpid(pid, nullptr, 0);
	}
	if (helper > 0) {
		kill(helper, SIGKILL);
		waitpid(helper, nullptr, 0);
	}
	if (terminal != -1)
		close(terminal);
	remove_tree(capture);
}

// Polls every 2 ms, so a timeout of 5 s allows 2500 looks; the time is counted in sleeps, not read
// from a clock.
bool
wait_until_stopped(running_program &program)
{
	int wait_status = 0;
	for (long waited_ms = 0; waited_ms < program.timeout_seconds * 1000L;
	     waited_ms += 2) {
		pid_t done =
		    waitpid(program.pid, &wait_status, WNOHANG | WUNTRACED);
		if (done == program.pid && WIFSTOPPED(wait_status))
			return true;
		// This waitpid has used up the exit status, so it is stored for finish_program, which
		// could not fetch it again.
		if (done == program.pid) {
			ADD_FAILURE() << "ended instead of stopping";
			program.reaped = true;
			program.wait_status = wait_status;
			return false;
		}
		usleep(2000);
	}
	ADD_FAILURE() << "did not stop within " << program.timeout_seconds
	              << " s";
	return false;
}

// Looks once without waiting. waitpid reports each stop a single time, so a second call returns
// false until the tool stops anew.
bool
has_stopped(running_program &program)
{
	int wait_status = 0;
	if (program.pid <= 0 || program.reaped)
		return false;
	pid_t done = waitpid(program.pid, &wait_status, WNOHANG | WUNTRACED);
	if (done != program.pid)
		return false;
	if (WIFSTOPPED(wait_status))
		return true;
	program.reaped = true;
	program.wait_status = wait_status;
	return false;
}

// Waits for the tool, then for the helper, and only then reads the captured files, which stay
// until the destructor removes them.
run_result
finish_program(running_program &program)
{
	run_result result;
	int wait_status = 0;
	long waited_ms = 0;

	// wait_until_stopped or has_stopped already collected the end, and the loop below is skipped.
	if (program.reaped)
		wait_status = program.wait_status;
	while (program.pid > 0 && !program.reaped) {
		pid_t done = waitpid(program.pid, &wait_status, WNOHANG);
		if (done == program.pid || (done == -1 && errno != EINTR))
			break;
		// The kill shows in the result as well: signal 9 and status 137.
		if (waited_ms >= program.timeout_seconds * 1000L) {
			ADD_FAILURE()
			    << "still running after " << program.timeout_seconds
			    << " s: killed";
			kill(program.pid, SIGKILL);
			waitpid(program.pid, &wait_status, 0);
			break;
		}
		usleep(2000);
		waited_ms += 2;
	}
	// From here signal_program refuses this object and the destructor has no tool to kill.
	program.pid = -1;
	program.reaped = false;
	if (WIFEXITED(wait_status)) {
		result.status = WEXITSTATUS(wait_status);
	} else if (WIFSIGNALED(wait_status)) {
		result.signal = WTERMSIG(wait_status);
		// As a shell reports it: SIGTERM, 15, gives 143.
		result.status = 128 + result.signal;
	}
	if (program.helper > 0) {
		/* The line reader ends by itself once it has its line. */
		waitpid(program.helper, nullptr, 0);
		program.helper = -1;
	}
	// Read after the helper has ended, or the first line might not be in the file yet. Output sent
	// to a terminal is not here but waits on program.terminal.
	result.out = read_file(program.capture + "/stdout");
	result.err = read_file(program.capture + "/stderr");
	return result;
}

// The pid is checked first because kill takes 0 and negative numbers as groups of processes. A
// tool that has ended but was not yet waited for still accepts the signal without error.
bool
signal_program(const running_program &program, int signal_number)
{
	if (program.pid <= 0 || program.reaped) {
		ADD_FAILURE() << "no running program to send signal "
		              << signal_number << " to";
		return false;
	}
	if (kill(program.pid, signal_number) == -1) {
		ADD_FAILURE() << "kill: " << strerror(errno);
		return false;
	}
	return true;
}

run_result
run_program(const std::string &program, const std::string &cwd,
            const run_options &options)
{
	running_program running = start_program(program, cwd, options);
	return finish_program(running);
}

// With output_first_line the file may not exist until the line reader has opened it; that counts
// as no output.
std::string
output_so_far(const running_program &program)
{
	std::string path = program.capture + "/stdout";
	return path_exists(path) ? read_file(path) : "";
}

// "a\nb\n" gives "b\n": the search starts at index 2, before the final line feed, and finds the
// one at 1. Under two characters there is no earlier line, and the size test keeps the subtraction
// from wrapping.
std::string
last_line(const std::string &out)
{
	/* The line feed that ends the line before the last, if there is one. */
	size_t before = out.size() < 2 ? std::string::npos
	                               : out.rfind('\n', out.size() - 2);
	return before == std::string::npos ? out : out.substr(before + 1);
}

// The reset_signals without SIGPIPE and SIGXFSZ.
const std::vector<signal_case> ending_signals = {
    {"SIGHUP", SIGHUP},   {"SIGINT", SIGINT},   {"SIGQUIT", SIGQUIT},
    {"SIGTERM", SIGTERM}, {"SIGALRM", SIGALRM}, {"SIGUSR1", SIGUSR1},
    {"SIGUSR2", SIGUSR2}};

// May be called repeatedly on the same options: the library is added once, the variable each time,
// and the last value of a variable wins in exec_child.
void
preload_calls(run_options &options, const char *variable,
              const std::string &value)
{
	const std::string preload = "LD_PRELOAD=" FAIL_CALLS_LIBRARY;
	std::vector<std::string> &environment = options.environment;
	if (std::find(environment.begin(), environment.end(), preload) ==
	    environment.end())
		environment.push_back(preload);
	environment.push_back(std::string(variable) + "=" + value);
}

// Keeps the log's order. The whole first word has to match, so "open" does not select "openat"
// lines; a log that was never made gives no lines.
std::vector<std::string>
logged_calls(const std::string &log, const std::vector<std::string> &functions)
{
	std::vector<std::string> lines;
	std::string text = path_exists(log) ? read_file(log) : "";
	for (size_t start = 0; start < text.size();) {
		size_t end = text.find('\n', start);
		// Without a final line feed end is npos, and substr then takes all that is left.
		std::string line = text.substr(start, end - start);
		std::string function = line.substr(0, line.find(' '));
		if (std::find(functions.begin(), functions.end(), function) !=
		    functions.end())
			lines.push_back(line);
		start = end == std::string::npos ? text.size() : end + 1;
	}
	return lines;
}

// Counts function's calls from 1 over the whole log, those before after included: open, rename,
// open gives 2 for open after rename. 0 means there was none.
long
first_call_after(const std::string &log, const std::string &function,
                 const std::string &after)
{
	long count = 0;
	bool seen_after = false;
	for (const std::string &line : logged_calls(log, {function, after})) {
		std::string name = line.substr(0, line.find(' '));
		if (name == function) {
			count++;
			if (seen_after)
				return count;
		}
		seen_after = seen_after || name == after;
	}
	return 0;
}

// Numbers function's calls from 1 and returns the first whose text after the name begins with
// detail: "open a", "openat b", "open b" gives 2 for open and b. Here after is matched against the
// start of a line, so it may include arguments; empty, it sets no condition.
long
count_of_call(const std::string &log, const std::string &function,
              const std::string &detail, const std::string &after)
{
	std::string text = path_exists(log) ? read_file(log) : "";
	long count = 0;
	bool seen_after = after.empty();
	for (size_t start = 0; start < text.size();) {
		size_t end = text.find('\n', start);
		std::string line = text.substr(start, end - start);
		start = end == std::string::npos ? text.size() : end + 1;
		if (line.substr(0, line.find(' ')) == function) {
			count++;
			if (seen_after &&
			    line.compare(function.size() + 1, detail.size(),
			                 detail) == 0)
				return count;
		}
		// Updated after the test above, so the line matching after cannot itself be the answer.
		seen_after = seen_after || line.rfind(after, 0) == 0;
	}
	return 0;
}

void
run_unprivileged(const game_tree &tree, run_options &options)
{
	if (geteuid() != 0)
		return;
	/* mkdtemp made the tree's root private to its owner. */
	EXPECT_EQ(chmod(tree.root.c_str(), 0755), 0);
	// Makes exec_child give up root. A runner that is not root returned above and leaves options
	// alone.
	options.user_id = 65534;
}

// The number, counted from 1, that the next open has after the first look at name: open, openat
// look, open gives 2. It is 0 if name was never looked at. options is a copy, so the caller's stay
// without the log.
long
reopen_in_a_logged_run(const std::string &program, const std::string &cwd,
                       run_options options, const std::string &name)
{
	std::string directory = make_temp_directory();
	std::string log = directory + "/calls";
	preload_calls(options, "CALL_LOG", log);
	EXPECT_EQ(run_program(program, cwd, options).status, 0);
	long opens = 0, reopen = 0;
	for (const std::string &call : logged_calls(log, {"open", "openat"})) {
		// The space keeps openat lines out of the count.
		if (call.rfind("open ", 0) == 0)
			opens++;
		if (reopen == 0 && call == "openat " + name + " (look)")
			reopen = opens + 1;
	}
	remove_tree(directory);
	return reopen;
}

// Fails allocation 1, then 2, and so on, one run each, until a run ends without reaching its
// number. A tool with 3 allocations is run 4 times, check sees all 4, the last with met false, and
// 3 is returned.
int
run_failing_each_allocation(
    const std::string &program, const std::string &cwd,
    const std::function<void(const run_result &result, bool met)> &check,
    const std::vector<std::string> &arguments)
{
	std::string marker_directory = make_temp_directory();
	std::string marker = marker_directory + "/failed";
	int failures = 0;

	// The bound ends the loop should the marker appear in every run.
	for (int call = 1; call < 5000; call++) {
		SCOPED_TRACE("allocation " + std::to_string(call) + " failing");
		run_options options;
		options.arguments = arguments;
		preload_calls(options, "FAIL_CALLS",
		              "malloc:" + std::to_string(call) + ":ENOMEM");
		preload_calls(options, "CALL_MARKER", marker);

		run_result result = run_program(program, cwd, options);

		bool met = path_exists(marker);
		check(result, met);
		if (!met)
			break;
		failures++;
		// Left in place, it would make the next run look as if its failure had been met.
		unlink(marker.c_str());
	}
	remove_tree(marker_directory);
	return failures;
}

// Compares the state of the whole tree around the run, and expects standard error to be empty as
// well as status and out to match.
void
expect_failure_changes_nothing(const game_tree &tree,
                               const std::string &program,
                               const run_options &options, int status,
                               const std::string &out)
{
	std::string before = tree_state(tree.root);

	run_result result = run_program(program, tree.quindel, options);

	EXPECT_EQ(result.status, status);
	EXPECT_EQ(result.out, out);
	EXPECT_EQ(result.err, "");
	EXPECT_EQ(tree_state(tree.root), before);
}
