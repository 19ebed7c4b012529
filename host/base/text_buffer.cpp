/*
 * Keeps malloc'd texts that grow by appending or are replaced whole, and calls host_fatal when
 * memory runs out.
 */
#include "host/base/text_buffer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "host/base/fatal.h"

void text_append(TextBuffer* text, const char* string) {
  const size_t add = strlen(string);
  // Keeps the doubled size below from overflowing size_t.
  if (add > (SIZE_MAX - 2) / 2 - text->length) host_fatal("realloc failure");
  if (text->capacity < text->length + add + 1) {
    // Doubling makes repeated appends cheap; "abc" in an empty buffer gets 3 * 2 + 2 = 8 bytes.
    const size_t capacity = (text->length + add) * 2 + 2;
    void* data = realloc(text->data, capacity);
    if (!data) host_fatal("realloc failure");
    text->data = static_cast<char*>(data);
    text->capacity = capacity;
  }
  memcpy(text->data + text->length, string, add + 1);
  text->length += add;
}

void text_buffer_free(TextBuffer* text) {
  free(text->data);
  *text = TextBuffer{};
}

void text_free(char** text) {
  free(*text);
  *text = nullptr;
}

void text_replace(char** text, const char* string) {
  char* copy = nullptr;
  if (string) {
    copy = strdup(string);
    if (!copy) host_fatal("memory allocation failed");
  }
  free(*text);
  *text = copy;
}
