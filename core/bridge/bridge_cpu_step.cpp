#include "core/bridge/bridge_cpu_step.h"

#include "core/bridge/bridge_bus_inline.h"
#include "core/cpu/interp_inline.h"
#include "core/machine/machine.h"
#include "host/base/assert.h"

namespace {

// A word whose bytes share a direct page is served by the direct word path,
// which makes both byte accesses at once; a word of the I/O area (never a
// direct page, so the two never both apply) as the word callback serves it;
// otherwise the interpreter makes the byte accesses itself. The direct words
// are the common ones and are asked for first.
struct BridgeBus {
  [[gnu::always_inline]] static CpuState* state(InterpCpu* c) { return static_cast<CpuState*>(c->context); }
  [[gnu::always_inline]] static uint8_t read8(InterpCpu* c, uint32_t address) {
    return bridge_step_read8(state(c), address);
  }
  [[gnu::always_inline]] static uint8_t fetch8(InterpCpu* c, uint32_t address) {
    return bridge_step_fetch8(state(c), address);
  }
  // Two bytes of the instruction stream: the direct word path makes the two
  // reads at once where they share a direct page.
  [[gnu::always_inline]] static bool fetch16(InterpCpu* c, uint32_t low, uint32_t high, uint16_t* word) {
    return bridge_step_read16_direct(state(c), low, high, word);
  }
  [[gnu::always_inline]] static void write8(InterpCpu* c, uint32_t address, uint8_t value) {
    bridge_step_write8(state(c), address, value);
  }
  [[gnu::always_inline]] static bool read16(InterpCpu* c, uint32_t low, uint32_t high, uint16_t* value) {
    return bridge_step_read16_direct(state(c), low, high, value) || bridge_bus_read16(state(c), low, high, value);
  }
  [[gnu::always_inline]] static bool write16(InterpCpu* c, uint32_t low, uint32_t high, uint16_t value,
                                             bool high_first) {
    return bridge_step_write16_direct(state(c), low, high, value, high_first) ||
           bridge_bus_write16(state(c), low, high, value, high_first);
  }
};

// A step that enters an interrupt or finds the CPU waiting, stopped or with
// a width byte above 1 takes the interpreter's slow path, where a read may
// come before the opcode fetch (an interrupt's vector) or none at all; it
// goes through the callbacks, which take the step's first read as its
// opcode. A stopped CPU reads nothing: its opcode is peeked, which may look
// at I/O.
[[gnu::noinline]] int32_t step_not_plain(InterpCpu* cpu) {
  const uint32_t at = snes_address24(cpu->PB, cpu->PC);
  g_bridge_bus.opcode_pending = 1;
  const int32_t cycles = cpu_step(cpu);
  if (g_bridge_bus.opcode_pending) {
    g_bridge_bus.opcode_pending = 0;
    bridge_owed_before_access();
    g_bridge_bus.opcode = bridge_peek8(static_cast<CpuState*>(cpu->context), at);
  }
  return cycles;
}

}  // namespace

// Every other step is plain, as the step forms of the bus want.
int32_t bridge_cpu_step(InterpCpu* cpu) {
  if (!interp_step_is_plain(cpu)) [[unlikely]]
    return step_not_plain(cpu);
  BRINDLE_ASSERT(g_bridge_bus.inside_instruction && !g_bridge_bus.opcode_pending);
  return cpu_step_with(cpu, BridgeBus{});
}
