/*
 * Checksums bytes one at a time through a 256-entry table; the one-shot function wraps the
 * resumable one.
 */
#include "host/base/crc32.h"

#include <array>

namespace {

constexpr std::array<uint32_t, 256> make_table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; n++) {
    uint32_t value = n;
    // Eight single-bit steps turn an index into its entry: 128 shifts down to 1 in seven, and the
    // eighth yields 0xEDB88320.
    for (int bit = 0; bit < 8; bit++) value = (value & 1) ? 0xEDB88320u ^ (value >> 1) : value >> 1;
    table[n] = value;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kTable = make_table();

}  // namespace

uint32_t crc32_update_raw(uint32_t register_value, const void* bytes, size_t length) {
  const uint8_t* next = static_cast<const uint8_t*>(bytes);
  for (size_t i = 0; i < length; i++)
    register_value = (register_value >> 8) ^ kTable[(register_value ^ next[i]) & 0xFF];
  return register_value;
}

uint32_t crc32_compute(const void* bytes, size_t length) { return ~crc32_update_raw(0xFFFFFFFFu, bytes, length); }
