// The 24-bit bus address and the parts of the memory map every unit decodes.
//
// A bus address is bank << 16 | address. The system banks ($00-$3F and
// $80-$BF) show the first 8 KiB of WRAM at $0000-$1FFF and the I/O area above
// it; banks $7E and $7F are the whole 128 KiB of WRAM. Everything here is
// constexpr and inline: the CPU bus and the bridge decode addresses on every
// access.
#pragma once

#include <cstdint>

inline constexpr uint32_t snes_address24(uint8_t bank, uint16_t address) {
  return static_cast<uint32_t>(bank) << 16 | address;
}
inline constexpr uint8_t snes_bank_of(uint32_t address24) { return static_cast<uint8_t>(address24 >> 16); }
inline constexpr uint16_t snes_offset_of(uint32_t address24) { return static_cast<uint16_t>(address24); }
// The address `delta` bytes on in the same bank: the offset wraps at the
// bank's end and the bank stays, as they do for the program counter.
inline constexpr uint32_t snes_step_in_bank(uint32_t address24, uint32_t delta) {
  return (address24 & 0xFF0000) | ((address24 + delta) & 0xFFFF);
}

inline constexpr bool snes_in_range(uint16_t address, uint16_t first, uint16_t last) {
  return address >= first && address <= last;
}

inline constexpr bool snes_is_system_bank(uint8_t bank) { return (bank & 0x40) == 0; }
inline constexpr bool snes_is_wram_bank(uint8_t bank) { return bank == 0x7E || bank == 0x7F; }

// WRAM offset (0..$1FFFF) of (bank, address), or -1.
inline constexpr int32_t snes_wram_offset(uint8_t bank, uint16_t address) {
  if (bank == 0x7E) return address;
  if (bank == 0x7F) return 0x10000 + address;
  if (snes_is_system_bank(bank) && address < 0x2000) return address;
  return -1;
}
