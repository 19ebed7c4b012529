// The game's runtime record: the frame hooks the machine calls, the save-slot
// prefix and the save-state extension hooks. Constant data of the game's own
// source; a null hook means nothing is called.
#pragma once

#include <cstddef>
#include <cstdint>

struct StateStream;

struct GameInfo {
  const char* short_name;
  const void* reserved0;
  void (*run_frame)();
  void (*render_frame)();
  const void* reserved1;
  const char* slot_prefix;
  void (*state_ext_save)(StateStream* stream);
  void (*state_ext_load)(StateStream* stream, int version);
  void (*post_load)(int version);
  const void* reserved2;
  void (*reset)();
  int32_t coverage_default;
  int32_t min_state_version;
  // Run-ahead's snapshot extension: the size of the title's own block (0:
  // no snapshot can be taken this frame), its bytes written into `buffer`
  // (the count, 0 on failure), and read back (nonzero when accepted; a
  // refusal must leave the title's state alone).
  size_t (*snapshot_ext_size)();
  size_t (*snapshot_ext_write)(uint8_t* buffer, size_t capacity);
  int (*snapshot_ext_read)(const uint8_t* buffer, size_t length);
};
