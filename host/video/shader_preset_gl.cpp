// Index of this file:
// [SECTION] PNG decoding
// [SECTION] Programs
// [SECTION] Lookup textures
// [SECTION] Locations
// [SECTION] Load and free
// [SECTION] Run
#include "host/video/shader_preset_gl.h"

#include <epoxy/gl.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "host/base/file_io.h"

// ---------------------------------------------------------------------------
// [SECTION] PNG decoding
// ---------------------------------------------------------------------------

// The decoder's implementation lives here, static and PNG only: nothing
// else of the host decodes pictures, and its names stay out of the way of
// any other copy of the library a program links.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace {

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// ---------------------------------------------------------------------------
// [SECTION] Programs
// ---------------------------------------------------------------------------

constexpr int kShaderLogChars = 256;
// Maps the unit square of VertexCoord onto the whole viewport.
constexpr GLfloat kMvpMatrix[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, -1, 0, -1, -1, 0, 1};
// Every pass but the last reads its input upright as drawn into a
// framebuffer; the last turns the frame's top row to the window's top.
constexpr GLfloat kTexCoords[16] = {0, 0, 1, 0, 0, 1, 1, 1, 0, 1, 1, 1, 0, 0, 1, 0};
// Byte offset of the second eight floats, the flipped set. The first eight serve the other passes
// and also give the corner positions of each draw.
constexpr size_t kLastPassCoordOffset = 8 * sizeof(GLfloat);

// Both stages come from the same text and differ only in the macro defined ahead of it. GLSL wants
// `#version` before the defines, so a version line at the very start of the text is split off and
// put in front of them; without one, version 330 is used. A failure deletes the shader and
// attaches nothing, and the program is left to the caller.
bool compile_stage(GLuint program, GLenum type, const std::string& text, const char* file) {
  std::string version = "#version 330\n";
  std::string rest = text;
  if (text.compare(0, 8, "#version") == 0) {
    const size_t end = text.find('\n');
    version = end == std::string::npos ? text + "\n" : text.substr(0, end + 1);
    rest = end == std::string::npos ? "" : text.substr(end + 1);
  }
  const bool vertex = type == GL_VERTEX_SHADER;
  const GLchar* strings[3] = {version.c_str(),
                              vertex ? "#define VERTEX\n#define PARAMETER_UNIFORM\n"
                                     : "#define FRAGMENT\n#define PARAMETER_UNIFORM\n",
                              rest.c_str()};
  const GLuint shader = glCreateShader(type);
  glShaderSource(shader, 3, strings, nullptr);
  glCompileShader(shader);
  GLint status = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
  char log[kShaderLogChars + 1] = "";
  GLsizei length = 0;
  // The log is asked for after success too, so warnings are printed as "While compiling"; only a
  // false status fails the stage. A longer log is cut at kShaderLogChars.
  glGetShaderInfoLog(shader, kShaderLogChars, &length, log);
  log[length] = '\0';
  if (!status || length > 0) {
    fprintf(stderr, "%s compiling %s shader in file '%s':\n%s\n", status ? "While" : "Error",
            vertex ? "vertex" : "fragment", file, log);
  }
  if (!status) {
    glDeleteShader(shader);
    return false;
  }
  glAttachShader(program, shader);
  glDeleteShader(shader);  // freed with the program
  return true;
}

// Stores the program in `pass` before a stage can fail, so on false it is still there for
// `shader_preset_free` to delete.
bool build_program(ShaderPassGl* pass, const ShaderPassSource& source) {
  pass->program = glCreateProgram();
  if (!compile_stage(pass->program, GL_VERTEX_SHADER, source.text, source.path.c_str()) ||
      !compile_stage(pass->program, GL_FRAGMENT_SHADER, source.text, source.path.c_str())) {
    return false;
  }
  glLinkProgram(pass->program);
  GLint status = GL_FALSE;
  glGetProgramiv(pass->program, GL_LINK_STATUS, &status);
  char log[kShaderLogChars + 1] = "";
  GLsizei length = 0;
  glGetProgramInfoLog(pass->program, kShaderLogChars, &length, log);
  log[length] = '\0';
  if (!status || length > 0) {
    fprintf(stderr, "%s linking shader in file '%s':\n%s\n", status ? "While" : "Error", source.path.c_str(), log);
  }
  return status == GL_TRUE;
}

// ---------------------------------------------------------------------------
// [SECTION] Lookup textures
// ---------------------------------------------------------------------------

GLint gl_wrap(ShaderWrap wrap) {
  switch (wrap) {
    case ShaderWrap::kRepeat: return GL_REPEAT;
    case ShaderWrap::kClampToEdge: return GL_CLAMP_TO_EDGE;
    case ShaderWrap::kClamp: return GL_CLAMP_TO_EDGE;  // GL_CLAMP is not in the core profile
    case ShaderWrap::kClampToBorder: break;
  }
  return GL_CLAMP_TO_BORDER;
}

GLint min_filter(bool linear, bool mipmap) {
  if (mipmap) return linear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST;
  return linear ? GL_LINEAR : GL_NEAREST;
}

// Sets wrap and filter first and returns at the first problem, so a failure costs only this
// texture's image and the preset goes on loading. The texture stays bound; `shader_preset_load`
// unbinds after the last one.
void load_lookup_texture(const ShaderLookupSource& source, GLuint texture, int max_size) {
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, gl_wrap(source.wrap));
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, gl_wrap(source.wrap));
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, source.linear ? GL_LINEAR : GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min_filter(source.linear, source.mipmap));
  if (source.path.empty()) return;
  const char* path = source.path.c_str();
  std::vector<uint8_t> bytes;
  char message[512];
  if (!file_read_regular(path, kShaderMaxTextureFileBytes, &bytes, message, sizeof message)) {
    fprintf(stderr, "Unable to read PNG '%s'\n%s\n", path, message);
    return;
  }
  int width = 0, height = 0, channels = 0;
  // The size is tested first so that memcmp does not read past the end of a short file. The cast
  // to int cannot overflow, as the file is bounded by kShaderMaxTextureFileBytes, 32 MiB.
  if (bytes.size() < sizeof kPngSignature || memcmp(bytes.data(), kPngSignature, sizeof kPngSignature) != 0 ||
      !stbi_info_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height, &channels)) {
    fprintf(stderr, "Unable to read PNG '%s'\n", path);
    return;
  }
  // Checked before decoding: a picture the GL cannot hold is not worth the
  // memory of its pixels.
  if (width > max_size || height > max_size) {
    fprintf(stderr, "Lookup texture '%s' is %dx%d, larger than the %d pixels this GL allows; left without an image\n",
            path, width, height, max_size);
    return;
  }
  // Every picture is decoded to RGBA: grey ones keep their grey in R, G and
  // B, which is what a luminance texture gave before the core profile.
  stbi_uc* pixels = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height, &channels, 4);
  if (pixels == nullptr) {
    fprintf(stderr, "Unable to read PNG '%s'\n", path);
    return;
  }
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  if (source.mipmap) glGenerateMipmap(GL_TEXTURE_2D);
  stbi_image_free(pixels);
}

// ---------------------------------------------------------------------------
// [SECTION] Locations
// ---------------------------------------------------------------------------

ShaderBundle bundle_of(GLuint program, const char* prefix) {
  char name[40];
  ShaderBundle bundle;
  // The prefix `Orig` gives `OrigTexture`, `OrigInputSize` and so on, and an empty one plain
  // `Texture`. A name that is not active in the program gets -1, which the binding code skips.
  snprintf(name, sizeof name, "%sTexture", prefix);
  bundle.texture = glGetUniformLocation(program, name);
  snprintf(name, sizeof name, "%sInputSize", prefix);
  bundle.input_size = glGetUniformLocation(program, name);
  snprintf(name, sizeof name, "%sTextureSize", prefix);
  bundle.texture_size = glGetUniformLocation(program, name);
  snprintf(name, sizeof name, "%sTexCoord", prefix);
  bundle.tex_coord = glGetAttribLocation(program, name);
  return bundle;
}

ShaderBundle numbered_bundle(GLuint program, const char* prefix, unsigned index) {
  char numbered[40];
  snprintf(numbered, sizeof numbered, "%s%u", prefix, index);
  return bundle_of(program, numbered);
}

// Runs once after the programs are linked and stores the locations, so the draw loop looks up no
// names. The lookup and parameter vectors get an entry even for a location of -1, which keeps
// their indexes equal to those in `preset->source`.
void find_locations(ShaderPreset* preset) {
  const size_t count = preset->passes.size();
  for (ShaderPassGl& pass : preset->passes) {
    const GLuint program = pass.program;
    glUseProgram(program);
    const GLint mvp = glGetUniformLocation(program, "MVPMatrix");
    if (mvp >= 0) glUniformMatrix4fv(mvp, 1, GL_FALSE, kMvpMatrix);
    pass.own = bundle_of(program, "");
    pass.output_size = glGetUniformLocation(program, "OutputSize");
    pass.frame_count = glGetUniformLocation(program, "FrameCount");
    pass.frame_direction = glGetUniformLocation(program, "FrameDirection");
    pass.lut_tex_coord = glGetAttribLocation(program, "LUTTexCoord");
    pass.vertex_coord = glGetAttribLocation(program, "VertexCoord");
    pass.orig = bundle_of(program, "Orig");
    for (int k = 0; k < kShaderMaxHistory; k++) {
      pass.prev[k] = k == 0 ? bundle_of(program, "Prev") : numbered_bundle(program, "Prev", static_cast<unsigned>(k));
      // The depth rises to the largest k + 1 whose texture some pass samples: a use of
      // `Prev2Texture` alone gives 3. It is shared by the passes, so one pass that looks back
      // makes the whole preset keep frames.
      if (pass.prev[k].texture >= 0 && preset->history_depth < k + 1) preset->history_depth = k + 1;
    }
    pass.pass.resize(count);
    pass.pass_prev.resize(count);
    for (size_t j = 0; j < count; j++) {
      pass.pass[j] = numbered_bundle(program, "Pass", static_cast<unsigned>(j));
      pass.pass_prev[j] = numbered_bundle(program, "PassPrev", static_cast<unsigned>(j));
    }
    for (const ShaderLookupSource& texture : preset->source.textures) {
      pass.lookup.push_back(glGetUniformLocation(program, texture.name.c_str()));
    }
    for (const ShaderParameter& parameter : preset->source.parameters) {
      pass.parameter.push_back(glGetUniformLocation(program, parameter.name.c_str()));
    }
  }
  glUseProgram(0);
}

}  // namespace

// ---------------------------------------------------------------------------
// [SECTION] Load and free
// ---------------------------------------------------------------------------

ShaderPreset* shader_preset_load(const char* path) {
  ShaderPreset* preset = new ShaderPreset{};
  if (!shader_preset_read(path, &preset->source)) {
    delete preset;
    return nullptr;
  }
  GLint max_size = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
  preset->max_texture_size = max_size > 0 ? max_size : 1;
  preset->passes.resize(preset->source.passes.size());
  for (size_t i = 0; i < preset->passes.size(); i++) {
    ShaderPassGl& pass = preset->passes[i];
    // A failed build frees what the earlier passes made. This relies on the objects not yet made
    // being 0, which `shader_preset_free` passes over.
    if (!build_program(&pass, preset->source.passes[i])) {
      shader_preset_free(preset);
      return nullptr;
    }
    glGenFramebuffers(1, &pass.framebuffer);
    glGenTextures(1, &pass.output.texture);
  }
  preset->lookup_textures.resize(preset->source.textures.size());
  for (size_t i = 0; i < preset->lookup_textures.size(); i++) {
    glGenTextures(1, &preset->lookup_textures[i]);
    load_lookup_texture(preset->source.textures[i], preset->lookup_textures[i], preset->max_texture_size);
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  find_locations(preset);
  // Waits for `find_locations`, which sets the depth. The slots are counted from the end because
  // the unsigned `frame_counter - 1 - k` reaches those at a counter of 0: with 8 slots, 4294967295
  // % 8 is 7. That needs a slot count that divides 2^32. The names have no images until frames
  // rotate through them.
  for (int k = 0; k < preset->history_depth; k++) glGenTextures(1, &preset->history[kShaderHistorySlots - 1 - k].texture);
  glGenVertexArrays(1, &preset->vertex_array);
  glGenBuffers(1, &preset->coordinate_buffer);
  glBindBuffer(GL_ARRAY_BUFFER, preset->coordinate_buffer);
  glBufferData(GL_ARRAY_BUFFER, sizeof kTexCoords, kTexCoords, GL_STATIC_DRAW);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  return preset;
}

// Also takes a half-loaded preset, since names of 0 delete nothing. A GL context that holds these
// objects has to be current.
void shader_preset_free(ShaderPreset* preset) {
  if (preset == nullptr) return;
  for (ShaderPassGl& pass : preset->passes) {
    if (pass.program != 0) glDeleteProgram(pass.program);
    if (pass.framebuffer != 0) glDeleteFramebuffers(1, &pass.framebuffer);
    if (pass.output.texture != 0) glDeleteTextures(1, &pass.output.texture);
  }
  for (GLuint texture : preset->lookup_textures) glDeleteTextures(1, &texture);
  for (ShaderFrameTexture& slot : preset->history) {
    if (slot.texture != 0) glDeleteTextures(1, &slot.texture);
  }
  if (preset->coordinate_buffer != 0) glDeleteBuffers(1, &preset->coordinate_buffer);
  if (preset->vertex_array != 0) glDeleteVertexArrays(1, &preset->vertex_array);
  delete preset;
}

// ---------------------------------------------------------------------------
// [SECTION] Run
// ---------------------------------------------------------------------------

namespace {

// Keeps count during one draw: `unit` is the next free texture unit, and `enabled` lists the
// attributes to switch off, so that they do not stay on for the next program.
struct InputBinder {
  GLint unit;
  size_t coord_offset;  // the pass's four texture coordinate pairs in the buffer
  GLint enabled[40];    // attributes to disable after the draw
  int enabled_count;
};

// A location of -1 means the program has no such attribute. The pointer argument is a byte offset
// into the buffer bound to GL_ARRAY_BUFFER, so `shader_preset_run` has to bind the coordinate
// buffer first.
void enable_coords(InputBinder* binder, GLint attribute, size_t offset) {
  if (attribute < 0) return;
  glVertexAttribPointer(static_cast<GLuint>(attribute), 2, GL_FLOAT, GL_FALSE, 0,
                        reinterpret_cast<const void*>(offset));
  glEnableVertexAttribArray(static_cast<GLuint>(attribute));
  if (binder->enabled_count < static_cast<int>(sizeof binder->enabled / sizeof binder->enabled[0])) {
    binder->enabled[binder->enabled_count++] = attribute;
  }
}

// Gives each sampler a unit of its own, in the order of the calls, so a texture that goes by two
// names is bound twice. The sampler has to belong to the program in use.
void bind_texture_to(InputBinder* binder, GLint sampler, GLuint texture) {
  glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(binder->unit));
  glBindTexture(GL_TEXTURE_2D, texture);
  glUniform1i(sampler, binder->unit);
  binder->unit++;
}

void bind_bundle(InputBinder* binder, const ShaderBundle& bundle, const ShaderFrameTexture& texture) {
  if (bundle.texture >= 0) bind_texture_to(binder, bundle.texture, texture.texture);
  if (bundle.input_size >= 0) glUniform2f(bundle.input_size, texture.width, texture.height);
  if (bundle.texture_size >= 0) glUniform2f(bundle.texture_size, texture.width, texture.height);
  enable_coords(binder, bundle.tex_coord, binder->coord_offset);
}

void bind_inputs(ShaderPreset* preset, size_t index, const ShaderFrameTexture& previous,
                 const ShaderFrameTexture& frame, uint16_t width, uint16_t height, InputBinder* binder) {
  const ShaderPassGl& pass = preset->passes[index];
  const ShaderPassSource& source = preset->source.passes[index];
  bind_bundle(binder, pass.own, previous);
  if (pass.output_size >= 0) glUniform2f(pass.output_size, width, height);
  if (pass.frame_count >= 0) {
    // A modulus of 0 is kept away from the `%`, because a remainder by zero is undefined. With a
    // modulus of 60, frame 125 is passed as 5.
    const uint32_t modulus = static_cast<uint32_t>(source.frame_count_mod);
    glUniform1i(pass.frame_count, static_cast<GLint>(modulus != 0 ? preset->frame_counter % modulus
                                                                   : preset->frame_counter));
  }
  if (pass.frame_direction >= 0) glUniform1i(pass.frame_direction, 1);
  enable_coords(binder, pass.lut_tex_coord, binder->coord_offset);
  // Offset 0 and not `coord_offset`: the first four pairs are the corners (0,0), (1,0), (0,1),
  // (1,1) of the unit square in triangle strip order. The last pass thus flips the picture through
  // its texture coordinates and not through its position.
  enable_coords(binder, pass.vertex_coord, 0);
  bind_bundle(binder, pass.orig, frame);
  for (int k = 0; k < preset->history_depth; k++) {
    // k = 0 is the frame before this one: at counter 10 the frames sought are 9, 8 and 7 for k =
    // 0, 1 and 2, each in the slot of its number modulo the slot count.
    const ShaderFrameTexture& slot =
        preset->history[(preset->frame_counter - 1u - static_cast<uint32_t>(k)) % kShaderHistorySlots];
    // Until enough frames have been drawn, the older slots hold no picture, which their width of 0
    // shows, and are left unbound.
    if (slot.width != 0) bind_bundle(binder, pass.prev[k], slot);
  }
  for (size_t t = 0; t < preset->lookup_textures.size(); t++) {
    if (pass.lookup[t] >= 0) bind_texture_to(binder, pass.lookup[t], preset->lookup_textures[t]);
  }
  for (size_t earlier = 0; earlier < index; earlier++) {
    const ShaderFrameTexture& output = preset->passes[earlier].output;
    // Each earlier output goes by two names, one counted from the start and one counted back from
    // this pass. In pass 3 the output of pass 0 is `Pass1` and `PassPrev3`, that of pass 2 is
    // `Pass3` and `PassPrev1`.
    bind_bundle(binder, pass.pass[earlier + 1], output);
    bind_bundle(binder, pass.pass_prev[index - earlier], output);
  }
  for (size_t p = 0; p < preset->source.parameters.size(); p++) {
    if (pass.parameter[p] >= 0) glUniform1f(pass.parameter[p], preset->source.parameters[p].value);
  }
  // Back to unit 0, as `prepare_output` binds on whichever unit is active, and so does the
  // unbinding at the end of the run.
  glActiveTexture(GL_TEXTURE0);
}

// Gives the pass's output texture an image of the size (and format) the
// run needs, and makes it the framebuffer's colour; false when the GL does
// not call that framebuffer complete.
bool prepare_output(ShaderPassGl* pass, const ShaderPassSource& source, uint16_t width, uint16_t height) {
  GLint internal = GL_RGBA8;
  GLenum type = GL_UNSIGNED_INT_8_8_8_8;
  if (source.srgb_framebuffer) {
    internal = GL_SRGB8_ALPHA8;
  } else if (source.float_framebuffer) {
    internal = GL_RGBA32F;
    type = GL_FLOAT;
  }
  glBindTexture(GL_TEXTURE_2D, pass->output.texture);
  // An unchanged size and format reuse the storage of the last run. Null data allocates the image
  // without filling it, which is enough because the pass then draws over the whole of it.
  if (pass->output.width != width || pass->output.height != height ||
      pass->output_format != static_cast<uint32_t>(internal)) {
    glTexImage2D(GL_TEXTURE_2D, 0, internal, width, height, 0, GL_RGBA, type, nullptr);
    pass->output.width = width;
    pass->output.height = height;
    pass->output_format = static_cast<uint32_t>(internal);
  }
  glViewport(0, 0, width, height);
  glBindFramebuffer(GL_FRAMEBUFFER, pass->framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, pass->output.texture, 0);
  return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

}  // namespace

bool shader_preset_run(ShaderPreset* preset, ShaderFrameTexture* frame, int x, int y, int width, int height,
                       bool linear) {
  GLint remembered = 0;
  // The caller's framebuffer need not be 0, so it is looked up to draw the last pass into and
  // bound again at the end.
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &remembered);
  glBindVertexArray(preset->vertex_array);
  glBindBuffer(GL_ARRAY_BUFFER, preset->coordinate_buffer);
  ShaderFrameTexture previous = *frame;
  const size_t count = preset->passes.size();
  bool complete = true;
  for (size_t i = 0; i < count; i++) {
    ShaderPassGl& pass = preset->passes[i];
    const ShaderPassSource& source = preset->source.passes[i];
    const bool last = i + 1 == count;
    const uint16_t out_width =
        shader_pass_size(source.scale_type_x, source.scale_x, previous.width, width, last, preset->max_texture_size);
    const uint16_t out_height = shader_pass_size(source.scale_type_y, source.scale_y, previous.height, height, last,
                                                 preset->max_texture_size);
    if (last) {
      glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(remembered));
      glViewport(x, y, width, height);
    } else if (!prepare_output(&pass, source, out_width, out_height)) {
      fprintf(stderr, "%s: the framebuffer of pass %d (%dx%d) is incomplete\n", preset->source.path.c_str(),
              static_cast<int>(i), out_width, out_height);
      complete = false;
      break;
    }
    // With this on, GL encodes the shader's linear output as sRGB when it writes to the sRGB
    // texture, and sampling decodes it again. It goes off after the draw so that it does not reach
    // later passes or the caller's own drawing.
    if (!last && source.srgb_framebuffer) glEnable(GL_FRAMEBUFFER_SRGB);

    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, previous.texture);
    // An unset filter follows `linear` in the last pass only and is nearest in the others.
    const bool filter_linear = source.filter != ShaderFilter::kUnset ? source.filter == ShaderFilter::kLinear
                                                                     : last && linear;
    // Filter and wrap belong to the texture object, so they also hold where this pass or a later
    // one reads the same texture under another name, until a pass sets them again.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter_linear ? GL_LINEAR : GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min_filter(filter_linear, source.mipmap_input));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, gl_wrap(source.wrap));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, gl_wrap(source.wrap));
    if (source.mipmap_input) glGenerateMipmap(GL_TEXTURE_2D);

    glUseProgram(pass.program);
    InputBinder binder{};
    binder.coord_offset = last ? kLastPassCoordOffset : 0;
    bind_inputs(preset, i, previous, *frame, out_width, out_height, &binder);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    for (int a = 0; a < binder.enabled_count; a++) glDisableVertexAttribArray(static_cast<GLuint>(binder.enabled[a]));
    if (!last && source.srgb_framebuffer) glDisable(GL_FRAMEBUFFER_SRGB);
    if (!last) previous = pass.output;
  }
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(remembered));
  glUseProgram(0);
  glBindTexture(GL_TEXTURE_2D, 0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindVertexArray(0);
  // A failed run leaves the counter, the history and `*frame` as they were; the bindings above
  // have been put back by then.
  if (!complete) return false;
  if (preset->history_depth > 0) {
    // The frame just drawn stays for later frames; the oldest one's texture
    // takes the next upload.
    preset->history[preset->frame_counter % kShaderHistorySlots] = *frame;
    // With depth 2 at counter 10, this frame goes into slot 10 and the texture of frame 8 returns
    // to the caller, leaving 10 and 9 for the next run, with slots taken modulo their count. The
    // depth has to stay below the slot count, or the oldest slot would be the one just filled.
    // Clearing the slot afterwards leaves the caller as the texture's one holder, so
    // `shader_preset_free` does not delete it from the history.
    const uint32_t oldest = (preset->frame_counter - static_cast<uint32_t>(preset->history_depth)) % kShaderHistorySlots;
    *frame = preset->history[oldest];
    preset->history[oldest] = ShaderFrameTexture{};
  }
  preset->frame_counter++;
  return true;
}
