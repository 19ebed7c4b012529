// The serializer stream.
//
// Every save-state routine moves its bytes through one `StateStream`: the same
// routine saves or loads according to the stream's direction, and the stream
// decides whether the bytes go to a file, into a memory buffer, or nowhere (a
// memory save stream without a buffer only counts, for sizing). A serializer
// calls only `transfer` and `peek`; it never looks at the other fields.
//
// The error flag is sticky: the first short or refused transfer sets it, every
// later transfer does nothing and every peek fails. The code that built the
// stream checks it once at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct StateStream;

using StateTransferFn = void (*)(StateStream* stream, void* data, size_t count);
using StatePeekFn = bool (*)(StateStream* stream, uint64_t offset, void* destination, size_t count);

struct StateStream {
  StateTransferFn transfer;
  StatePeekFn peek;  // null in save streams
  void* handle;      // FILE* for file streams, byte buffer (may be null) for memory streams
  uint64_t capacity;  // memory streams only
  uint64_t position;  // memory streams only: bytes transferred from the start of the buffer
  uint8_t direction;  // 1 save, 0 load
  uint8_t error;
};

inline constexpr uint8_t kStateSave = 1;
inline constexpr uint8_t kStateLoad = 0;

void state_file_io(StateStream* stream, void* data, size_t count);
bool state_file_peek(StateStream* stream, uint64_t offset, void* destination, size_t count);
void state_mem_io(StateStream* stream, void* data, size_t count);
bool state_mem_peek(StateStream* stream, uint64_t offset, void* destination, size_t count);

// Builders for the four kinds of stream. A memory stream with a null buffer
// and save direction is the sizing pass.
StateStream state_stream_file(FILE* file, uint8_t direction);
StateStream state_stream_memory(void* buffer, uint64_t capacity, uint8_t direction);

// Transfers a value of fixed layout in place.
template <typename T>
inline void state_transfer(StateStream* stream, T* value) {
  stream->transfer(stream, value, sizeof(T));
}
