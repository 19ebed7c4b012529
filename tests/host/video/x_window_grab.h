// A window's picture as the X server holds it, for the video tests. Kept
// apart from the tests because Xlib's macros (None, Bool, Status) collide
// with GoogleTest's names.
#pragma once

#include <cstdint>
#include <vector>

struct XWindowGrab;

// A connection of its own to the display of DISPLAY; null without one.
XWindowGrab* x_grab_open();
void x_grab_close(XWindowGrab* grab);

// The top-left `width` x `height` pixels of `window` as 0x00RRGGBB, row by
// row; false while the server cannot give them (the window not mapped yet).
bool x_grab_window(XWindowGrab* grab, unsigned long window, int width, int height, std::vector<uint32_t>* pixels);

// A top-level window whose _NET_WM_PID is `pid` (SDL sets it on the windows
// it makes), or 0 while the process has none.
unsigned long x_grab_find_window_of_pid(XWindowGrab* grab, long pid);
