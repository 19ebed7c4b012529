/*
 * Keeps three process-wide hook lists and walks them by index, skipping null entries. Frame and
 * port-write calls run whatever is registered, even though `mods_init` returns 0 and leaves its
 * reason for `mods_last_error`.
 */
#include "mods/mods.h"

#include <string>

namespace {
std::string g_last_error;
bool g_manager_active = false;
}  // namespace

// The list is built on the first call, so hooks can be registered even during static
// initialization.
std::vector<ModApuPortHook>& mods_apu_port_write_hooks() {
  static std::vector<ModApuPortHook> hooks;
  return hooks;
}

std::vector<ModFrameHook>& mods_frame_hooks() {
  static std::vector<ModFrameHook> hooks;
  return hooks;
}

std::vector<ModFrameHook>& mods_start_hooks() {
  static std::vector<ModFrameHook> hooks;
  return hooks;
}

int mods_init(const char*, const char*, const char*) {
  g_manager_active = false;
  g_last_error = "the mod manager is not part of this build";
  return 0;
}

const char* mods_last_error() { return g_last_error.c_str(); }

const ModOps* mods_get_ops() { return nullptr; }

int mods_prepare_play(const char*) { return 1; }

void mods_start_runtime() {
  if (!g_manager_active) return;
  mods_frame_hooks().clear();
  mods_apu_port_write_hooks().clear();
  std::vector<ModFrameHook>& hooks = mods_start_hooks();
  for (size_t i = 0; i < hooks.size(); i++)
    if (hooks[i]) hooks[i]();
}

// Indexed walks: a hook may register further hooks while the list runs.
int mods_on_apu_port_write(uint16_t address, uint8_t value) {
  std::vector<ModApuPortHook>& hooks = mods_apu_port_write_hooks();
  // The first hook to return nonzero ends the walk: if three hooks would return 0, 1 and 0, the
  // third is not called.
  for (size_t i = 0; i < hooks.size(); i++)
    if (hooks[i] && hooks[i](address, value)) return 1;
  return 0;
}

void mods_on_frame() {
  std::vector<ModFrameHook>& hooks = mods_frame_hooks();
  for (size_t i = 0; i < hooks.size(); i++)
    if (hooks[i]) hooks[i]();
}
