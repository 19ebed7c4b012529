// Index of this file:
// [SECTION] Paths and words
// [SECTION] Pass files
// [SECTION] Preset files
// [SECTION] Entry points
#include "host/video/shader_preset.h"

#include <SDL3/SDL.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/base/file_io.h"
#include "host/base/ini_text.h"

// ---------------------------------------------------------------------------
// [SECTION] Paths and words
// ---------------------------------------------------------------------------

namespace {

constexpr const char kBasePathPrefix[] = "assets/shaders/";

std::string forward_slashes(const char* text) {
  std::string path = text;
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

float read_float(const char* text) { return text != nullptr ? strtof(text, nullptr) : 0.0f; }

bool read_flag(const char* text) { return parse_bool(text, nullptr); }

// An unknown word gives kUnset, the same as no key at all, so `shader_pass_size` then takes the
// viewport's size for the last pass and scales the source for the others.
ShaderScaleType read_scale_type(const char* text) {
  if (text_equals_nocase(text, "source")) return ShaderScaleType::kSource;
  if (text_equals_nocase(text, "viewport")) return ShaderScaleType::kViewport;
  if (text_equals_nocase(text, "absolute")) return ShaderScaleType::kAbsolute;
  return ShaderScaleType::kUnset;
}

ShaderWrap read_wrap(const char* text) {
  if (text_equals_nocase(text, "repeat")) return ShaderWrap::kRepeat;
  if (text_equals_nocase(text, "clamp_to_edge")) return ShaderWrap::kClampToEdge;
  if (text_equals_nocase(text, "clamp")) return ShaderWrap::kClamp;
  return ShaderWrap::kClampToBorder;
}

ShaderParameter* find_parameter(ShaderPresetSource* preset, const char* name) {
  for (ShaderParameter& parameter : preset->parameters) {
    if (parameter.name == name) return &parameter;
  }
  return nullptr;
}

ShaderParameter* find_or_add_parameter(ShaderPresetSource* preset, const char* name) {
  if (ShaderParameter* found = find_parameter(preset, name)) return found;
  preset->parameters.push_back(ShaderParameter{});
  preset->parameters.back().name = name;
  return &preset->parameters.back();
}

// The names of a "textures" or "parameters" value, split at ";".
std::vector<std::string> name_list(char* value) {
  std::vector<std::string> names;
  char* cursor = value;
  while (char* name = text_next_token(&cursor, ';')) {
    size_t length = strlen(name);
    while (length > 0 && (name[length - 1] == ' ' || name[length - 1] == '\t')) length--;
    if (length > 0) names.emplace_back(name, length);
  }
  return names;
}

}  // namespace

// ---------------------------------------------------------------------------
// [SECTION] Pass files
// ---------------------------------------------------------------------------

namespace {

// Device and inode identify a file whatever path led to it, so two spellings of one path, or a
// symbolic link and its target, count as the same file.
struct FileIdentity {
  dev_t device;
  ino_t inode;
};

struct PassRead {
  ShaderPresetSource* preset;
  std::string* text;
  std::vector<FileIdentity> open_files;  // the include chain down to the file being read
};

bool read_pass_file(PassRead* read, const std::string& path, int depth);

void read_pragma_parameter(PassRead* read, char* rest) {
  char* cursor = rest;
  const char* name = text_next_word(&cursor);
  if (name == nullptr || name[0] == '\0') return;
  std::string kept_name = name;
  text_next_word(&cursor);  // the label
  const char* initial = text_next_word(&cursor);
  const char* minimum = text_next_word(&cursor);
  const char* maximum = text_next_word(&cursor);
  ShaderParameter* parameter = find_or_add_parameter(read->preset, kept_name.c_str());
  if (!parameter->preset_value) parameter->value = read_float(initial);
  parameter->minimum = read_float(minimum);
  parameter->maximum = read_float(maximum);
}

// False when the include is refused, which fails the pass.
bool read_include(PassRead* read, const std::string& including, int line, char* rest, int depth) {
  char* cursor = rest;
  const char* name = text_next_word(&cursor);
  if (name == nullptr || name[0] == '\0') {
    fprintf(stderr, "%s:%d: #include names no file\n", including.c_str(), line);
    return true;
  }
  const std::string path = shader_resolve_path(including.c_str(), name);
  if (depth > kShaderMaxIncludeDepth) {
    fprintf(stderr, "%s:%d: includes nest deeper than %d files; '%s' refused\n", including.c_str(), line,
            kShaderMaxIncludeDepth, path.c_str());
    return false;
  }
  struct stat info {};
  if (stat(path.c_str(), &info) == 0) {
    // Only the files still being read are compared, so a file may be included twice one after the
    // other, but not from inside itself. A failed stat skips the check and leaves the matter to
    // `read_pass_file`, which tries the read.
    for (const FileIdentity& open : read->open_files) {
      if (open.device == info.st_dev && open.inode == info.st_ino) {
        fprintf(stderr, "%s:%d: '%s' includes itself; refused\n", including.c_str(), line, path.c_str());
        return false;
      }
    }
  }
  return read_pass_file(read, path, depth + 1);
}

// Appends the file's lines to the pass text. A file that cannot be read adds
// nothing (its message says so); false only for a refused include or a text
// grown past its bound.
bool read_pass_file(PassRead* read, const std::string& path, int depth) {
  char message[512];
  size_t length = 0;
  char* text = file_read_all(path.c_str(), kShaderMaxFileBytes, &length, message, sizeof message);
  if (text == nullptr) {
    fprintf(stderr, "Unable to read file '%s'\n%s\n", path.c_str(), message);
    return true;
  }
  struct stat info {};
  const bool known = stat(path.c_str(), &info) == 0;
  // Pushed before the lines are read and popped after them, also when a line fails, so the chain
  // holds the files being read at that moment. `known` keeps push and pop in step.
  if (known) read->open_files.push_back(FileIdentity{info.st_dev, info.st_ino});
  bool ok = true;
  int number = 0;
  for (size_t start = 0; start < length && ok;) {
    char* line = text + start;
    char* end = static_cast<char*>(memchr(line, '\n', length - start));
    const size_t line_length = end != nullptr ? static_cast<size_t>(end - line) : length - start;
    start += line_length + 1;
    number++;
    // Cuts the line in place: the zero replaces the newline or, on a last line without one, goes
    // to the byte just past the `length` bytes read, so the buffer must have room for it.
    line[line_length] = '\0';
    if (char* rest = const_cast<char*>(text_starts_with(line, "#include"))) {
      ok = read_include(read, path, number, rest, depth);
    } else if (char* pragma = const_cast<char*>(text_starts_with(line, "#pragma parameter"))) {
      read_pragma_parameter(read, pragma);
    } else {
      read->text->append(line, line_length);
      read->text->push_back('\n');
      // Checked after each copied line, because files within the per-file bound can still add up
      // past this one when several are included, or one is included repeatedly.
      if (read->text->size() > kShaderMaxPassTextBytes) {
        fprintf(stderr, "%s: the pass with its includes is larger than %zu bytes; refused\n", path.c_str(),
                kShaderMaxPassTextBytes);
        ok = false;
      }
    }
  }
  if (known) read->open_files.pop_back();
  free(text);
  return ok;
}

}  // namespace

// ---------------------------------------------------------------------------
// [SECTION] Preset files
// ---------------------------------------------------------------------------

namespace {

struct PassKey {
  const char* name;
  // False when the line is not this key's after all (it falls through).
  bool (*apply)(ShaderPresetSource* preset, ShaderPassSource* pass, const char* value);
};

// Tried in this order: a key whose name starts with a shorter one's is
// still found, because the shorter one's pass number would not parse.
const PassKey kPassKeys[] = {
    {"filter_linear",
     [](ShaderPresetSource*, ShaderPassSource* pass, const char* value) {
       // A false value is stored as kNearest and not as kUnset, because kUnset would let the last
       // pass follow the `linear` argument of `shader_preset_run`.
       pass->filter = read_flag(value) ? ShaderFilter::kLinear : ShaderFilter::kNearest;
       return true;
     }},
    {"scale_type",
     [](ShaderPresetSource*, ShaderPassSource* pass, const char* value) {
       pass->scale_type_x = pass->scale_type_y = read_scale_type(value);
       return true;
     }},
    {"scale_type_x",
     [](ShaderPresetSource*, ShaderPassSource* pass, const char* value) {
       pass->scale_type_x = read_scale_type(value);
       return true;
     }},
    {"scale_type_y",
     [](ShaderPresetSource*, ShaderPassSource* pass, const char* value) {
       pass->scale_type_y = read_scale_type(value);
       return true;
     }},
    {"scale",
     [](ShaderPresetSource*, ShaderPassSource* pass, const char* value) {
       pass->scale_x = pass->scale_y = read_float(value);
       return true;
     }},
    {"scale_x",
     [](ShaderPresetSource*, ShaderPassSource* pass, const char* value) {
       pass->scale_x = read_float(value);
       return true;
     }},
    {"scale_y",
     [](ShaderPresetSource*, ShaderPassSource* pass, const char* value) {
       pass->scale_y = read_float(value);
       return true;
     }},
    {"shader",
     [](ShaderPresetSource* preset, ShaderPassSource* pass, const char* value) {
       pass->path = shader_resolve_path(preset->path.c_str(), value);
       return true;
     }},
    {"wrap_mode",
     [](ShaderPresetSource*, ShaderPassSource* pass, const char* value) {
       pass->wrap = read_wrap(value);
       return true;
     }},
    {"mipmap_input",
     [](ShaderPresetSource*, ShaderPassSource* pass, const char* value) {
       pass->mipmap_input = read_flag(value);
       return true;
     }},
    {"frame_count_mod",
     [](ShaderPresetSource*, ShaderPassSource* pass, const char* value) {
       int64_t modulus = 0;
       // A value that is not a number leaves the modulus as it was, and the key still counts as
       // known. A negative one becomes 0, which means no wrapping.
       if (text_parse_decimal(value, &modulus)) {
         pass->frame_count_mod = static_cast<int32_t>(text_clamp(modulus, 0, INT32_MAX));
       }
       return true;
     }},
    {"float_framebuffer",
     [](ShaderPresetSource*, ShaderPassSource* pass, const char* value) {
       pass->float_framebuffer = read_flag(value);
       return true;
     }},
    {"srgb_framebuffer",
     [](ShaderPresetSource*, ShaderPassSource* pass, const char* value) {
       pass->srgb_framebuffer = read_flag(value);
       return true;
     }},
    {"alias", [](ShaderPresetSource*, ShaderPassSource* pass, const char*) { return !pass->path.empty(); }},
};

// The pass a per-pass key names: `name` followed directly by a decimal pass
// number below `count`; -1 otherwise.
int pass_of_key(const char* key, const char* name, size_t count) {
  const char* digits = text_starts_with(key, name);
  if (digits == nullptr || *digits == '\0') return -1;
  size_t number = 0;
  for (; *digits != '\0'; digits++) {
    if (*digits < '0' || *digits > '9') return -1;
    number = number * 10 + static_cast<size_t>(*digits - '0');
    // Stops as soon as the number reaches the pass count, which also keeps it from overflowing
    // however many digits follow. With 2 passes, `shader1` gives 1, while `shader12` gives -1 at
    // its second digit.
    if (number >= count) return -1;
  }
  return static_cast<int>(number);
}

// For `scale_type_x0` the entry `scale_type` leaves `_x0`, which is no number, so the search goes
// on to `scale_type_x`, which leaves `0` and sets pass 0. A key that no entry takes returns false,
// and `preset_key` tries the other kinds.
bool pass_key(ShaderPresetSource* preset, const char* key, const char* value) {
  for (const PassKey& entry : kPassKeys) {
    const int pass = pass_of_key(key, entry.name, preset->passes.size());
    if (pass >= 0 && entry.apply(preset, &preset->passes[static_cast<size_t>(pass)], value)) return true;
  }
  return false;
}

// With textures `A` and `AB`, the key `AB` first meets `A`, leaves `B`, matches no ending and
// moves on to the texture `AB`. Textures have to be listed before their keys, since only names
// already in `textures` are looked at.
bool lookup_texture_key(ShaderPresetSource* preset, const char* key, const char* value) {
  for (ShaderLookupSource& texture : preset->textures) {
    const char* rest = text_starts_with(key, texture.name.c_str());
    if (rest == nullptr) continue;
    if (*rest == '\0') {
      texture.path = shader_resolve_path(preset->path.c_str(), value);
    } else if (strcmp(rest, "_wrap_mode") == 0) {
      texture.wrap = read_wrap(value);
    } else if (strcmp(rest, "_mipmap") == 0) {
      texture.mipmap = read_flag(value);
    } else if (strcmp(rest, "_linear") == 0) {
      texture.linear = read_flag(value);
    } else {
      continue;
    }
    return true;
  }
  return false;
}

// The kinds are tried in a fixed order: pass keys, the two lists, texture keys, then parameters,
// so a key that fits a texture is not taken as a parameter. A parameter has to be listed under
// `parameters` before its value, because the pass files that may also declare it are read only
// later.
void preset_key(ShaderPresetSource* preset, int line, const char* key, char* value) {
  if (pass_key(preset, key, value)) return;
  // Once a list has given names, a second `textures` line falls through to the later tests. Names
  // past kShaderMaxLookupTextures are dropped without a message.
  if (strcmp(key, "textures") == 0 && preset->textures.empty()) {
    for (const std::string& name : name_list(value)) {
      if (preset->textures.size() >= static_cast<size_t>(kShaderMaxLookupTextures)) break;
      preset->textures.push_back(ShaderLookupSource{});
      preset->textures.back().name = name;
    }
    return;
  }
  if (strcmp(key, "parameters") == 0) {
    for (const std::string& name : name_list(value)) find_or_add_parameter(preset, name.c_str());
    return;
  }
  if (lookup_texture_key(preset, key, value)) return;
  if (ShaderParameter* parameter = find_parameter(preset, key)) {
    parameter->value = read_float(value);
    parameter->preset_value = true;
    return;
  }
  fprintf(stderr, "%s:%d: Unknown key '%s'\n", preset->path.c_str(), line, key);
}

// Works in place and drops what follows the closing quote: `"a.png" x` becomes `a.png`. Without a
// closing quote only the opening one goes.
char* unquote(char* value) {
  if (value[0] != '"') return value;
  char* closing = strchr(value + 1, '"');
  if (closing != nullptr) *closing = '\0';
  return value + 1;
}

// False when the file cannot be read or does not begin with its pass count.
bool read_preset_file(ShaderPresetSource* preset) {
  const char* path = preset->path.c_str();
  char message[512];
  char* text = file_read_all(path, kShaderMaxFileBytes, nullptr, message, sizeof message);
  if (text == nullptr) {
    fprintf(stderr, "%s\n", message);
    return false;
  }
  LineReader reader{text};
  int number = 0;
  bool counted = false;
  while (char* line = ini_next_line(&reader)) {
    number++;
    if (*line == '\0') continue;
    char* value = ini_split_key_value(line);
    if (value != nullptr) value = unquote(value);
    // The first line that is not blank has to be `shaders`, since the pass keys after it are
    // checked against the count and store into the passes created here. Any other first line ends
    // the read with `counted` still false.
    if (!counted) {
      int64_t count = 0;
      if (value == nullptr || strcmp(line, "shaders") != 0 || !text_parse_decimal(value, &count) || count < 1 ||
          count > kShaderMaxPasses) {
        fprintf(stderr, "%s:%d: Expecting 'shaders'\n", path, number);
        break;
      }
      preset->passes.resize(static_cast<size_t>(count));
      counted = true;
      continue;
    }
    if (value == nullptr) {
      fprintf(stderr, "%s:%d: Expecting key=value\n", path, number);
      continue;
    }
    preset_key(preset, number, line, value);
  }
  free(text);
  return counted;
}

}  // namespace

// ---------------------------------------------------------------------------
// [SECTION] Entry points
// ---------------------------------------------------------------------------

std::string shader_resolve_path(const char* base, const char* name) {
  const std::string path = forward_slashes(name);
  if (!path.empty() && path[0] == '/') return path;
  const std::string folder = forward_slashes(base);
  const size_t slash = folder.rfind('/');
  // The slash stays with the folder: `a/b.glslp` and `c.glsl` give `a/c.glsl`. A base without a
  // slash has no folder to add, and `..` parts stay as written.
  return slash == std::string::npos ? path : folder.substr(0, slash + 1) + path;
}

uint16_t shader_pass_size(ShaderScaleType type, float scale, int source, int viewport, bool last, int max_size) {
  double size = 0;
  switch (type) {
    case ShaderScaleType::kSource: size = static_cast<double>(source) * scale; break;
    case ShaderScaleType::kViewport: size = static_cast<double>(viewport) * scale; break;
    case ShaderScaleType::kAbsolute: size = scale; break;
    case ShaderScaleType::kUnset: size = last ? viewport : static_cast<double>(source) * scale; break;
  }
  const int largest = max_size < 1 ? 1 : max_size > UINT16_MAX ? UINT16_MAX : max_size;
  if (!(size >= 1.0)) return 1;  // zero, negative, or not a number
  // Compared before the cast, since converting a double outside the range of uint16_t is
  // undefined. Fractions are cut: a source of 321 at scale 0.5 is 160.5 and gives 160.
  if (size >= largest) return static_cast<uint16_t>(largest);
  return static_cast<uint16_t>(size);
}

bool shader_preset_read(const char* path, ShaderPresetSource* preset) {
  *preset = ShaderPresetSource{};
  preset->path = forward_slashes(path);
  if (text_starts_with(preset->path.c_str(), kBasePathPrefix) != nullptr) {
    if (const char* base = SDL_GetBasePath()) {
      const std::string beside_program = std::string(base) + preset->path;
      struct stat info {};
      // The found path replaces the given one, so the pass files and textures named in the preset
      // resolve beside the program too. Otherwise the path stays relative to the working
      // directory.
      if (stat(beside_program.c_str(), &info) == 0) preset->path = beside_program;
    }
  }
  const std::string& preset_path = preset->path;
  if (preset_path.size() > 4 && preset_path.compare(preset_path.size() - 5, 5, ".glsl") == 0) {
    preset->passes.resize(1);
    preset->passes[0].path = preset_path;
  } else if (!read_preset_file(preset) || preset->passes.empty()) {
    fprintf(stderr, "Unable to read file '%s'\n", preset_path.c_str());
    return false;
  }
  for (size_t i = 0; i < preset->passes.size(); i++) {
    ShaderPassSource& pass = preset->passes[i];
    if (pass.path.empty()) {
      fprintf(stderr, "shader%d attribute missing\n", static_cast<int>(i));
      return false;
    }
    PassRead read{preset, &pass.text, {}};
    if (!read_pass_file(&read, pass.path, 0)) return false;
    // An unreadable pass file arrives here as empty text, because `read_pass_file` returns true
    // for it; this test is what turns that into a failure.
    if (pass.text.empty()) {
      fprintf(stderr, "Couldn't read shader in file '%s'\n", pass.path.c_str());
      return false;
    }
  }
  for (ShaderParameter& parameter : preset->parameters) {
    if (parameter.value < parameter.minimum) {
      parameter.value = parameter.minimum;
    } else if (parameter.value > parameter.maximum) {
      parameter.value = parameter.maximum;
    }
  }
  return true;
}
