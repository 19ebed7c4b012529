// The CPU-bound 65816 loop both the interpreter and the bridge benchmarks
// run: 16-bit and 8-bit loads, stores and arithmetic, indexed and indirect
// addressing, branches, a subroutine call with PHP/PLP and width switches.
// It starts at $8000 of its bank.
#pragma once

#include <cstdint>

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

}  // namespace bench_mix
