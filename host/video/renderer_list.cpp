/*
 * Builds the list of renderers a player can choose from and translates between an entry and the
 * settings. The list is made once from SDL's render drivers; one function finds the entry the
 * settings mean, and the other writes a chosen entry back as a renderer id and an output method.
 * Index 0 is Auto, and both fall back to it.
 */
#include "host/video/renderer_list.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstring>

#include "host/base/ini_text.h"
#include "host/config/host_config.h"
#include "host/diag/run_report.h"

namespace {

// Text longer than the field is cut and still terminated.
void copy_text(char* field, const char* text) { snprintf(field, kRendererTextSize, "%s", text); }

const char* driver_label(const char* driver) {
  static const struct {
    const char* driver;
    const char* label;
  } kLabels[] = {{"direct3d", "Direct3D 9"}, {"direct3d11", "Direct3D 11"}, {"direct3d12", "Direct3D 12"},
                 {"vulkan", "Vulkan"},       {"metal", "Metal"},            {"gpu", "SDL3_GPU"},
                 {"software", "Software"}};
  for (const auto& entry : kLabels) {
    if (strcmp(driver, entry.driver) == 0) return entry.label;
  }
  // A driver without a label of its own is shown under SDL's name for it.
  return driver;
}

// There is no bounds check here; the loop in renderer_list_build stops at kRendererListMax.
void add_entry(RendererList* list, const char* id, const char* label) {
  RendererEntry* entry = &list->entries[list->count];
  copy_text(entry->id, id);
  copy_text(entry->label, label);
  list->labels[list->count] = entry->label;
  list->count++;
}

bool renderer_is_auto(const char* renderer) { return renderer[0] == '\0' || text_equals_nocase(renderer, "auto"); }

}  // namespace

void renderer_list_build(RendererList* list, const char* const* drivers, int driver_count) {
  *list = RendererList{};
  // Auto must stay first, since the fallbacks return or use index 0.
  add_entry(list, "auto", "Auto");
  add_entry(list, "opengl", "OpenGL");
  for (int i = 0; i < driver_count && list->count < kRendererListMax; i++) {
    const char* driver = drivers[i];
    if (driver == nullptr || driver[0] == '\0') continue;
    // OpenGL already has its own entry, which selects the OpenGL backend rather than an SDL
    // driver.
    if (strcmp(driver, "opengl") == 0 || strcmp(driver, "opengles2") == 0 || strcmp(driver, "opengles") == 0) continue;
    add_entry(list, driver, driver_label(driver));
  }
}

const RendererList* renderer_list_global() {
  static RendererList list;
  static bool built = false;
  if (!built) {
    const char* drivers[64];
    int count = SDL_GetNumRenderDrivers();
    if (count < 0) count = 0;
    // Keeps the count within the array above.
    if (count > 64) count = 64;
    for (int i = 0; i < count; i++) drivers[i] = SDL_GetRenderDriver(i);
    renderer_list_build(&list, drivers, count);
    built = true;
  }
  return &list;
}

int renderer_list_current(const RendererList* list, const HostConfig* config) {
  const char* wanted = config->renderer;
  if (renderer_is_auto(wanted)) {
    // Without a named renderer the output method decides: 2 finds the OpenGL entry, 1 the software
    // one.
    wanted = config->output_method == 2 ? "opengl" : config->output_method == 1 ? "software" : "auto";
  }
  for (int i = 0; i < list->count; i++) {
    if (strcmp(list->entries[i].id, wanted) == 0) return i;
  }
  if (!text_equals_nocase(wanted, "auto")) {
    fprintf(stderr, "[video] Renderer '%s' is not available in this build; using Auto\n", wanted);
  }
  return 0;
}

void renderer_list_apply(const RendererList* list, int index, HostConfig* config) {
  // An index outside the list selects Auto instead of reading past the entries.
  if (index < 0 || index >= list->count) index = 0;
  const char* id = list->entries[index].id;
  snprintf(config->renderer, sizeof config->renderer, "%s", id);
  if (strcmp(id, "opengl") == 0) {
    config->output_method = 2;
  } else if (strcmp(id, "software") == 0) {
    config->output_method = 1;
  } else {
    config->output_method = 0;
    if (strcmp(id, "auto") != 0) {
      // SDL reads this hint when it creates a renderer, so the choice has to be applied before
      // output_sdl_init runs.
      SDL_SetHint(SDL_HINT_RENDER_DRIVER, id);
      host_log("renderer request: %s ([Graphics] Renderer)", id);
    }
  }
}
