// CRC-32 as zlib, PNG and Ethernet compute it (reflected polynomial
// 0xEDB88320, register preset to all ones, result inverted): the quick
// content fingerprint of the diagnostic outputs and the mod system.
//
// The table is built at compile time, so the audio thread and the main thread
// can both call in without a first-use race.
#pragma once

#include <cstddef>
#include <cstdint>

// The CRC-32 of `length` bytes; 0 for none.
uint32_t crc32_compute(const void* bytes, size_t length);

// The same table step continued from `register_value`, with neither the
// preset nor the final inversion: a caller that checksums a stream in pieces
// starts from 0xFFFFFFFF and inverts the end itself.
uint32_t crc32_update_raw(uint32_t register_value, const void* bytes, size_t length);
