// The SPC700: the 8-bit CPU of the sound unit.
//
// It runs the game's sound driver out of the sound unit's 64 KiB RAM, talks to
// the 65816 through the four ports at $F4-$F7 and programs the S-DSP through
// $F2/$F3. The core executes one whole instruction per call and reports how
// many sound-unit cycles it took; the sound unit calls it again once those
// cycles have elapsed. Every memory access of the instruction goes through the
// sound unit's bus (`apu_read` / `apu_write`), so register reads and writes at
// $F0-$FF take effect at the moment the instruction performs them. The core has
// no interrupt input: EI and DI only move the I flag, and SLEEP and STOP halt it
// until the next reset or state load.
//
// The instruction bodies are a template over the bus (core/spc700_internal.h);
// the functions here run them on the sound unit's bus, tests run them on a
// flat 64 KiB memory.
//
// With `BRINDLE_SPC_TRACE` in the environment (any value) the core keeps a
// ring of the last 65536 executed (PC, opcode) pairs and prints it when the
// core halts.
#pragma once

#include <cstdint>

struct ApuState;
struct StateStream;

struct SpcState {
  ApuState* apu;  // the sound unit whose bus the core uses
  uint8_t a, x, y, sp;  // the stack lives at $0100 + SP
  uint16_t pc;
  // Flags as separate bytes, 0 or 1. P selects direct page 0 ($00xx) or 1 ($01xx).
  uint8_t flag_c, flag_z, flag_v, flag_n, flag_i, flag_h, flag_p, flag_b;
  uint8_t halted;  // 1 after SLEEP or STOP
  uint8_t cycles;  // cycle count of the instruction just executed
};

static_assert(sizeof(SpcState) == 24, "SpcState layout");

// Base cycle count of each opcode; a taken conditional branch costs 2 more.
extern const uint8_t kSpcCycleTable[256];
// The console's 64-byte IPL boot ROM, seen at $FFC0-$FFFF while IPL enable is set.
extern const uint8_t kSpcIplRom[64];

// Clears the registers and flags and loads PC from the reset vector at
// $FFFE/$FFFF through the sound unit's bus ($FFC0 with the IPL ROM mapped).
void spc_reset(SpcState* spc);
// Executes one instruction and returns its cycle count; a halted core idles
// and returns 1.
uint8_t spc_step(SpcState* spc);
// The body of one instruction whose opcode has already been fetched.
void spc_execute(SpcState* spc, uint8_t opcode);
// Saves or loads the 15-byte block: A, X, Y, SP, PC (low byte first),
// C, Z, V, N, I, H, P, B, halted. Loaded flags are normalised to 0 or 1.
void spc_serialize(SpcState* spc, StateStream* stream);

// The packed status byte, N V P B H I Z C from bit 7 to bit 0.
uint8_t spc_get_psw(const SpcState* spc);
void spc_set_psw(SpcState* spc, uint8_t psw);
