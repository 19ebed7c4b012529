/*
 * Cuts configuration text into lines, keys, values and words and turns the pieces into booleans,
 * numbers and sibling paths. A caller draws lines from a LineReader, splits each at its equals
 * sign, and may then cut the value again with the cursor functions or hand it to the parsers. The
 * cutting routines overwrite the text, so it must be writable and outlive the returned pointers.
 */
#include "host/base/ini_text.h"

#include <cstdlib>
#include <cstring>

#include "host/base/fatal.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

char* skip_blanks(char* text) {
  while (is_blank(*text)) text++;
  return text;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

char* ini_next_line(LineReader* reader) {
  char* line = reader->cursor;
  if (!line) return nullptr;
  char* end = strchr(line, '\n');
  if (end) {
    *end = '\0';
    reader->cursor = end + 1;
  } else {
    // A text without a final newline ends here; one that ends in a newline leaves the cursor on
    // the NUL and yields one more, empty line.
    reader->cursor = nullptr;
  }
  // The newline is already cut, so the search stays in this line, and trimming comes after, so
  // "Depth = 5  # note" ends as "Depth = 5".
  if (char* comment = strchr(line, '#')) *comment = '\0';
  size_t length = strlen(line);
  while (length > 0 && (is_blank(line[length - 1]) || line[length - 1] == '\r')) line[--length] = '\0';
  return skip_blanks(line);
}

char* ini_split_key_value(char* line) {
  char* equals = strchr(line, '=');
  if (!equals) return nullptr;
  *equals = '\0';
  for (char* key_end = equals; key_end > line && is_blank(key_end[-1]); key_end--) key_end[-1] = '\0';
  return skip_blanks(equals + 1);
}

char* text_next_token(char** cursor, char separator) {
  if (!*cursor) return nullptr;
  char* token = skip_blanks(*cursor);
  char* end = strchr(token, separator);
  if (end) {
    *end = '\0';
    *cursor = end + 1;
  } else {
    *cursor = nullptr;
  }
  return token;
}

char* text_next_word(char** cursor) {
  if (!*cursor) return nullptr;
  char* word = skip_blanks(*cursor);
  char* end;
  if (*word == '"') {
    word++;
    end = strchr(word, '"');
    if (!end) end = word + strlen(word);
  } else {
    end = word;
    while (*end && !is_blank(*end)) end++;
  }
  char* next = end;
  // At the end of the text `end` sits on the NUL and must not be stepped over; the cursor then
  // stays there, so later calls return empty words, not null.
  if (*next) {
    *next = '\0';
    next++;
  }
  *cursor = skip_blanks(next);
  return word;
}

char* path_sibling(const char* base, const char* name) {
  const char* slash = strrchr(base, '/');
  const char* backslash = strrchr(base, '\\');
  const char* last = slash > backslash ? slash : backslash;
  // With base "conf/a.ini" the last slash is at index 4, so 5 characters are kept and "b.ini"
  // gives "conf/b.ini".
  const size_t directory = last ? static_cast<size_t>(last - base) + 1 : 0;
  const size_t name_length = strlen(name);
  char* path = static_cast<char*>(malloc(directory + name_length + 1));
  if (!path) host_fatal("memory allocation failed");
  memcpy(path, base, directory);
  memcpy(path + directory, name, name_length + 1);
  return path;
}

const char* text_starts_with(const char* text, const char* prefix) {
  const size_t length = strlen(prefix);
  return strncmp(text, prefix, length) == 0 ? text + length : nullptr;
}

const char* text_starts_with_nocase(const char* text, const char* prefix) {
  for (; *prefix; text++, prefix++) {
    if (lower(*text) != lower(*prefix)) return nullptr;  // also stops at the end of `text`
  }
  return text;
}

bool text_equals_nocase(const char* a, const char* b) {
  const char* rest = text_starts_with_nocase(a, b);
  return rest && *rest == '\0';
}

bool parse_bool(const char* text, bool* out) {
  static const char* const kFalse[] = {"0", "false", "no", "off"};
  static const char* const kTrue[] = {"1", "true", "yes", "on"};
  for (int truth = 0; truth < 2; truth++) {
    for (const char* word : truth ? kTrue : kFalse) {
      if (text_equals_nocase(text, word)) {
        if (!out) return truth != 0;
        *out = truth != 0;
        return true;
      }
    }
  }
  return false;
}

bool text_parse_decimal(const char* text, int64_t* value) {
  while (is_blank(*text)) text++;
  const bool negative = *text == '-';
  if (*text == '-' || *text == '+') text++;
  if (*text < '0' || *text > '9') return false;
  // Gathered as a negative number, whose range is the larger.
  int64_t number = 0;
  for (; *text >= '0' && *text <= '9'; text++) {
    const int digit = *text - '0';
    // The division truncates toward zero, so this is true exactly when the next digit would pass
    // INT64_MIN: with -922337203685477580 gathered, 8 still fits and 9 saturates. Once saturated,
    // any further digit lands here again.
    if (number < (INT64_MIN + digit) / 10) {
      number = INT64_MIN;
    } else {
      number = number * 10 - digit;
    }
  }
  *value = negative ? number : (number == INT64_MIN ? INT64_MAX : -number);
  return true;
}

int64_t text_clamp(int64_t value, int64_t low, int64_t high) {
  return value < low ? low : value > high ? high : value;
}
