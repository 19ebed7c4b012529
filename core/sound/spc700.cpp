// The SPC700 core on the sound unit's bus, its cycle table, save block and
// instruction trace.
#include "core/sound/spc700.h"

#include <cstdio>

#include "core/sound/apu.h"
#include "core/sound/spc700_internal.h"
#include "host/base/env_switch.h"
#include "host/base/state_stream.h"

// clang-format off
const uint8_t kSpcCycleTable[256] = {
  // 0  1  2  3  4  5  6  7  8  9  A  B  C  D   E  F
     2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 5, 4, 5, 4,  6, 8,  // 0
     2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 6, 5, 2, 2,  4, 6,  // 1
     2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 5, 4, 5, 4,  5, 4,  // 2
     2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 6, 5, 2, 2,  3, 8,  // 3
     2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 4, 4, 5, 4,  6, 6,  // 4
     2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 4, 5, 2, 2,  4, 3,  // 5
     2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 4, 4, 5, 4,  5, 5,  // 6
     2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 5, 5, 2, 2,  3, 6,  // 7
     2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 5, 4, 5, 2,  4, 5,  // 8
     2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 5, 5, 2, 2, 12, 5,  // 9
     2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 4, 4, 5, 2,  4, 4,  // A
     2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 5, 5, 2, 2,  3, 4,  // B
     2, 8, 4, 5, 4, 5, 4, 7, 2, 5, 6, 4, 5, 2,  4, 9,  // C
     2, 8, 4, 5, 5, 6, 6, 7, 4, 5, 5, 5, 2, 2,  6, 3,  // D
     2, 8, 4, 5, 3, 4, 3, 6, 2, 4, 5, 3, 4, 3,  4, 3,  // E
     2, 8, 4, 5, 4, 5, 5, 6, 3, 4, 5, 4, 2, 2,  4, 3,  // F
};
// clang-format on

namespace {

// Adapts the sound unit to the bus interface the instruction template expects. It holds a single
// pointer, small and trivially copyable, so the core keeps it by value.
struct ApuBus {
  ApuState* apu;
  uint8_t read(uint16_t address) { return apu_read(apu, address); }
  void write(uint16_t address, uint8_t value) { apu_write(apu, address, value); }
};

// Equals the range of the 16-bit ring position, so incrementing the position wraps by itself;
// another size would need explicit wrapping here and in the report.
constexpr uint32_t kTraceSize = 65536;
uint16_t g_trace_pc[kTraceSize];
uint8_t g_trace_opcode[kTraceSize];
uint16_t g_trace_position = 0;
// Number of valid entries, which stops at the ring size while the position keeps wrapping.
uint32_t g_trace_count = 0;

}  // namespace

int8_t g_spc_trace_switch = -1;

// Caches the lookup, so a later change to the environment has no effect.
bool spc_trace_read_switch() {
  g_spc_trace_switch = env_presence("BRINDLE_SPC_TRACE") ? 1 : 0;
  return g_spc_trace_switch != 0;
}

// The step calls this before executing the opcode, so a halting instruction is itself the last
// entry of the report.
void spc_trace_record(uint16_t pc, uint8_t opcode) {
  g_trace_pc[g_trace_position] = pc;
  g_trace_opcode[g_trace_position] = opcode;
  g_trace_position++;
  if (g_trace_count < kTraceSize) g_trace_count++;
}

void spc_trace_report_halt(uint16_t pc, uint8_t opcode) {
  std::fprintf(stderr, "[spc] HALT at pc=%04x opcode=%02x (%s) after %u traced insns\n", pc, opcode,
               opcode == 0xEF ? "SLEEP" : "STOP", g_trace_count);
  // The oldest entry lies count slots behind the write position, modulo 65536: with position 2 and
  // count 5 the listing starts at slot 65533 and wraps to 0.
  uint16_t index = static_cast<uint16_t>(g_trace_position - g_trace_count);
  for (uint32_t i = 0; i < g_trace_count; i++, index++)
    std::fprintf(stderr, "[spc] %04x: %02x\n", g_trace_pc[index], g_trace_opcode[index]);
  // Only the count is cleared; the next report then starts at the current position and lists just
  // what ran after this halt.
  g_trace_count = 0;
}

// Relies on every flag being exactly 0 or 1: a carry of 2 would show up as Z. N and C alone give
// 0x81.
uint8_t spc_get_psw(const SpcState* spc) {
  return static_cast<uint8_t>(spc->flag_n << 7 | spc->flag_v << 6 | spc->flag_p << 5 | spc->flag_b << 4 |
                              spc->flag_h << 3 | spc->flag_i << 2 | spc->flag_z << 1 | spc->flag_c);
}

void spc_set_psw(SpcState* spc, uint8_t psw) {
  spc->flag_n = (psw >> 7) & 1;
  spc->flag_v = (psw >> 6) & 1;
  spc->flag_p = (psw >> 5) & 1;
  spc->flag_b = (psw >> 4) & 1;
  spc->flag_h = (psw >> 3) & 1;
  spc->flag_i = (psw >> 2) & 1;
  spc->flag_z = (psw >> 1) & 1;
  spc->flag_c = psw & 1;
}

// The bus pointer survives the clearing. SP becomes 0, so the first push writes $0100 and wraps SP
// to $FF. With no sound unit attached, PC stays 0.
void spc_reset(SpcState* spc) {
  ApuState* apu = spc->apu;
  *spc = SpcState{};
  spc->apu = apu;
  if (apu) spc->pc = static_cast<uint16_t>(apu_read(apu, 0xFFFE) | (apu_read(apu, 0xFFFF) << 8));
}

uint8_t spc_step(SpcState* spc) {
  ApuBus bus{spc->apu};
  return spc_step_on(spc, bus);
}

// Expects PC already past the opcode and the base count in `cycles`, since a taken branch adds 2
// to it. It neither checks `halted` nor records a trace.
void spc_execute(SpcState* spc, uint8_t opcode) {
  ApuBus bus{spc->apu};
  spc_execute_on(spc, bus, opcode);
}

void spc_serialize(SpcState* spc, StateStream* stream) {
  uint8_t block[15] = {
      spc->a, spc->x, spc->y, spc->sp, static_cast<uint8_t>(spc->pc), static_cast<uint8_t>(spc->pc >> 8),
      spc->flag_c, spc->flag_z, spc->flag_v, spc->flag_n, spc->flag_i, spc->flag_h, spc->flag_p, spc->flag_b,
      spc->halted,
  };
  // The block already holds the current state, so one call serves both directions: a save reads
  // it, a load overwrites it.
  stream->transfer(stream, block, sizeof block);
  // A failed load leaves here before any register has changed.
  if (stream->direction != kStateLoad || stream->error) return;
  spc->a = block[0];
  spc->x = block[1];
  spc->y = block[2];
  spc->sp = block[3];
  spc->pc = static_cast<uint16_t>(block[4] | (block[5] << 8));
  // A flag byte other than 0 or 1 would leak into the packed PSW and the
  // direct-page base, so anything nonzero counts as set.
  uint8_t* flags[] = {&spc->flag_c, &spc->flag_z, &spc->flag_v, &spc->flag_n, &spc->flag_i,
                      &spc->flag_h, &spc->flag_p, &spc->flag_b, &spc->halted};
  // The pointer order must match block bytes 6 to 14 as filled above.
  for (int i = 0; i < 9; i++) *flags[i] = block[6 + i] != 0;
  // Not part of the block, so the count from before the load is dropped.
  spc->cycles = 0;
}
