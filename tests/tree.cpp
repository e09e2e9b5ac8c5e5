/* SPDX-License-Identifier: MIT */
#include "tree.h"
#include "content.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <zlib.h>

// Builds, inspects and removes the temporary game trees that tests run the tools in. A game_tree
// makes its directories when constructed and removes them when destroyed; in between, the write
// functions fill it with images and a container, and expect_images checks what a run produced.
// tree_state turns a whole tree into one string, built on list_tree and read_file, so that two
// calls can be compared to show that nothing changed. Failures to read or write are mostly
// reported as test failures, after which the caller carries on.
std::string
read_file(const std::string &path)
{
	std::string bytes;
	FILE *file = fopen(path.c_str(), "rb");
	if (file == nullptr) {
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

// Replaces a file that exists. An ASSERT leaves only this function, so the caller goes on after a
// failure. fclose is checked too, because buffered bytes may not reach the file before it.
void
write_file(const std::string &path, const std::string &bytes)
{
	FILE *file = fopen(path.c_str(), "wb");
	ASSERT_NE(file, nullptr) << path << ": " << strerror(errno);
	ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
	ASSERT_EQ(fclose(file), 0);
}

// Uses lstat, so a symbolic link counts as existing even when its target does not.
bool
path_exists(const std::string &path)
{
	struct stat info;
	return lstat(path.c_str(), &info) == 0;
}

// Appends the entries below root/relative, each directory before its contents and with a trailing
// slash. A directory that cannot be opened is listed by its parent but adds no entries of its own.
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
		// lstat keeps a link to a directory from being entered: it is listed as a plain entry, and
		// a loop of links cannot trap the recursion.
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

// Follows symbolic links. Any error gives "(none)", including a value longer than the 4096 bytes
// of the buffer.
std::string
attribute_of(const std::string &path, const char *name)
{
	char value[4096];
	ssize_t length = getxattr(path.c_str(), name, value, sizeof value);
	return length < 0 ? "(none)" : std::string(value, (size_t)length);
}

// Encodes entries such as "user::rw- user:1000:r--" in the binary form of the access ACL
// attribute: a 4-byte version, then 8 bytes an entry for tag, permissions and id. "user:1000:r--"
// becomes 02 00 04 00 e8 03 00 00. Entries are written in the order given and are not sorted.
std::string
access_acl(const std::string &entries)
{
	std::string bytes;
	// Low byte first whatever the host's byte order, so put(2, 4) appends 02 00 00 00.
	auto put = [&bytes](unsigned long value, int size) {
		for (int i = 0; i < size; i++)
			bytes += (char)((value >> (8 * i)) & 0xff);
	};
	put(2, 4); /* the version */
	char tag[8], id[16], permissions[4];
	for (size_t at = 0; at < entries.size();) {
		size_t end = entries.find(' ', at);
		if (end == std::string::npos)
			end = entries.size();
		std::string entry = entries.substr(at, end - at);
		at = end + 1;
		id[0] = '\0';
		// The first form needs at least one digit for the id, so "user::rw-" fails it and is read
		// by the second. id was emptied beforehand and stays empty then, which marks the entry as
		// unnamed.
		if (sscanf(entry.c_str(), "%7[a-z]:%15[0-9]:%3s", tag, id,
		           permissions) != 3 &&
		    sscanf(entry.c_str(), "%7[a-z]::%3s", tag, permissions) !=
		        2)
			ADD_FAILURE() << "not an ACL entry: " << entry;
		bool named = id[0] != '\0';
		std::string kind = tag;
		put(kind == "user"    ? (named ? 0x02 : 0x01)
		    : kind == "group" ? (named ? 0x08 : 0x04)
		    : kind == "mask"  ? 0x10
		                      : 0x20,
		    2);
		put((permissions[0] == 'r' ? 4 : 0) |
		        (permissions[1] == 'w' ? 2 : 0) |
		        (permissions[2] == 'x' ? 1 : 0),
		    2);
		// Entries without an id of their own carry all ones, the value for an undefined id.
		put(named ? strtoul(id, nullptr, 10) : 0xffffffffUL, 4);
	}
	return bytes;
}

// Returns the first path that may be executed, so the order of paths is an order of preference; ""
// when there is none.
std::string
installed(const std::vector<std::string> &paths)
{
	for (const std::string &path : paths)
		if (access(path.c_str(), X_OK) == 0)
			return path;
	return "";
}

bool
runs(const std::string &command)
{
	return std::system(command.c_str()) == 0;
}

// The system's interpreter is tried before the one found through PATH. A candidate counts only if
// it exists and can import PIL, so "" means that Pillow cannot be used.
std::string
pillow_python(void)
{
	for (const char *candidate : {"/usr/bin/python3", "python3"})
		if (runs(std::string("command -v ") + candidate +
		         " >/dev/null 2>&1 && " + candidate +
		         " -c 'import PIL' 2>/dev/null"))
			return candidate;
	return "";
}

std::vector<std::string>
list_tree(const std::string &root)
{
	std::vector<std::string> paths;
	list_directory(root, "", paths);
	// readdir gives entries in no fixed order; sorting makes lists from two moments comparable.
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
	// The names lie one after another, each ended by a null byte, so a step is the name's length
	// plus one. An error gives size -1 and the loop does not run.
	for (ssize_t at = 0; at < size; at += (ssize_t)strlen(names + at) + 1) {
		char value[65536];
		ssize_t length =
		    lgetxattr(path.c_str(), names + at, value, sizeof value);
		char line[64];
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

// Gives one line for each entry with its mode, owner, group, content and attributes. The readme of
// write_old_images gives "data/readme.txt 0644", its owner and group, then "7 bytes crc" and the
// checksum. The time of a file that is read is left out, so writing the same bytes again does not
// show.
std::string
tree_state(const std::string &root)
{
	std::string state;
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
		// AT_EACCESS asks for the effective user, the one that opening the file would be judged
		// by. Without this test read_file would report a failure for a file made unreadable on
		// purpose.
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
			// readlink adds no null byte, so the string is made from the length; a failure gives
			// an empty target.
			ssize_t length =
			    readlink(full.c_str(), target, sizeof target);
			state += " -> " +
			         std::string(target, length > 0 ? length : 0);
		} else if (!S_ISDIR(info.st_mode)) {
			state += " special";
		}
		state += extended_attributes(full) + "\n";
	}
	return state;
}

std::string
make_temp_directory(void)
{
	const char *base = getenv("TMPDIR");
	std::string pattern =
	    std::string(base != nullptr ? base : "/tmp") + "/game_tree.XXXXXX";
	// mkdtemp writes the chosen name over the X characters, so it needs a writable copy that ends
	// with a null byte.
	std::vector<char> buffer(pattern.begin(), pattern.end());
	buffer.push_back('\0');
	if (mkdtemp(buffer.data()) == nullptr) {
		ADD_FAILURE() << "mkdtemp: " << strerror(errno);
		return "";
	}
	return buffer.data();
}

/*
 * Lets the user who runs the tests list, enter and change a directory of
 * theirs that a test made read-only or unreadable, so that the walk that
 * removes the tree can remove its entries; as root nothing needs it.  0,
 * to walk on.
 */
static int
open_directory(const char *path, const struct stat *info, int type,
               struct FTW *)
{
	// nftw reports a directory it cannot read as FTW_DNR, so both types matter. Only the owner's
	// bits are added: 0555 becomes 0755.
	if ((type == FTW_D || type == FTW_DNR) && info->st_uid == geteuid() &&
	    (info->st_mode & S_IRWXU) != S_IRWXU)
		chmod(path, (info->st_mode & 07777) | S_IRWXU);
	return 0;
}

/* Removes the entry; remove's result, which the walk goes on after. */
static int
remove_entry(const char *path, const struct stat *, int, struct FTW *)
{
	return remove(path);
}

// Walks twice: first to open up directories, then to remove entries. An empty root, which
// make_temp_directory returns on failure, is ignored. Errors are not reported; remove_path checks
// the outcome for callers who need it.
void
remove_tree(const std::string &root)
{
	if (root.empty())
		return;
	/* Never into another file system: nothing bound below root. */
	nftw(root.c_str(), open_directory, 16, FTW_PHYS | FTW_MOUNT);
	// FTW_DEPTH visits a directory after its contents, as remove takes away only an empty one.
	// FTW_PHYS removes links themselves and leaves their targets alone.
	nftw(root.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
}

void
remove_path(const std::string &path)
{
	remove_tree(path);
	EXPECT_FALSE(path_exists(path)) << path;
}

// The path needs a directory part before its last slash. The working directory of the whole
// process changes for a moment, so nothing else may rely on it meanwhile. Closing the descriptor
// leaves the socket's name in the directory.
bool
make_socket(const std::string &path)
{
	/* Bound by its name in its directory: a socket's whole path may be
	   longer than an address holds. */
	std::string directory = path.substr(0, path.rfind('/'));
	std::string name = path.substr(path.rfind('/') + 1);
	int here = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	int fd = socket(AF_UNIX, SOCK_STREAM, 0);
	struct sockaddr_un address;
	memset(&address, 0, sizeof address);
	address.sun_family = AF_UNIX;
	snprintf(address.sun_path, sizeof address.sun_path, "%s", name.c_str());
	// The order matters: the directory is left only once here holds the way back, and bind comes
	// after chdir because the address is a bare name.
	bool made = here != -1 && fd != -1 && chdir(directory.c_str()) == 0 &&
	            bind(fd, (struct sockaddr *)&address, sizeof address) == 0;
	// Kept because the calls below may overwrite errno, from which a caller can learn why it
	// failed.
	int error = errno;
	if (here != -1 && fchdir(here) == -1)
		made = false;
	if (fd != -1)
		close(fd);
	if (here != -1)
		close(here);
	errno = error;
	return made;
}

// The two directories are siblings, so a tool run in quindel/ reaches the images as ../data.
// EXPECT is used since an ASSERT cannot return from a constructor.
game_tree::game_tree()
{
	root = make_temp_directory();
	quindel = root + "/quindel";
	data = root + "/data";
	EXPECT_EQ(mkdir(quindel.c_str(), 0755), 0);
	EXPECT_EQ(mkdir(data.c_str(), 0755), 0);
}

game_tree::~game_tree()
{
	remove_tree(root);
}

void
write_images(const std::string &data, const std::string &content)
{
	for (const expected_image &image : expected_images)
		write_file(data + "/" + image.name,
		           image_file_of(content, image));
}

// Adds a file and a directory that belong to no image, so that tests notice when a run disturbs
// them. data_after_success lists both names and must change with them.
void
write_old_images(const game_tree &tree)
{
	write_images(tree.data, old_content());
	write_file(tree.data + "/readme.txt", "keep me");
	EXPECT_EQ(mkdir((tree.data + "/mods").c_str(), 0755), 0);
}

// Written as list_tree would give it for data/: the directory with its slash, and all names
// sorted.
std::vector<std::string>
data_after_success(void)
{
	std::vector<std::string> names = {"mods/", "readme.txt"};
	for (const expected_image &image : expected_images)
		names.push_back(image.name);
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
		// Compared as a bool so that a mismatch prints the path and not the binary content of two
		// images.
		EXPECT_TRUE(bytes == expected) << path << " differs";
	}
}

/*
 * Headers in the forms image editors write, so that packing has to read
 * more than the canonical form.
 */
static std::string
editor_header(size_t index, const expected_image &image)
{
	std::string w = std::to_string(image.width);
	std::string h = std::to_string(image.height);
	// Each image's position picks its header, so 27 images cover the four forms 7, 7, 7 and 6
	// times.
	switch (index % 4) {
	case 0:
		return ppm_header(image.width, image.height);
	case 1:
		return "P6\n# CREATOR: GIMP PNM Filter Version 1.1\n" + w +
		       " " + h + "\n255\n";
	// Mixes a space, a tab and a carriage return as separators, but ends in a single line feed,
	// since the pixels begin right after one whitespace character.
	case 2:
		return "P6 " + w + "\t" + h + "\r\n255\n";
	default:
		// Comments directly after a number: a 64 by 32 image gives "64#width", then "32", then
		// "255#maxval". The line feed that ends the last comment is also the last byte before the
		// pixels.
		return "P6\n" + w + "#width\n" + h + "\n255#maxval\n";
	}
}

/* Writes the 27 images of content into the tree's data/, as editors do. */
void
write_editor_images(const game_tree &tree, const std::string &content)
{
	for (size_t i = 0; i < expected_images.size(); i++) {
		const expected_image &image = expected_images[i];
		// Only the header varies; the pixels come from content unchanged, so packing these images
		// should give the same content as canonical files would.
		write_file(tree.data + "/" + image.name,
		           editor_header(i, image) + body_of(content, image));
	}
}
