// The renderers the host and the launcher offer as [Graphics] Renderer, and
// how the chosen one becomes the output method.
//
// The list holds at most 12 entries, each an id and a label: "auto" (SDL
// chooses), "opengl" (the OpenGL output), then each SDL render driver in
// the order SDL reports them, without SDL's OpenGL drivers, which the
// "opengl" entry stands for. `renderer_list_global` builds the process's
// list once from SDL's drivers; the other functions take a list, so a test
// can give one of its own.
//
// `Renderer` and `OutputMethod` say the same thing twice, and `Renderer`
// wins when it names a renderer: "software" is the output method
// "SDL-Software", "opengl" is "OpenGL", any other driver is "SDL" with that
// driver. An empty `Renderer` and "auto" leave the choice to `OutputMethod`
// ("auto" is what the configuration file holds for an empty value once it
// was written back). The start-up runs
// `renderer_list_apply(renderer_list_current())` before the window exists,
// so a renderer this build lacks becomes "auto" before the output method is
// read.
#pragma once

struct HostConfig;

inline constexpr int kRendererListMax = 12;
inline constexpr int kRendererTextSize = 32;

struct RendererEntry {
  char id[kRendererTextSize];
  char label[kRendererTextSize];
};

struct RendererList {
  int count;
  RendererEntry entries[kRendererListMax];
  const char* labels[kRendererListMax];  // each entry's label, for the launcher
};

// Fills `list` from SDL render driver names (`driver_count` of them, in
// SDL's order): "auto", "opengl", then the drivers as the header says,
// labelled "Direct3D 11", "Vulkan", "Software" ... or by their own name.
void renderer_list_build(RendererList* list, const char* const* drivers, int driver_count);

// The process's list, built from SDL's render drivers on the first call.
const RendererList* renderer_list_global();

// The index of the configured renderer: `Renderer`, or when it is empty or
// "auto" the output method's ("opengl", "software" or "auto"). A renderer
// not in the list is 0, "auto", after "[video] Renderer '%s' is not
// available in this build; using Auto" on standard error.
int renderer_list_current(const RendererList* list, const HostConfig* config);

// Makes entry `index` (0 outside the list) the configured renderer: its id
// goes into `Renderer`, and the output method follows it. An SDL driver
// other than "auto" is asked of SDL through the hint SDL_RENDER_DRIVER and
// logged as "renderer request: %s ([Graphics] Renderer)".
void renderer_list_apply(const RendererList* list, int index, HostConfig* config);
