/*
 * Moves save-state bytes to or from a file or a memory buffer behind the same two function
 * pointers. The builders pick the transfer and peek routines and start with a clear error flag;
 * each successful transfer then advances the file position or `position`, while a peek reads ahead
 * and goes back to where it was. A failed peek does not set the error flag.
 */
#include "host/base/state_stream.h"

#include <cstring>

void state_file_io(StateStream* stream, void* data, size_t count) {
  if (stream->error) return;
  FILE* file = static_cast<FILE*>(stream->handle);
  size_t moved = stream->direction == kStateSave ? fwrite(data, 1, count, file) : fread(data, 1, count, file);
  if (moved != count) stream->error = 1;
}

bool state_file_peek(StateStream* stream, uint64_t offset, void* destination, size_t count) {
  if (stream->direction == kStateSave || stream->error) return false;
  FILE* file = static_cast<FILE*>(stream->handle);
  long position = ftell(file);
  if (position < 0) return false;
  // A position already past 2^31 - 1 leaves no room for any offset.
  if (static_cast<uint64_t>(position) > static_cast<uint64_t>(INT32_MAX) ||
      offset > static_cast<uint64_t>(INT32_MAX) - static_cast<uint64_t>(position))
    return false;
  // ftell and fseek use long, which may be 32 bits wide; the check above keeps this sum within
  // INT32_MAX.
  if (fseek(file, position + static_cast<long>(offset), SEEK_SET) != 0) return false;
  size_t got = fread(destination, 1, count, file);
  // Done even after a short read, so that the next transfer continues from the old position.
  bool back = fseek(file, position, SEEK_SET) == 0;
  return back && got == count;
}

void state_mem_io(StateStream* stream, void* data, size_t count) {
  if (stream->error) return;
  // Keeps the sums with `position` below from wrapping.
  if (count > UINT64_MAX - stream->position) {
    stream->error = 1;
    return;
  }
  uint8_t* buffer = static_cast<uint8_t*>(stream->handle);
  if (!buffer) {
    if (stream->direction == kStateSave)
      stream->position += count;
    else
      stream->error = 1;
    return;
  }
  // A transfer that does not fit is refused whole; no part of it is copied.
  if (stream->capacity < stream->position + count) {
    stream->error = 1;
    return;
  }
  if (count) {
    if (stream->direction == kStateSave)
      memcpy(buffer + stream->position, data, count);
    else
      memcpy(data, buffer + stream->position, count);
  }
  stream->position += count;
}

bool state_mem_peek(StateStream* stream, uint64_t offset, void* destination, size_t count) {
  if (stream->direction == kStateSave || stream->error) return false;
  const uint8_t* buffer = static_cast<const uint8_t*>(stream->handle);
  if (!buffer || stream->position > stream->capacity) return false;
  uint64_t remaining = stream->capacity - stream->position;
  // Subtracting avoids a sum that could wrap: with 40 bytes remaining and offset 30, a count of 10
  // passes and 11 fails.
  if (offset > remaining || count > remaining - offset) return false;
  if (count) memcpy(destination, buffer + stream->position + offset, count);
  return true;
}

StateStream state_stream_file(FILE* file, uint8_t direction) {
  StateStream stream{};
  stream.transfer = state_file_io;
  stream.peek = direction == kStateSave ? nullptr : state_file_peek;
  stream.handle = file;
  stream.direction = direction;
  return stream;
}

StateStream state_stream_memory(void* buffer, uint64_t capacity, uint8_t direction) {
  StateStream stream{};
  stream.transfer = state_mem_io;
  stream.peek = direction == kStateSave ? nullptr : state_mem_peek;
  stream.handle = buffer;
  stream.capacity = capacity;
  stream.direction = direction;
  return stream;
}
