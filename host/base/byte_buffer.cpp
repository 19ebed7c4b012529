/*
 * Appends bytes to a growable heap block and frees it, leaving an empty buffer.
 */
#include "host/base/byte_buffer.h"

#include <cstdlib>
#include <cstring>

#include "host/base/fatal.h"

uint8_t* buffer_append(ByteBuffer* buffer, const void* bytes, size_t length) {
  if (length > SIZE_MAX - buffer->used) host_fatal("memory allocation failed");
  const uint64_t needed = buffer->used + length;
  if (needed > buffer->capacity) {
    // Grows by half plus 8, or straight to the need: from 8 bytes, needing 9 gives 20 and needing
    // 100 gives 100.
    const uint64_t grown = buffer->capacity + buffer->capacity / 2 + 8;
    const uint64_t capacity = grown > needed && grown >= buffer->capacity ? grown : needed;
    void* data = realloc(buffer->data, capacity);
    if (!data) host_fatal("memory allocation failed");
    buffer->data = static_cast<uint8_t*>(data);
    buffer->capacity = capacity;
  }
  uint8_t* destination = buffer->data + buffer->used;
  // Null bytes only reserve the space, uninitialised; a later append may move the block.
  if (bytes && length) memcpy(destination, bytes, length);
  buffer->used = needed;
  return destination;
}

void buffer_free(ByteBuffer* buffer) {
  free(buffer->data);
  *buffer = ByteBuffer{};
}
