/* SPDX-License-Identifier: MIT */
/*
 * libFuzzer target for the PNG reader.  Each input is read twice: as it
 * is, and with the CRC of every whole chunk made right, so that mutations
 * get past the checksums into the chunks and the pixels.  The size the
 * reader is to expect is the one the input's IHDR gives where that is
 * small enough to decode, and 16x16 otherwise.  Besides crashes and
 * sanitizer reports it checks what the reader promises: the fields of a
 * result fit its status, and an image it takes is written by the writer
 * and read back to the same pixels, the same bytes each time.
 */
#include "png_image.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

/* The most pixels an image decoded here may have. */
static const unsigned long largest_image = 1 << 16;

static uint32_t
big_endian_32(const uint8_t *bytes)
{
	return (uint32_t)bytes[0] << 24 | (uint32_t)bytes[1] << 16 |
	       (uint32_t)bytes[2] << 8 | bytes[3];
}

/* Rewrites the CRC of every whole chunk of the PNG file in bytes. */
static void
make_checksums_right(std::vector<uint8_t> &bytes)
{
	size_t at = 8;
	while (at + 12 <= bytes.size()) {
		size_t length = big_endian_32(&bytes[at]);
		if (length > bytes.size() - at - 12)
			break;
		uLong crc = crc32(0, &bytes[at + 4], (uInt)(4 + length));
		for (int i = 0; i < 4; i++)
			bytes[at + 8 + length + i] =
			    (uint8_t)(crc >> (24 - 8 * i));
		at += 12 + length;
	}
}

/* Writes pixels as a PNG file into a new file in memory; returns it. */
static int
written(const std::vector<uint8_t> &pixels, long width, long height)
{
	int fd = memfd_create("png_image_fuzzer", 0);
	if (fd == -1)
		abort();
	png_result result = write_png_image(fd, pixels.data(), width, height);
	if (result.status != png_ok)
		abort();
	return fd;
}

/* The bytes of the file open on fd. */
static std::vector<uint8_t>
contents(int fd)
{
	off_t size = lseek(fd, 0, SEEK_END);
	std::vector<uint8_t> bytes(size > 0 ? (size_t)size : 0);
	if (size <= 0 || pread(fd, bytes.data(), bytes.size(), 0) != size)
		abort();
	return bytes;
}

/* Reads the input, expecting width x height, and checks the result. */
static void
check_reading(const std::vector<uint8_t> &input, long width, long height)
{
	std::vector<uint8_t> pixels((size_t)width * height * 3);
	png_result result = read_png_image_bytes(input.data(), input.size(),
	                                         width, height, pixels.data());
	if (!png_support_built()) {
		if (result.status != png_not_built)
			abort();
		return;
	}
	if ((result.status == png_damaged) !=
	    (result.damage != png_damage_none))
		abort();
	if (result.status == png_wrong_size && result.width == width &&
	    result.height == height)
		abort();
	if (result.status == png_transparent &&
	    (result.x < 0 || result.x >= width || result.y < 0 ||
	     result.y >= height))
		abort();
	if (result.status != png_ok)
		return;
	if (result.width != width || result.height != height)
		abort();

	int file = written(pixels, width, height);
	int again = written(pixels, width, height);
	if (contents(file) != contents(again))
		abort();
	close(again);
	std::vector<uint8_t> back(pixels.size());
	if (lseek(file, 0, SEEK_SET) != 0)
		abort();
	result = read_png_image(file, width, height, back.data());
	close(file);
	if (result.status != png_ok || back != pixels)
		abort();
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	long width = 16, height = 16;
	if (size >= 24) {
		unsigned long w = big_endian_32(data + 16);
		unsigned long h = big_endian_32(data + 20);
		if (w >= 1 && h >= 1 && w <= largest_image &&
		    h <= largest_image / w) {
			width = (long)w;
			height = (long)h;
		}
	}
	std::vector<uint8_t> input(data, data + size);
	check_reading(input, width, height);
	make_checksums_right(input);
	check_reading(input, width, height);
	return 0;
}
