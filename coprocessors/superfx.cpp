// Index of this file
// [SECTION] GO events
// [SECTION] Register window
// [SECTION] Main-CPU side
// [SECTION] Reset, re-base and save state
// [SECTION] Catch-up
// [SECTION] Operations table

#include "coprocessors/superfx.h"

#include <algorithm>
#include <cstring>

#include "coprocessors/superfx_internal.h"
#include "core/cart/cart_chips.h"
#include "core/machine/address.h"
#include "host/base/state_stream.h"

//-----------------------------------------------------------------------------
// [SECTION] GO events
//-----------------------------------------------------------------------------

namespace {

// One ring for the process: the state-dump tool reads the newest jobs of
// whichever GSU ran them, and neither a reset nor a load clears it.
GsuGoEvent g_go_events[kGsuGoRingSize];
uint32_t g_go_count = 0;

void log_go(const GsuState* gsu) {
  g_go_events[g_go_count & (kGsuGoRingSize - 1)] =
      GsuGoEvent{gsu->clock, 0, static_cast<uint32_t>(gsu->pbr) << 16 | gsu->r[15].value};
  g_go_count++;
}

}  // namespace

void gsu_note_stop(const GsuState* gsu) {
  if (!g_go_count) return;
  GsuGoEvent& newest = g_go_events[(g_go_count - 1) & (kGsuGoRingSize - 1)];
  if (newest.stop_clock) return;
  // The owed clocks are the time the GSU has still to catch up on: it stopped
  // that long before its clock.
  newest.stop_clock = gsu->clock - static_cast<uint64_t>(gsu->owed > 0 ? gsu->owed : 0);
}

uint32_t gsu_copy_go_events(GsuGoEvent* out, int32_t max) {
  if (!out || max <= 0) return 0;
  uint32_t count = static_cast<uint32_t>(max);
  if (count > g_go_count) count = g_go_count;
  if (count > kGsuGoRingSize) count = kGsuGoRingSize;
  const uint32_t first = g_go_count - count;
  for (uint32_t i = 0; i < count; i++) out[i] = g_go_events[(first + i) & (kGsuGoRingSize - 1)];
  return count;
}

//-----------------------------------------------------------------------------
// [SECTION] Register window
//-----------------------------------------------------------------------------

namespace {

constexpr uint16_t kRegSfrLow = 0x3030;
constexpr uint16_t kRegSfrHigh = 0x3031;
constexpr uint16_t kRegBramr = 0x3033;
constexpr uint16_t kRegPbr = 0x3034;
constexpr uint16_t kRegRombr = 0x3036;
constexpr uint16_t kRegCfgr = 0x3037;
constexpr uint16_t kRegScbr = 0x3038;
constexpr uint16_t kRegClsr = 0x3039;
constexpr uint16_t kRegScmr = 0x303A;
constexpr uint16_t kRegVcr = 0x303B;
constexpr uint16_t kRegRambr = 0x303C;
constexpr uint16_t kRegCbrLow = 0x303E;
constexpr uint16_t kRegCbrHigh = 0x303F;
constexpr uint16_t kRegR15High = 0x301F;
constexpr uint16_t kCacheWindow = 0x3100;
constexpr uint16_t kCacheWindowEnd = 0x32FF;

inline uint16_t window_address(uint16_t address) { return static_cast<uint16_t>(0x3000 | (address & 0x3FF)); }

// The CPU's window onto the code cache starts at the cache base.
inline uint16_t cache_index(const GsuState* gsu, uint16_t address) {
  return static_cast<uint16_t>((address - kCacheWindow + gsu->cbr) & 0x1FF);
}

inline void invalidate_cache(GsuState* gsu) { memset(gsu->cache_valid, 0, sizeof gsu->cache_valid); }

void go(GsuState* gsu) {
  gsu->replay.last_go_pc = gsu->r[15].value;
  gsu->sfr |= kGsuSfrG;
  log_go(gsu);
  gsu_replay_at_go(gsu);
}

}  // namespace

uint8_t gsu_read_register(GsuState* gsu, uint16_t address) {
  if (!gsu) return 0;
  address = window_address(address);
  if (address >= kCacheWindow && address <= kCacheWindowEnd) return gsu->code_cache[cache_index(gsu, address)];
  if (address <= kRegR15High) {
    const uint16_t value = gsu->r[(address >> 1) & 15].value;
    return static_cast<uint8_t>(address & 1 ? value >> 8 : value);
  }
  switch (address) {
    case kRegSfrLow: return static_cast<uint8_t>(gsu->sfr);
    case kRegSfrHigh: {
      // Reading the high byte is the main CPU's acknowledge of the STOP IRQ.
      const uint8_t high = static_cast<uint8_t>(gsu->sfr >> 8);
      gsu->sfr &= static_cast<uint16_t>(~kGsuSfrIrq);
      gsu->irq_read = 0;
      return high;
    }
    case kRegPbr: return gsu->pbr;
    case kRegRombr: return gsu->rombr;
    case kRegVcr: return gsu->vcr;
    case kRegRambr: return gsu->rambr;
    case kRegCbrLow: return static_cast<uint8_t>(gsu->cbr);
    case kRegCbrHigh: return static_cast<uint8_t>(gsu->cbr >> 8);
    default: return 0;
  }
}

void gsu_write_register(GsuState* gsu, uint16_t address, uint8_t value) {
  if (!gsu) return;
  address = window_address(address);
  if (address >= kCacheWindow && address <= kCacheWindowEnd) {
    const uint16_t index = cache_index(gsu, address);
    gsu->code_cache[index] = value;
    // A line counts as loaded once its last byte is in.
    if ((index & 15) == 15) gsu->cache_valid[index >> 4] = 1;
    return;
  }
  if (address <= kRegR15High) {
    GsuRegister& reg = gsu->r[(address >> 1) & 15];
    reg.value = address & 1 ? static_cast<uint16_t>((reg.value & 0x00FF) | value << 8)
                            : static_cast<uint16_t>((reg.value & 0xFF00) | value);
    reg.written = 1;
    if (((address >> 1) & 15) == 14) {
      gsu->sfr |= kGsuSfrR;
      gsu->rom_buffer_delay = gsu_memory_cycles(gsu);
    }
    if (address == kRegR15High) go(gsu);
    return;
  }
  switch (address) {
    case kRegSfrLow: {
      const bool was_running = gsu->sfr & kGsuSfrG;
      gsu->sfr = static_cast<uint16_t>((gsu->sfr & 0xFF00) | value);
      // Stopping the GSU by hand drops its cache.
      if (was_running && !(value & kGsuSfrG)) {
        gsu->cbr = 0;
        invalidate_cache(gsu);
      }
      break;
    }
    case kRegSfrHigh: gsu->sfr = static_cast<uint16_t>((gsu->sfr & 0x00FF) | value << 8); break;
    case kRegBramr: gsu->bramr = value & 1; break;
    case kRegPbr:
      gsu->pbr = value & 0x7F;
      invalidate_cache(gsu);
      break;
    case kRegCfgr: gsu->cfgr = value & 0xA0; break;
    case kRegScbr: gsu->scbr = value; break;
    case kRegClsr: gsu->clsr = value & 1; break;
    case kRegScmr: gsu->scmr = value & 0x3F; break;
    default: break;
  }
}

bool gsu_irq_read_flag(const GsuState* gsu) { return gsu && gsu->irq_read; }

//-----------------------------------------------------------------------------
// [SECTION] Main-CPU side
//-----------------------------------------------------------------------------

namespace {

constexpr uint8_t kScmrRamOwned = 0x08;
constexpr uint8_t kScmrRomOwned = 0x10;

// What the main CPU reads of the ROM while the GSU owns it, by address & 15:
// the vectors point into WRAM ($0100-$010E), where a game keeps its handlers.
constexpr uint8_t kVectorPattern[16] = {0, 1, 0, 1, 4, 1, 0, 1, 0, 1, 8, 1, 0, 1, 12, 1};

inline bool gsu_owns(const GsuState* gsu, uint8_t scmr_bit) { return (gsu->sfr & kGsuSfrG) && (gsu->scmr & scmr_bit); }

}  // namespace

uint8_t gsu_cpu_read_ram(GsuState* gsu, uint32_t address, uint8_t open_bus) {
  if (!gsu || !gsu->ram_size || gsu_owns(gsu, kScmrRamOwned)) return open_bus;
  return gsu->ram[address & gsu->ram_mask];
}

void gsu_cpu_write_ram(GsuState* gsu, uint32_t address, uint8_t value) {
  if (gsu && gsu->ram_size) gsu->ram[address & gsu->ram_mask] = value;
}

uint8_t gsu_cpu_read_rom(GsuState* gsu, uint32_t offset) {
  if (!gsu) return 0;
  if (gsu_owns(gsu, kScmrRomOwned)) return kVectorPattern[offset & 15];
  return gsu->rom_size ? gsu->rom[offset & gsu->rom_mask] : 0;
}

uint8_t* gsu_cpu_rom_pointer(GsuState* gsu, uint32_t address) {
  if (!gsu || !gsu->rom_size) return nullptr;
  const uint8_t bank = snes_bank_of(address);
  const uint16_t offset = snes_offset_of(address);
  if (bank == 0x70 || bank == 0x71 || bank == 0x7E || bank == 0x7F) return nullptr;
  if (snes_is_system_bank(bank) && offset < 0x8000) return nullptr;
  const uint32_t linear = bank & 0x40 ? (static_cast<uint32_t>((bank & 0x7F) - 0x40) << 16 | offset)
                                      : (static_cast<uint32_t>(bank & 0x7F) << 15 | (offset & 0x7FFF));
  return gsu->rom + (linear & gsu->rom_mask);
}

//-----------------------------------------------------------------------------
// [SECTION] Reset, re-base and save state
//-----------------------------------------------------------------------------

void gsu_reset(GsuState* gsu) {
  if (!gsu) return;
  // What the cartridge set-up bound and chose survives; the chip's own state
  // does not.
  GsuState kept;
  memcpy(&kept, gsu, sizeof kept);
  memset(gsu, 0, sizeof *gsu);
  gsu->rom = kept.rom;
  gsu->rom_size = kept.rom_size;
  gsu->rom_mask = kept.rom_size - 1;
  gsu->ram = kept.ram;
  gsu->ram_size = kept.ram_size;
  gsu->ram_mask = kept.ram_size - 1;
  gsu->pc_hooks = kept.pc_hooks;
  gsu->pc_hook_count = kept.pc_hook_count;
  gsu->reserved5 = kept.reserved5;
  gsu->replay_mode = kept.replay_mode;
  gsu->wide_pixels = kept.wide_pixels;
  gsu->wide_mask = kept.wide_mask;
  gsu->setup_words[0] = kept.setup_words[0];
  gsu->setup_words[1] = kept.setup_words[1];
  gsu->replay.snapshot_record = kept.replay.snapshot_record;
  gsu->replay.snapshot_ram = kept.replay.snapshot_ram;
  gsu->replay.margin = kept.replay.margin;
  gsu->capture = kept.capture;
  if (gsu->capture) {
    gsu->capture->start_result = 0;
    gsu->capture->run_flag = 0;
  }
  gsu->vcr = 4;
  gsu->primary.offset = 0xFFFF;
  gsu->secondary.offset = 0xFFFF;
  gsu->pipeline = 1;  // NOP
  gsu->current_pc = kGsuStoppedPc;
}

void gsu_rebase(GsuState* gsu, uint64_t master_clock) {
  if (gsu) gsu->clock = master_clock;
}

namespace {

// A loaded register index or bank is only ever one the chip could hold.
void sanitize(GsuState* gsu) {
  gsu->sreg &= 15;
  gsu->dreg &= 15;
  gsu->pbr &= 0x7F;
  gsu->rombr &= 0x7F;
  gsu->rambr &= 1;
  gsu->bramr &= 1;
  gsu->clsr &= 1;
  gsu->cfgr &= 0xA0;
  gsu->scmr &= 0x3F;
  gsu->por &= 0x1F;
  for (uint8_t& valid : gsu->cache_valid) valid = valid ? 1 : 0;
}

}  // namespace

void gsu_serialize(GsuState* gsu, StateStream* stream) {
  if (!gsu || !stream) return;
  uint8_t before[kGsuSaveBlockSize];
  memcpy(before, gsu->r, sizeof before);
  stream->transfer(stream, gsu->r, kGsuSaveBlockSize);
  if (stream->direction != kStateLoad || stream->error) return;
  sanitize(gsu);
  if (memcmp(before, gsu->r, sizeof before) == 0) return;
  // The block leaves out where the pipelined opcode came from: the byte
  // before R15 while the GSU runs.
  gsu->current_pc = gsu->sfr & kGsuSfrG
                        ? static_cast<uint32_t>(gsu->pbr) << 16 | static_cast<uint16_t>(gsu->r[15].value - 1)
                        : kGsuStoppedPc;
  gsu->hook_redirected = 0;
}

//-----------------------------------------------------------------------------
// [SECTION] Catch-up
//-----------------------------------------------------------------------------

namespace {

constexpr uint32_t kRunPassLimit = 2000000;
constexpr int64_t kIdleStepClocks = 6;

inline void run_pass(GsuState* gsu) {
  gsu_step(gsu);
  // Only a capture record or a requested replay gives the step's end work.
  if (gsu->capture || gsu->replay.replay_requested) gsu_replay_after_step(gsu);
}

}  // namespace

void gsu_run(GsuState* gsu, uint64_t master_clock) {
  if (!gsu) return;
  const uint64_t previous = gsu->clock;
  gsu->clock = master_clock;
  // A clock behind the GSU's own: a state was loaded, the debt is void.
  if (master_clock < previous) {
    gsu->owed = 0;
    return;
  }
  gsu->owed += static_cast<int64_t>(master_clock - previous);
  // Stopped, with no buffered access to land and no re-run due, each pass
  // would only spend an idle step: the debt is drained at once.
  if (!(gsu->sfr & kGsuSfrG) && !gsu->rom_buffer_delay && !gsu->ram_buffer_delay && !gsu->capture &&
      !gsu->replay.replay_requested) {
    if (gsu->owed >= kIdleStepClocks)
      gsu->owed -= kIdleStepClocks * std::min<int64_t>(gsu->owed / kIdleStepClocks, kRunPassLimit);
    return;
  }
  for (uint32_t pass = 0; pass < kRunPassLimit && gsu->owed >= kIdleStepClocks; pass++) run_pass(gsu);
}

uint64_t gsu_clocks_to_irq(GsuState* gsu, uint64_t master_clock, uint64_t limit) {
  if (!gsu) return limit;
  if (gsu->irq_read) return 0;
  // Only a running GSU with its IRQ unmasked can raise the flag.
  if (!(gsu->sfr & kGsuSfrG) || (gsu->cfgr & 0x80)) return limit;
  const uint64_t end = master_clock + limit;
  if (end <= gsu->clock) return limit;
  gsu->owed += static_cast<int64_t>(end - gsu->clock);
  gsu->clock = end;
  for (uint32_t pass = 0; pass < kRunPassLimit && gsu->owed >= kIdleStepClocks && !gsu->irq_read; pass++) run_pass(gsu);
  if (gsu->owed < kIdleStepClocks && !gsu->irq_read) return limit;
  // It stopped early (or ran out of passes): the clock goes back to where it
  // got, so the catch-up that follows gives it no time twice.
  if (gsu->owed > 0) {
    gsu->clock -= static_cast<uint64_t>(gsu->owed);
    gsu->owed = 0;
  }
  return gsu->clock > master_clock ? gsu->clock - master_clock : 0;
}

//-----------------------------------------------------------------------------
// [SECTION] Operations table
//-----------------------------------------------------------------------------

// The cartridge map reaches the chip only through this table.
namespace {

void superfx_chip_run(void* chip, uint64_t clock) { gsu_run(static_cast<GsuState*>(chip), clock); }
void superfx_chip_reset(void* chip) { gsu_reset(static_cast<GsuState*>(chip)); }
void superfx_chip_serialize(void* chip, StateStream* stream) { gsu_serialize(static_cast<GsuState*>(chip), stream); }
bool superfx_chip_irq(const void* chip) { return gsu_irq_read_flag(static_cast<const GsuState*>(chip)); }
uint8_t superfx_chip_read(void* chip, uint32_t address, uint8_t) {
  return gsu_read_register(static_cast<GsuState*>(chip), snes_offset_of(address));
}
void superfx_chip_write(void* chip, uint32_t address, uint8_t value) {
  gsu_write_register(static_cast<GsuState*>(chip), snes_offset_of(address), value);
}
uint8_t superfx_chip_read_ram(void* chip, uint32_t offset, uint8_t open_bus) {
  return gsu_cpu_read_ram(static_cast<GsuState*>(chip), offset, open_bus);
}
void superfx_chip_write_ram(void* chip, uint32_t offset, uint8_t value) {
  gsu_cpu_write_ram(static_cast<GsuState*>(chip), offset, value);
}
uint8_t superfx_chip_read_rom(void* chip, uint32_t offset) { return gsu_cpu_read_rom(static_cast<GsuState*>(chip), offset); }
uint8_t* superfx_chip_pointer(void* chip, uint32_t address) {
  return gsu_cpu_rom_pointer(static_cast<GsuState*>(chip), address);
}
void superfx_chip_rebase(void* chip, uint64_t clock) { gsu_rebase(static_cast<GsuState*>(chip), clock); }
uint64_t superfx_chip_clocks_to_irq(void* chip, uint64_t clock, uint64_t limit) {
  return gsu_clocks_to_irq(static_cast<GsuState*>(chip), clock, limit);
}

}  // namespace

const CartChipOps kSuperFxChipOps = {
    .name = "SuperFX",
    .run = superfx_chip_run,
    .reset = superfx_chip_reset,
    .serialize = superfx_chip_serialize,
    .irq_line = superfx_chip_irq,
    .read = superfx_chip_read,
    .write = superfx_chip_write,
    .read_memory = superfx_chip_read_ram,
    .write_memory = superfx_chip_write_ram,
    .read_rom = superfx_chip_read_rom,
    .override_read = nullptr,
    .map_rom = nullptr,
    .pointer = superfx_chip_pointer,
    .set_bus_address = nullptr,
    .rebase = superfx_chip_rebase,
    .clocks_to_irq = superfx_chip_clocks_to_irq,
};
