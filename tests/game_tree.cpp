/* SPDX-License-Identifier: MIT */
#include "game_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <zlib.h>

// In the order the tools go through them, which progress_lines and the call counts of the tests
// rely on. The last number is where the image's body starts in the unpacked content. The bodies
// lie end to end: title.ppm takes 640 x 480 x 3 = 921600 bytes, so winner_none.ppm starts at
// 921600 and, being 219996 bytes long, ends at 1141596, where winner_red.ppm starts. A changed
// size moves every later offset.
const std::vector<expected_image> expected_images = {
    {"title.ppm", 640, 480, 0},
    {"winner_none.ppm", 582, 126, 921600},
    {"winner_red.ppm", 533, 126, 1141596},
    {"winner_blue.ppm", 561, 126, 1343070},
    {"sidebar_large.ppm", 512, 32, 1555128},
    {"sidebar_small.ppm", 128, 32, 1604280},
    {"sidebar_button.ppm", 320, 40, 1616568},
    {"scroll_bar.ppm", 16, 384, 1654968},
    {"scroll_up.ppm", 16, 16, 1673400},
    {"scroll_down.ppm", 16, 16, 1674168},
    {"scroll_nib.ppm", 16, 16, 1674936},
    {"terra_neutral.ppm", 20, 20, 1675704},
    {"terra_red.ppm", 20, 20, 1676904},
    {"terra_blue.ppm", 20, 20, 1678104},
    {"terra_shared.ppm", 20, 20, 1679304},
    {"stone_neutral.ppm", 20, 20, 1680504},
    {"stone_red.ppm", 20, 20, 1681704},
    {"stone_blue.ppm", 20, 20, 1682904},
    {"stone_shared.ppm", 20, 20, 1684104},
    {"bterra_neutral.ppm", 32, 32, 1685304},
    {"bterra_red.ppm", 32, 32, 1688376},
    {"bterra_blue.ppm", 32, 32, 1691448},
    {"bterra_shared.ppm", 32, 32, 1694520},
    {"bstone_neutral.ppm", 32, 32, 1697592},
    {"bstone_red.ppm", 32, 32, 1700664},
    {"bstone_blue.ppm", 32, 32, 1703736},
    {"bstone_shared.ppm", 32, 32, 1706808},
};

long
body_bytes(const expected_image &image)
{
	// Three bytes for each pixel. The cast comes first so that the whole product is worked out as
	// a long.
	return (long)image.width * image.height * 3;
}

std::string
progress_lines(const char *verb, size_t count)
{
	std::string lines;
	// count is not checked against the table, so it must not be above its 27 entries.
	for (size_t i = 0; i < count; i++) {
		const expected_image &image = expected_images[i];
		lines += "+ " + std::string(verb) + " bitmap " + image.name +
		         " (" + std::to_string(image.width) + "x" +
		         std::to_string(image.height) + ")\n";
	}
	return lines;
}

std::string
ppm_header(int width, int height)
{
	return "P6\n" + std::to_string(width) + " " + std::to_string(height) +
	       "\n255\n";
}

std::string
body_of(const std::string &content, const expected_image &image)
{
	size_t size = (size_t)body_bytes(image);
	// Content that ends early gives a body that is cut short and then filled with zeros. With
	// 921700 bytes of content, winner_none.ppm gets 100 bytes of it and 219896 zeros. The offset
	// is tested first because substr throws when it starts past the end.
	std::string body = (size_t)image.offset < content.size()
	                       ? content.substr((size_t)image.offset, size)
	                       : std::string();
	body.resize(size, '\0');
	return body;
}

std::string
image_file_of(const std::string &content, const expected_image &image)
{
	return ppm_header(image.width, image.height) + body_of(content, image);
}

std::string
sample_content(long size, unsigned long seed)
{
	std::string content((size_t)size, '\0');
	unsigned long noise = seed;
	for (long i = 0; i < size; i++) {
		// A pseudo-random sequence fixed by the seed, so the same arguments give the same bytes on
		// each run. Unsigned overflow wraps, and the two bits used below come out the same whether
		// a long has 32 or 64 bits.
		noise = noise * 1103515245 + 12345;
		long pixel = i / 3;
		// A smooth gradient over the pixels with a different base for each of the three channels:
		// the first pixel has 0, 85 and 170, each plus noise of 0 to 3. The conversion to char
		// keeps the low eight bits of larger sums.
		unsigned value =
		    (unsigned)(pixel / 97 + (pixel % 640) / 5 + (i % 3) * 85);
		content[(size_t)i] = (char)(value + ((noise >> 16) & 3));
	}
	return content;
}

/* content as one gzip member at level, with header when it is not null. */
static std::string
deflate_member(const std::string &content, int level, gz_header *header,
               size_t header_size)
{
	z_stream stream;
	// Null allocator fields make zlib use its own allocation functions.
	memset(&stream, 0, sizeof stream);
	// 15 is the largest window, and the added 16 asks zlib for a gzip header and trailer in place
	// of its own.
	EXPECT_EQ(deflateInit2(&stream, level, Z_DEFLATED, 15 + 16, 8,
	                       Z_DEFAULT_STRATEGY),
	          Z_OK);
	if (header != nullptr) {
		EXPECT_EQ(deflateSetHeader(&stream, header), Z_OK);
	}
	// Large enough for the whole member with its extra header bytes, because the single deflate
	// call below has to finish in one go; otherwise it would not return Z_STREAM_END.
	std::string out(deflateBound(&stream, (uLong)content.size()) +
	                    header_size + 64,
	                '\0');
	stream.next_in = (Bytef *)content.data();
	stream.avail_in = (uInt)content.size();
	stream.next_out = (Bytef *)&out[0];
	stream.avail_out = (uInt)out.size();
	EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
	out.resize(stream.total_out);
	deflateEnd(&stream);
	return out;
}

std::string
gzip_bytes(const std::string &content, int level)
{
	return deflate_member(content, level, nullptr, 0);
}

std::string
gzip_with_extra(const std::string &content, size_t extra_length)
{
	std::string extra(extra_length, 'x');
	gz_header header;
	// Leaves the name and comment pointers null, so the member has neither. zlib keeps a pointer
	// to this header and to the extra bytes, and both outlive the call that uses them.
	memset(&header, 0, sizeof header);
	header.os = 3;
	header.extra = (Bytef *)&extra[0];
	header.extra_len = (uInt)extra_length;
	return deflate_member(content, 6, &header, extra_length);
}

std::vector<gzip_member>
gzip_members(const std::string &bytes)
{
	std::vector<gzip_member> members;
	size_t offset = 0;
	// Ends at the first place that lacks the two bytes that open a gzip member, so whatever
	// follows the last member is left out without an error.
	while (offset + 2 <= bytes.size() && bytes[offset] == '\x1f' &&
	       bytes[offset + 1] == '\x8b') {
		z_stream stream;
		memset(&stream, 0, sizeof stream);
		EXPECT_EQ(inflateInit2(&stream, 15 + 16), Z_OK);
		stream.next_in = (Bytef *)bytes.data() + offset;
		stream.avail_in = (uInt)(bytes.size() - offset);
		char chunk[65536];
		int result = Z_OK;
		// The unpacked bytes are overwritten with each turn, as only the totals matter. A member
		// that is cut off makes inflate return an error once it can go no further, so the loop
		// still ends.
		while (result == Z_OK) {
			stream.next_out = (Bytef *)chunk;
			stream.avail_out = sizeof chunk;
			result = inflate(&stream, Z_NO_FLUSH);
		}
		EXPECT_EQ(result, Z_STREAM_END) << "a damaged member";
		// Members of 100 and 50 bytes give entries at offsets 0 and 100. A damaged member is
		// listed with what was read of it, but ends the search, since the start of the next one is
		// then unknown.
		members.push_back({offset, stream.total_in, stream.total_out});
		offset += stream.total_in;
		inflateEnd(&stream);
		if (result != Z_STREAM_END)
			break;
	}
	return members;
}

std::string
gzip_flushed_at(const std::string &content, size_t at, size_t *flush_point)
{
	z_stream stream;
	memset(&stream, 0, sizeof stream);
	EXPECT_EQ(deflateInit2(&stream, 6, Z_DEFLATED, 15 + 16, 8,
	                       Z_DEFAULT_STRATEGY),
	          Z_OK);
	// deflateBound does not allow for a flush in the middle, so some room is added for the marker
	// it writes.
	std::string out(deflateBound(&stream, (uLong)content.size()) + 64,
	                '\0');
	stream.next_out = (Bytef *)&out[0];
	stream.avail_out = (uInt)out.size();
	stream.next_in = (Bytef *)content.data();
	// Only the first part is offered, so at must not be above the size of content. A full flush
	// ends on a byte boundary and forgets the earlier data, which lets inflation start afresh at
	// flush_point, an offset into the compressed bytes.
	stream.avail_in = (uInt)at;
	EXPECT_EQ(deflate(&stream, Z_FULL_FLUSH), Z_OK);
	*flush_point = stream.total_out;
	// next_in already points at the rest, as deflate moved it past the first part.
	stream.avail_in = (uInt)(content.size() - at);
	EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
	out.resize(stream.total_out);
	deflateEnd(&stream);
	return out;
}

std::string
gunzip_bytes(const std::string &stream_bytes)
{
	z_stream stream;
	memset(&stream, 0, sizeof stream);
	EXPECT_EQ(inflateInit2(&stream, 15 + 16), Z_OK);
	std::string out;
	char chunk[65536];
	stream.next_in = (Bytef *)stream_bytes.data();
	stream.avail_in = (uInt)stream_bytes.size();
	int result = Z_OK;
	// Runs until a result other than Z_OK. Empty or cut-off input ends it with an error, as do
	// stray bytes after the last member, which gzip_members would pass over. Each of these fails
	// the test, and what was unpacked so far is returned.
	while (result == Z_OK) {
		stream.next_out = (Bytef *)chunk;
		stream.avail_out = sizeof chunk;
		result = inflate(&stream, Z_NO_FLUSH);
		// inflate may fill only part of the chunk; avail_out says how much of it is left unused.
		out.append(chunk, sizeof chunk - stream.avail_out);
		/* One member after another, as gzip reads them. */
		if (result == Z_STREAM_END && stream.avail_in > 0)
			result = inflateReset(&stream);
	}
	EXPECT_EQ(result, Z_STREAM_END) << "not an intact gzip stream";
	inflateEnd(&stream);
	return out;
}

std::string
read_file(const std::string &path)
{
	std::string bytes;
	FILE *file = fopen(path.c_str(), "rb");
	if (file == nullptr) {
		// The test is marked as failed but goes on with an empty string. Callers for whom a
		// missing file is normal, such as output_so_far and logged_calls, ask path_exists first.
		ADD_FAILURE()
		    << "cannot read " << path << ": " << strerror(errno);
		return bytes;
	}
	char chunk[65536];
	size_t got;
	while ((got = fread(chunk, 1, sizeof chunk, file)) > 0)
		bytes.append(chunk, got);
	fclose(file);
	return bytes;
}

void
write_file(const std::string &path, const std::string &bytes)
{
	FILE *file = fopen(path.c_str(), "wb");
	ASSERT_NE(file, nullptr) << path << ": " << strerror(errno);
	ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
	// Buffered bytes may reach the file only here, so a full disk can show up first in this
	// result.
	ASSERT_EQ(fclose(file), 0);
}

bool
path_exists(const std::string &path)
{
	struct stat info;
	// lstat does not follow links, so a link whose target is missing still counts as existing.
	return lstat(path.c_str(), &info) == 0;
}

static void
list_directory(const std::string &root, const std::string &relative,
               std::vector<std::string> &paths)
{
	DIR *directory = opendir((root + "/" + relative).c_str());
	if (directory == nullptr)
		return;
	struct dirent *entry;
	while ((entry = readdir(directory)) != nullptr) {
		std::string name = entry->d_name;
		if (name == "." || name == "..")
			continue;
		std::string path =
		    relative.empty() ? name : relative + "/" + name;
		struct stat info;
		// A link to a directory is listed like a file and not entered, so the walk cannot leave
		// the tree or go round in circles. A directory gets a slash at its end, as in "mods/", by
		// which callers tell it from a file.
		if (lstat((root + "/" + path).c_str(), &info) == 0 &&
		    S_ISDIR(info.st_mode)) {
			paths.push_back(path + "/");
			list_directory(root, path, paths);
		} else {
			paths.push_back(path);
		}
	}
	closedir(directory);
}

std::vector<std::string>
list_tree(const std::string &root)
{
	std::vector<std::string> paths;
	list_directory(root, "", paths);
	// readdir gives names in no fixed order; sorting makes two listings comparable.
	std::sort(paths.begin(), paths.end());
	return paths;
}

/* The extended attributes of path, as " name=crc" each, sorted. */
static std::string
extended_attributes(const std::string &path)
{
	char names[4096];
	ssize_t size = llistxattr(path.c_str(), names, sizeof names);
	std::vector<std::string> attributes;
	// The names stand one after another, each ended by a null: "user.a" and "user.b" take 14
	// bytes, and at goes from 0 to 7 to 14. If the list cannot be had, size is -1 and the path
	// counts as having no attributes.
	for (ssize_t at = 0; at < size; at += (ssize_t)strlen(names + at) + 1) {
		char value[65536];
		ssize_t length =
		    lgetxattr(path.c_str(), names + at, value, sizeof value);
		char line[64];
		// A value that cannot be read is shown as 00000000, so the attribute's name still appears
		// in the state.
		snprintf(line, sizeof line, "=%08lx",
		         length < 0
		             ? 0UL
		             : crc32(0, (const Bytef *)value, (uInt)length));
		attributes.push_back(std::string(" ") + (names + at) + line);
	}
	std::sort(attributes.begin(), attributes.end());
	std::string all;
	for (const std::string &attribute : attributes)
		all += attribute;
	return all;
}

/* Larger files are told apart by size and time, not read. */
const off_t large_file_size = 256L << 20;

std::string
tree_state(const std::string &root)
{
	std::string state;
	// One line for each path, with its mode, owner and group, a mark of its contents and its
	// attributes, so two states can be compared as plain strings. The times of small readable
	// files are left out: one rewritten with the same bytes looks unchanged.
	for (const std::string &path : list_tree(root)) {
		std::string full = root + "/" + path;
		struct stat info;
		if (lstat(full.c_str(), &info) == -1) {
			state += path + " vanished\n";
			continue;
		}
		char line[256];
		snprintf(line, sizeof line, " %04o %u:%u", info.st_mode & 07777,
		         (unsigned)info.st_uid, (unsigned)info.st_gid);
		state += path + line;
		/*
		 * A large file is not read: its size and time tell it well
		 * enough.  Nor is one that the user running the tests may
		 * not read, as a test makes the container: it is marked so.
		 */
		bool large =
		    S_ISREG(info.st_mode) && info.st_size > large_file_size;
		// Asks with the effective user, the one that read_file would open the file with; the plain
		// access call would ask with the real one.
		bool unreadable =
		    S_ISREG(info.st_mode) &&
		    faccessat(AT_FDCWD, full.c_str(), R_OK, AT_EACCESS) == -1;
		if (large || unreadable) {
			snprintf(line, sizeof line,
			         " %lld bytes%s mtime %lld.%09ld",
			         (long long)info.st_size,
			         unreadable ? " unreadable" : "",
			         (long long)info.st_mtim.tv_sec,
			         info.st_mtim.tv_nsec);
			state += line;
		} else if (S_ISREG(info.st_mode)) {
			std::string bytes = read_file(full);
			snprintf(line, sizeof line, " %zu bytes crc %08lx",
			         bytes.size(),
			         crc32(0, (const Bytef *)bytes.data(),
			               (uInt)bytes.size()));
			state += line;
		} else if (S_ISLNK(info.st_mode)) {
			char target[4096];
			ssize_t length =
			    readlink(full.c_str(), target, sizeof target);
			// readlink does not end the target with a null, so its length is needed. A link that
			// cannot be read gets an empty target.
			state += " -> " +
			         std::string(target, length > 0 ? length : 0);
		} else if (!S_ISDIR(info.st_mode)) {
			// A FIFO or device is only named and not opened, since opening a FIFO to read it could
			// block.
			state += " special";
		}
		state += extended_attributes(full) + "\n";
	}
	return state;
}

static std::string
make_temp_directory(void)
{
	const char *base = getenv("TMPDIR");
	std::string pattern =
	    std::string(base != nullptr ? base : "/tmp") + "/game_tree.XXXXXX";
	// mkdtemp writes the chosen name over the X's in place, so it needs a writable copy that ends
	// with a null.
	std::vector<char> buffer(pattern.begin(), pattern.end());
	buffer.push_back('\0');
	if (mkdtemp(buffer.data()) == nullptr) {
		ADD_FAILURE() << "mkdtemp: " << strerror(errno);
		// An empty path is what remove_tree takes as nothing to remove, so a failure here cannot
		// lead to a removal elsewhere.
		return "";
	}
	return buffer.data();
}

static int
remove_entry(const char *path, const struct stat *, int, struct FTW *)
{
	// remove deletes files and empty directories alike. remove_tree walks depth first, so a
	// directory is empty by the time it gets here. A result other than 0 stops the walk.
	return remove(path);
}

static void
remove_tree(const std::string &root)
{
	if (!root.empty())
		nftw(root.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

void
remove_path(const std::string &path)
{
	remove_tree(path);
	// The result of the walk is not looked at, so a path that never existed is fine; what counts
	// is that nothing is there afterwards.
	EXPECT_FALSE(path_exists(path)) << path;
}

/* The signals a tool handles, ignores or blocks, reset for each run. */
static const int reset_signals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM, SIGALRM,
                                    SIGUSR1, SIGUSR2, SIGPIPE, SIGXFSZ};

/*
 * Child side of start_program, with standard input on in and standard
 * output on out, or closed where out is -1: never returns.
 */
static void
exec_child(const std::string &program, const std::string &cwd,
           const run_options &options, const std::string &capture, int in,
           int out)
{
	int err = open((capture + "/stderr").c_str(),
	               O_WRONLY | O_CREAT | O_TRUNC, 0600);
	// Status 126 means that the child could not be set up, and 127 that the program could not be
	// opened or started. dup2 makes copies without the close-on-exec flag, so the tool keeps 0, 1
	// and 2 while the original descriptors close.
	if (err == -1 || dup2(in, 0) == -1 || dup2(err, 2) == -1 ||
	    chdir(cwd.c_str()) == -1)
		_exit(126);
	if (out == -1 ? close(1) == -1 : dup2(out, 1) == -1)
		_exit(126);
	umask(options.umask_value);
	/* SIGQUIT would leave a core file in the tree. */
	struct rlimit no_core = {0, 0};
	if (setrlimit(RLIMIT_CORE, &no_core) == -1)
		_exit(126);
	// A negative value leaves the size unlimited. The limit holds for each regular file the tool
	// writes, its captured output included.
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
	// Follows the reset, which would otherwise undo it. An ignored signal stays ignored through
	// exec, and so does a blocked one, hence the empty mask set next.
	for (int signal_number : options.ignored_signals)
		signal(signal_number, SIG_IGN);
	sigset_t none;
	sigemptyset(&none);
	sigprocmask(SIG_SETMASK, &none, nullptr);
	// putenv keeps the pointer and not a copy; the strings live in options, which lasts until
	// exec. When a variable occurs twice, the later entry replaces the earlier. A preloaded
	// library takes effect only in the program started below.
	for (const std::string &variable : options.environment)
		putenv((char *)variable.c_str());
	/*
	 * Opened while still root: the user may not be able to reach the
	 * program through the directories above it.
	 */
	int program_fd = open(program.c_str(), O_RDONLY | O_CLOEXEC);
	if (program_fd == -1)
		_exit(127);
	std::vector<gid_t> groups(options.groups.begin(), options.groups.end());
	// The groups and the group go first, because setuid gives up the right to change them. An
	// empty list of groups drops those inherited from the test runner.
	if (options.user_id >= 0 &&
	    (setgroups(groups.size(), groups.data()) == -1 ||
	     setgid((gid_t)options.user_id) == -1 ||
	     setuid((uid_t)options.user_id) == -1))
		_exit(126);

	std::vector<char *> argv;
	argv.push_back((char *)program.c_str());
	for (const std::string &argument : options.arguments)
		argv.push_back((char *)argument.c_str());
	argv.push_back(nullptr);
	fexecve(program_fd, argv.data(), environ);
	_exit(127);
}

/* Starts a process that writes input to fd, then exits.  Its pid. */
static pid_t
start_input_writer(int fd, const std::string &input)
{
	pid_t pid = fork();
	if (pid != 0)
		return pid;
	// start_program ignores this signal in the parent. With the default action the writer simply
	// ends when the tool stops reading its input.
	signal(SIGPIPE, SIG_DFL);
	// A pipe may take only part of the data at a time. When all of it is written, the exit closes
	// the pipe and the tool sees the end of its input.
	for (size_t done = 0; done < input.size();) {
		ssize_t n = write(fd, input.data() + done, input.size() - done);
		if (n <= 0)
			_exit(1);
		done += (size_t)n;
	}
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
	// Reads single bytes so that it stops right at the line feed. Its exit closes the last read
	// end, and the tool's next write then meets a broken pipe.
	while (out != -1 && read(fd, &c, 1) == 1) {
		if (write(out, &c, 1) != 1 || c == '\n')
			break;
	}
	_exit(0);
}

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
	// -1 marks a pipe that is not in use. Both ends are closed on exec: a tool that held the write
	// end of its own input pipe would never see the end of its input.
	int input_pipe[2] = {-1, -1};
	int output_pipe[2] = {-1, -1};
	int in = -1;
	int out = -1;
	if (options.input.empty())
		in = open("/dev/null", O_RDONLY | O_CLOEXEC);
	else if (pipe2(input_pipe, O_CLOEXEC) == 0)
		in = input_pipe[0];
	switch (options.output) {
	case output_captured:
		out = open(out_path.c_str(),
		           O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
		break;
	case output_full:
		// finish_program reads this file whatever the output mode, so an empty one is made where
		// the tool's output does not go there. Writes to /dev/full fail with ENOSPC.
		write_file(out_path, "");
		out = open("/dev/full", O_WRONLY | O_CLOEXEC);
		break;
	case output_closed:
		write_file(out_path, "");
		break;
	case output_first_line:
		if (pipe2(output_pipe, O_CLOEXEC) == 0)
			out = output_pipe[1];
		break;
	}
	EXPECT_NE(in, -1) << strerror(errno);
	EXPECT_TRUE(out != -1 || options.output == output_closed)
	    << strerror(errno);

	fflush(nullptr);
	running.pid = fork();
	if (running.pid == 0)
		exec_child(program, cwd, options, running.capture, in, out);
	if (running.pid == -1)
		ADD_FAILURE() << "fork: " << strerror(errno);
	// Before the helpers are forked, so that they do not inherit these ends. A line reader holding
	// the write end itself would wait for ever for a tool that ends without printing a line.
	close(in);
	if (out != -1)
		close(out);
	if (input_pipe[1] != -1) {
		running.helper =
		    start_input_writer(input_pipe[1], options.input);
		// The parent's copy has to go, or the tool's input would stay open after the writer has
		// ended.
		close(input_pipe[1]);
	}
	if (output_pipe[0] != -1) {
		running.helper = start_line_reader(output_pipe[0], out_path);
		close(output_pipe[0]);
	}
	return running;
}

running_program::running_program(running_program &&other) noexcept
    : pid(other.pid), helper(other.helper), capture(std::move(other.capture)),
      timeout_seconds(other.timeout_seconds), reaped(other.reaped),
      wait_status(other.wait_status)
{
	// The object moved from gives up its processes and its directory, so its destructor neither
	// kills nor removes what the new one now owns.
	other.pid = -1;
	other.helper = -1;
	other.capture.clear();
}

running_program::~running_program()
{
	// Reached with a live pid when a test ends early, for instance on a failed assertion. SIGKILL
	// also ends a stopped program, and the wait after it leaves no zombie behind.
	if (pid > 0 && !reaped) {
		kill(pid, SIGKILL);
		waitpid(pid, nullptr, 0);
	}
	if (helper > 0) {
		kill(helper, SIGKILL);
		waitpid(helper, nullptr, 0);
	}
	remove_tree(capture);
}

bool
wait_until_stopped(running_program &program)
{
	int wait_status = 0;
	for (long waited_ms = 0; waited_ms < program.timeout_seconds * 1000L;
	     waited_ms += 2) {
		// WUNTRACED makes waitpid report a stop as well as an end. It is asked every 2 ms, so a
		// timeout of 10 s allows 5000 tries.
		pid_t done =
		    waitpid(program.pid, &wait_status, WNOHANG | WUNTRACED);
		if (done == program.pid && WIFSTOPPED(wait_status))
			return true;
		if (done == program.pid) {
			ADD_FAILURE() << "ended instead of stopping";
			// An end can be collected only once. The status is kept here for finish_program, which
			// would otherwise wait for a process that is gone.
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

run_result
finish_program(running_program &program)
{
	run_result result;
	int wait_status = 0;
	long waited_ms = 0;

	if (program.reaped)
		wait_status = program.wait_status;
	while (program.pid > 0 && !program.reaped) {
		// A stop is not reported without WUNTRACED, so a program left stopped stays here until the
		// timeout. A test that stopped it must send SIGCONT first.
		pid_t done = waitpid(program.pid, &wait_status, WNOHANG);
		if (done == program.pid || (done == -1 && errno != EINTR))
			break;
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
	// The number may be given to another process once this one is collected; with -1 neither the
	// destructor nor signal_program can hit it.
	program.pid = -1;
	program.reaped = false;
	if (WIFEXITED(wait_status)) {
		result.status = WEXITSTATUS(wait_status);
	} else if (WIFSIGNALED(wait_status)) {
		result.signal = WTERMSIG(wait_status);
		// The numbering shells use: a program ended by SIGTERM, 15, gets 143, and one killed at
		// the timeout gets 137.
		result.status = 128 + result.signal;
	}
	// Done before the output is read, as the line reader may still be writing it to the file.
	if (program.helper > 0) {
		/* The line reader ends by itself once it has its line. */
		waitpid(program.helper, nullptr, 0);
		program.helper = -1;
	}
	result.out = read_file(program.capture + "/stdout");
	result.err = read_file(program.capture + "/stderr");
	return result;
}

bool
signal_program(const running_program &program, int signal_number)
{
	// kill takes -1 for every process it may signal and 0 for the caller's own group, so a
	// finished program must be turned away here.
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

std::string
output_so_far(const running_program &program)
{
	// When only the first line is read, the helper process creates this file, which may not have
	// happened yet.
	std::string path = program.capture + "/stdout";
	return path_exists(path) ? read_file(path) : "";
}

// The line feed that ends the text belongs to the line returned: "a\nb\n" is searched backwards
// from the b, finds the feed at 1 and gives "b\n". A single line comes back whole, and so does
// empty text.
std::string
last_line(const std::string &out)
{
	/* The line feed that ends the line before the last, if there is one. */
	size_t before = out.size() < 2 ? std::string::npos
	                               : out.rfind('\n', out.size() - 2);
	return before == std::string::npos ? out : out.substr(before + 1);
}

// All of these are in reset_signals, so a tool starts with their default action, even if the test
// runner ignores them.
const std::vector<signal_case> ending_signals = {
    {"SIGHUP", SIGHUP},   {"SIGINT", SIGINT},   {"SIGQUIT", SIGQUIT},
    {"SIGTERM", SIGTERM}, {"SIGALRM", SIGALRM}, {"SIGUSR1", SIGUSR1},
    {"SIGUSR2", SIGUSR2}};

void
preload_calls(run_options &options, const char *variable,
              const std::string &value)
{
	const std::string preload = "LD_PRELOAD=" FAIL_CALLS_LIBRARY;
	std::vector<std::string> &environment = options.environment;
	// Adds the library once, however many variables are set. The variable is appended each time,
	// and for a repeated name the last value counts.
	if (std::find(environment.begin(), environment.end(), preload) ==
	    environment.end())
		environment.push_back(preload);
	environment.push_back(std::string(variable) + "=" + value);
}

std::vector<std::string>
logged_calls(const std::string &log, const std::vector<std::string> &functions)
{
	std::vector<std::string> lines;
	std::string text = path_exists(log) ? read_file(log) : "";
	for (size_t start = 0; start < text.size();) {
		size_t end = text.find('\n', start);
		std::string line = text.substr(start, end - start);
		// The function is what stands before the first space, or the whole line if it has none. It
		// must match in full, so "open" does not select the lines of "openat".
		std::string function = line.substr(0, line.find(' '));
		if (std::find(functions.begin(), functions.end(), function) !=
		    functions.end())
			lines.push_back(line);
		start = end == std::string::npos ? text.size() : end + 1;
	}
	return lines;
}

void
run_unprivileged(const game_tree &tree, run_options &options)
{
	// Without root, permissions already apply to the run and the user could not be changed anyway.
	if (geteuid() != 0)
		return;
	/* mkdtemp made the tree's root private to its owner. */
	EXPECT_EQ(chmod(tree.root.c_str(), 0755), 0);
	options.user_id = 65534;
}

int
run_failing_each_allocation(
    const std::string &program, const std::string &cwd,
    const std::function<void(const run_result &result)> &check)
{
	std::string marker_directory = make_temp_directory();
	std::string marker = marker_directory + "/failed";
	int failures = 0;

	// Run n fails the nth malloc, and the library leaves the marker when it does so. A program
	// with three of them leaves it in runs 1 to 3 but not in run 4, which ends the loop with a
	// result of 3. check sees that last, undisturbed run too, so it must accept success. All runs
	// share one working directory.
	for (int call = 1; call < 5000; call++) {
		SCOPED_TRACE("allocation " + std::to_string(call) + " failing");
		run_options options;
		preload_calls(options, "FAIL_CALLS",
		              "malloc:" + std::to_string(call) + ":ENOMEM");
		preload_calls(options, "CALL_MARKER", marker);

		run_result result = run_program(program, cwd, options);

		check(result);
		if (!path_exists(marker))
			break;
		failures++;
		// A marker left over from this run would make the next one look as if its allocation had
		// failed.
		unlink(marker.c_str());
	}
	remove_tree(marker_directory);
	return failures;
}

game_tree::game_tree()
{
	root = make_temp_directory();
	// The two directories lie side by side because tools are run in the first one and reach the
	// images as ../data.
	quindel = root + "/quindel";
	data = root + "/data";
	EXPECT_EQ(mkdir(quindel.c_str(), 0755), 0);
	EXPECT_EQ(mkdir(data.c_str(), 0755), 0);
}

game_tree::~game_tree()
{
	remove_tree(root);
}

const std::string &
new_content()
{
	// Made at the first call and kept to the end of the process, so the reference stays valid and
	// the cost is paid once.
	static const std::string content = sample_content(full_content_size);
	return content;
}

const std::string &
old_content()
{
	static const std::string content =
	    sample_content(full_content_size, 4242);
	return content;
}

void
write_images(const std::string &data, const std::string &content)
{
	for (const expected_image &image : expected_images)
		write_file(data + "/" + image.name,
		           image_file_of(content, image));
}

void
write_old_images(const game_tree &tree)
{
	write_images(tree.data, old_content());
	// Neither is an image. They are here to show that a run leaves strange files and directories
	// alone, and data_after_success lists them again.
	write_file(tree.data + "/readme.txt", "keep me");
	EXPECT_EQ(mkdir((tree.data + "/mods").c_str(), 0755), 0);
}

std::vector<std::string>
data_after_success(void)
{
	std::vector<std::string> names = {"mods/", "readme.txt"};
	for (const expected_image &image : expected_images)
		names.push_back(image.name);
	// Sorted as list_tree sorts, and with the same slash after a directory, so the two can be
	// compared directly.
	std::sort(names.begin(), names.end());
	return names;
}

void
write_container(const game_tree &tree, const std::string &bytes)
{
	write_file(tree.quindel + "/marvost.cid", bytes);
}

void
expect_images(const std::string &data, const std::string &content)
{
	for (const expected_image &image : expected_images) {
		std::string path = data + "/" + image.name;
		std::string bytes = read_file(path);
		std::string expected = image_file_of(content, image);
		EXPECT_EQ(bytes.size(), expected.size()) << path;
		// Compared as a plain truth value, so that a difference does not print both images in
		// full.
		EXPECT_TRUE(bytes == expected) << path << " differs";
	}
}

void
expect_failure_changes_nothing(const game_tree &tree,
                               const std::string &program,
                               const run_options &options, int status,
                               const std::string &out)
{
	// Taken after the caller has prepared the tree. The captured output lies in a directory
	// outside it, so running the program adds nothing to the state by itself.
	std::string before = tree_state(tree.root);

	run_result result = run_program(program, tree.quindel, options);

	EXPECT_EQ(result.status, status);
	EXPECT_EQ(result.out, out);
	// The notice of a failure is expected on standard output, so nothing may appear here.
	EXPECT_EQ(result.err, "");
	EXPECT_EQ(tree_state(tree.root), before);
}
