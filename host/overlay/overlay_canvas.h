// The overlay canvas: the small drawing kit the host's overlays share (the
// on-screen display, the volume bar, the save-state browser, the rewind
// filmstrip). Each overlay draws on the CPU into a plain canvas of 32-bit
// ARGB words 0xAARRGGBB, which is then alpha-blended over the frame (whose
// own pixels are 0x00RRGGBB; only the alpha blit reads the alpha byte).
//
// The kit: solid fills, 1-pixel outlines, filled circles, a letter badge,
// 8 x 8 bitmap text at any whole scale, a nearest-neighbour copy and an
// alpha blit. Nothing allocates and every routine clips against its
// canvas: what lies off it is skipped, never wrapped.
//
// The font is the public-domain font8x8 basic Latin set for the characters
// 32 to 126 (8 bytes a glyph, one byte a row from the top, bit 0 the
// leftmost pixel). Overlay text (`canvas_draw_glyph`, `canvas_draw_text`)
// folds lower case to upper case and draws 32 to 90; on-screen display text
// (`osd_draw_text`) draws 32 to 126. Any other character is drawn as "?".
// Set bits fill an n x n block; unset bits leave the canvas as it was (text
// has no background).
//
// Main thread; the buffers are the caller's.
#pragma once

#include <cstdint>

// A canvas: rows of `width` pixels, one after the other.
struct Canvas {
  uint32_t* pixels;
  int width, height;
};

// The font's glyph for `character` (32 to 126; anything else is "?"), 8
// rows from the top, bit 0 of a row its leftmost pixel.
const uint8_t* overlay_font_glyph(unsigned char character);

// Sets every pixel of the rectangle that lies on the canvas.
void canvas_fill_rect(const Canvas* canvas, int x, int y, int width, int height, uint32_t colour);

// A 1-pixel outline: rows y and y + height - 1, columns x and x + width - 1.
void canvas_frame_rect(const Canvas* canvas, int x, int y, int width, int height, uint32_t colour);

// Sets every pixel (cx + dx, cy + dy) with dx * dx + dy * dy <= r * r; a
// radius of 0 sets the centre alone.
void canvas_fill_circle(const Canvas* canvas, int cx, int cy, int radius, uint32_t colour);

// One overlay glyph with its top-left corner at (x, y), each set bit a
// `scale` x `scale` block.
void canvas_draw_glyph(const Canvas* canvas, int x, int y, char character, uint32_t colour, int scale);

// Overlay glyphs left to right, 8 x `scale` pixels apart; null draws
// nothing.
void canvas_draw_text(const Canvas* canvas, int x, int y, const char* text, uint32_t colour, int scale);

// A pad button's ring with its letter: a circle of radius 9 centred at
// (x + 9, y + 9) in `colour`, one of radius 8 in 0xFF171B25 over it, and the
// glyph at (x + 5, y + 5) in `colour`.
void canvas_draw_badge(const Canvas* canvas, int x, int y, char character, uint32_t colour);

// On-screen display text: the first 64 characters of `text` at scale 2,
// the top-left corner at pixel (2x, 2y).
inline constexpr int kOsdTextMaxChars = 64;
void osd_draw_text(const Canvas* canvas, int x, int y, const char* text, uint32_t colour);

// Nearest-neighbour copy of the whole source onto the whole destination:
// destination (x, y) takes source (x * source_width / width, y *
// source_height / height). Pitches are in bytes. Nothing happens when a
// pointer is null or a size or pitch is not positive.
void canvas_scale_copy(uint32_t* destination, int destination_pitch, int width, int height, const uint32_t* source,
                       int source_pitch, int source_width, int source_height);

// Scales the whole source (rows of `source_width` pixels) onto the
// rectangle (x, y, w, h) of the destination and blends it by each source
// pixel's alpha a: 0 keeps the destination, 255 replaces it, anything
// between mixes each channel as (s * a + d * (255 - a)) / 255 with an alpha
// of 0xFF. Source pixel (i, j) of the rectangle is (i * source_width / w,
// j * source_height / h). What falls off the destination is skipped;
// nothing happens when a pointer is null or a size is not positive.
void canvas_blit_alpha(uint32_t* destination, int destination_pitch, int width, int height, const uint32_t* source,
                       int source_width, int source_height, int x, int y, int w, int h);

// One source pixel over one destination pixel, as the blit blends them.
uint32_t canvas_blend_pixel(uint32_t destination, uint32_t source);
