// Growable and replaceable NUL-terminated texts, all malloc'd.
#pragma once

#include <cstddef>

struct TextBuffer {
  char* data;  // NUL-terminated after the first append; the owner frees it with text_buffer_free
  size_t length;
  size_t capacity;
};

// Appends `string` and its NUL. When the capacity is below length + string
// length + 1 it becomes (length + string length) * 2 + 2; running out of
// memory is fatal ("realloc failure").
void text_append(TextBuffer* text, const char* string);

// Frees the data and empties the buffer.
void text_buffer_free(TextBuffer* text);

// Frees `*text` and sets it to null.
void text_free(char** text);

// Stores a fresh copy of `string` in `*text` (null `string`: null) and frees
// the previous one; the copy may be made from the previous text itself.
void text_replace(char** text, const char* string);
