#include "host/base/fatal.h"

#include <SDL3/SDL_messagebox.h>
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/base/env_switch.h"

namespace {

HostFatalReportHook g_report_hook = nullptr;
HostFatalSaveHook g_save_hook = nullptr;
char g_title[128] = "Brindle";
// A report hook that fails fatally itself must not recurse.
bool g_in_fatal = false;

bool is_set(const char* value) { return value && *value; }

// SDL takes a comma-separated list and tries the names in order: the first
// is the driver that opens.
bool names_first(const char* drivers, const char* name) {
  if (!is_set(drivers)) return false;
  const char* end = strchr(drivers, ',');
  const size_t length = end ? static_cast<size_t>(end - drivers) : strlen(drivers);
  return length == strlen(name) && strncasecmp(drivers, name, length) == 0;
}

bool names_headless_first(const char* drivers) {
  return names_first(drivers, "dummy") || names_first(drivers, "offscreen");
}

}  // namespace

bool host_unattended() {
  if (names_headless_first(env_text("SDL_VIDEO_DRIVER")) || names_headless_first(env_text("SDL_VIDEODRIVER"))) {
    return true;
  }
  return !is_set(env_text("DISPLAY")) && !is_set(env_text("WAYLAND_DISPLAY"));
}

bool host_message_box_allowed() { return !env_value_switch("BRINDLE_NO_MESSAGE_BOX") && !host_unattended(); }

void host_fatal_set_report_hook(HostFatalReportHook hook) { g_report_hook = hook; }
void host_fatal_set_save_hook(HostFatalSaveHook hook) { g_save_hook = hook; }

void host_fatal_set_title(const char* title) {
  snprintf(g_title, sizeof g_title, "%s", title ? title : "");
}

void host_fatal(const char* message) {
  if (!message) message = "(null)";
  // Standard error first: the message is in the log even if the report hook
  // fails or the box is never closed.
  std::fprintf(stderr, "Error: %s\n", message);
  std::fflush(stderr);
  // A second call comes from inside the first (the hook, or an exit handler
  // while the process ends): end at once, without exit handlers.
  if (g_in_fatal) std::_Exit(1);
  g_in_fatal = true;
  if (g_report_hook) g_report_hook(message);
  // Before the box: a player who never closes it still keeps the save.
  if (g_save_hook) g_save_hook();
  if (host_message_box_allowed()) {
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, g_title, message, nullptr);
  }
  std::exit(1);
}
