/*
 * Checks a game descriptor and reads its fields with defaults filled in. The title functions print
 * the display name unchecked when their own text is missing, so a descriptor should pass the
 * validity check first.
 */
#include "game/game_descriptor.h"

#include <cstdio>

namespace {

bool has_text(const char* text) { return text != nullptr && text[0] != '\0'; }

}  // namespace

bool game_descriptor_valid(const GameDescriptor* descriptor) {
  return descriptor != nullptr && has_text(descriptor->display_name) && descriptor->game_info != nullptr;
}

void game_descriptor_window_title(const GameDescriptor* descriptor, char* out, size_t size) {
  if (has_text(descriptor->window_title)) {
    snprintf(out, size, "%s", descriptor->window_title);
  } else {
    snprintf(out, size, "%s (Kestrelized)", descriptor->display_name);
  }
}

void game_descriptor_launcher_title(const GameDescriptor* descriptor, char* out, size_t size) {
  if (has_text(descriptor->launcher_title)) {
    snprintf(out, size, "%s", descriptor->launcher_title);
  } else {
    // The escaped bytes are the UTF-8 form of the dash; the space after them ends the last hex
    // escape.
    snprintf(out, size, "%s \xE2\x80\x94 Launcher", descriptor->display_name);
  }
}

const char* game_descriptor_version(const GameDescriptor* descriptor) {
  // Only null gives "dev"; an empty version is returned as it is, unlike an empty title.
  return descriptor->version != nullptr ? descriptor->version : "dev";
}

double game_descriptor_sim_hz(const GameDescriptor* descriptor) {
  return descriptor->sim_hz > 0 ? descriptor->sim_hz : kGameDefaultSimHz;
}

int32_t game_descriptor_fb_width(const GameDescriptor* descriptor) {
  return descriptor->fb_width >= 1 ? descriptor->fb_width : kGameDefaultFbWidth;
}

int32_t game_descriptor_fb_height(const GameDescriptor* descriptor) {
  return descriptor->fb_height >= 1 ? descriptor->fb_height : kGameDefaultFbHeight;
}

int32_t game_descriptor_widescreen_margin(const GameDescriptor* descriptor) {
  const int32_t width = game_descriptor_fb_width(descriptor);
  // Works on the width after defaults, so an unset width counts as 256 and gives 0. A widescreen
  // width of 352 gives (352 - 256) / 2 = 48; an odd excess rounds down.
  if (!descriptor->widescreen || width <= kGameDefaultFbWidth) return 0;
  return (width - kGameDefaultFbWidth) / 2;
}

int32_t game_descriptor_players(const GameDescriptor* descriptor) {
  return descriptor->players >= 1 ? descriptor->players : 1;
}
