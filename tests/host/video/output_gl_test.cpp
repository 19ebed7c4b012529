// The OpenGL output on a real window (Mesa under the virtual display
// tools/test.sh gives the run): the demo cartridge's frame as its screenshot
// shows it, beside the SDL renderer's own picture of the same window, and
// shader presets of our own (an inverting pass, a two-pass chain with a
// lookup texture, and broken ones that must load anyway or fall back to the
// plain picture, never to a black window). Each window runs in a child
// process of its own.
#include "host/video/output_gl.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <stb_image_write.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "game/game_descriptor.h"
#include "game/rom_image.h"
#include "host/config/host_config.h"
#include "host/video/frame_layout.h"
#include "host/video/screenshot.h"
#include "host/video/video_output.h"
#include "tests/host/config/config_test_support.h"
#include "tests/support/self_child.h"
#include "tools/headless/rom_run.h"

namespace {

constexpr int kPresents = 10;

std::unique_ptr<RomRun> demo_frame() {
  std::vector<uint8_t> bytes;
  char message[512] = "";
  auto run = std::make_unique<RomRun>();
  if (!rom_image_read_file(BRINDLE_DEMO_ROM, &bytes, message, sizeof message) ||
      !rom_run(bytes.data(), bytes.size(), 60, 0, run.get())) {
    ADD_FAILURE() << "the demo ROM does not run: " << message << run->message;
  }
  return run;
}

// The SDL renderer's picture of its window, drawn again from the backend's
// own texture and rectangle (the one presented is gone after the present)
// and saved as the OpenGL output saves its screenshots.
void save_sdl_capture(VideoOutput* video) {
  OutputSdl* sdl = &video->sdl;
  SDL_RenderClear(sdl->renderer);
  const SDL_FRect source = {0, 0, static_cast<float>(sdl->source_width), static_cast<float>(sdl->source_height)};
  const SDL_FRect target = {static_cast<float>(sdl->destination.x), static_cast<float>(sdl->destination.y),
                            static_cast<float>(sdl->destination.w), static_cast<float>(sdl->destination.h)};
  SDL_RenderTexture(sdl->renderer, sdl->texture, &source, &target);
  SDL_Surface* read = SDL_RenderReadPixels(sdl->renderer, nullptr);
  ASSERT_NE(read, nullptr) << SDL_GetError();
  SDL_Surface* surface = SDL_ConvertSurface(read, SDL_PIXELFORMAT_ARGB8888);
  SDL_DestroySurface(read);
  ASSERT_NE(surface, nullptr);
  std::vector<uint8_t> bottom_up(static_cast<size_t>(surface->w) * surface->h * 4);
  for (int y = 0; y < surface->h; y++) {
    memcpy(&bottom_up[static_cast<size_t>(surface->h - 1 - y) * surface->w * 4],
           static_cast<const uint8_t*>(surface->pixels) + static_cast<size_t>(y) * surface->pitch,
           static_cast<size_t>(surface->w) * 4);
  }
  struct tm when {};
  ASSERT_TRUE(screenshot_save(kScreenshotFolder, bottom_up.data(), surface->w, surface->h, when, nullptr, 0));
  SDL_DestroySurface(surface);
}

// Child: opens the window with the config.ini of its working folder,
// presents the demo frame and takes its picture: the OpenGL output's
// screenshot, or the SDL renderer's capture.
TEST(OutputGlWindowChild, DISABLED_PresentsTheDemoFrame) {
  HostConfig config{};
  config_load(&config, "config.ini", "no-overlay.ini", nullptr);
  ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
  GameDescriptor descriptor{};
  descriptor.display_name = "OpenGL test";
  VideoOutput video;
  ASSERT_TRUE(video_open(&video, &config, &descriptor, nullptr));
  auto layout = std::make_unique<FrameLayout>();
  frame_layout_init(layout.get(), &descriptor, &config, &video.backend, video.window, nullptr);
  const std::unique_ptr<RomRun> run = demo_frame();
  memcpy(layout->frame_buffer, run->frame.pixels, sizeof run->frame.pixels);
  for (int present = 0; present < kPresents; present++) {
    frame_present(layout.get());
    SDL_PumpEvents();
    SDL_Delay(10);
  }
  if (video.kind == VideoBackend::kOpenGl) {
    // A last frame of black, for the presets that show an earlier one.
    if (getenv("OUTPUT_GL_LAST_BLACK") != nullptr) memset(layout->frame_buffer, 0, sizeof run->frame.pixels);
    // The settings applied again with the same preset, then with none.
    if (getenv("OUTPUT_GL_DROP_PRESET") != nullptr) {
      video.backend.apply_settings(video.backend.context);
      printf("same path: %s\n", video.gl.preset != nullptr ? "kept" : "dropped");
      config.shader.clear();
      video.backend.apply_settings(video.backend.context);
      printf("empty path: %s\n", video.gl.preset != nullptr ? "kept" : "dropped");
    }
    ASSERT_TRUE(video_take_screenshot(&video, 1000.0));
    frame_present(layout.get());
  } else {
    save_sdl_capture(&video);
  }
  video_close(&video);
  SDL_Quit();
}

struct Picture {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;  // top-down, 0x00RRGGBB
};

// The one picture in `dir`/screenshots, as a viewer shows it.
Picture read_screenshot(const std::string& dir) {
  Picture picture;
  std::string path;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir + "/screenshots", error)) path = entry.path();
  const std::string bytes = child_read_text(path);
  if (bytes.size() < kBmpHeaderBytes || bytes.compare(0, 2, "BM") != 0) return picture;
  const auto i32 = [&bytes](size_t at) {
    return static_cast<int>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8 |
                            static_cast<uint8_t>(bytes[at + 2]) << 16 | static_cast<uint8_t>(bytes[at + 3]) << 24);
  };
  picture.width = i32(18);
  picture.height = i32(22);
  if (bytes.size() != kBmpHeaderBytes + static_cast<size_t>(picture.width) * picture.height * 4) return Picture{};
  picture.pixels.resize(static_cast<size_t>(picture.width) * picture.height);
  for (int y = 0; y < picture.height; y++) {
    for (int x = 0; x < picture.width; x++) {
      const size_t at = kBmpHeaderBytes + (static_cast<size_t>(picture.height - 1 - y) * picture.width + x) * 4;
      picture.pixels[static_cast<size_t>(y) * picture.width + x] = static_cast<uint8_t>(bytes[at + 2]) << 16 |
                                                                   static_cast<uint8_t>(bytes[at + 1]) << 8 |
                                                                   static_cast<uint8_t>(bytes[at]);
    }
  }
  return picture;
}

struct WindowRun {
  ChildResult result;
  Picture picture;
};

// Runs the child in a fresh folder `name` with `graphics` as the lines of
// its [Graphics] section; `files` are written there first (name, text).
WindowRun run_window(const std::string& name, const std::string& graphics,
                     const std::vector<std::pair<std::string, std::string>>& files = {}, bool last_black = false,
                     bool drop_preset = false) {
  const std::string dir = test_scratch_dir("video", "gl-" + name);
  put_file(dir + "/config.ini", "[Graphics]\nRenderer = auto\n" + graphics);
  for (const auto& [file, text] : files) {
    std::filesystem::create_directories(std::filesystem::path(dir + "/" + file).parent_path());
    put_file(dir + "/" + file, text);
  }
  // SDL loads the X11 and GL libraries and unloads them at its quit; their
  // leftovers are in no module a leak suppression could name.
  const char* asan = getenv("ASAN_OPTIONS");
  ChildRun run;
  run.env = {{"SDL_VIDEO_DRIVER", "x11"},
             {"WAYLAND_DISPLAY", ""},
             {"ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":detect_leaks=0"}};
  if (last_black) run.env.emplace_back("OUTPUT_GL_LAST_BLACK", "1");
  if (drop_preset) run.env.emplace_back("OUTPUT_GL_DROP_PRESET", "1");
  run.timeout_seconds = 120;  // a hang guard, not a timing check
  run.cwd = dir;
  WindowRun window;
  window.result = run_self_test(self_program_path(), "OutputGlWindowChild.DISABLED_PresentsTheDemoFrame", run, dir);
  window.picture = read_screenshot(dir);
  return window;
}

bool have_display() {
  const char* display = getenv("DISPLAY");
  return display != nullptr && display[0] != '\0';
}

uint32_t inverted(uint32_t pixel) { return ~pixel & 0xFFFFFF; }

// Frame pixels whose 2 x 2 block of a 512 x 448 picture is not `expected`
// of the frame pixel; all of them when there is no such picture.
int64_t block_mismatches(const Picture& picture, const RomFrame& frame, uint32_t (*expected)(uint32_t)) {
  if (picture.width != 2 * kRomFrameWidth || picture.height != 2 * kRomFrameHeight) return kRomFramePixels;
  int64_t mismatches = 0;
  for (int y = 0; y < kRomFrameHeight; y++) {
    for (int x = 0; x < kRomFrameWidth; x++) {
      const uint32_t want = expected(frame.pixels[y * kRomFrameWidth + x]);
      bool same = true;
      for (int d = 0; d < 4; d++) {
        same &= picture.pixels[static_cast<size_t>(2 * y + d / 2) * picture.width + 2 * x + d % 2] == want;
      }
      mismatches += same ? 0 : 1;
    }
  }
  return mismatches;
}

uint32_t unchanged(uint32_t pixel) { return pixel; }

TEST(OutputGlWindow, ScreenshotIsTheDemoFrameAndTheSdlRenderersPicture) {
  if (!have_display()) GTEST_SKIP() << "no X display (tools/test.sh runs under Xvfb)";
  const std::unique_ptr<RomRun> demo = demo_frame();
  // At exactly twice its size each frame pixel is a 2 x 2 block.
  const WindowRun twice = run_window("twice", "OutputMethod = OpenGL\nWindowSize = 512x448\nDisplayAspect = 8:7\n");
  ASSERT_EQ(twice.result.exit_code, 0) << twice.result.out << twice.result.err;
  EXPECT_NE(twice.result.out.find("Screenshot saved: screenshots/screenshot_"), std::string::npos) << twice.result.out;
  EXPECT_NE(twice.result.err.find("renderer initialized: opengl\n"), std::string::npos) << twice.result.err;
  EXPECT_EQ(block_mismatches(twice.picture, demo->frame, unchanged), 0);

  // Letterboxed at 4:3 in a 600 x 384 window, sharp and smoothed: the same
  // picture as the SDL renderer draws. The picture is 512 x 384, 12/7 of the
  // frame's height: no window pixel's centre falls on a frame pixel's edge,
  // where nearest sampling may round either way.
  for (const char* filter : {"0", "1"}) {
    const std::string graphics = std::string("WindowSize = 600x384\nDisplayAspect = 4:3\nLinearFiltering = ") + filter +
                                 "\nOutputMethod = ";
    const WindowRun gl = run_window(std::string("gl-") + filter, graphics + "OpenGL\n");
    const WindowRun sdl = run_window(std::string("sdl-") + filter, graphics + "SDL\n");
    ASSERT_EQ(gl.result.exit_code, 0) << gl.result.out << gl.result.err;
    ASSERT_EQ(sdl.result.exit_code, 0) << sdl.result.out << sdl.result.err;
    ASSERT_EQ(gl.picture.width, 600);
    ASSERT_EQ(gl.picture.height, 384);
    ASSERT_EQ(sdl.picture.width, 600);
    ASSERT_EQ(sdl.picture.height, 384);
    int64_t mismatches = 0, lit_bars = 0;
    for (size_t i = 0; i < gl.picture.pixels.size(); i++) {
      mismatches += rom_pixel_matches(gl.picture.pixels[i], sdl.picture.pixels[i]) ? 0 : 1;
      const size_t x = i % 600;
      lit_bars += (x < 44 || x >= 556) && gl.picture.pixels[i] != 0 ? 1 : 0;
    }
    EXPECT_EQ(mismatches, 0) << "LinearFiltering " << filter;
    // The picture between two black bars of 44 columns.
    EXPECT_EQ(lit_bars, 0) << "LinearFiltering " << filter;
    EXPECT_NE(gl.picture.pixels[44], 0u) << "LinearFiltering " << filter;
  }
}

// The pass files of the preset tests, written for them: one vertex shader
// shared through an include, a pass that inverts, one that copies, and one
// that keeps red and green and puts the lookup texture's red into blue when
// its output is twice its input, and one that draws an earlier frame.
const char kVertex[] =
    "#if defined(VERTEX)\n"
    "in vec4 VertexCoord;\n"
    "in vec2 TexCoord;\n"
    "out vec2 uv;\n"
    "uniform mat4 MVPMatrix;\n"
    "void main() { gl_Position = MVPMatrix * VertexCoord; uv = TexCoord; }\n"
    "#endif\n";
std::string fragment(const std::string& declarations, const std::string& body) {
  return "#include \"vertex.inc\"\n#if defined(FRAGMENT)\nin vec2 uv;\nout vec4 FragColor;\n"
         "uniform sampler2D Texture;\n" +
         declarations + "void main() { vec3 c = texture(Texture, uv).rgb; " + body + " }\n#endif\n";
}
const std::string kInvert = fragment("", "FragColor = vec4(1.0 - c, 1.0);");
const std::string kCopy = fragment("", "FragColor = vec4(c, 1.0);");
// Draws the frame two presents back, inverted: the history must hold it.
const std::string kPrevious = fragment("uniform sampler2D Prev1Texture;\n",
                                       "FragColor = vec4(1.0 - texture(Prev1Texture, uv).rgb, 1.0);");
const std::string kLut = fragment(
    "uniform sampler2D LUT;\nuniform vec2 InputSize;\nuniform vec2 OutputSize;\n",
    "float twice = OutputSize == 2.0 * InputSize ? 1.0 : 0.0; "
    "FragColor = vec4(c.rg, texture(LUT, vec2(0.25, 0.5)).r * twice, 1.0);");

// A PNG of `width` x 1 pixels whose first half is red 200.
std::string lut_png(int width) {
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * 3, 0);
  for (int x = 0; x < width / 2; x++) rgb[static_cast<size_t>(x) * 3] = 200;
  std::string png;
  stbi_write_png_to_func(
      [](void* context, void* data, int size) { static_cast<std::string*>(context)->append(static_cast<char*>(data), size); },
      &png, width, 1, 3, rgb.data(), width * 3);
  return png;
}

uint32_t lut_then_inverted(uint32_t pixel) { return inverted((pixel & 0xFFFF00) | 200); }
uint32_t without_lut_inverted(uint32_t pixel) { return inverted(pixel & 0xFFFF00); }

TEST(OutputGlWindow, ShaderPresetsRenderOrFallBackToThePlainPicture) {
  if (!have_display()) GTEST_SKIP() << "no X display (tools/test.sh runs under Xvfb)";
  const std::unique_ptr<RomRun> demo = demo_frame();
  using Files = std::vector<std::pair<std::string, std::string>>;
  const Files passes = {{"shaders/vertex.inc", kVertex},  {"shaders/invert.glsl", kInvert},
                        {"shaders/copy.glsl", kCopy},     {"shaders/lut.glsl", kLut},
                        {"shaders/self.glsl", "#include \"self.glsl\"\n"}, {"shaders/broken.glsl", "not a shader;\n"},
                        {"shaders/previous.glsl", kPrevious},
                        {"shaders/art/lut.png", lut_png(2)}, {"shaders/art/huge.png", lut_png(40000)}};
  const std::string two_pass = "shaders = 2\nshader0 = lut.glsl\nscale_type0 = source\nscale0 = 2\n"
                               "shader1 = invert.glsl\ntextures = LUT\n";
  struct Case {
    const char* what;
    const char* shader;  // [Graphics] Shader
    std::string preset;  // shaders/p.glslp
    uint32_t (*expected)(uint32_t);
    const char* message;  // on standard error
  };
  const Case cases[] = {
      {"a pass file alone", "shaders/invert.glsl", "", inverted, ""},
      {"a one-pass preset", "shaders/p.glslp", "shaders = 1\nshader0 = invert.glsl\n", inverted, ""},
      {"two passes and a lookup texture", "shaders/p.glslp", two_pass + "LUT = art/lut.png\n", lut_then_inverted,
       ""},
      {"paths written with backslashes", "shaders\\p.glslp", "shaders = 2\nshader0 = .\\lut.glsl\n"
       "scale_type0 = source\nscale0 = 2\nshader1 = \"..\\shaders\\invert.glsl\"\ntextures = LUT\n"
       "LUT = art\\lut.png\n", lut_then_inverted, ""},
      {"a lookup texture that is a device", "shaders/p.glslp", two_pass + "LUT = /dev/zero\n", without_lut_inverted,
       "Unable to read PNG '/dev/zero'"},
      {"a lookup texture that is no PNG", "shaders/p.glslp", two_pass + "LUT = vertex.inc\n", without_lut_inverted,
       "Unable to read PNG '"},
      {"a lookup texture larger than the GL allows", "shaders/p.glslp", two_pass + "LUT = art/huge.png\n",
       without_lut_inverted, "is 40000x1, larger than the "},
      {"an earlier frame (the last one is black)", "shaders/previous.glsl", "", inverted, ""},
      {"a huge scale", "shaders/p.glslp",
       "shaders = 2\nshader0 = invert.glsl\nscale_type0 = source\nscale_x0 = 100000\nshader1 = copy.glsl\n", inverted,
       ""},
      {"a missing pass", "shaders/p.glslp", "shaders = 2\nshader0 = invert.glsl\n", unchanged,
       "shader1 attribute missing\nShader preset 'shaders/p.glslp' could not be loaded; drawing without it\n"},
      {"a pass that includes itself", "shaders/self.glsl", "", unchanged, "includes itself; refused"},
      {"a pass that does not compile", "shaders/broken.glsl", "", unchanged, "Error compiling vertex shader in file '"},
  };
  for (const Case& c : cases) {
    Files files = passes;
    if (!c.preset.empty()) files.emplace_back("shaders/p.glslp", c.preset);
    const std::string graphics = std::string("OutputMethod = OpenGL\nWindowSize = 512x448\nDisplayAspect = 8:7\n"
                                             "Shader = ") + c.shader + "\n";
    const WindowRun window = run_window("preset", graphics, files, c.shader == std::string("shaders/previous.glsl"));
    ASSERT_EQ(window.result.exit_code, 0) << c.what << ": " << window.result.out << window.result.err;
    EXPECT_EQ(block_mismatches(window.picture, demo->frame, c.expected), 0) << c.what << ": " << window.result.err;
    EXPECT_NE(window.result.err.find(c.message), std::string::npos) << c.what << ": " << window.result.err;
    const bool falls_back = c.expected == unchanged;
    EXPECT_EQ(window.result.err.find("drawing without it") != std::string::npos, falls_back)
        << c.what << ": " << window.result.err;
  }
}

// A pass of no width or a negative one is held to one pixel: the chain
// still runs, and the window shows one colour, the inverted picture's.
TEST(OutputGlWindow, ZeroAndNegativeScalesDrawOnePixelWide) {
  if (!have_display()) GTEST_SKIP() << "no X display (tools/test.sh runs under Xvfb)";
  for (const char* scale : {"0", "-1"}) {
    const std::vector<std::pair<std::string, std::string>> files = {
        {"shaders/vertex.inc", kVertex},
        {"shaders/invert.glsl", kInvert},
        {"shaders/copy.glsl", kCopy},
        {"shaders/p.glslp", std::string("shaders = 2\nshader0 = invert.glsl\nscale_type0 = source\nscale0 = ") +
                                scale + "\nshader1 = copy.glsl\n"}};
    const WindowRun window = run_window("scale", "OutputMethod = OpenGL\nWindowSize = 512x448\nDisplayAspect = 8:7\n"
                                                 "Shader = shaders/p.glslp\n", files);
    ASSERT_EQ(window.result.exit_code, 0) << scale << ": " << window.result.out << window.result.err;
    ASSERT_EQ(window.picture.width, 512) << scale;
    EXPECT_EQ(window.result.err.find("drawing without it"), std::string::npos) << scale << ": " << window.result.err;
    int64_t other = 0;
    for (uint32_t pixel : window.picture.pixels) other += pixel != window.picture.pixels[0] ? 1 : 0;
    EXPECT_EQ(other, 0) << scale;
    EXPECT_NE(window.picture.pixels[0], 0u) << scale;
  }
}

// Applying the same Shader again keeps the loaded preset (it is loaded
// once); an empty one drops it and the plain picture is back.
TEST(OutputGlWindow, ApplyingSettingsLoadsAPresetOnceAndDropsItForNone) {
  if (!have_display()) GTEST_SKIP() << "no X display (tools/test.sh runs under Xvfb)";
  const std::unique_ptr<RomRun> demo = demo_frame();
  const WindowRun window = run_window("apply",
                                      "OutputMethod = OpenGL\nWindowSize = 512x448\nDisplayAspect = 8:7\n"
                                      "Shader = shaders/invert.glsl\n",
                                      {{"shaders/vertex.inc", kVertex}, {"shaders/invert.glsl", kInvert}}, false, true);
  ASSERT_EQ(window.result.exit_code, 0) << window.result.out << window.result.err;
  EXPECT_NE(window.result.out.find("same path: kept\nempty path: dropped\n"), std::string::npos) << window.result.out;
  size_t loads = 0;
  for (size_t at = 0; (at = window.result.err.find("shader preset loaded: ", at)) != std::string::npos; at++) loads++;
  EXPECT_EQ(loads, 1u) << window.result.err;
  EXPECT_EQ(block_mismatches(window.picture, demo->frame, unchanged), 0);
}

}  // namespace
