/*
 * Reads window pixels and finds windows over an X connection of its own. X reports errors through
 * a handler rather than a return value, so both lookups clear a shared counter, make their
 * requests, sync with the server and only then trust the result. The counter is global, so calls
 * must not overlap.
 */
#include "tests/host/video/x_window_grab.h"

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace {

int g_x_errors = 0;
// Xlib ignores the returned value; the count is the only trace of an error.
int count_x_error(Display*, XErrorEvent*) {
  g_x_errors++;
  return 0;
}

// The channel of `value` under `mask`, as 8 bits.
uint32_t channel(unsigned long value, unsigned long mask) {
  // Without a set bit the loop below would never find its end.
  if (mask == 0) return 0;
  int shift = 0;
  while (((mask >> shift) & 1) == 0) shift++;
  unsigned long bits = (value & mask) >> shift;
  unsigned long top = mask >> shift;
  // Stretches a channel of any width to 0-255: in a 5-bit one 31 gives 255 and 16 gives 131.
  return static_cast<uint32_t>(bits * 255 / top);
}

}  // namespace

struct XWindowGrab {
  Display* display;
};

XWindowGrab* x_grab_open() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return nullptr;
  // A window not yet viewable is an error the default handler would end
  // the process for.
  XSetErrorHandler(count_x_error);
  return new XWindowGrab{display};
}

void x_grab_close(XWindowGrab* grab) {
  if (grab == nullptr) return;
  XCloseDisplay(grab->display);
  delete grab;
}

bool x_grab_window(XWindowGrab* grab, unsigned long window, int width, int height, std::vector<uint32_t>* pixels) {
  g_x_errors = 0;
  XImage* image = XGetImage(grab->display, window, 0, 0, width, height, AllPlanes, ZPixmap);
  XSync(grab->display, False);
  if (image == nullptr || g_x_errors != 0) {
    if (image != nullptr) XDestroyImage(image);
    return false;
  }
  // Reached only on success, so a failed grab leaves the caller's pixels as they were.
  pixels->resize(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; y++) {
    for (int x = 0; x < width; x++) {
      const unsigned long value = XGetPixel(image, x, y);
      (*pixels)[static_cast<size_t>(y) * width + x] = channel(value, image->red_mask) << 16 |
                                                      channel(value, image->green_mask) << 8 |
                                                      channel(value, image->blue_mask);
    }
  }
  XDestroyImage(image);
  return true;
}

unsigned long x_grab_find_window_of_pid(XWindowGrab* grab, long pid) {
  Display* display = grab->display;
  // With True the atom is not created; if it does not exist, no window can carry the property.
  const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", True);
  if (pid_atom == 0) return 0;
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  g_x_errors = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) return 0;
  unsigned long found = 0;
  for (unsigned int i = 0; i < count && found == 0; i++) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                           &data) == Success &&
        data != nullptr) {
      // Xlib hands back format 32 items as longs, even where a long has 64 bits.
      if (type == XA_CARDINAL && format == 32 && items == 1 && *reinterpret_cast<long*>(data) == pid) {
        found = children[i];
      }
      XFree(data);
    }
  }
  if (children != nullptr) XFree(children);
  XSync(display, False);
  // A window that vanishes during the search raises an error, and the whole search then answers 0.
  return g_x_errors == 0 ? found : 0;
}
