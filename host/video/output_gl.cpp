// Index of this file:
// [SECTION] Context and programs
// [SECTION] Table operations
// [SECTION] Screenshots and the flash
#include "host/video/output_gl.h"

#include <SDL3/SDL.h>
#include <epoxy/gl.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "game/game_descriptor.h"
#include "host/base/assert.h"
#include "host/base/fatal.h"
#include "host/config/host_config.h"
#include "host/diag/run_report.h"
#include "host/video/screenshot.h"

// ---------------------------------------------------------------------------
// [SECTION] Context and programs
// ---------------------------------------------------------------------------

namespace {

constexpr int kProgramLogChars = 512;
constexpr double kFlashStartAlpha = 0.5;

constexpr const char kVertexSource[] =
    "#version 330 core\nlayout(location = 0) in vec3 aPos; layout(location = 1) in vec2 aTexCoord; out vec2 "
    "TexCoord; void main(void) { gl_Position = vec4(aPos, 1.0); TexCoord = vec2(aTexCoord.x, aTexCoord.y); }";
constexpr const char kTexturedSource[] =
    "#version 330 core\nout vec4 FragColor; in vec2 TexCoord; uniform sampler2D texture1; void main(void) { "
    "FragColor = texture(texture1, TexCoord); }";
constexpr const char kFlatSource[] =
    "#version 330 core\nout vec4 FragColor; uniform vec4 color; void main(void) { FragColor = color; }";

// A triangle strip over the whole viewport of (x, y, z, u, v): the top-left
// corner samples the texture's row 0, the frame's first line.
constexpr GLfloat kQuad[20] = {-1, 1, 0, 0, 0, -1, -1, 0, 0, 1, 1, 1, 0, 1, 0, 1, -1, 0, 1, 1};
// Bytes from one vertex to the next: five floats, 20 bytes.
constexpr int kQuadStride = 5 * sizeof(GLfloat);

OutputGl* gl_of(void* context) {
  BRINDLE_ASSERT(context != nullptr);
  return static_cast<OutputGl*>(context);
}

double now_seconds() { return static_cast<double>(SDL_GetTicksNS()) / 1e9; }

void set_swap_interval(OutputGl* gl) {
  const int interval = output_vsync_interval(gl->config, gl->descriptor);
  // Only a refused adaptive interval is retried, with plain vsync; a refused 0 or 1 leaves the
  // driver's setting as it is.
  if (!SDL_GL_SetSwapInterval(interval) && interval < 0) SDL_GL_SetSwapInterval(1);
}

GLuint compile_builtin(GLenum type, const char* source) {
  const GLuint shader = glCreateShader(type);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint status = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
  if (!status) {
    // The buffer is one char longer than the size GL is told and starts empty, so the text printed
    // is terminated even when GL writes no log.
    char log[kProgramLogChars + 1] = "";
    glGetShaderInfoLog(shader, kProgramLogChars, nullptr, log);
    printf("%s\n", log);
  }
  return shader;
}

GLuint link_builtin(GLuint vertex, GLuint fragment) {
  const GLuint program = glCreateProgram();
  glAttachShader(program, vertex);
  glAttachShader(program, fragment);
  glLinkProgram(program);
  GLint status = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &status);
  if (!status) {
    char log[kProgramLogChars + 1] = "";
    glGetProgramInfoLog(program, kProgramLogChars, nullptr, log);
    printf("%s\n", log);
  }
  return program;
}

void build_programs(OutputGl* gl) {
  const GLuint vertex = compile_builtin(GL_VERTEX_SHADER, kVertexSource);
  const GLuint textured = compile_builtin(GL_FRAGMENT_SHADER, kTexturedSource);
  const GLuint flat = compile_builtin(GL_FRAGMENT_SHADER, kFlatSource);
  gl->textured_program = link_builtin(vertex, textured);
  gl->flat_program = link_builtin(vertex, flat);
  // Both programs share the vertex shader, so the deletes wait until both are linked. A shader
  // that is still attached is only marked here and lives as long as its program.
  glDeleteShader(vertex);
  glDeleteShader(textured);
  glDeleteShader(flat);
  gl->texture_uniform = glGetUniformLocation(gl->textured_program, "texture1");
  gl->color_uniform = glGetUniformLocation(gl->flat_program, "color");
}

void build_quad(OutputGl* gl) {
  glGenVertexArrays(1, &gl->vertex_array);
  glGenBuffers(1, &gl->vertex_buffer);
  // The vertex array must be bound first: it records the attribute pointers and enables set below,
  // and each pointer captures the buffer bound to GL_ARRAY_BUFFER at that moment. Drawing then
  // needs the vertex array alone.
  glBindVertexArray(gl->vertex_array);
  glBindBuffer(GL_ARRAY_BUFFER, gl->vertex_buffer);
  glBufferData(GL_ARRAY_BUFFER, sizeof kQuad, kQuad, GL_STATIC_DRAW);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, kQuadStride, nullptr);
  glEnableVertexAttribArray(0);
  // The texture coordinates follow the three position floats, so they start at byte 12 of each
  // vertex.
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, kQuadStride, reinterpret_cast<const void*>(3 * sizeof(GLfloat)));
  glEnableVertexAttribArray(1);
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void load_configured_preset(OutputGl* gl) {
  const std::string& path = gl->config->shader;
  // A preset that end frame dropped also stays dropped: its path is still in preset_path, so an
  // unchanged setting returns here.
  if (gl->preset_tried && path == gl->preset_path) return;
  // The old preset goes before the new path is looked at, so an empty path or a failed load leaves
  // null, which end frame takes as the sign to draw with the built-in program.
  shader_preset_free(gl->preset);
  gl->preset = nullptr;
  gl->preset_path = path;
  gl->preset_tried = true;  // a path that failed is not tried again until it changes
  if (path.empty()) return;
  gl->preset = shader_preset_load(path.c_str());
  if (gl->preset == nullptr) {
    fprintf(stderr, "Shader preset '%s' could not be loaded; drawing without it\n", path.c_str());
  } else {
    host_log("shader preset loaded: %s (%d passes)", path.c_str(), static_cast<int>(gl->preset->passes.size()));
  }
}

void upload_frame(OutputGl* gl) {
  // A bind goes to whichever texture unit is active, so unit 0 is chosen explicitly before the
  // frame texture is bound.
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, gl->frame.texture);
  // Unpack settings belong to the context, not to the texture, so they are set before each upload.
  // Row length 0 means rows follow each other at the frame's width, which matches the pitch of 4 *
  // width that begin frame hands out.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  // The size compared is the one stored with the texture now in gl->frame, not that of the
  // previous frame, since a preset's history may have exchanged the texture. The size must
  // therefore be updated whenever a new image is made, or a later in-place upload would not fit.
  if (gl->frame.width == gl->frame_width && gl->frame.height == gl->frame_height) {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, gl->frame_width, gl->frame_height, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                    gl->pixels.data());
  } else {
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, gl->frame_width, gl->frame_height, 0, GL_BGRA,
                 GL_UNSIGNED_INT_8_8_8_8_REV, gl->pixels.data());
    gl->frame.width = static_cast<uint16_t>(gl->frame_width);
    gl->frame.height = static_cast<uint16_t>(gl->frame_height);
  }
}

void draw_builtin(OutputGl* gl, const OutputRect& rect, int drawable_height) {
  // The rectangle counts y from the top and the viewport from the bottom. In a 1080 high window, y
  // 100 with height 800 becomes 1080 - 100 - 800 = 180.
  glViewport(rect.x, drawable_height - rect.y - rect.h, rect.w, rect.h);
  glUseProgram(gl->textured_program);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, gl->frame.texture);
  glUniform1i(gl->texture_uniform, 0);
  // Filter and wrap are state of the texture object, and they are set at every draw. A changed
  // filtering setting thus takes effect on the next frame without help from apply settings. GL's
  // default minifying filter expects mipmaps, which this texture does not have.
  const GLint filter = gl->config->linear_filtering ? GL_LINEAR : GL_NEAREST;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  // With GL's default repeat, linear filtering at the picture's border would blend in texels from
  // the opposite edge.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glBindVertexArray(gl->vertex_array);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  glBindVertexArray(0);
  glUseProgram(0);
}

// Declared here because end frame calls both, while their bodies stand in the last section.
void take_screenshot(OutputGl* gl, int width, int height);
void draw_flash(OutputGl* gl, int width, int height);

}  // namespace

// ---------------------------------------------------------------------------
// [SECTION] Table operations
// ---------------------------------------------------------------------------

OutputBackend output_gl_install(OutputGl* gl, const HostConfig* config, const GameDescriptor* descriptor) {
  BRINDLE_ASSERT(config != nullptr);
  *gl = OutputGl{};
  gl->config = config;
  gl->descriptor = descriptor;
  // Zero would count as a running flash, since draw_flash tests for a negative start.
  gl->flash_start = -1;
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  // Filled by name: entries other backends add stay null here.
  OutputBackend table{};
  table.context = gl;
  table.init = output_gl_init;
  table.destroy = output_gl_destroy;
  table.drawable_size = output_gl_drawable_size;
  table.begin_frame = output_gl_begin_frame;
  table.end_frame = output_gl_end_frame;
  table.apply_settings = output_gl_apply_settings;
  return table;
}

bool output_gl_init(void* context, SDL_Window* window) {
  OutputGl* gl = gl_of(context);
  gl->window = window;
  gl->context = SDL_GL_CreateContext(window);
  if (gl->context == nullptr) {
    fprintf(stderr, "SDL_GL_CreateContext: %s\n", SDL_GetError());
    host_fatal("You need OpenGL 3.3");
  }
  // The swap interval, the version query and every GL call below act on the current context, so
  // this comes before them.
  SDL_GL_MakeCurrent(window, gl->context);
  set_swap_interval(gl);
  // epoxy gives the version as ten times the major number plus the minor, so 33 is 3.3.
  if (epoxy_gl_version() < 33) host_fatal("You need OpenGL 3.3");
  // Only the name is made here. The stored size is still 0 x 0, which no frame matches, so the
  // first upload allocates the image.
  glGenTextures(1, &gl->frame.texture);
  build_quad(gl);
  build_programs(gl);
  load_configured_preset(gl);
  return true;
}

void output_gl_destroy(void*) {}

void output_gl_drawable_size(void* context, int* width, int* height) {
  OutputGl* gl = gl_of(context);
  // A failed read gives 0 x 0; end frame then gets a 1 x 1 rectangle from the letterbox and
  // take_screenshot returns without reading.
  if (gl->window == nullptr || !SDL_GetWindowSizeInPixels(gl->window, width, height)) *width = *height = 0;
}

void output_gl_begin_frame(void* context, int width, int height, uint32_t** pixels, int* pitch) {
  OutputGl* gl = gl_of(context);
  BRINDLE_ASSERT(width >= 1 && height >= 1);
  const size_t needed = static_cast<size_t>(width) * static_cast<size_t>(height);
  // The buffer is not cleared when it is reused, so pixels the caller leaves unwritten show words
  // from an earlier frame. Growing may move the storage, so a pointer from an earlier begin frame
  // must not be kept.
  if (needed > gl->pixels.size()) gl->pixels.assign(needed, 0);
  gl->frame_width = width;
  gl->frame_height = height;
  *pixels = gl->pixels.data();
  *pitch = 4 * width;
}

// The order matters: place the picture, clear the window, upload and draw, read back a requested
// screenshot, lay the flash on top, then swap. Uploading here rather than in begin frame gives the
// caller the whole time between the two calls to write pixels.
void output_gl_end_frame(void* context) {
  OutputGl* gl = gl_of(context);
  BRINDLE_ASSERT(gl->context != nullptr);
  int drawable_width = 0, drawable_height = 0;
  output_gl_drawable_size(gl, &drawable_width, &drawable_height);
  OutputRect rect = output_letterbox(gl->frame_width, gl->frame_height, drawable_width, drawable_height,
                                     gl->config->display_aspect, gl->config->ignore_aspect_ratio, false);
  // The hook receives the letterbox result and may change it in place. What it leaves is used as
  // it is, with no clamping to the window.
  if (gl->descriptor != nullptr && gl->descriptor->output_rect != nullptr) {
    GameRect hooked = {rect.x, rect.y, rect.w, rect.h};
    gl->descriptor->output_rect(gl->frame_width, gl->frame_height, drawable_width, drawable_height, &hooked);
    rect = OutputRect{hooked.x, hooked.y, hooked.w, hooked.h};
  }
  // The clear and the built-in draw go to the bound framebuffer, so the window's own is bound
  // first.
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glViewport(0, 0, drawable_width, drawable_height);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  if (gl->frame_width > 0 && gl->frame_height > 0) {
    upload_frame(gl);
    const int gl_y = drawable_height - rect.y - rect.h;  // the GL counts rows from the bottom
    if (gl->preset != nullptr &&
        !shader_preset_run(gl->preset, &gl->frame, rect.x, gl_y, rect.w, rect.h, gl->config->linear_filtering)) {
      fprintf(stderr, "Shader preset '%s' cannot run here; drawing without it\n", gl->preset_path.c_str());
      shader_preset_free(gl->preset);
      gl->preset = nullptr;
      glViewport(0, 0, drawable_width, drawable_height);
      // The failed run may already have drawn something, so the window is cleared again before the
      // built-in program draws.
      glClear(GL_COLOR_BUFFER_BIT);
    }
    // Tested anew rather than as an else, so the very frame whose preset was just dropped still
    // gets drawn.
    if (gl->preset == nullptr) draw_builtin(gl, rect, drawable_height);
  }
  if (gl->screenshot_requested) {
    // Cleared before the attempt, so a screenshot that fails is not tried again on every frame.
    gl->screenshot_requested = false;
    take_screenshot(gl, drawable_width, drawable_height);
  }
  // Drawn after the read-back, so the flash of an earlier screenshot does not appear in a new one.
  draw_flash(gl, drawable_width, drawable_height);
  SDL_GL_SwapWindow(gl->window);
}

void output_gl_apply_settings(void* context) {
  OutputGl* gl = gl_of(context);
  // Settings may change before init has made a context; init reads the current ones itself.
  if (gl->context == nullptr) return;
  SDL_GL_MakeCurrent(gl->window, gl->context);
  set_swap_interval(gl);
  load_configured_preset(gl);
}

// ---------------------------------------------------------------------------
// [SECTION] Screenshots and the flash
// ---------------------------------------------------------------------------

void output_gl_request_screenshot(OutputGl* gl) { gl->screenshot_requested = true; }

// Halfway through, at 0.075 s, the alpha is (1 - 0.5) * 0.5 = 0.25. At exactly 0.15 s the result
// is -1 rather than 0, which tells draw_flash to stop. A negative elapsed time counts as 0, so it
// cannot be taken for the end.
double output_gl_flash_alpha(double elapsed) {
  if (elapsed >= kScreenshotFlashSeconds) return -1;
  if (elapsed < 0) elapsed = 0;
  return (1.0 - elapsed / kScreenshotFlashSeconds) * kFlashStartAlpha;
}

namespace {

void take_screenshot(OutputGl* gl, int width, int height) {
  if (width < 1 || height < 1) return;
  // The factors are widened before multiplying, so the byte count is not computed in int. A 1920 x
  // 1080 window needs 8,294,400 bytes.
  uint8_t* pixels = static_cast<uint8_t*>(malloc(static_cast<size_t>(width) * static_cast<size_t>(height) * 4));
  if (pixels == nullptr) return;
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  // The finished picture is in the back buffer until the swap; after it, the back buffer's
  // contents are undefined.
  glReadBuffer(GL_BACK);
  glReadPixels(0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, pixels);  // rows bottom to top, as a BMP stores them
  const time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  // The flash starts only when the save succeeded, so it tells the player that the picture was
  // stored. It begins in this same frame, as end frame calls draw_flash next.
  if (screenshot_save(kScreenshotFolder, pixels, width, height, local, nullptr, 0)) gl->flash_start = now_seconds();
  free(pixels);
}

void draw_flash(OutputGl* gl, int width, int height) {
  if (gl->flash_start < 0) return;
  const double alpha = output_gl_flash_alpha(now_seconds() - gl->flash_start);
  if (alpha < 0) {
    gl->flash_start = -1;
    return;
  }
  // The picture's viewport was only the letterbox rectangle; the flash covers the whole window,
  // bars included.
  glViewport(0, 0, width, height);
  glEnable(GL_BLEND);
  // White is mixed in by alpha: at 0.5, a channel of 0.2 becomes 0.5 + 0.5 * 0.2 = 0.6.
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glUseProgram(gl->flat_program);
  glUniform4f(gl->color_uniform, 1, 1, 1, static_cast<GLfloat>(alpha));
  glBindVertexArray(gl->vertex_array);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  glBindVertexArray(0);
  glUseProgram(0);
  // The frame's top byte is zero and is uploaded as alpha, so blending left on would make the next
  // frame's picture transparent.
  glDisable(GL_BLEND);
}

}  // namespace
