/*
 * Sizes and places the window in whole multiples of a base size, and answers which parts of it
 * drag or resize. The arithmetic sits in functions on plain numbers, while others gather their
 * inputs from SDL. window_sizing_init has to run first, since window_scale_step starts from the
 * stored window, base size and scale and writes the new scale back. Input comes in two ways:
 * window_sizing_event is handed events, while SDL itself calls host_hit_test.
 */
#include "host/video/window_sizing.h"

#include <algorithm>
#include <cmath>

#include "game/game_descriptor.h"
#include "host/base/assert.h"
#include "host/config/host_config.h"
#include "host/diag/run_report.h"

namespace {

constexpr int kDefaultWindowScale = 2;
constexpr int kLargestScale = UINT8_MAX;  // the scale is a byte

// Reads the modifiers as they are at the call, not as stored in an event.
bool ctrl_held() { return (SDL_GetModState() & SDL_KMOD_CTRL) != 0; }

}  // namespace

// Each hook is optional on its own. The default width is five quarters of the frame's, and the + 2
// rounds to nearest: 255 gives 1277 / 4 = 319.
void window_base_size(const GameDescriptor* descriptor, int32_t frame_width, int* width, int* height) {
  *width = descriptor->window_width != nullptr ? descriptor->window_width(frame_width) : (frame_width * 5 + 2) / 4;
  *height = descriptor->window_height != nullptr ? descriptor->window_height() : 240;
}

int window_start_scale(const HostConfig* config) {
  if (config->window_scale == 0) return kDefaultWindowScale;
  return std::min<int>(config->window_scale, kWindowScaleMax);
}

// A null window still gets its sizes and scale filled in; window_scale_step then returns early.
void window_sizing_init(WindowSizing* sizing, SDL_Window* window, const HostConfig* config,
                        const GameDescriptor* descriptor) {
  BRINDLE_ASSERT(config != nullptr && descriptor != nullptr);
  *sizing = WindowSizing{};
  sizing->window = window;
  window_base_size(descriptor, game_descriptor_fb_width(descriptor), &sizing->base_width, &sizing->base_height);
  sizing->scale = static_cast<uint8_t>(window_start_scale(config));
  // Drivers without hit tests (SDL's dummy one among them) keep the
  // system's own borders and moves.
  if (window != nullptr) SDL_SetWindowHitTest(window, host_hit_test, nullptr);
}

// A quarter of the base size may hang over the usable area. With base 320 x 240, no borders and
// 1920 x 920 usable, across is 2000 / 320 = 6 and down is 980 / 240 = 4, so 4 is returned although
// it needs 960 lines. The result is 0 when not even scale 1 fits.
int window_scale_fit(int base_width, int base_height, const SDL_Rect* usable, WindowBorders borders) {
  BRINDLE_ASSERT(base_width >= 1 && base_height >= 1);
  const int across = (base_width / 4 + usable->w - borders.left - borders.right) / base_width;
  const int down = (base_height / 4 + usable->h - borders.top - borders.bottom) / base_height;
  return std::max(0, std::min(across, down));
}

// The maximum applies to the sum, so from 6 with a maximum of 4 even a step down lands on 4. The
// lower clamp turns a maximum of 0 into 1, and the upper one keeps the result within the byte it
// is stored in.
int window_scale_next(int current, int delta, int maximum) {
  return std::clamp(std::min(current + delta, maximum), 1, kLargestScale);
}

// Centres the window on the pointer, then pulls it inside the usable area. The left and top limits
// are applied last, so a window too large for the area keeps its top left corner in view. Without
// borders, a 640-wide window at pointer 1900 on a 1920-wide area moves from 1580 to 1280.
SDL_Point window_place(const SDL_Rect* usable, WindowBorders borders, int pointer_x, int pointer_y, int width,
                       int height) {
  int x = std::min(pointer_x - width / 2, usable->x + usable->w - width - borders.left - borders.right);
  int y = std::min(pointer_y - height / 2, usable->y + usable->h - height - borders.bottom - borders.top);
  x = std::max(x, usable->x + borders.left);
  y = std::max(y, usable->y + borders.top);
  return SDL_Point{x, y};
}

void window_scale_step(WindowSizing* sizing, int delta) {
  SDL_Window* window = sizing->window;
  if (window == nullptr) return;
  // In these states the system dictates the size, so the stored scale stays as it was.
  if ((SDL_GetWindowFlags(window) & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_MINIMIZED | SDL_WINDOW_MAXIMIZED)) != 0) {
    return;
  }
  const SDL_DisplayID display = SDL_GetDisplayForWindow(window);
  SDL_Rect usable{};
  const bool display_known = display != 0 && SDL_GetDisplayUsableBounds(display, &usable);
  WindowBorders borders = kWindowBordersUnread;
  if (display_known &&
      !SDL_GetWindowBordersSize(window, &borders.top, &borders.left, &borders.bottom, &borders.right)) {
    // The failed call was handed these fields and may have changed them, so the whole record is
    // set again.
    borders = kWindowBordersUnread;
  }
  const int maximum =
      display_known ? window_scale_fit(sizing->base_width, sizing->base_height, &usable, borders) : kWindowScaleMax;
  // Steps from the stored scale, not the window's present size, so a window resized by hand snaps
  // back to a multiple of the base.
  sizing->scale = static_cast<uint8_t>(window_scale_next(sizing->scale, delta, maximum));
  const int width = sizing->base_width * sizing->scale, height = sizing->base_height * sizing->scale;
  SDL_SetWindowSize(window, width, height);
  if (display_known) {
    float pointer_x = 0, pointer_y = 0;
    // Placement works in desktop coordinates, like the usable bounds, hence the global pointer
    // position.
    SDL_GetGlobalMouseState(&pointer_x, &pointer_y);
    const SDL_Point at = window_place(&usable, borders, static_cast<int>(pointer_x), static_cast<int>(pointer_y),
                                      width, height);
    SDL_SetWindowPosition(window, at.x, at.y);
  } else {
    SDL_SetWindowPosition(window, SDL_WINDOWPOS_CENTERED_DISPLAY(display), SDL_WINDOWPOS_CENTERED_DISPLAY(display));
  }
  host_log("window scale %d: %dx%d", sizing->scale, width, height);
}

// Fullscreen outranks Ctrl, and Ctrl makes even the edges drag the window. Testing the rows first
// makes each corner a square with the border's side; NORMAL leaves the click to the program.
SDL_HitTestResult window_hit_region(int width, int height, int x, int y, bool fullscreen, bool ctrl) {
  if (fullscreen) return SDL_HITTEST_NORMAL;
  if (ctrl) return SDL_HITTEST_DRAGGABLE;
  const bool left = x < kWindowHitBorder, right = x >= width - kWindowHitBorder;
  if (y < kWindowHitBorder) {
    return left ? SDL_HITTEST_RESIZE_TOPLEFT : right ? SDL_HITTEST_RESIZE_TOPRIGHT : SDL_HITTEST_RESIZE_TOP;
  }
  if (y >= height - kWindowHitBorder) {
    return left ? SDL_HITTEST_RESIZE_BOTTOMLEFT : right ? SDL_HITTEST_RESIZE_BOTTOMRIGHT : SDL_HITTEST_RESIZE_BOTTOM;
  }
  return left ? SDL_HITTEST_RESIZE_LEFT : right ? SDL_HITTEST_RESIZE_RIGHT : SDL_HITTEST_NORMAL;
}

SDL_HitTestResult host_hit_test(SDL_Window* window, const SDL_Point* point, void*) {
  int width = 0, height = 0;
  SDL_GetWindowSize(window, &width, &height);
  const bool fullscreen = (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN) != 0;
  return window_hit_region(width, height, point->x, point->y, fullscreen, ctrl_held());
}

bool window_sizing_event(WindowSizing* sizing, const SDL_Event* event) {
  if (event->type == SDL_EVENT_MOUSE_WHEEL && ctrl_held()) {
    // A flipped wheel reports reversed values, so the sign is turned back. Purely sideways
    // scrolling gives 0 and is not consumed; any other amount is one step.
    const float up = event->wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -event->wheel.y : event->wheel.y;
    if (up == 0) return false;
    window_scale_step(sizing, up > 0 ? +1 : -1);
    return true;
  }
  if (event->type == SDL_EVENT_MOUSE_BUTTON_DOWN && event->button.button == SDL_BUTTON_LEFT &&
      event->button.clicks == 2 && (SDL_GetModState() & SDL_KMOD_SHIFT) != 0 && sizing->window != nullptr) {
    const SDL_WindowFlags flags = SDL_GetWindowFlags(sizing->window);
    if ((flags & SDL_WINDOW_FULLSCREEN) != 0) return false;
    // Passes true when the window is borderless now, which toggles the borders.
    SDL_SetWindowBordered(sizing->window, (flags & SDL_WINDOW_BORDERLESS) != 0);
    return true;
  }
  return false;
}

bool window_picture_point(const OutputRect* picture, int frame_width, int frame_height, float x, float y,
                          int* frame_x, int* frame_y) {
  if (picture->w < 1 || picture->h < 1 || frame_width < 1 || frame_height < 1) return false;
  const double across = static_cast<double>(x) - picture->x, down = static_cast<double>(y) - picture->y;
  // Written as a negated test so that NaN coordinates fail too. The outputs are left untouched on
  // false. For a picture at 100, 640 wide, and a 256-pixel frame, x = 420 gives 320 * 256 / 640 =
  // 128.
  if (!(across >= 0 && across < picture->w && down >= 0 && down < picture->h)) return false;
  *frame_x = std::min(static_cast<int>(across * frame_width / picture->w), frame_width - 1);
  *frame_y = std::min(static_cast<int>(down * frame_height / picture->h), frame_height - 1);
  return true;
}
