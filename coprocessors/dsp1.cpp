// Index of this file
// [SECTION] Clock conversion and status word
// [SECTION] Host ports
// [SECTION] Catch-up
// [SECTION] Reset, re-base and save state
// [SECTION] Operations table

#include "coprocessors/dsp1.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "core/cart/cart_chips.h"
#include "host/base/env_switch.h"
#include "host/base/state_stream.h"

//-----------------------------------------------------------------------------
// [SECTION] Clock conversion and status word
//-----------------------------------------------------------------------------

uint64_t dsp1_cycles_for(uint64_t master_clocks, uint32_t* remainder) {
  // Whole seconds of master clocks convert exactly; only the part below one
  // second meets the rate, so no product can pass 2^64 at any uptime.
  const uint64_t seconds = master_clocks / kDsp1MasterClockHz;
  const uint64_t rest = (master_clocks % kDsp1MasterClockHz) * kDsp1ClockHz + *remainder;
  *remainder = static_cast<uint32_t>(rest % kDsp1MasterClockHz);
  return seconds * kDsp1ClockHz + rest / kDsp1MasterClockHz;
}

uint16_t dsp1_status_word(const Dsp1State* dsp1) {
  const uint8_t* s = dsp1->status;
  const bool drs_shown = s[kDsp1Drc] == 0 && s[kDsp1Drs];
  return static_cast<uint16_t>(s[kDsp1P0] << 0 | s[kDsp1P1] << 1 | s[kDsp1Ei] << 7 | s[kDsp1SiControl] << 8 |
                               s[kDsp1SoControl] << 9 | s[kDsp1Drc] << 10 | s[kDsp1Dma] << 11 | drs_shown << 12 |
                               s[kDsp1Usf0] << 13 | s[kDsp1Usf1] << 14 | s[kDsp1Rqm] << 15);
}

namespace {

// BRINDLE_DSP1_TIMING_TRACE=1: how many DSP cycles the firmware takes per
// command stage, for tuning the command engine's busy model.
bool timing_trace_on() {
  static const bool on = [] {
    const char* text = host_env("DSP1_TIMING_TRACE");
    return text && text[0] == '1';
  }();
  return on;
}

void trace_stage(Dsp1State* dsp1) {
  if (!timing_trace_on()) return;
  dsp1->timing.stage++;
  dsp1->timing.mark = dsp1->dsp_cycles;
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Host ports
//-----------------------------------------------------------------------------

uint8_t dsp1_read(Dsp1State* dsp1, uint8_t selector) {
  if (!dsp1) return 0;
  dsp1->host_reads++;
  if (selector & 1) return static_cast<uint8_t>(dsp1_status_word(dsp1) >> 8);
  if (dsp1->command_mode) return dsp1_engine_read(dsp1);
  uint8_t* s = dsp1->status;
  if (s[kDsp1Drc]) {
    s[kDsp1Rqm] = 0;
    return static_cast<uint8_t>(dsp1->dr);
  }
  if (!s[kDsp1Drs]) {
    s[kDsp1Drs] = 1;
    return static_cast<uint8_t>(dsp1->dr);
  }
  s[kDsp1Rqm] = 0;
  s[kDsp1Drs] = 0;
  trace_stage(dsp1);
  return static_cast<uint8_t>(dsp1->dr >> 8);
}

void dsp1_write(Dsp1State* dsp1, uint8_t selector, uint8_t value) {
  if (!dsp1 || (selector & 1)) return;
  dsp1->host_writes++;
  if (dsp1->command_mode) {
    dsp1_engine_write(dsp1, value);
    return;
  }
  uint8_t* s = dsp1->status;
  if (s[kDsp1Drc] && s[kDsp1Rqm]) {
    dsp1->command_byte_counts[value]++;
    dsp1->timing.command = value;
    dsp1->timing.stage = 0;
    dsp1->timing.input_count = 0;
  }
  if (s[kDsp1Drc]) {
    dsp1->dr = static_cast<uint16_t>((dsp1->dr & 0xFF00) | value);
    s[kDsp1Rqm] = 0;
    trace_stage(dsp1);
  } else if (!s[kDsp1Drs]) {
    s[kDsp1Drs] = 1;
    dsp1->dr = static_cast<uint16_t>((dsp1->dr & 0xFF00) | value);
  } else {
    s[kDsp1Rqm] = 0;
    s[kDsp1Drs] = 0;
    dsp1->dr = static_cast<uint16_t>((dsp1->dr & 0x00FF) | value << 8);
    if (timing_trace_on() && dsp1->timing.input_count < 7) dsp1->timing.inputs[dsp1->timing.input_count++] = dsp1->dr;
    trace_stage(dsp1);
  }
}

//-----------------------------------------------------------------------------
// [SECTION] Catch-up
//-----------------------------------------------------------------------------

namespace {

// The master clocks since the last catch-up in DSP cycles; 0, with the last
// clock moved back, for a target at or before it.
uint64_t take_cycles(Dsp1State* dsp1, uint64_t target) {
  if (target <= dsp1->last_master_clock) {
    dsp1->last_master_clock = target;
    return 0;
  }
  const uint64_t cycles = dsp1_cycles_for(target - dsp1->last_master_clock, &dsp1->clock_remainder);
  dsp1->last_master_clock = target;
  return cycles;
}

void print_timing(const Dsp1State* dsp1) {
  const Dsp1TimingTrace& t = dsp1->timing;
  fprintf(stderr, "[dsp1-timing] command=%02x stage=%u dsp_cycles=%llu\n", t.command, t.stage,
          static_cast<unsigned long long>(dsp1->dsp_cycles - t.mark));
  uint8_t inputs = 0, outputs = 0;
  if (!dsp1_command_counts(t.command, &inputs, &outputs) || t.stage != inputs + 1) return;
  fprintf(stderr, "[dsp1-compute] command=%02x input=", t.command);
  for (uint8_t i = 0; i < t.input_count; i++) fprintf(stderr, "%s%04x", i ? "," : "", t.inputs[i]);
  fprintf(stderr, " dsp_cycles=%llu\n", static_cast<unsigned long long>(dsp1->dsp_cycles - t.mark));
}

void run_firmware(Dsp1State* dsp1) {
  static bool guard_reported = false;
  dsp1->reentry_guard = 1;
  int64_t budget = dsp1->owed_steps + 4096;
  for (; budget > 0; budget--) {
    if (!dsp1->firmware_present) {
      if (dsp1->missing_firmware_count == 0)
        fputs("[dsp1] firmware missing; DSP-1 will not execute. Set BRINDLE_DSP1_ROM or place dsp1b.rom/dsp1.rom nearby.\n",
              stderr);
      dsp1->missing_firmware_count++;
      dsp1->owed_steps = 0;
      break;
    }
    const uint8_t rqm_before = dsp1->status[kDsp1Rqm];
    dsp1_firmware_step(dsp1);
    dsp1->dsp_cycles++;
    // The chip's 32-bit product: K x L x 2 passes 2^31 at -32768 squared, so
    // it is formed wide and only its low 16 bits kept.
    const int64_t product = static_cast<int64_t>(dsp1->k) * dsp1->l;
    dsp1->m = static_cast<int16_t>(product >> 15);
    dsp1->n = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(product) * 2));
    if (!rqm_before && dsp1->status[kDsp1Rqm] && timing_trace_on()) print_timing(dsp1);
    if (--dsp1->owed_steps <= 0) break;
  }
  if (budget <= 0) {
    if (!guard_reported) fputs("[dsp1] sync guard tripped; DSP is not converging\n", stderr);
    guard_reported = true;
    dsp1->owed_steps = 0;
  }
  dsp1->reentry_guard = 0;
}

}  // namespace

void dsp1_run(Dsp1State* dsp1, uint64_t master_clock) {
  if (!dsp1 || dsp1->reentry_guard) return;
  const uint64_t cycles = take_cycles(dsp1, master_clock);
  if (dsp1->command_mode) {
    dsp1_engine_elapse(dsp1, cycles);
    return;
  }
  if (cycles == 0) return;
  dsp1->owed_steps += static_cast<int64_t>(cycles);
  if (dsp1->owed_steps <= 0) return;
  run_firmware(dsp1);
}

//-----------------------------------------------------------------------------
// [SECTION] Reset, re-base and save state
//-----------------------------------------------------------------------------

void dsp1_reset(Dsp1State* dsp1) {
  if (!dsp1) return;
  memset(dsp1->stack, 0, offsetof(Dsp1State, spare) + 1 - offsetof(Dsp1State, stack));
  memset(dsp1->flags_a, 0, sizeof dsp1->flags_a);
  memset(dsp1->flags_b, 0, sizeof dsp1->flags_b);
  dsp1->owed_steps = 0;
  dsp1->clock_remainder = 0;
  dsp1->last_master_clock = 0;
  if (dsp1->command_mode) dsp1_engine_reset(dsp1);
}

void dsp1_rebase(Dsp1State* dsp1, uint64_t master_clock) {
  if (!dsp1) return;
  Dsp1Engine& engine = dsp1->engine;
  // The access cost compares the clock at the last access with the last
  // clock: an access made at the last clock stays at it, an older one stays
  // older, so the next access costs what it would have without the re-base.
  if (engine.access_seen) {
    const bool at_last_clock = engine.access_clock == dsp1->last_master_clock;
    engine.access_clock = at_last_clock ? master_clock : master_clock - 1;
  }
  dsp1->last_master_clock = master_clock;
}

void dsp1_serialize(Dsp1State* dsp1, StateStream* stream) {
  if (!dsp1 || !stream) return;
  stream->transfer(stream, dsp1->data_ram, sizeof dsp1->data_ram);
  stream->transfer(stream, dsp1->stack, kDsp1RegisterBlockSize);
  stream->transfer(stream, dsp1->flags_a, sizeof dsp1->flags_a);
  stream->transfer(stream, dsp1->flags_b, sizeof dsp1->flags_b);
  state_transfer(stream, &dsp1->owed_steps);
  state_transfer(stream, &dsp1->clock_remainder);
  state_transfer(stream, &dsp1->engine);
  if (stream->direction != kStateLoad || stream->error) return;
  // A loaded value is only ever one the chip could hold.
  dsp1->pc &= 0x7FF;
  dsp1->rp &= 0x3FF;
  dsp1->dp &= 0xFF;
  dsp1->sp &= 0xF;
  for (uint8_t& bit : dsp1->status) bit = bit ? 1 : 0;
  if (dsp1->clock_remainder >= kDsp1MasterClockHz) dsp1->clock_remainder = 0;
  if (dsp1->owed_steps < 0) dsp1->owed_steps = 0;
  dsp1_engine_sanitize(dsp1);
}

//-----------------------------------------------------------------------------
// [SECTION] Operations table
//-----------------------------------------------------------------------------

// The cartridge map reaches the chip only through this table.
namespace {

void dsp1_chip_run(void* chip, uint64_t clock) { dsp1_run(static_cast<Dsp1State*>(chip), clock); }
void dsp1_chip_reset(void* chip) { dsp1_reset(static_cast<Dsp1State*>(chip)); }
void dsp1_chip_serialize(void* chip, StateStream* stream) { dsp1_serialize(static_cast<Dsp1State*>(chip), stream); }
void dsp1_chip_rebase(void* chip, uint64_t clock) { dsp1_rebase(static_cast<Dsp1State*>(chip), clock); }
// Address bit 12 picks the status port (1) or the data port (0).
uint8_t dsp1_chip_read(void* chip, uint32_t address, uint8_t) {
  return dsp1_read(static_cast<Dsp1State*>(chip), static_cast<uint8_t>((address >> 12) & 1));
}
void dsp1_chip_write(void* chip, uint32_t address, uint8_t value) {
  dsp1_write(static_cast<Dsp1State*>(chip), static_cast<uint8_t>((address >> 12) & 1), value);
}

}  // namespace

const CartChipOps kDsp1ChipOps = {
    .name = "DSP-1",
    .run = dsp1_chip_run,
    .reset = dsp1_chip_reset,
    .serialize = dsp1_chip_serialize,
    .irq_line = nullptr,
    .read = dsp1_chip_read,
    .write = dsp1_chip_write,
    .read_memory = nullptr,
    .write_memory = nullptr,
    .read_rom = nullptr,
    .override_read = nullptr,
    .map_rom = nullptr,
    .pointer = nullptr,
    .set_bus_address = nullptr,
    .rebase = dsp1_chip_rebase,
};
