// A growable byte buffer: the configuration writer builds a file's new text
// in one, and anything else that assembles bytes of unknown length may too.
#pragma once

#include <cstddef>
#include <cstdint>

struct ByteBuffer {
  uint8_t* data;  // malloc'd; the owner frees it with buffer_free
  uint64_t used;
  uint64_t capacity;
};
static_assert(sizeof(ByteBuffer) == 24, "ByteBuffer is three 64-bit words");

// Appends `length` bytes (null `bytes`: the room is only reserved, its bytes
// left as they are) and returns where they went. Grows to the larger of the
// needed length and capacity + capacity / 2 + 8; running out of memory or of
// address space is fatal ("memory allocation failed").
uint8_t* buffer_append(ByteBuffer* buffer, const void* bytes, size_t length);

// Frees the data and empties the buffer.
void buffer_free(ByteBuffer* buffer);
