/* SPDX-License-Identifier: MIT */
/*
 * make_sample_images: draws 27 deterministic sample images, one for each
 * catalogue row, and writes them as PPM (P6) files into a directory, so that
 * the tools can be shown at work without the game's own container.
 *
 * The pictures look like what their names say: the title a full scene, the
 * winner banners and sidebar pieces as panels, the scroll pieces as arrows,
 * a knob and a bar, and the tiles by side (neutral grey, red, blue, shared a
 * blend of both) and by kind (terra smooth, stone speckled).  Everything is
 * drawn in coordinates relative to the image size, so the 32x32 tiles are
 * the 20x20 ones at the larger size.
 *
 * Usage: make_sample_images DIRECTORY.  Exit status 0, or 1 with a message
 * on standard error.
 */
#include "bitmap_catalogue.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

struct rgb {
	double r, g, b;
};

struct canvas {
	unsigned char *pixels;
	int width;
	int height;
};

static const rgb neutral_grey = {140, 140, 140};
static const rgb red_side = {196, 42, 36};
static const rgb blue_side = {40, 78, 196};
static const rgb shared_side = {118, 60, 116};

static rgb
mix(rgb a, rgb b, double t)
{
	return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t,
	        a.b + (b.b - a.b) * t};
}

static rgb
scaled(rgb c, double factor)
{
	return {c.r * factor, c.g * factor, c.b * factor};
}

static unsigned char
channel(double value)
{
	if (value < 0)
		return 0;
	if (value > 255)
		return 255;
	return (unsigned char)lround(value);
}

static void
put(canvas *image, int x, int y, rgb c)
{
	unsigned char *p = image->pixels + ((size_t)y * image->width + x) * 3;
	p[0] = channel(c.r);
	p[1] = channel(c.g);
	p[2] = channel(c.b);
}

/* A repeatable value in [0, 1) for the cell (i, j) of a pattern. */
static double
cell_noise(int i, int j, int seed)
{
	unsigned long h = (unsigned long)(i * 73856093) ^
	                  (unsigned long)(j * 19349663) ^
	                  (unsigned long)(seed * 83492791);
	h = (h ^ (h >> 13)) * 1274126177UL;
	return (double)((h >> 8) & 0xffff) / 65536.0;
}

/* The side a name belongs to, by its suffix. */
static rgb
side_colour(const char *name)
{
	if (strstr(name, "_red") != nullptr)
		return red_side;
	if (strstr(name, "_blue") != nullptr)
		return blue_side;
	if (strstr(name, "_shared") != nullptr)
		return shared_side;
	return neutral_grey;
}

/*
 * The shade of a bevelled frame at relative position (u, v), the frame
 * being border_u wide and border_v high: lighter along the top and left
 * edges, darker along the bottom and right, 1 inside.
 */
static double
bevel(double u, double v, double border_u, double border_v)
{
	if (u < border_u || v < border_v)
		return 1.35;
	if (u > 1 - border_u || v > 1 - border_v)
		return 0.6;
	return 1.0;
}

/*
 * Paints every pixel of image with the colour that shade gives for its
 * centre, in coordinates relative to the image: u runs from 0 at the left
 * edge to 1 at the right, v from 0 at the top to 1 at the bottom.
 */
template <class Shade>
static void
fill(canvas *image, Shade shade)
{
	for (int y = 0; y < image->height; y++) {
		for (int x = 0; x < image->width; x++) {
			double u = (x + 0.5) / image->width;
			double v = (y + 0.5) / image->height;
			put(image, x, y, shade(u, v));
		}
	}
}

/* Sky, sun and land, and a keep for each side, with battlements. */
static rgb
title_scene(double u, double v)
{
	double horizon = 0.62 + 0.04 * sin(u * 9.0);
	rgb c = mix({20, 30, 90}, {150, 190, 235}, v / horizon);
	if (v > horizon)
		c = mix({70, 120, 50}, {40, 70, 30},
		        (v - horizon) / (1 - horizon));
	double sun = hypot(u - 0.5, (v - 0.25) * 0.75);
	if (sun < 0.07)
		c = {250, 220, 120};
	for (int side = 0; side < 2; side++) {
		double left = side == 0 ? 0.12 : 0.70;
		double top = 0.38;
		bool battlement =
		    v < top + 0.04 && (int)((u - left) / 0.03) % 2 == 1;
		if (u > left && u < left + 0.18 && v > top &&
		    v < horizon + 0.05 && !battlement)
			c = scaled(side == 0 ? red_side : blue_side,
			           0.8 + 0.4 * (1 - v));
	}
	return c;
}

/* A banner or a sidebar piece: a bevelled panel with a lighter band. */
static void
draw_panel(canvas *image, rgb base)
{
	double border_u = 4.0 / image->width;
	double border_v = 4.0 / image->height;
	fill(image, [=](double u, double v) {
		double band = fabs(v - 0.5) < 0.18 ? 1.15 : 1.0;
		double shade = 1.1 - 0.25 * v;
		return scaled(base,
		              shade * band * bevel(u, v, border_u, border_v));
	});
}

static rgb
scroll_bar(double u, double)
{
	double groove = fabs(u - 0.5) < 0.15 ? 0.45 : 1.0;
	double edge = u < 0.1 ? 1.3 : (u > 0.9 ? 0.6 : 1.0);
	return scaled({110, 110, 120}, groove * edge);
}

/* A bevelled button with an arrow pointing up (direction -1) or down. */
static void
draw_arrow(canvas *image, int direction)
{
	fill(image, [=](double u, double v) {
		double t = direction < 0 ? v : 1 - v; /* from the tip */
		bool arrow =
		    t > 0.25 && t < 0.75 && fabs(u - 0.5) < (t - 0.25) * 0.7;
		return arrow
		           ? rgb{30, 30, 30}
		           : scaled({170, 170, 180}, bevel(u, v, 0.125, 0.125));
	});
}

static rgb
scroll_nib(double u, double v)
{
	double r = hypot(u - 0.5, v - 0.5);
	rgb c = scaled({170, 170, 180}, bevel(u, v, 0.125, 0.125));
	if (r < 0.25)
		c = scaled({200, 200, 210}, 1.2 - (u + v) * 0.4);
	return c;
}

/* A tile: terra is smooth and gently lit, stone speckled in 10x10 cells. */
static void
draw_tile(canvas *image, rgb side, bool stone)
{
	fill(image, [=](double u, double v) {
		double shade = 1.15 - 0.3 * (u + v) / 2;
		if (stone) {
			double n = cell_noise((int)(u * 10), (int)(v * 10), 7);
			shade *= n < 0.3 ? 0.6 : (n > 0.85 ? 1.3 : 0.95);
		}
		return scaled(side, shade * bevel(u, v, 0.05, 0.05));
	});
}

static bool
starts_with(const char *name, const char *prefix)
{
	return strncmp(name, prefix, strlen(prefix)) == 0;
}

/* Draws the picture that the catalogue row's name stands for. */
static void
draw(canvas *image, const char *name)
{
	if (starts_with(name, "title"))
		fill(image, title_scene);
	else if (starts_with(name, "winner"))
		draw_panel(image, side_colour(name));
	else if (starts_with(name, "sidebar"))
		draw_panel(image, {70, 80, 95});
	else if (starts_with(name, "scroll_bar"))
		fill(image, scroll_bar);
	else if (starts_with(name, "scroll_up"))
		draw_arrow(image, -1);
	else if (starts_with(name, "scroll_down"))
		draw_arrow(image, 1);
	else if (starts_with(name, "scroll_nib"))
		fill(image, scroll_nib);
	else
		draw_tile(image, side_colour(name),
		          strstr(name, "stone") != nullptr);
}

/*
 * Draws one row's picture and writes it to directory/name.
 * Returns 0, or -1 after printing why it failed.
 */
static int
write_sample(const char *directory, const bitmap_entry *row)
{
	char path[4096];
	if (snprintf(path, sizeof path, "%s/%s", directory, row->name) >=
	    (int)sizeof path) {
		fprintf(stderr, "make_sample_images: %s: path too long\n",
		        directory);
		return -1;
	}
	size_t size = (size_t)body_size(row);
	canvas image = {(unsigned char *)malloc(size), row->width, row->height};
	if (image.pixels == nullptr) {
		fprintf(stderr, "make_sample_images: out of memory\n");
		return -1;
	}
	draw(&image, row->name);

	int result = -1;
	FILE *file = fopen(path, "wb");
	if (file == nullptr) {
		fprintf(stderr, "make_sample_images: %s: %s\n", path,
		        strerror(errno));
	} else {
		bool written = fprintf(file, "P6\n%d %d\n255\n", row->width,
		                       row->height) > 0 &&
		               fwrite(image.pixels, size, 1, file) == 1;
		if (fclose(file) != 0 || !written)
			fprintf(stderr, "make_sample_images: %s: %s\n", path,
			        strerror(errno));
		else
			result = 0;
	}
	free(image.pixels);
	return result;
}

int
main(int argc, char **argv)
{
	if (argc != 2) {
		fprintf(stderr, "usage: make_sample_images directory\n");
		return 1;
	}
	for (size_t i = 0; i < bitmap_count; i++)
		if (write_sample(argv[1], &id_bitmaps[i]) == -1)
			return 1;
	return 0;
}
