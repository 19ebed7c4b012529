/*
 * Moves the 65816 registers between three records, field by field where CpuState is involved and
 * as one block copy between the two that share a layout. The flag bytes are authoritative: P is
 * not read here, only repacked when a CpuState is filled. Pending NMI, waiting and stopped states
 * are not carried.
 */
#include "core/cpu/cpu_regs.h"

#include <cstddef>
#include <cstring>

#include "core/cpu/interp.h"
#include "core/machine/machine.h"
#include "host/base/flag.h"

void cpu_state_to_interp(const CpuState* cpu, InterpCpu* ic) {
  ic->A = cpu->A;
  ic->X = cpu->X;
  ic->Y = cpu->Y;
  ic->S = cpu->S;
  ic->D = cpu->D;
  ic->DB = cpu->DB;
  ic->PB = cpu->PB;
  // The interpreter packs its status byte by shifting these bytes, so each must be 0 or 1: a
  // flag_z of 2 shifted left by 1 would set bit 2, which is I.
  ic->flag_c = flag_byte(cpu->flag_c);
  ic->flag_z = flag_byte(cpu->flag_z);
  ic->flag_v = flag_byte(cpu->flag_v);
  ic->flag_n = flag_byte(cpu->flag_n);
  ic->flag_i = flag_byte(cpu->flag_i);
  ic->flag_d = flag_byte(cpu->flag_d);
  ic->flag_x = flag_byte(cpu->x);
  ic->flag_m = flag_byte(cpu->m);
  ic->flag_e = flag_byte(cpu->e);
}

void interp_regs_to_cpu_state(const InterpCpu* ic, CpuState* cpu) {
  cpu->A = ic->A;
  cpu->X = ic->X;
  cpu->Y = ic->Y;
  cpu->S = ic->S;
  cpu->D = ic->D;
  cpu->DB = ic->DB;
  cpu->PB = ic->PB;
  cpu->flag_c = flag_byte(ic->flag_c);
  cpu->flag_z = flag_byte(ic->flag_z);
  cpu->flag_v = flag_byte(ic->flag_v);
  cpu->flag_n = flag_byte(ic->flag_n);
  cpu->flag_i = flag_byte(ic->flag_i);
  cpu->flag_d = flag_byte(ic->flag_d);
  cpu->x = flag_byte(ic->flag_x);
  cpu->m = flag_byte(ic->flag_m);
  cpu->e = flag_byte(ic->flag_e);
  // Comes last because it packs the flag bytes stored above.
  cpu->P = cpu_state_pack_p(cpu);
}

void cpu_state_to_regs_block(const CpuState* cpu, InterpRegs* regs) {
  regs->A = cpu->A;
  regs->X = cpu->X;
  regs->Y = cpu->Y;
  regs->S = cpu->S;
  regs->D = cpu->D;
  regs->DB = cpu->DB;
  regs->PB = cpu->PB;
  // Raw flag values may pass here; regs_block_to_cpu_state reduces them to 0 or 1 on the way back.
  regs->flag_c = cpu->flag_c;
  regs->flag_z = cpu->flag_z;
  regs->flag_v = cpu->flag_v;
  regs->flag_n = cpu->flag_n;
  regs->flag_i = cpu->flag_i;
  regs->flag_d = cpu->flag_d;
  regs->flag_x = cpu->x;
  regs->flag_m = cpu->m;
  regs->flag_e = cpu->e;
}

void regs_block_to_cpu_state(const InterpRegs* regs, CpuState* cpu) {
  cpu->A = regs->A;
  cpu->X = regs->X;
  cpu->Y = regs->Y;
  cpu->S = regs->S;
  cpu->D = regs->D;
  cpu->DB = regs->DB;
  cpu->PB = regs->PB;
  cpu->flag_c = flag_byte(regs->flag_c);
  cpu->flag_z = flag_byte(regs->flag_z);
  cpu->flag_v = flag_byte(regs->flag_v);
  cpu->flag_n = flag_byte(regs->flag_n);
  cpu->flag_i = flag_byte(regs->flag_i);
  cpu->flag_d = flag_byte(regs->flag_d);
  cpu->x = flag_byte(regs->flag_x);
  cpu->m = flag_byte(regs->flag_m);
  cpu->e = flag_byte(regs->flag_e);
  cpu->P = cpu_state_pack_p(cpu);
}

// The register part is addressed from the record itself, not from &A, so the
// copy stays inside the object it names.
void interp_to_regs_block(const InterpCpu* ic, InterpRegs* regs) {
  // Copies 24 bytes: six 16-bit registers, then twelve single bytes ending at irq_pending.
  memcpy(regs, reinterpret_cast<const unsigned char*>(ic) + offsetof(InterpCpu, A), sizeof *regs);
}

void regs_block_to_interp(const InterpRegs* regs, InterpCpu* ic) {
  // The context and callbacks lie before A, and nmi_pending onward lies past the block, so both
  // keep their values.
  memcpy(reinterpret_cast<unsigned char*>(ic) + offsetof(InterpCpu, A), regs, sizeof *regs);
}
