// The CPU-bound 65816 loop the interpreter, bridge and frame benchmarks run:
// 16-bit and 8-bit loads, stores and arithmetic, indexed and indirect
// addressing, branches, a subroutine call with PHP/PLP and width switches.
// It starts at $8000 of its bank and expects native mode, DB = $7E, D = 0 and
// the pointers ($20) = $4000, ($22) = $5000: then every access is WRAM
// ($7E:2000-203F read, $7E:3000-303F written, $0010 counted up,
// $7E:4000-401F copied to $7E:5000-501F).
//
// Two LoROM images carry it. `build_native_image` boots through `kBoot` at
// $9000, which sets up exactly that and jumps to $8000, as a game's reset
// code would. `build_image` points the reset vector straight at $8000: booted
// that way the loop runs in emulation mode, where REP #$30 changes nothing and
// the 16-bit immediates split into 8-bit ones and stray opcodes ($00 is BRK,
// a no-op in the bridge), with DB = 0 so its loads and stores land in the
// I/O and open-bus area. The bridge benchmark uses that image but sets the
// registers up itself.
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

inline constexpr uint16_t kBootPc = 0x9000;
inline constexpr uint8_t kBoot[] = {
    // $9000 reset, in emulation mode with IRQs masked
    0x78,              // SEI
    0x18,              // CLC
    0xFB,              // XCE            native mode
    0xC2, 0x30,        // REP #$30
    0xA2, 0xFF, 0x1F,  // LDX #$1FFF
    0x9A,              // TXS            stack at the top of low WRAM
    0xA9, 0x00, 0x00,  // LDA #$0000
    0x5B,              // TCD            direct page 0
    0xA9, 0x00, 0x40,  // LDA #$4000
    0x85, 0x20,        // STA $20        ($20) -> $7E:4000
    0xA9, 0x00, 0x50,  // LDA #$5000
    0x85, 0x22,        // STA $22        ($22) -> $7E:5000
    0xE2, 0x20,        // SEP #$20
    0xA9, 0x7E,        // LDA #$7E
    0x48,              // PHA
    0xAB,              // PLB            DB = $7E
    0x4C, 0x00, 0x80,  // JMP $8000      the loop
};
// clang-format on

// Where the loop's stores land, as WRAM offsets.
inline constexpr uint32_t kAddSource = 0x2000;
inline constexpr uint32_t kAddTarget = 0x3000;
inline constexpr uint32_t kAddBytes = 0x40;
inline constexpr uint32_t kCounter = 0x0010;
inline constexpr uint32_t kCopySource = 0x4000;
inline constexpr uint32_t kCopyTarget = 0x5000;
inline constexpr uint32_t kCopyBytes = 0x20;

// A 32 KiB LoROM image with the loop at $00:8000, the boot code at $00:9000,
// the reset vector at `reset_pc` and a header the machine construction
// accepts.
inline std::vector<uint8_t> build_image_from(uint16_t reset_pc) {
  std::vector<uint8_t> image(0x8000, 0xEA);
  memcpy(image.data(), kProgram, sizeof kProgram);
  memcpy(image.data() + (kBootPc - 0x8000), kBoot, sizeof kBoot);
  uint8_t* header = image.data() + 0x7FC0;
  memset(header, ' ', 21);
  memcpy(header, "BRIDGE BENCH", 12);
  header[0x15] = 0x20;  // LoROM
  header[0x16] = 0x00;
  header[0x17] = 0x05;  // 32 KiB
  header[0x18] = 0x00;
  header[0x19] = 0x01;
  header[0x3C] = static_cast<uint8_t>(reset_pc);
  header[0x3D] = static_cast<uint8_t>(reset_pc >> 8);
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

inline std::vector<uint8_t> build_native_image() { return build_image_from(kBootPc); }
inline std::vector<uint8_t> build_image() { return build_image_from(0x8000); }

// Whether WRAM shows the loop's work: every word of the add block is its
// source word + $0123 and every byte of the copy block its source byte ^ $55.
// Power-on clears WRAM, so a loop that never ran leaves this false.
inline bool wram_shows_loop(const uint8_t* wram) {
  for (uint32_t n = 0; n < kAddBytes; n += 2) {
    const uint16_t source = static_cast<uint16_t>(wram[kAddSource + n] | wram[kAddSource + n + 1] << 8);
    const uint16_t target = static_cast<uint16_t>(wram[kAddTarget + n] | wram[kAddTarget + n + 1] << 8);
    if (target != static_cast<uint16_t>(source + 0x0123)) return false;
  }
  for (uint32_t n = 0; n < kCopyBytes; n++)
    if (wram[kCopyTarget + n] != (wram[kCopySource + n] ^ 0x55)) return false;
  return true;
}

}  // namespace bench_mix
