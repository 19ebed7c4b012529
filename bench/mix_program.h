// The CPU-bound 65816 loop both the interpreter and the bridge benchmarks
// run: 16-bit and 8-bit loads, stores and arithmetic, indexed and indirect
// addressing, branches, a subroutine call with PHP/PLP and width switches.
// It starts at $8000 of its bank.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace bench_mix {

// clang-format off
inline constexpr uint8_t kProgram[] = {
    // $8000
    0xC2, 0x30,        // REP #$30
    0xA2, 0x00, 0x00,  // LDX #$0000
    // $8005 add16:
    0xBD, 0x00, 0x20,  // LDA $2000,X
    0x18,              // CLC
    0x69, 0x23, 0x01,  // ADC #$0123
    0x9D, 0x00, 0x30,  // STA $3000,X
    0xE8,              // INX
    0xE8,              // INX
    0xE0, 0x40, 0x00,  // CPX #$0040
    0xD0, 0xEF,        // BNE add16
    0x20, 0x1D, 0x80,  // JSR bytes8
    0x4C, 0x00, 0x80,  // JMP $8000
    0xEA,              // NOP
    // $801D bytes8:
    0x08,              // PHP
    0xE2, 0x20,        // SEP #$20
    0xA5, 0x10,        // LDA $10
    0x1A,              // INC A
    0x85, 0x10,        // STA $10
    0xA0, 0x1F, 0x00,  // LDY #$001F
    // $8028 copy:
    0xB1, 0x20,        // LDA ($20),Y
    0x49, 0x55,        // EOR #$55
    0x91, 0x22,        // STA ($22),Y
    0x88,              // DEY
    0x10, 0xF7,        // BPL copy
    0x28,              // PLP
    0x60,              // RTS
};
// clang-format on

// A 32 KiB LoROM image with the program at $00:8000 and a header the
// machine construction accepts.
inline std::vector<uint8_t> build_image() {
  std::vector<uint8_t> image(0x8000, 0xEA);
  memcpy(image.data(), kProgram, sizeof kProgram);
  uint8_t* header = image.data() + 0x7FC0;
  memset(header, ' ', 21);
  memcpy(header, "BRIDGE BENCH", 12);
  header[0x15] = 0x20;  // LoROM
  header[0x16] = 0x00;
  header[0x17] = 0x05;  // 32 KiB
  header[0x18] = 0x00;
  header[0x19] = 0x01;
  header[0x3C] = 0x00;  // reset vector $8000
  header[0x3D] = 0x80;
  header[0x1C] = 0xFF;
  header[0x1D] = 0xFF;
  header[0x1E] = 0x00;
  header[0x1F] = 0x00;
  uint32_t sum = 0;
  for (uint8_t b : image) sum += b;
  const uint16_t checksum = static_cast<uint16_t>(sum);
  header[0x1C] = static_cast<uint8_t>(~checksum);
  header[0x1D] = static_cast<uint8_t>(~checksum >> 8);
  header[0x1E] = static_cast<uint8_t>(checksum);
  header[0x1F] = static_cast<uint8_t>(checksum >> 8);
  return image;
}

}  // namespace bench_mix
