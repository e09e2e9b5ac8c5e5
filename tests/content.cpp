/* SPDX-License-Identifier: MIT */
#include "content.h"

#include <gtest/gtest.h>

#include <cstring>
#include <zlib.h>

// Gives the tests expected data computed apart from the tools they run: a catalogue of images,
// pixel content generated from a seed, the PPM files cut from that content, and gzip streams built
// and taken apart with zlib. The table drives the rest: an entry's size and offset select its
// body, and a header in front makes the image file. Bodies lie back to back, so each offset is the
// previous one plus width x height x 3; winner_red.ppm starts at 921600 + 582 x 126 x 3 = 1141596.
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
	// The cast comes before the multiplication, so the product is computed in long rather than
	// int.
	return (long)image.width * image.height * 3;
}

std::string
progress_lines(const char *verb, size_t count, const char *suffix)
{
	// Indexes the table without a bounds check, so count must not exceed the number of images.
	std::string lines;
	for (size_t i = 0; i < count; i++) {
		const expected_image &image = expected_images[i];
		lines += "+ " + std::string(verb) + " bitmap " + image.name +
		         " (" + std::to_string(image.width) + "x" +
		         std::to_string(image.height) + ")" + suffix + "\n";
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
changes_not_known(const char *shown, size_t old_size)
{
	return std::string("+ What changed is not known: '") + shown +
	       "' is not a bitmap container: " + std::to_string(old_size) +
	       " bytes where 1709880 are needed\n";
}

std::string
body_of(const std::string &content, const expected_image &image)
{
	size_t size = (size_t)body_bytes(image);
	// substr throws when the start lies past the end, hence the test first. A body that is cut
	// short comes back short and is then padded with zeros to its full size.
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
		// Unsigned arithmetic wraps. Only bits 16 and 17 are used below, and they depend on the
		// low 18 bits alone, so the width of unsigned long does not change the content.
		noise = noise * 1103515245 + 12345;
		long pixel = i / 3;
		// A slow gradient plus 85 per colour channel. Byte 1000 is channel 1 of pixel 333: 3 + 66
		// + 85 = 154, to which the noise adds 0 to 3. The cast to char keeps the low eight bits.
		unsigned value =
		    (unsigned)(pixel / 97 + (pixel % 640) / 5 + (i % 3) * 85);
		content[(size_t)i] = (char)(value + ((noise >> 16) & 3));
	}
	return content;
}

const std::string &
new_content()
{
	static const std::string content = sample_content(full_content_size);
	return content;
}

const std::string &
old_content()
{
	// Differs from new_content() only in the noise, so many bytes are equal in both.
	static const std::string content =
	    sample_content(full_content_size, 4242);
	return content;
}

const std::string &
new_container()
{
	static const std::string container = gzip_bytes(new_content(), 9);
	return container;
}

/* content as one gzip member at level, with header when it is not null. */
static std::string
deflate_member(const std::string &content, int level, gz_header *header,
               size_t header_size)
{
	z_stream stream;
	memset(&stream, 0, sizeof stream);
	// Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
	EXPECT_EQ(deflateInit2(&stream, level, Z_DEFLATED, 15 + 16, 8,
	                       Z_DEFAULT_STRATEGY),
	          Z_OK);
	if (header != nullptr) {
		EXPECT_EQ(deflateSetHeader(&stream, header), Z_OK);
	}
	// The whole member must fit, because a single deflate call with Z_FINISH has to reach the end
	// of the stream.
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
	// The zeroed fields leave out name, comment and time stamp.
	memset(&header, 0, sizeof header);
	header.os = 3;
	header.extra = (Bytef *)&extra[0];
	// gzip stores this length in two bytes, so extra_length can be at most 65535.
	header.extra_len = (uInt)extra_length;
	return deflate_member(content, 6, &header, extra_length);
}

std::vector<gzip_member>
gzip_members(const std::string &bytes)
{
	std::vector<gzip_member> members;
	size_t offset = 0;
	while (offset + 2 <= bytes.size() && bytes[offset] == '\x1f' &&
	       bytes[offset + 1] == '\x8b') {
		z_stream stream;
		memset(&stream, 0, sizeof stream);
		EXPECT_EQ(inflateInit2(&stream, 15 + 16), Z_OK);
		stream.next_in = (Bytef *)bytes.data() + offset;
		stream.avail_in = (uInt)(bytes.size() - offset);
		char chunk[65536];
		int result = Z_OK;
		while (result == Z_OK) {
			// The chunk is overwritten each round, since only zlib's totals are wanted.
			stream.next_out = (Bytef *)chunk;
			stream.avail_out = sizeof chunk;
			result = inflate(&stream, Z_NO_FLUSH);
		}
		EXPECT_EQ(result, Z_STREAM_END) << "a damaged member";
		members.push_back({offset, stream.total_in, stream.total_out});
		offset += stream.total_in;
		inflateEnd(&stream);
		// After a failure total_in does not mark the end of a member, so the search for the next
		// one stops.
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
	std::string out(deflateBound(&stream, (uLong)content.size()) + 64,
	                '\0');
	stream.next_out = (Bytef *)&out[0];
	stream.avail_out = (uInt)out.size();
	stream.next_in = (Bytef *)content.data();
	stream.avail_in = (uInt)at;
	// A full flush ends on a byte boundary and forgets earlier data, so total_out is then exactly
	// where the first part ends.
	EXPECT_EQ(deflate(&stream, Z_FULL_FLUSH), Z_OK);
	*flush_point = stream.total_out;
	// next_in already stands after the first part. at must not exceed the content's size, or this
	// subtraction wraps.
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
	while (result == Z_OK) {
		stream.next_out = (Bytef *)chunk;
		stream.avail_out = sizeof chunk;
		result = inflate(&stream, Z_NO_FLUSH);
		// Appends only what this call produced, which may be less than a chunk.
		out.append(chunk, sizeof chunk - stream.avail_out);
		/* One member after another, as gzip reads them. */
		if (result == Z_STREAM_END && stream.avail_in > 0)
			result = inflateReset(&stream);
	}
	// Truncated or empty input ends the loop with Z_BUF_ERROR and fails here; the bytes decoded so
	// far are still returned.
	EXPECT_EQ(result, Z_STREAM_END) << "not an intact gzip stream";
	inflateEnd(&stream);
	return out;
}
