/* SPDX-License-Identifier: MIT */
/*
 * make_png: writes a PNG file of the suite's own writer to standard
 * output, for the checks by shell script that need PNG images the tools
 * do not write themselves:
 *
 *   make_png WIDTH HEIGHT DEPTH rgb|rgba [X Y]
 *
 * DEPTH is 8 or 16; the samples run through a pattern of their depth, and
 * every pixel is opaque but, in an rgba file, the one at X,Y, which is
 * fully transparent.  Exit status 0; 2, with the usage on standard
 * error, for arguments it does not take; 1 when standard output fails.
 */
#include "png_writer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int
main(int argc, char **argv)
{
	if ((argc != 5 && argc != 7) ||
	    (strcmp(argv[4], "rgb") != 0 && strcmp(argv[4], "rgba") != 0)) {
		fprintf(stderr,
		        "usage: make_png WIDTH HEIGHT DEPTH rgb|rgba [X Y]\n");
		return 2;
	}
	long width = strtol(argv[1], nullptr, 10);
	long height = strtol(argv[2], nullptr, 10);
	int depth = (int)strtol(argv[3], nullptr, 10);
	png_colour_type type =
	    strcmp(argv[4], "rgba") == 0 ? png_rgba : png_rgb;
	long clear_x = argc == 7 ? strtol(argv[5], nullptr, 10) : -1;
	long clear_y = argc == 7 ? strtol(argv[6], nullptr, 10) : -1;
	if (width < 1 || height < 1 || (depth != 8 && depth != 16)) {
		fprintf(stderr, "make_png: no such picture\n");
		return 2;
	}

	png_picture picture{width, height, depth, type, false, {},
	                    "",    "",     {},    {},   0};
	int channels = png_channels(type);
	unsigned largest = (1u << depth) - 1;
	for (long y = 0; y < height; y++)
		for (long x = 0; x < width; x++)
			for (int c = 0; c < channels; c++) {
				bool alpha = c == 3;
				bool clear = x == clear_x && y == clear_y;
				picture.samples.push_back(
				    alpha ? (clear ? 0 : largest)
				          : (unsigned)(x * 7 + y * 3 + c * 50) &
				                largest);
			}
	std::string file = png_file(picture);
	if (fwrite(file.data(), 1, file.size(), stdout) != file.size() ||
	    fflush(stdout) != 0) {
		perror("make_png: standard output");
		return 1;
	}
	return 0;
}
