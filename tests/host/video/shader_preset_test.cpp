// Shader presets read as text, without any GL: the keys and their
// defaults, the pass files with their includes and parameter pragmas, the
// paths, and the presets that must be refused.
#include "host/video/shader_preset.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "tests/host/config/config_test_support.h"
#include "tests/support/scratch_dir.h"

namespace {

constexpr const char kPassText[] = "#if defined(VERTEX)\nvoid main() {}\n#endif\n";

// The outcome of one read together with what it printed. The two are independent: a preset can be
// accepted and still produce messages about single lines.
struct PresetRead {
  bool ok;
  std::string err;
};

// The reader reports problems on stderr, so the capture has to start before the call and be
// collected after it. The parsed result goes into preset, which the caller supplies fresh for each
// read.
PresetRead read_preset(const std::string& path, ShaderPresetSource* preset) {
  testing::internal::CaptureStderr();
  const bool ok = shader_preset_read(path.c_str(), preset);
  return PresetRead{ok, testing::internal::GetCapturedStderr()};
}

TEST(ShaderPreset, KeysOfPassesTexturesAndParameters) {
  const std::string dir = test_scratch_dir("video", "preset-keys");
  // The numbers after the label are the starting value, the minimum and the maximum, with an
  // optional fourth that SHARP leaves out. GAMMA starts above its own maximum and has a comma in
  // its label, to test both the clamping and the quoting.
  put_file(dir + "/a.glsl", std::string("#pragma parameter GAMMA \"Gamma, quoted\" 2.2 1.0 1.5 0.1\n") +
                                "#pragma parameter SHARP \"Sharpness\" 0.25 0.0 1.0\n" + kPassText);
  put_file(dir + "/b.glsl", kPassText);
  put_file(dir + "/p.glslp",
           "# a comment line\n"
           "shaders = \"2\"\n"
           "shader0 = a.glsl\n"
           "shader1 = \"b.glsl\"  # trailing comment\n"
           "scale_type_x0 = Viewport\n"
           "scale_x0 = 0.5\n"
           "scale1 = 3\n"
           "scale_type1 = absolute\n"
           "filter_linear0 = true\n"
           "filter_linear1 = no\n"
           "wrap_mode0 = REPEAT\n"
           "wrap_mode1 = clamp_to_edge\n"
           "frame_count_mod1 = 7\n"
           "float_framebuffer0 = 1\n"
           "srgb_framebuffer1 = on\n"
           "mipmap_input1 = yes\n"
           "alias0 = first\n"
           "scale2 = 4\n"
           "no equals sign here\n"
           "textures = LUT ; Noise\n"
           "textures = Late\n"
           "LUT = lut.png\n"
           "LUT_linear = true\n"
           "LUT_wrap_mode = repeat\n"
           "Noise_mipmap = true\n"
           "parameters = GAMMA;OTHER\n"
           "GAMMA = 1.8\n"
           "OTHER = 3\n");
  ShaderPresetSource preset;
  const PresetRead read = read_preset(dir + "/p.glslp", &preset);
  ASSERT_TRUE(read.ok) << read.err;
  ASSERT_EQ(preset.passes.size(), 2u);
  const ShaderPassSource& first = preset.passes[0];
  const ShaderPassSource& second = preset.passes[1];
  EXPECT_EQ(first.path, dir + "/a.glsl");
  EXPECT_EQ(second.path, dir + "/b.glsl");
  EXPECT_EQ(first.text, kPassText);  // the pragma lines are left out
  // scale_type_x0 is found as its own key, not as scale_type with "_x0".
  EXPECT_EQ(first.scale_type_x, ShaderScaleType::kViewport);
  // Pass 0 sets only its x axis, so y keeps the defaults of unset type and scale 1. Pass 1 uses
  // scale1 and scale_type1, which name no axis and therefore fill both.
  EXPECT_EQ(first.scale_type_y, ShaderScaleType::kUnset);
  EXPECT_FLOAT_EQ(first.scale_x, 0.5f);
  EXPECT_FLOAT_EQ(first.scale_y, 1.0f);
  EXPECT_EQ(second.scale_type_x, ShaderScaleType::kAbsolute);
  EXPECT_EQ(second.scale_type_y, ShaderScaleType::kAbsolute);
  EXPECT_FLOAT_EQ(second.scale_x, 3.0f);
  EXPECT_FLOAT_EQ(second.scale_y, 3.0f);
  EXPECT_EQ(first.filter, ShaderFilter::kLinear);
  EXPECT_EQ(second.filter, ShaderFilter::kNearest);
  EXPECT_EQ(first.wrap, ShaderWrap::kRepeat);
  EXPECT_EQ(second.wrap, ShaderWrap::kClampToEdge);
  // A pass without the key gets 0.
  EXPECT_EQ(first.frame_count_mod, 0);
  EXPECT_EQ(second.frame_count_mod, 7);
  EXPECT_TRUE(first.float_framebuffer);
  EXPECT_FALSE(first.srgb_framebuffer);
  EXPECT_TRUE(second.srgb_framebuffer);
  EXPECT_TRUE(second.mipmap_input);
  // Pass 2 does not exist: scale2 is no pass key and no texture or parameter.
  EXPECT_NE(read.err.find("p.glslp:18: Unknown key 'scale2'"), std::string::npos) << read.err;
  EXPECT_NE(read.err.find("p.glslp:19: Expecting key=value"), std::string::npos) << read.err;
  // A second "textures" line is an unknown key.
  EXPECT_NE(read.err.find("Unknown key 'textures'"), std::string::npos) << read.err;

  // Two and not three: the first "textures" line decides the list, so "Late" never becomes a
  // texture. The spaces around the semicolon are not part of the names.
  ASSERT_EQ(preset.textures.size(), 2u);
  EXPECT_EQ(preset.textures[0].name, "LUT");
  EXPECT_EQ(preset.textures[0].path, dir + "/lut.png");
  EXPECT_TRUE(preset.textures[0].linear);
  EXPECT_EQ(preset.textures[0].wrap, ShaderWrap::kRepeat);
  EXPECT_FALSE(preset.textures[0].mipmap);
  EXPECT_EQ(preset.textures[1].name, "Noise");
  // Noise is listed but has no line giving its file. The preset is still accepted with an empty
  // path, so code that loads the textures has to expect one.
  EXPECT_TRUE(preset.textures[1].path.empty());
  EXPECT_FALSE(preset.textures[1].linear);
  EXPECT_EQ(preset.textures[1].wrap, ShaderWrap::kClampToBorder);
  EXPECT_TRUE(preset.textures[1].mipmap);

  // GAMMA: the preset's 1.8 outlives the pragma's 2.2 and is held to the
  // pragma's range; SHARP takes the pragma's value; OTHER has no pragma.
  ASSERT_EQ(preset.parameters.size(), 3u);
  EXPECT_EQ(preset.parameters[0].name, "GAMMA");
  EXPECT_TRUE(preset.parameters[0].preset_value);
  EXPECT_FLOAT_EQ(preset.parameters[0].value, 1.5f);
  EXPECT_FLOAT_EQ(preset.parameters[0].minimum, 1.0f);
  EXPECT_EQ(preset.parameters[1].name, "OTHER");
  EXPECT_FLOAT_EQ(preset.parameters[1].value, 0.0f);  // held to its empty range
  EXPECT_EQ(preset.parameters[2].name, "SHARP");
  EXPECT_FALSE(preset.parameters[2].preset_value);
  EXPECT_FLOAT_EQ(preset.parameters[2].value, 0.25f);
}

TEST(ShaderPreset, PresetsThatCannotBeRead) {
  const std::string dir = test_scratch_dir("video", "preset-refused");
  put_file(dir + "/pass.glsl", kPassText);
  // One byte over the bound, made of newlines so that nothing but its size can be wrong with it.
  put_file(dir + "/big.glsl", std::string(kShaderMaxFileBytes + 1, '\n'));
  mkdir((dir + "/folder.glslp").c_str(), 0755);
  struct Case {
    const char* what;
    std::string text;  // the preset's; empty: the path is used as it is
    std::string path;
    const char* message;
  };
  const Case cases[] = {
      {"no passes", "shaders = 0\nshader0 = pass.glsl\n", "", "p.glslp:1: Expecting 'shaders'"},
      {"too many passes", "shaders = 21\n", "", "p.glslp:1: Expecting 'shaders'"},
      {"another first key", "shader0 = pass.glsl\nshaders = 1\n", "", "p.glslp:1: Expecting 'shaders'"},
      {"a pass without a file", "shaders = 2\nshader0 = pass.glsl\n", "", "shader1 attribute missing"},
      {"a pass file that does not exist", "shaders = 1\nshader0 = gone.glsl\n", "",
       "Couldn't read shader in file '"},
      {"a pass file of a device", "shaders = 1\nshader0 = /dev/zero\n", "", "Unable to read file '/dev/zero'"},
      {"a pass file over its bound", "shaders = 1\nshader0 = big.glsl\n", "", "Unable to read file '"},
      {"a preset that is a folder", "", dir + "/folder.glslp", "Unable to read file '"},
      {"a preset that does not exist", "", dir + "/missing.glslp", "Unable to read file '"},
  };
  for (const Case& c : cases) {
    // A row with its own path is used as it stands; the others have their text written to the same
    // p.glslp, replacing the text of the row before.
    std::string path = c.path;
    if (path.empty()) {
      path = dir + "/p.glslp";
      put_file(path, c.text);
    }
    ShaderPresetSource preset;
    const PresetRead read = read_preset(path, &preset);
    EXPECT_FALSE(read.ok) << c.what;
    // Messages are matched by a fragment, because many of them go on with a scratch path that
    // differs between runs.
    EXPECT_NE(read.err.find(c.message), std::string::npos) << c.what << ": " << read.err;
  }
}

// Without a preset around it, the .glsl file becomes the only pass and its settings stay at their
// defaults, such as an unset scale type.
TEST(ShaderPreset, AGlslFileIsAOnePassPreset) {
  const std::string dir = test_scratch_dir("video", "preset-glsl");
  put_file(dir + "/one.glsl", kPassText);
  ShaderPresetSource preset;
  const PresetRead read = read_preset(dir + "/one.glsl", &preset);
  ASSERT_TRUE(read.ok) << read.err;
  ASSERT_EQ(preset.passes.size(), 1u);
  EXPECT_EQ(preset.passes[0].path, dir + "/one.glsl");
  EXPECT_EQ(preset.passes[0].text, kPassText);
  EXPECT_EQ(preset.passes[0].scale_type_x, ShaderScaleType::kUnset);
}

// Presets made on Windows write "\": the pass, its includes and the
// textures resolve all the same, each relative to the file that names it.
TEST(ShaderPreset, BackslashAndRelativePathsResolve) {
  const std::string dir = test_scratch_dir("video", "preset-paths");
  std::filesystem::create_directories(dir + "/shaders/inc");
  put_file(dir + "/shaders/pass.glsl", "#include \"inc\\common.inc\"\nvoid main() {}\n");
  // The "..\" is taken from shaders/inc, where this file lies, and so leads to shaders/extra.inc.
  // Taken from the pass file or the preset it would point to a file that doesn't exist.
  put_file(dir + "/shaders/inc/common.inc", "#include \"..\\extra.inc\"\n// common\n");
  put_file(dir + "/shaders/extra.inc", "// extra\n");
  put_file(dir + "/p.glslp", "shaders = 1\nshader0 = shaders\\pass.glsl\ntextures = LUT\nLUT = \"art\\lut.png\"\n");
  ShaderPresetSource preset;
  const PresetRead read = read_preset(dir + "/p.glslp", &preset);
  ASSERT_TRUE(read.ok) << read.err;
  EXPECT_EQ(preset.passes[0].path, dir + "/shaders/pass.glsl");
  // Each include line is replaced on the spot by the text of its file, so the innermost text comes
  // first: extra.inc, then the rest of common.inc, then the pass.
  EXPECT_EQ(preset.passes[0].text, "// extra\n// common\nvoid main() {}\n");
  EXPECT_EQ(preset.textures[0].path, dir + "/art/lut.png");

  // The file name is cut from the first path and the second is joined to what remains, with "\"
  // turned into "/". A bare preset name leaves no folder to put in front, and an absolute second
  // path is returned as it is.
  EXPECT_EQ(shader_resolve_path("C:\\presets\\crt.glslp", "a\\b.glsl"), "C:/presets/a/b.glsl");
  EXPECT_EQ(shader_resolve_path("crt.glslp", "b.glsl"), "b.glsl");
  EXPECT_EQ(shader_resolve_path("/x/crt.glslp", "/abs/b.glsl"), "/abs/b.glsl");
}

// Includes nest as deep as the configuration reader's and no deeper, a file
// that includes itself (directly or through another) is refused, and one
// file included twice side by side is fine.
TEST(ShaderPreset, IncludesAreBoundedAndNeverIncludeThemselves) {
  const std::string dir = test_scratch_dir("video", "preset-includes");
  // chain_N.inc includes chain_(N+1).inc down to the last, which holds a line.
  const auto write_chain = [&dir](const std::string& name, int files) {
    for (int i = 1; i <= files; i++) {
      // Each file holds one include of the next number, and the last holds a plain comment, so a
      // chain read to its end leaves exactly that one line.
      const std::string next = i < files ? "#include \"" + name + std::to_string(i + 1) + ".inc\"\n" : "// deepest\n";
      put_file(dir + "/" + name + std::to_string(i) + ".inc", next);
    }
  };
  // The two chains stand on either side of the limit: kShaderMaxIncludeDepth + 1 files below the
  // pass are accepted, and one more is refused.
  write_chain("ok", kShaderMaxIncludeDepth + 1);
  write_chain("deep", kShaderMaxIncludeDepth + 2);
  put_file(dir + "/self.inc", "#include \"self.inc\"\n");
  put_file(dir + "/ping.inc", "#include \"pong.inc\"\n");
  // The "./" spells the same file differently, so finding the loop can't depend on comparing the
  // include text as written.
  put_file(dir + "/pong.inc", "#include \"./ping.inc\"\n");
  put_file(dir + "/twice.inc", "// twice\n");
  struct Case {
    const char* what;
    const char* pass;
    bool ok;
    const char* message;
  };
  const Case cases[] = {
      {"the deepest allowed", "#include \"ok1.inc\"\n", true, ""},
      {"one deeper", "#include \"deep1.inc\"\n", false, "includes nest deeper than 10 files; '"},
      {"itself", "#include \"self.inc\"\n", false, "self.inc:1: '"},
      {"through another", "#include \"ping.inc\"\n", false, "includes itself; refused"},
      {"the pass file itself", "#include \"pass.glsl\"\n", false, "includes itself; refused"},
      {"the same file side by side", "#include \"twice.inc\"\n#include \"twice.inc\"\n", true, ""},
  };
  for (const Case& c : cases) {
    // Every row reuses the name pass.glsl, which is what lets the row that includes "pass.glsl"
    // refer to itself.
    put_file(dir + "/pass.glsl", c.pass);
    ShaderPresetSource preset;
    const PresetRead read = read_preset(dir + "/pass.glsl", &preset);
    EXPECT_EQ(read.ok, c.ok) << c.what << ": " << read.err;
    EXPECT_NE(read.err.find(c.message), std::string::npos) << c.what << ": " << read.err;
  }
  ShaderPresetSource preset;
  put_file(dir + "/pass.glsl", "#include \"ok1.inc\"\n");
  ASSERT_TRUE(read_preset(dir + "/pass.glsl", &preset).ok);
  // None of the include lines along the chain remain in the text; only the content of the last
  // file does.
  EXPECT_EQ(preset.passes[0].text, "// deepest\n");
}

TEST(ShaderPreset, PassSizesStayWithinOneAndTheLargestTexture) {
  constexpr int kMax = 16384;
  struct Case {
    ShaderScaleType type;
    float scale;
    int source, viewport;
    bool last;
    int max_size;
    uint16_t size;
  };
  // An unset type means the viewport for the last pass and a multiple of the source for others:
  // 256 * 3 = 768. A type that is set wins even on the last pass, hence 320. Fractions are cut
  // off, so 255 * 1.5 = 382.5 becomes 382.
  const Case cases[] = {
      {ShaderScaleType::kSource, 2.0f, 256, 1000, false, kMax, 512},
      {ShaderScaleType::kSource, 1.5f, 255, 1000, false, kMax, 382},  // truncated
      {ShaderScaleType::kViewport, 0.5f, 256, 1001, false, kMax, 500},
      {ShaderScaleType::kAbsolute, 320.0f, 256, 1000, true, kMax, 320},
      {ShaderScaleType::kUnset, 3.0f, 256, 1000, true, kMax, 1000},  // the last pass fills the viewport
      {ShaderScaleType::kUnset, 3.0f, 256, 1000, false, kMax, 768},
      // Sizes the 16-bit field would wrap or the GL could not allocate.
      {ShaderScaleType::kSource, 0.0f, 256, 1000, false, kMax, 1},
      {ShaderScaleType::kSource, -1.0f, 256, 1000, false, kMax, 1},
      {ShaderScaleType::kAbsolute, -70000.0f, 256, 1000, false, kMax, 1},
      {ShaderScaleType::kSource, NAN, 256, 1000, false, kMax, 1},
      {ShaderScaleType::kSource, 100000.0f, 256, 1000, false, kMax, kMax},
      {ShaderScaleType::kAbsolute, 65536.0f, 256, 1000, false, 1 << 20, 65535},
      {ShaderScaleType::kSource, INFINITY, 256, 1000, false, kMax, kMax},
  };
  for (const Case& c : cases) {
    // The result is held between 1 and the smaller of max_size and 65535, and NaN becomes 1.
    // Converting NaN or an out-of-range float to an integer is undefined in C++, so the bounds
    // have to be applied before the conversion. With a maximum of 1 << 20, the 16-bit bound is
    // what turns 65536 into 65535.
    EXPECT_EQ(shader_pass_size(c.type, c.scale, c.source, c.viewport, c.last, c.max_size), c.size)
        << static_cast<int>(c.type) << " x " << c.scale;
  }
}

}  // namespace
