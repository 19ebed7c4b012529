// The configuration writer: the owned keys that changed go into the existing
// text, everything else stays as it was.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "host/base/file_io.h"
#include "host/base/ini_text.h"
#include "host/config/config_rows_internal.h"
#include "host/config/host_config.h"

namespace {

// A file's lines as the writer sees them: the raw text of each (without its
// "\n" and one trailing "\r") and what the reader makes of it.
struct ScannedLine {
  std::string raw;
  std::string section;  // the section it is in ("" before the first header)
  bool header;
  bool has_key;
  std::string key;
};

std::vector<ScannedLine> scan_lines(const std::string& text) {
  std::vector<ScannedLine> lines;
  std::string section;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    ScannedLine line{text.substr(start, end - start), "", false, false, ""};
    if (!line.raw.empty() && line.raw.back() == '\r') line.raw.pop_back();
    start = end + 1;
    // The reader's view of the line: cut at "#", trimmed, split at "=".
    std::string copy = line.raw;
    LineReader reader{copy.data()};
    char* trimmed = ini_next_line(&reader);
    if (trimmed[0] == '[') {
      const char* close = strchr(trimmed, ']');
      section = close ? std::string(trimmed + 1, static_cast<size_t>(close - trimmed - 1)) : trimmed + 1;
      line.header = true;
    } else if (ini_split_key_value(trimmed)) {
      line.has_key = true;
      line.key = trimmed;
    }
    line.section = section;
    lines.push_back(std::move(line));
  }
  return lines;
}

// Whether `line` is one that sets `row`, under any spelling the reader takes.
bool line_sets_row(const ScannedLine& line, int row) {
  return line.has_key && !line.header && config_row_find(line.section.c_str(), line.key.c_str()) == row;
}

// The line with its value replaced; its indentation, key spelling and comment
// stay.
std::string replaced_line(const ScannedLine& line, const std::string& value) {
  const size_t indent = line.raw.find_first_not_of(" \t");
  std::string text = line.raw.substr(0, indent == std::string::npos ? 0 : indent) + line.key + " = " + value;
  const size_t comment = line.raw.find('#');
  if (comment != std::string::npos) {
    text += ' ';
    text.append(line.raw, comment, std::string::npos);
  }
  return text;
}

std::string row_line(int row, const std::string& value) { return std::string(kConfigRows[row].key) + " = " + value; }

bool is_dropped(const ScannedLine& line) {
  return line.has_key && text_equals_nocase(line.section.c_str(), "Sound") &&
         (text_equals_nocase(line.key.c_str(), "Msu1Enabled") || text_equals_nocase(line.key.c_str(), "Msu1Dir"));
}

// The text of `path`: true with an empty text when there is no such file;
// false, after a warning, when it exists but cannot be read (it must then not
// be overwritten with a text that lost it).
bool read_existing(const char* path, std::string* text) {
  text->clear();
  struct stat info;
  if (stat(path, &info) != 0 && errno == ENOENT) {
    struct stat link_info;
    if (lstat(path, &link_info) != 0) return true;  // no file, no dangling link
  }
  char message[512];
  size_t length = 0;
  char* bytes = file_read_all(path, kConfigMaxFileBytes, &length, message, sizeof message);
  if (!bytes) {
    fprintf(stderr, "Warning: %s; the file is left as it is\n", message);
    return false;
  }
  text->assign(bytes, length);
  free(bytes);
  return true;
}

bool write_text(const char* path, const std::string& text, const char* warning_format) {
  char message[512];
  if (file_replace_atomic(path, text.data(), text.size(), message, sizeof message)) return true;
  fprintf(stderr, warning_format, path);
  fprintf(stderr, "Warning: %s\n", message);
  return false;
}

// A change whose winning line sits in another file (the overlay or an
// include): that line takes the value too.
struct ForeignEdit {
  uint32_t line;
  int row;
  std::string value;
};

void apply_foreign_edits(const std::string& path, const std::vector<ForeignEdit>& edits) {
  std::string text;
  if (!read_existing(path.c_str(), &text)) return;
  std::vector<ScannedLine> lines = scan_lines(text);
  bool changed = false;
  for (const ForeignEdit& edit : edits) {
    if (edit.line == 0 || edit.line > lines.size() || !line_sets_row(lines[edit.line - 1], edit.row)) {
      fprintf(stderr, "Warning: %s changed since it was read; %s is left as it is there\n", path.c_str(),
              kConfigRows[edit.row].key);
      continue;
    }
    lines[edit.line - 1].raw = replaced_line(lines[edit.line - 1], edit.value);
    changed = true;
  }
  if (!changed) return;
  std::string out;
  for (const ScannedLine& line : lines) out += line.raw + "\n";
  write_text(path.c_str(), out, "Warning: unable to write config file %s\n");
}

}  // namespace

bool config_write(HostConfig* config, const char* path) {
  if (!path) path = "config.ini";
  std::string text;
  if (!read_existing(path, &text)) {
    fprintf(stderr, "Warning: unable to write config file %s\n", path);
    return false;
  }
  struct stat self {};
  const bool self_known = stat(path, &self) == 0;
  std::vector<ScannedLine> lines = scan_lines(text);

  // The last line of each row in its own section: the one the reader takes.
  int last_line[kConfigRowCount];
  for (int row = 0; row < kConfigRowCount; row++) last_line[row] = -1;
  for (size_t index = 0; index < lines.size(); index++) {
    const ScannedLine& line = lines[index];
    if (!line.has_key || line.header) continue;
    for (int row = 0; row < kConfigRowCount; row++) {
      if (text_equals_nocase(line.section.c_str(), kConfigRows[row].section) &&
          text_equals_nocase(line.key.c_str(), kConfigRows[row].key)) {
        last_line[row] = static_cast<int>(index);
      }
    }
  }

  std::map<size_t, int> replace;  // line index -> row
  bool append[kConfigRowCount] = {};
  std::map<std::string, std::vector<ForeignEdit>> foreign;
  std::string values[kConfigRowCount];
  bool considered[kConfigRowCount] = {};
  for (int row = 0; row < kConfigRowCount; row++) {
    const bool rewind_row = row == kRowRewindEnabled || row == kRowRewindDepth || row == kRowRewindInterval;
    const bool volume_key_row = row == kRowVolumeUp || row == kRowVolumeDown;
    if ((rewind_row && !config->rewind_keys_owned) || (volume_key_row && !config->volume_keys_migrated)) continue;
    values[row] = config_row_value(*config, row);
    considered[row] = true;
    const ConfigOrigin& origin = config->origin[row];
    const bool from_file = origin.source != ConfigSource::kDefault;
    // The written file by its identity, or by its name once an earlier write
    // replaced it.
    const bool origin_in_self =
        from_file && ((self_known && origin.device == self.st_dev && origin.inode == self.st_ino) ||
                      origin.path == path);
    const bool origin_here = origin_in_self && origin.line >= 1 && origin.line <= lines.size() &&
                             line_sets_row(lines[origin.line - 1], row);
    const bool changed = values[row] != config->loaded[row];
    if (!changed) {
      // Only a key that no file set is added; a value from the overlay or an
      // include stays where it is.
      if (!origin_here && last_line[row] < 0 && !from_file) append[row] = true;
      continue;
    }
    if (origin_here) {
      replace[origin.line - 1] = row;
    } else if (last_line[row] >= 0) {
      replace[static_cast<size_t>(last_line[row])] = row;
    } else {
      append[row] = true;
    }
    if (from_file && !origin_in_self) foreign[origin.path].push_back({origin.line, row, values[row]});
  }

  // The new text, line by line; a section's added rows go after its last
  // line that is not blank.
  std::vector<std::string> out;
  std::string section;
  size_t section_end = 0;  // where the current section's rows go
  const auto append_section_rows = [&](const std::string& name, size_t at) {
    std::vector<std::string> added;
    for (int row = 0; row < kConfigRowCount; row++) {
      if (append[row] && text_equals_nocase(name.c_str(), kConfigRows[row].section)) {
        added.push_back(row_line(row, values[row]));
        append[row] = false;
      }
    }
    out.insert(out.begin() + static_cast<ptrdiff_t>(at), added.begin(), added.end());
  };
  for (size_t index = 0; index < lines.size(); index++) {
    const ScannedLine& line = lines[index];
    if (line.header) {
      append_section_rows(section, section_end);
      section = line.section;
      out.push_back(line.raw);
      section_end = out.size();
      continue;
    }
    if (is_dropped(line)) continue;
    const auto replaced = replace.find(index);
    out.push_back(replaced != replace.end() ? replaced_line(line, values[replaced->second]) : line.raw);
    if (line.raw.find_first_not_of(" \t") != std::string::npos) section_end = out.size();
  }
  append_section_rows(section, section_end);
  for (int row = 0; row < kConfigRowCount; row++) {
    if (!append[row]) continue;
    if (!out.empty()) out.push_back("");
    out.push_back(std::string("[") + kConfigRows[row].section + "]");
    append_section_rows(kConfigRows[row].section, out.size());
  }
  std::string new_text;
  for (const std::string& line : out) new_text += line + "\n";

  bool ok = true;
  if (new_text != text || !self_known) ok = write_text(path, new_text, "Warning: unable to write config file %s\n");
  if (!ok) return false;
  for (const auto& [foreign_path, edits] : foreign) apply_foreign_edits(foreign_path, edits);
  // The files hold these values now: a later write need not write them again.
  for (int row = 0; row < kConfigRowCount; row++) {
    if (considered[row]) config->loaded[row] = values[row];
  }
  return true;
}
