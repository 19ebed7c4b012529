// The one file of register-record conversions.
//
// Three records hold the main 65816's registers:
// - `InterpRegs` (core/cpu/interp.h), the register block: the 24 bytes the
//   machine record keeps and save states carry, PB:PC and the IRQ-pending
//   byte included;
// - `InterpCpu` (core/cpu/interp.h), the interpreter's record: from A through
//   the IRQ-pending byte it has the register block's layout;
// - `CpuState` (core/machine/machine.h), what translated bodies and the bridge
//   run on: no PC (whoever runs it keeps that), and the status both as flag
//   bytes and packed in P by `cpu_state_pack_p`.
//
// The interpreter's flag bytes hold 0 or 1; a CpuState or register-block flag
// counts as set when nonzero, and copies that may meet such a byte make it 0
// or 1. Every routine takes its source first and copies A, X, Y, S, D, PB, DB
// and the nine flags unless it says otherwise:
//   cpu_state_to_interp            CpuState   -> InterpCpu   flags made 0/1
//   interp_regs_to_cpu_state       InterpCpu  -> CpuState    flags made 0/1, P packed
//   interp_step_regs_to_cpu_state  InterpCpu  -> CpuState    flags as they are, P packed by shifts
//   cpu_state_to_regs_block        CpuState   -> InterpRegs  flags as they are
//   regs_block_to_cpu_state        InterpRegs -> CpuState    flags made 0/1, P packed
//   interp_to_regs_block           InterpCpu  -> InterpRegs  the whole block, PC and IRQ byte too
//   regs_block_to_interp           InterpRegs -> InterpCpu   the whole block, PC and IRQ byte too
// Copies from and to CpuState leave PC, the IRQ byte and every other field
// alone. The bridge's per-step copy is inline: it runs before every
// interpreted instruction.
#pragma once

#include <cstdint>

#include "core/cpu/interp.h"
#include "core/machine/machine.h"

// Loads the interpreter's registers, as the bridge does when it builds its
// record and after a body or a hook ran on the CPU state.
void cpu_state_to_interp(const CpuState* cpu, InterpCpu* ic);
// Hands the interpreter's registers to the CPU state wherever a body, a hook
// or the caller takes over.
void interp_regs_to_cpu_state(const InterpCpu* ic, CpuState* cpu);

// The bridge's copy before every instruction. The interpreter keeps its
// flag bytes at 0 or 1, so they move as they are and P packs by plain
// shifts: cpu_state_pack_p's test of each byte costs the step loop about
// one instruction in a hundred.
inline void interp_step_regs_to_cpu_state(const InterpCpu* ic, CpuState* cpu) {
  cpu->A = ic->A;
  cpu->X = ic->X;
  cpu->Y = ic->Y;
  cpu->S = ic->S;
  cpu->D = ic->D;
  cpu->DB = ic->DB;
  cpu->PB = ic->PB;
  cpu->flag_c = ic->flag_c;
  cpu->flag_z = ic->flag_z;
  cpu->flag_v = ic->flag_v;
  cpu->flag_n = ic->flag_n;
  cpu->flag_i = ic->flag_i;
  cpu->flag_d = ic->flag_d;
  cpu->x = ic->flag_x;
  cpu->m = ic->flag_m;
  cpu->e = ic->flag_e;
  cpu->P = static_cast<uint8_t>(ic->flag_n << 7 | ic->flag_v << 6 | ic->flag_m << 5 | ic->flag_x << 4 |
                                ic->flag_d << 3 | ic->flag_i << 2 | ic->flag_z << 1 | ic->flag_c);
}

// The register block from the CPU state; PC and the IRQ byte are the
// caller's (the floor knows where the CPU resumes).
void cpu_state_to_regs_block(const CpuState* cpu, InterpRegs* regs);
// The CPU state from the register block.
void regs_block_to_cpu_state(const InterpRegs* regs, CpuState* cpu);

// The interpreter's register part and the block, byte for byte.
void interp_to_regs_block(const InterpCpu* ic, InterpRegs* regs);
void regs_block_to_interp(const InterpRegs* regs, InterpCpu* ic);
