// The text routines the INI files of the host share: an in-place line reader,
// key/value and token splitting, words that may be quoted, sibling paths,
// case-insensitive comparison, the boolean words and decimal numbers.
//
// They work on NUL-terminated text in place: a line, a key or a token is cut
// out by writing a NUL into the text, and the pointers they return point into
// it. Only `path_sibling` allocates.
#pragma once

#include <cstdint>

// A cursor into a NUL-terminated text; null once the text is exhausted.
struct LineReader {
  char* cursor;
};

// The next line, or null when the text is exhausted. The line runs to the
// next "\n" (the cursor moves past it; at the end it becomes null), is cut at
// its first "#", loses trailing blanks, tabs and carriage returns and leading
// blanks and tabs. It may be empty.
char* ini_next_line(LineReader* reader);

// Null when `line` has no "="; otherwise cuts the line at the first "=",
// removes the blanks and tabs before it (the line is then the key) and returns
// the value after its leading blanks and tabs.
char* ini_split_key_value(char* line);

// Null when `*cursor` is null. Otherwise skips blanks and tabs and cuts the
// token at the next `separator`, moving the cursor past it, or sets the cursor
// to null when there is none. Blanks at the token's end stay.
char* text_next_token(char** cursor, char separator);

// Skips blanks and tabs and returns the next word: in double quotes it runs
// to the closing quote (no escapes; the quotes are dropped; an unclosed quote
// runs to the end), else to the next blank or tab. The word is cut after it
// and the cursor moved past the blanks that follow. Null when `*cursor` is
// null.
char* text_next_word(char** cursor);

// A new malloc'd text: `base` up to and including its last "/" or "\"
// (nothing when it has none) followed by `name`. The caller frees it.
char* path_sibling(const char* base, const char* name);

// The text after `prefix` when `text` begins with it, else null.
const char* text_starts_with(const char* text, const char* prefix);
// As text_starts_with, ASCII letters compared without case.
const char* text_starts_with_nocase(const char* text, const char* prefix);
// Whole-text comparison, ASCII letters compared without case.
bool text_equals_nocase(const char* a, const char* b);

// Accepts exactly "0", "1" and, in any case, "false", "true", "no", "yes",
// "off", "on": stores the truth value in `*out` and returns true; anything
// else returns false and leaves `*out` alone. With a null `out` it returns
// the truth value itself (false for anything it does not accept).
bool parse_bool(const char* text, bool* out);

// A decimal number at the start of `text`: blanks and tabs, an optional sign,
// then digits; the text after them is ignored. A value beyond the 64-bit range
// stops at its end instead of wrapping. False, with `*value` left alone, when
// there is no digit.
bool text_parse_decimal(const char* text, int64_t* value);

// `value` held to `low`..`high`: a number read for a narrower field saturates
// instead of wrapping into another, valid-looking one.
int64_t text_clamp(int64_t value, int64_t low, int64_t high);
