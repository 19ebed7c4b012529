// Index of this file
// [SECTION] Fetch
// [SECTION] RAM data and the buffers
// [SECTION] Step

#include <cstring>

#include "coprocessors/superfx_internal.h"

//-----------------------------------------------------------------------------
// [SECTION] Fetch
//-----------------------------------------------------------------------------

uint8_t gsu_fetch(GsuState* gsu, uint16_t address) {
  // The cache holds the 512 bytes from CBR on, loaded a 16-byte line at a
  // time at its first use.
  const uint16_t offset = static_cast<uint16_t>(address - gsu->cbr);
  if (offset < sizeof gsu->code_cache) {
    const unsigned line = offset >> 4;
    if (gsu->cache_valid[line]) {
      gsu_tick(gsu, gsu_cache_cycles(gsu));
    } else {
      const uint16_t first = offset & 0x1F0;
      const uint32_t source =
          static_cast<uint32_t>(gsu->pbr) << 16 | static_cast<uint16_t>((gsu->cbr + first) & 0xFFF0);
      for (unsigned i = 0; i < 16; i++) {
        gsu_tick(gsu, gsu_memory_cycles(gsu));
        gsu->code_cache[first + i] = gsu_bus_read(gsu, source + i);
      }
      gsu->cache_valid[line] = 1;
    }
    return gsu->code_cache[offset];
  }
  // Code from RAM shares the bus with the buffered write, code from ROM with
  // the buffered read: the fetch waits for it.
  if (gsu->pbr > 0x5F)
    gsu_wait_ram_buffer(gsu);
  else
    gsu_wait_rom_buffer(gsu);
  gsu_tick(gsu, gsu_memory_cycles(gsu));
  return gsu_bus_read(gsu, static_cast<uint32_t>(gsu->pbr) << 16 | address);
}

uint8_t gsu_fetch_immediate(GsuState* gsu) {
  const uint8_t byte = gsu->pipeline;
  gsu->r[15].value++;
  gsu->current_pc = static_cast<uint32_t>(gsu->pbr) << 16 | gsu->r[15].value;
  gsu->pipeline = gsu_fetch(gsu, gsu->r[15].value);
  return byte;
}

//-----------------------------------------------------------------------------
// [SECTION] RAM data and the buffers
//-----------------------------------------------------------------------------

void gsu_wait_rom_buffer(GsuState* gsu) {
  if (gsu->rom_buffer_delay) gsu_tick(gsu, gsu->rom_buffer_delay);
}

void gsu_wait_ram_buffer(GsuState* gsu) {
  if (gsu->ram_buffer_delay) gsu_tick(gsu, gsu->ram_buffer_delay);
}

uint8_t gsu_ram_read(GsuState* gsu, uint16_t address) {
  gsu_wait_ram_buffer(gsu);
  return gsu_bus_read(gsu, static_cast<uint32_t>(gsu->rambr + 0x70) << 16 | address);
}

void gsu_ram_write(GsuState* gsu, uint16_t address, uint8_t value) {
  // One write at a time: a second store waits for the first to land.
  gsu_wait_ram_buffer(gsu);
  gsu->ram_buffer_address = address;
  gsu->ram_buffer_value = value;
  gsu->ram_buffer_delay = gsu_memory_cycles(gsu);
}

uint16_t gsu_ram_read_word(GsuState* gsu, uint16_t address) {
  gsu->ram_address = address;
  const uint8_t low = gsu_ram_read(gsu, address);
  const uint8_t high = gsu_ram_read(gsu, address ^ 1);
  return static_cast<uint16_t>(low | high << 8);
}

uint8_t gsu_ram_read_byte(GsuState* gsu, uint16_t address) {
  gsu->ram_address = address;
  return gsu_ram_read(gsu, address);
}

void gsu_ram_write_word(GsuState* gsu, uint16_t address, uint16_t value) {
  gsu->ram_address = address;
  gsu_ram_write(gsu, address, static_cast<uint8_t>(value));
  gsu_ram_write(gsu, address ^ 1, static_cast<uint8_t>(value >> 8));
}

void gsu_ram_write_byte(GsuState* gsu, uint16_t address, uint8_t value) {
  gsu->ram_address = address;
  gsu_ram_write(gsu, address, value);
}

//-----------------------------------------------------------------------------
// [SECTION] Step
//-----------------------------------------------------------------------------

namespace {

constexpr uint32_t kIdleStepCycles = 6;

// The first hook standing before the pipelined instruction runs; one that
// moves execution ends the step there. True when it did.
bool run_pc_hook(GsuState* gsu) {
  for (uint16_t i = 0; i < gsu->pc_hook_count; i++) {
    const GsuPcHook& hook = gsu->pc_hooks[i];
    if (hook.address != gsu->current_pc) continue;
    gsu->hook_redirected = 0;
    if (hook.function) hook.function(gsu, gsu->current_pc, hook.context);
    if (!gsu->hook_redirected) return false;
    gsu->hook_redirected = 0;
    const uint16_t target = gsu->hook_target;
    gsu->current_pc = static_cast<uint32_t>(gsu->pbr) << 16 | target;
    gsu->pipeline = gsu_fetch(gsu, target);
    gsu->r[15].value = static_cast<uint16_t>(target + 1);
    gsu->r[15].written = 0;
    return true;
  }
  return false;
}

}  // namespace

void gsu_step(GsuState* gsu) {
  if (!(gsu->sfr & kGsuSfrG)) {
    gsu_tick(gsu, kIdleStepCycles);
    return;
  }
  if (gsu->pc_hook_count && gsu->pc_hooks && gsu->current_pc != kGsuStoppedPc && run_pc_hook(gsu)) return;

  gsu->step_count++;
  auto& entry = gsu->trace[gsu->step_count & 255];
  entry.step_count = gsu->step_count;
  entry.r15 = gsu->r[15].value;
  entry.sfr = gsu->sfr;
  entry.pbr = gsu->pbr;
  entry.opcode = gsu->pipeline;

  // The opcode came in with the step before; the next one is fetched now,
  // so the byte after a jump runs before its target.
  const uint8_t opcode = gsu->pipeline;
  gsu->current_pc = static_cast<uint32_t>(gsu->pbr) << 16 | gsu->r[15].value;
  gsu->pipeline = gsu_fetch(gsu, gsu->r[15].value);
  gsu->r[15].written = 0;

  gsu_execute(gsu, opcode);

  // A new R14 starts a ROM-buffer read from ROMBR:R14.
  if (gsu->r[14].written) {
    gsu->sfr |= kGsuSfrR;
    gsu->r[14].written = 0;
    gsu->rom_buffer_delay = gsu_memory_cycles(gsu);
  }
  if (!gsu->r[15].written) gsu->r[15].value++;
  gsu->r[15].written = 0;
}
