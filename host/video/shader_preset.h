// Shader presets as text: what `[Graphics] Shader` names, read into plain
// records without any GL, so that the OpenGL output (shader_preset_gl.h)
// only compiles and runs what this reader accepted.
//
// The format is the libretro GLSL one. A ".glslp" preset holds `key = value`
// lines ("#" starts a comment; a value in double quotes loses them): first
// `shaders = N` (1 to 20 passes), then per-pass keys ending in the pass's
// 0-based number (`shader0`, `scale_type_x0`, `filter_linear1` ...), the
// lookup textures (`textures = A;B`, then `A = file.png`, `A_linear`,
// `A_wrap_mode`, `A_mipmap`) and parameter values (`parameters = P;Q`, then
// `P = 0.5`). A path ending in ".glsl" is itself a one-pass preset. Each pass
// file holds its vertex and fragment shader, told apart by the VERTEX and
// FRAGMENT macros; its `#include` lines are read in place and its
// `#pragma parameter NAME "label" initial minimum maximum` lines declare
// parameters.
//
// Paths in a preset are relative to the preset's folder, an include's to
// the including file's folder; "\" counts as "/" in them and in the
// preset's own path, so a preset made on Windows resolves. Every file read is a regular file within a size bound
// (a FIFO or /dev/zero named in a preset cannot stall the start-up), includes
// nest at most kShaderMaxIncludeDepth deep and a file that includes itself,
// directly or through others, is refused.
//
// Problems are one line each on standard error. A preset that cannot be
// read, a pass without a file, or a pass file that cannot be read makes the
// whole read fail; unknown keys and malformed lines are reported and
// skipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/config/host_config.h"

inline constexpr int kShaderMaxPasses = 20;
inline constexpr int kShaderMaxLookupTextures = 10;
inline constexpr int kShaderMaxIncludeDepth = kConfigMaxIncludeDepth;  // as the configuration reader
inline constexpr size_t kShaderMaxFileBytes = 1 << 20;        // a preset or one pass file
inline constexpr size_t kShaderMaxPassTextBytes = 4 << 20;    // one pass with everything it includes
inline constexpr size_t kShaderMaxTextureFileBytes = 32 << 20;  // one lookup texture's PNG file

enum class ShaderScaleType : uint8_t { kUnset, kSource, kViewport, kAbsolute };
// Texture wrap modes; "clamp" is kept apart although the core profile draws
// it as clamp to edge.
enum class ShaderWrap : uint8_t { kClampToBorder, kClampToEdge, kClamp, kRepeat };
enum class ShaderFilter : uint8_t { kUnset, kNearest, kLinear };

struct ShaderPassSource {
  std::string path;  // the pass file, resolved; empty while no key gave it
  std::string text;  // the file with its includes, without the pragma lines
  ShaderScaleType scale_type_x = ShaderScaleType::kUnset, scale_type_y = ShaderScaleType::kUnset;
  float scale_x = 1.0f, scale_y = 1.0f;
  bool float_framebuffer = false, srgb_framebuffer = false, mipmap_input = false;
  ShaderWrap wrap = ShaderWrap::kClampToBorder;
  int32_t frame_count_mod = 0;  // 0: the frame count as it is
  ShaderFilter filter = ShaderFilter::kUnset;
};

struct ShaderLookupSource {
  std::string name;  // the sampler's name in the passes
  std::string path;  // resolved; empty: the texture stays without an image
  bool linear = false;
  ShaderWrap wrap = ShaderWrap::kClampToBorder;
  bool mipmap = false;
};

struct ShaderParameter {
  std::string name;
  bool preset_value = false;  // the preset gave the value: a pragma's initial value does not replace it
  float value = 0, minimum = 0, maximum = 0;
};

struct ShaderPresetSource {
  std::string path;  // the preset as read
  std::vector<ShaderPassSource> passes;
  std::vector<ShaderLookupSource> textures;  // at most kShaderMaxLookupTextures, in file order
  std::vector<ShaderParameter> parameters;   // in order of first mention, values held to their range
};

// Reads the preset at `path` and every pass file it names into `preset`.
// A path beginning with "assets/shaders/" is taken from the executable's
// folder when a file of that name is there. False, after the messages, when
// the preset cannot be used.
bool shader_preset_read(const char* path, ShaderPresetSource* preset);

// `name` as a path beside the file `base` (absolute names stand for
// themselves), with every "\" of either read as "/".
std::string shader_resolve_path(const char* base, const char* name);

// One axis of a pass's output size: from its scale type and scale, the
// previous pass's size (the frame's for the first pass) and the viewport's
// (the letterbox rectangle); an unset type is the viewport's size for the
// last pass and the source's otherwise. Held to 1 .. `max_size` (the GL's
// largest texture, at most 65535), so no scale, however large, zero,
// negative or not a number, makes a size the 16-bit field cannot hold.
uint16_t shader_pass_size(ShaderScaleType type, float scale, int source, int viewport, bool last, int max_size);
