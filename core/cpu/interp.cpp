// The 65816 interpreter's record operations and its callback instantiation:
// the instructions themselves are in core/cpu/interp_inline.h.

#include "core/cpu/interp.h"

#include <bit>

#include "core/cpu/interp_inline.h"
#include "host/base/state_stream.h"

uint32_t g_interp_current_pc = 0;

// The save block and the InterpRegs copy move the record's bytes as they lie.
static_assert(std::endian::native == std::endian::little);

int32_t cpu_step(InterpCpu* c) { return cpu_step_with(c, InterpCallbackBus{}); }

void cpu_interrupt(InterpCpu* c, bool irq) { interp_detail::interrupt(c, InterpCallbackBus{}, irq); }

void cpu_reset(InterpCpu* c) {
  c->A = c->X = c->Y = 0;
  c->S = 0x0100;
  c->D = 0;
  c->PB = c->DB = 0;
  c->flag_c = c->flag_z = c->flag_v = c->flag_n = 0;
  c->flag_i = 1;
  c->flag_d = 0;
  c->flag_x = c->flag_m = c->flag_e = 1;
  c->irq_pending = c->nmi_pending = c->waiting = c->stopped = 0;
  c->cycles = 0;
  uint16_t low = c->read8(c->context, 0xFFFC);
  c->PC = static_cast<uint16_t>(low | c->read8(c->context, 0xFFFD) << 8);
}

void cpu_serialize(InterpCpu* c, StateStream* stream) { stream->transfer(stream, &c->A, kInterpSaveBlockSize); }

void cpu_set_brk_ignored(InterpCpu* c, uint8_t value) {
  if (c) c->brk_ignored = value;
}
