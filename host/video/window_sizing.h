// The window's size steps and its hit test.
//
// The window is a whole multiple (the scale, 1 and up) of a base size: the
// descriptor's window-size hooks for the frame width, or (5 x frame width +
// 2) / 4 by 240, which is 320 x 240 for the console's 256 columns: the 4:3
// of a television, as the default DisplayAspect shows the picture. The
// scale starts from [Graphics] WindowScale (0 means 2, above 10 means 10);
// WindowBigger and WindowSmaller, and the mouse wheel with Ctrl held, step
// it. A step fits the new size into the usable area of the window's display
// (the desktop without its panels): a scale fits when its size overshoots
// that area, window borders included, by no more than a quarter of the base
// size. The window then moves to be centred on the mouse pointer, kept
// inside the usable area. A fullscreen, maximized or minimized window
// ignores the steps. The scale lives in memory only; the setting is not
// written back.
//
// The hit test, registered on the window, lets the player drag the window
// from anywhere with Ctrl held and resize it from 20-pixel bands along its
// edges, which matters once a Shift double-click has taken the window's
// border away. A fullscreen window is normal everywhere.
//
// `window_picture_point` maps a point of the output to the console pixel
// under it, through the rectangle the picture is letterboxed into.
#pragma once

#include <SDL3/SDL.h>

#include <cstdint>

#include "host/video/output_backend.h"

struct GameDescriptor;
struct HostConfig;

inline constexpr int kWindowScaleMax = 10;    // the setting's limit, and the fit when the display is unknown
inline constexpr int kWindowHitBorder = 20;   // width of the resize bands, in window coordinates

// Window border sizes (top, left, bottom, right) in window coordinates.
struct WindowBorders {
  int top, left, bottom, right;
};
// What the fit assumes when the window system does not tell: a title bar.
inline constexpr WindowBorders kWindowBordersUnread = {31, 1, 1, 1};

struct WindowSizing {
  SDL_Window* window;  // may be null: the steps then do nothing
  int base_width, base_height;
  uint8_t scale;  // 1 up to the fitting maximum
};

// The base size for a frame `frame_width` wide.
void window_base_size(const GameDescriptor* descriptor, int32_t frame_width, int* width, int* height);

// The first scale from [Graphics] WindowScale: 0 means 2, above 10 means 10.
int window_start_scale(const HostConfig* config);

// Sets up `sizing` for `window` from the settings and the descriptor's base
// size and registers `host_hit_test` on it (where the video driver has hit
// tests). `window` may be null.
void window_sizing_init(WindowSizing* sizing, SDL_Window* window, const HostConfig* config,
                        const GameDescriptor* descriptor);

// The largest scale whose size, with the borders, overshoots `usable` by
// at most a quarter of the base size (rounded down) in each direction; at
// least 0.
int window_scale_fit(int base_width, int base_height, const SDL_Rect* usable, WindowBorders borders);

// `current` + `delta`, at most `maximum`, at least 1 (and at most 255).
int window_scale_next(int current, int delta, int maximum);

// Where a `width` x `height` window goes: centred on the pointer, moved
// back inside `usable` with its borders, the top-left corner winning when
// it cannot fit.
SDL_Point window_place(const SDL_Rect* usable, WindowBorders borders, int pointer_x, int pointer_y, int width,
                       int height);

// One step of the scale by `delta` (+1, -1, or 0 to fit the current scale
// again), resizing and placing the window as above.
void window_scale_step(WindowSizing* sizing, int delta);

// The region of point (x, y) in a `width` x `height` window: normal when
// fullscreen; draggable with Ctrl held; else the resize band or corner it
// lies in (the top and bottom bands winning over the side ones), normal
// inside them.
SDL_HitTestResult window_hit_region(int width, int height, int x, int y, bool fullscreen, bool ctrl_held);

// The callback SDL asks for each point: `window_hit_region` with the
// window's size, fullscreen state and the keyboard's Ctrl keys.
SDL_HitTestResult host_hit_test(SDL_Window* window, const SDL_Point* point, void* data);

// The window's own mouse gestures, before the main loop handles `event`:
// the wheel with Ctrl held steps the scale (up +1, down -1); a left
// double-click with Shift held on a window that is not fullscreen takes its
// border away or gives it back. True when the event was one of them.
bool window_sizing_event(WindowSizing* sizing, const SDL_Event* event);

// The console pixel (`frame_x`, `frame_y`) of a `frame_width` x
// `frame_height` frame shown in `picture` under the output point (x, y),
// in output pixels (a window point times the window's pixel density).
// False, with the outputs untouched, for a point outside the picture: left
// of or above its first pixel, or at or past its right or bottom edge.
bool window_picture_point(const OutputRect* picture, int frame_width, int frame_height, float x, float y,
                          int* frame_x, int* frame_y);
