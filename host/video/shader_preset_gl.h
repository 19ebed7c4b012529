// A shader preset on the GL: the passes of a preset read by
// shader_preset.h compiled and linked, their framebuffers and output
// textures, the lookup textures, the frame history, and the run that draws
// a frame through them into the window. The OpenGL output (output_gl.h)
// owns it; everything here runs on the main thread with its context
// current.
//
// Each pass program is compiled twice from its text, once with VERTEX and
// once with FRAGMENT defined (after the text's own "#version" line, or
// "#version 330"), and gets what libretro's GLSL passes expect: the
// attributes VertexCoord and TexCoord (LUTTexCoord), the matrix MVPMatrix,
// the sampler Texture with InputSize, TextureSize and OutputSize,
// FrameCount and FrameDirection, the bundles Orig, Prev .. Prev6 (earlier
// frames), PassN and PassPrevN (the outputs of earlier passes), one sampler
// per lookup texture and one float uniform per parameter.
//
// Every pass but the last draws into a texture of its own size
// (shader_pass_size: at least 1 and at most the GL's largest texture); the
// last draws into the letterbox rectangle of the window. A lookup texture is
// a PNG within kShaderMaxTextureFileBytes whose size the GL can hold (a
// larger one, or one that does not decode, stays without an image and the
// preset still runs). A pass whose framebuffer the GL reports incomplete
// ends the run with false, so that the caller draws the frame another way.
#pragma once

#include <cstdint>
#include <vector>

#include "host/video/shader_preset.h"

// A GL texture name with the size of the image last allocated for it.
struct ShaderFrameTexture {
  uint32_t texture;
  uint16_t width, height;
};

// The locations of a prefix's sampler, sizes and coordinates (-1: unused).
struct ShaderBundle {
  int32_t texture, input_size, texture_size, tex_coord;
};

inline constexpr int kShaderHistorySlots = 8;
inline constexpr int kShaderMaxHistory = 7;  // Prev and Prev1 .. Prev6

struct ShaderPassGl {
  uint32_t program, framebuffer;
  ShaderFrameTexture output;  // the pass's own output (unused by the last pass)
  uint32_t output_format;     // the internal format `output` was allocated with
  ShaderBundle own, orig, prev[kShaderMaxHistory];
  std::vector<ShaderBundle> pass, pass_prev;  // by pass number: PassN and PassPrevN
  int32_t output_size, frame_count, frame_direction, lut_tex_coord, vertex_coord;
  std::vector<int32_t> lookup;     // by lookup texture
  std::vector<int32_t> parameter;  // by parameter
};

struct ShaderPreset {
  ShaderPresetSource source;
  std::vector<ShaderPassGl> passes;
  std::vector<uint32_t> lookup_textures;
  uint32_t coordinate_buffer, vertex_array;
  int history_depth;  // earlier frames any pass samples, 0..7
  ShaderFrameTexture history[kShaderHistorySlots];
  uint32_t frame_counter;
  int max_texture_size;
};

// Reads, compiles and links the preset at `path`; null, after the messages,
// when it cannot run.
ShaderPreset* shader_preset_load(const char* path);

// Deletes everything the preset made on the GL and the record; null is fine.
void shader_preset_free(ShaderPreset* preset);

// Draws `frame` through the passes into (x, y, width, height) of the
// framebuffer bound on entry. The history may hand back another texture in
// `frame` for the next upload. `linear` is LinearFiltering, the last pass's
// filter when the preset sets none. False when a pass's framebuffer is
// incomplete: nothing reliable was drawn.
bool shader_preset_run(ShaderPreset* preset, ShaderFrameTexture* frame, int x, int y, int width, int height,
                       bool linear);
