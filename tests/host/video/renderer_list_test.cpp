/*
 * Checks how the list of renderers is built and what choosing an entry does to the configuration.
 * All tests but one build their list from hand-written driver names through list_of, so the result
 * doesn't depend on the machine; the other looks at the list made from the running SDL.
 * renderer_list_current turns a configuration into an index, and renderer_list_apply takes that
 * index, rewrites renderer and output_method, and for an SDL driver sets SDL's render driver hint.
 * The hint is shared by the whole process, so tests that touch it reset it.
 */
#include "host/video/renderer_list.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/config/host_config.h"
#include "tests/host/config/config_test_support.h"

namespace {

// The length is passed separately from the names, so a null pointer in the middle is one more name
// for the builder to deal with and doesn't end the array.
RendererList list_of(const std::vector<const char*>& drivers) {
  RendererList list;
  renderer_list_build(&list, drivers.data(), static_cast<int>(drivers.size()));
  return list;
}

TEST(RendererList, AutoAndOpenGlFirstThenSdlDriversWithoutTheirOpenGlOnes) {
  // Ten names go in and five follow the two fixed entries: the three OpenGL names, the blank one
  // and the null are left out, and the others keep their order. A name without a friendly label,
  // such as "wayland-magic", is its own label.
  const RendererList list = list_of({"opengl", "direct3d11", "", nullptr, "opengles2", "vulkan", "opengles",
                                     "gpu", "software", "wayland-magic"});
  const char* const ids[] = {"auto", "opengl", "direct3d11", "vulkan", "gpu", "software", "wayland-magic"};
  const char* const labels[] = {"Auto", "OpenGL", "Direct3D 11", "Vulkan", "SDL3_GPU", "Software", "wayland-magic"};
  ASSERT_EQ(list.count, 7);
  for (int i = 0; i < list.count; i++) {
    EXPECT_STREQ(list.entries[i].id, ids[i]);
    EXPECT_STREQ(list.entries[i].label, labels[i]);
    // EXPECT_EQ on two C strings compares addresses, so the labels array has to point at the
    // entry's own label and not at an equal copy.
    EXPECT_EQ(list.labels[i], list.entries[i].label);
  }
}

TEST(RendererList, HoldsAtMostTwelve) {
  std::vector<std::string> names;
  for (int i = 0; i < 20; i++) names.push_back("driver" + std::to_string(i));
  std::vector<const char*> drivers;
  // The pointers are taken once names has stopped growing; a reallocation during push_back would
  // move the strings and leave earlier c_str() results dangling.
  for (const std::string& name : names) drivers.push_back(name.c_str());
  const RendererList list = list_of(drivers);
  EXPECT_EQ(list.count, kRendererListMax);
  // "auto" and "opengl" fill two of the twelve places, which leaves ten for driver0 to driver9;
  // driver10 and later are dropped.
  EXPECT_STREQ(list.entries[kRendererListMax - 1].id, "driver9");
}

TEST(RendererList, TheProcessListIsSdlsDrivers) {
  const RendererList* list = renderer_list_global();
  ASSERT_GE(list->count, 2);
  EXPECT_STREQ(list->entries[0].id, "auto");
  EXPECT_STREQ(list->entries[1].id, "opengl");
  bool software = false;
  for (int i = 2; i < list->count; i++) {
    EXPECT_STRNE(list->entries[i].id, "opengl");
    EXPECT_STRNE(list->entries[i].id, "opengles2");
    software |= strcmp(list->entries[i].id, "software") == 0;
  }
  EXPECT_TRUE(software) << "SDL always has its software renderer";
  // A second call has to return the same address, so callers can hold on to the pointer.
  EXPECT_EQ(renderer_list_global(), list);
}

// The start-up's step: the configured renderer applied before the window.
TEST(RendererList, ChoiceFromRendererAndOutputMethod) {
  const RendererList list = list_of({"opengl", "vulkan", "software"});
  struct Case {
    const char* renderer;
    uint8_t output_method;
    const char* stored;       // Renderer afterwards
    uint8_t method;           // OutputMethod afterwards
    bool warns;
  };
  const Case cases[] = {
      {"", 0, "auto", 0, false},
      {"", 1, "software", 1, false},
      {"", 2, "opengl", 2, false},
      // "auto" is how the file holds an empty Renderer once written back.
      {"auto", 0, "auto", 0, false},
      {"auto", 1, "software", 1, false},
      {"auto", 2, "opengl", 2, false},
      {"Auto", 2, "opengl", 2, false},
      // A named renderer decides the output method.
      {"software", 0, "software", 1, false},
      {"opengl", 1, "opengl", 2, false},
      {"vulkan", 2, "vulkan", 0, false},
      {"direct3d11", 2, "auto", 0, true},
  };
  for (const Case& c : cases) {
    HostConfig config{};
    config_set_defaults(&config);
    snprintf(config.renderer, sizeof config.renderer, "%s", c.renderer);
    config.output_method = c.output_method;
    testing::internal::CaptureStderr();
    // The index is worked out from the configuration before apply overwrites it. For "auto" with
    // method 1 it is the software entry, so both fields then name the software renderer.
    renderer_list_apply(&list, renderer_list_current(&list, &config), &config);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string what = std::string("Renderer '") + c.renderer + "', method " + std::to_string(c.output_method);
    EXPECT_STREQ(config.renderer, c.stored) << what;
    EXPECT_EQ(config.output_method, c.method) << what;
    // Comparing the search result with warns also proves that the rows without a warning don't
    // print it.
    EXPECT_EQ(err.find("[video] Renderer '" + std::string(c.renderer) +
                       "' is not available in this build; using Auto\n") != std::string::npos,
              c.warns)
        << what << ": " << err;
  }
  // The "vulkan" row leaves its name in the hint, which would otherwise carry over into later
  // tests in this process.
  SDL_ResetHint(SDL_HINT_RENDER_DRIVER);
}

TEST(RendererList, ASdlDriverIsAskedOfSdl) {
  const RendererList list = list_of({"vulkan", "software"});
  HostConfig config{};
  config_set_defaults(&config);
  SDL_ResetHint(SDL_HINT_RENDER_DRIVER);
  testing::internal::CaptureStderr();
  // Index 2 is "vulkan", because "auto" and "opengl" come first even though this driver list has
  // no "opengl".
  renderer_list_apply(&list, 2, &config);
  const std::string err = testing::internal::GetCapturedStderr();
  const char* hint = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
  EXPECT_STREQ(hint != nullptr ? hint : "(unset)", "vulkan");
  EXPECT_NE(err.find("renderer request: vulkan ([Graphics] Renderer)"), std::string::npos) << err;
  // An index outside the list is "auto", which asks SDL for nothing.
  SDL_ResetHint(SDL_HINT_RENDER_DRIVER);
  renderer_list_apply(&list, 99, &config);
  EXPECT_STREQ(config.renderer, "auto");
  EXPECT_EQ(SDL_GetHint(SDL_HINT_RENDER_DRIVER), nullptr);
}

// The output method survives its own configuration file being written back:
// the writer stores an empty Renderer as "auto".
TEST(RendererList, OutputMethodSurvivesTheConfigurationBeingWrittenBack) {
  const RendererList list = list_of({"opengl", "software"});
  for (const char* method : {"SDL-Software", "OpenGL"}) {
    const std::string dir = config_scratch(std::string("renderer-") + method);
    HostConfig config{};
    load_text(&config, dir, std::string("[Graphics]\nOutputMethod = ") + method + "\n");
    config.volume = 50;  // a change, so the file is rewritten
    testing::internal::CaptureStderr();
    ASSERT_TRUE(config_write(&config, (dir + "/config.ini").c_str()));
    testing::internal::GetCapturedStderr();
    ASSERT_NE(file_text(dir + "/config.ini").find("Renderer = auto"), std::string::npos)
        << file_text(dir + "/config.ini");

    HostConfig again{};
    load_text(&again, dir, file_text(dir + "/config.ini"));
    const uint8_t loaded_method = again.output_method;
    renderer_list_apply(&list, renderer_list_current(&list, &again), &again);
    // Two separate checks: applying the reloaded "auto" must not change the method, and the
    // reloaded method must equal the one first read from the text.
    EXPECT_EQ(again.output_method, loaded_method) << method;
    EXPECT_EQ(again.output_method, config.output_method) << method;
  }
}

}  // namespace
