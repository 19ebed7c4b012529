// Index of this file
// [SECTION] Wait-loop fast-forward
// [SECTION] Vblank fast-forward
// [SECTION] Spin detector
// [SECTION] Poll gates

#include "core/bridge/bridge_idle.h"

#include <cstdio>
#include <cstring>

#include "core/bridge/bridge_bus.h"
#include "core/bridge/bridge_game_addresses.h"
#include "core/bus/beam.h"
#include "core/cart/cart.h"
#include "core/machine/address.h"
#include "core/machine/machine.h"

namespace {

inline uint8_t code_byte(const BridgeRun* run, uint32_t pc, int32_t delta) {
  return bridge_peek8(run->cpu, snes_step_in_bank(pc, static_cast<uint32_t>(delta)));
}

// Moves the CPU clock on without the interpreter, as the skipped
// instructions would have.
void advance_clock(CpuState* cpu, SnesState* machine, uint32_t cycles, uint32_t clocks) {
  cpu->cpu_cycles += cycles;
  cpu->master_clock += clocks;
  snes_catch_up(machine, cpu->master_clock);
  if (machine->cart) cart_catch_up(machine->cart, cpu->master_clock);
  cpu->idle_clock = cpu->master_clock;
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Wait-loop fast-forward
//-----------------------------------------------------------------------------

namespace {

// A machine whose beam never raises the IRQ must not hold the loop here:
// after this many clocks the step ends and the step cap stays in charge.
constexpr uint64_t kWaitLoopMaxClocks = 2ull * kClocksPerFrame;

// The code check is made once per process: -1 not yet, 0 other code, 1 the loop.
int g_wait_loop_code = -1;

bool wait_over(const CpuState* cpu, const SnesState* machine) {
  return snes_irq_asserted(machine) || (g_bridge.deadline && cpu->master_clock >= g_bridge.deadline);
}

}  // namespace

BridgeFlow bridge_wait_loop_fast_forward(BridgeRun* run) {
  InterpCpu& ic = run->ic;
  if (ic.PB != kWaitLoopPb || (ic.PC != kWaitLoopLda && ic.PC != kWaitLoopBeq)) return BridgeFlow::kGoOn;
  SnesState* machine = g_snes;
  if (!bridge_switches().wait_loop_ff || !machine || ic.flag_i || !ic.flag_m || ic.flag_e || ic.D != 0 ||
      !machine->v_irq_enable || machine->vtime != kWaitLoopVtime)
    return BridgeFlow::kGoOn;
  if (g_wait_loop_code < 0) {
    g_wait_loop_code = 1;
    for (uint32_t i = 0; i < 4; i++)
      if (bridge_read8(run->cpu, (kWaitLoopPb << 16 | kWaitLoopLda) + i) != kWaitLoopCode[i]) g_wait_loop_code = 0;
  }
  if (!g_wait_loop_code) return BridgeFlow::kGoOn;
  // The loop is run against the beam.
  bridge_owed_before_access();

  CpuState* cpu = run->cpu;
  const uint64_t start = cpu->master_clock;
  for (;;) {
    if (wait_over(cpu, machine)) {
      g_bridge.stop_pc = snes_address24(ic.PB, ic.PC);
      return bridge_end_run(run, 1);
    }
    if (cpu->master_clock - start >= kWaitLoopMaxClocks) return BridgeFlow::kEndStep;
    if (ic.PC == kWaitLoopBeq) {
      if (ic.flag_z) {
        ic.PC = kWaitLoopLda;
        advance_clock(cpu, machine, 3, 18);
        continue;
      }
      ic.PC = kWaitLoopExit;
      advance_clock(cpu, machine, 2, 12);
      return BridgeFlow::kEndStep;
    }
    // LDA $D9, straight from WRAM.
    advance_clock(cpu, machine, 3, 18);
    const uint8_t value = cpu->wram[kWaitLoopFlag];
    ic.A = static_cast<uint16_t>((ic.A & 0xFF00) | value);
    ic.flag_z = value == 0;
    ic.flag_n = value >> 7;
    if (wait_over(cpu, machine)) {
      ic.PC = kWaitLoopBeq;
      g_bridge.stop_pc = kWaitLoopPb << 16 | kWaitLoopBeq;
      return bridge_end_run(run, 1);
    }
    if (ic.flag_z) {
      advance_clock(cpu, machine, 3, 18);
      continue;
    }
    ic.PC = kWaitLoopExit;
    advance_clock(cpu, machine, 2, 12);
    return BridgeFlow::kEndStep;
  }
}

//-----------------------------------------------------------------------------
// [SECTION] Vblank fast-forward
//-----------------------------------------------------------------------------

namespace {

constexpr int64_t kVblankStartClock = int64_t{kVblankLine} * kClocksPerLine;  // 306900
constexpr uint64_t kFlushChunkClocks = 188220;
constexpr int kFlushChunks = 64;

bool is_vblank_wait_site(uint32_t pc) {
  for (uint32_t site : kVblankWaitSites)
    if (site == pc) return true;
  return false;
}

}  // namespace

void bridge_vblank_fast_forward(BridgeRun* run) {
  InterpCpu& ic = run->ic;
  SnesState* machine = g_snes;
  if (g_bridge.deadline || !machine || ic.flag_i) return;
  const uint32_t pc = run->at;
  if (!is_vblank_wait_site(pc)) return;
  bridge_owed_before_access();  // the wait is judged by the beam's line
  CpuState* cpu = run->cpu;
  const bool log = bridge_switches().vff_log;
  const uint64_t m = cpu->master_clock;
  const uint64_t intra = m % kClocksPerFrame;
  if (log)
    fprintf(stderr, "[VFF] entry f=%d pc=%06X m=%llu intra=%llu v=%u h=%u beamML=%llu apu_pend=%llu\n",
            static_cast<int>(g_frame_counter), pc, static_cast<unsigned long long>(m),
            static_cast<unsigned long long>(intra), machine->scanline, machine->h_pos,
            static_cast<unsigned long long>(machine->machine_clock),
            static_cast<unsigned long long>(g_bridge_bus.owed_apu_clocks));
  if (!bridge_switches().vblank_ff || g_frame_counter <= kVblankFastForwardLastQuietFrame || machine->h_irq_enable)
    return;

  int64_t period;
  uint8_t branch;
  if (code_byte(run, pc, 0) == 0xAD && code_byte(run, pc, 1) == 0x12 && code_byte(run, pc, 2) == 0x42) {
    period = 42;
    branch = code_byte(run, pc, 3);
  } else if (code_byte(run, pc, 0) == 0xAF && code_byte(run, pc, 1) == 0x12 && code_byte(run, pc, 2) == 0x42) {
    period = 48;
    branch = code_byte(run, pc, 4);
  } else {
    return;
  }

  const int64_t line = machine->scanline;
  const int64_t vtime = machine->vtime;
  const int64_t now = static_cast<int64_t>(intra);
  uint64_t n = m;
  if (branch == 0x10) {  // BPL: waiting for vblank to begin
    if (line == 0 || line > kLastVisibleLine) return;
    if (machine->v_irq_enable && line < vtime && vtime <= kLastVisibleLine) {
      // The V-IRQ comes first; stop short of its line.
      const int64_t irq_start = vtime * kClocksPerLine;
      if (now >= irq_start) return;
      const int64_t k = (irq_start - now - 1) / period;
      if (k == 0) return;
      n = m + static_cast<uint64_t>(k * period);
    } else {
      const int64_t d = kVblankStartClock - now;
      if (d < period) return;
      n = m + static_cast<uint64_t>((d + period - 1) / period * period);
    }
  } else if (branch == 0x30) {  // BMI: waiting for vblank to end
    if (line < kVblankLine || line >= kLinesPerFrame) return;
    if (machine->v_irq_enable && line <= vtime && vtime < kLinesPerFrame) return;
    const int64_t d = static_cast<int64_t>(kClocksPerFrame) - now;
    if (d < period) return;
    n = m + static_cast<uint64_t>(d / period * period);
  } else {
    return;
  }
  if (n <= m) return;

  if (log)
    fprintf(stderr, "[VFF] fire f=%d pc=%06X m=%llu v=%u h=%u d=%llu target=%llu skip=%llu\n",
            static_cast<int>(g_frame_counter), pc, static_cast<unsigned long long>(m), machine->scanline,
            machine->h_pos, static_cast<unsigned long long>(n - m), static_cast<unsigned long long>(n),
            static_cast<unsigned long long>(n - m));
  // The sound unit gets the skipped time in bounded pieces; what is left
  // stays owed for the next flushes.
  g_bridge_bus.owed_apu_clocks += n - m;
  for (int chunk = 0; chunk < kFlushChunks && g_bridge_bus.owed_apu_clocks > 0; chunk++) {
    const uint64_t piece = g_bridge_bus.owed_apu_clocks < kFlushChunkClocks ? g_bridge_bus.owed_apu_clocks : kFlushChunkClocks;
    const uint64_t rest = g_bridge_bus.owed_apu_clocks - piece;
    g_bridge_bus.owed_apu_clocks = piece;
    bridge_flush_apu(cpu);
    g_bridge_bus.owed_apu_clocks += rest;
  }
  cpu->master_clock = n;
  snes_catch_up(machine, n);
}

//-----------------------------------------------------------------------------
// [SECTION] Spin detector
//-----------------------------------------------------------------------------

namespace {

constexpr int64_t kSpinWindow = 256;

bool g_spin_search_slots = false;

}  // namespace

void bridge_spin_clear(BridgeRun* run) {
  memset(static_cast<void*>(run->spins), 0, sizeof run->spins);
  memset(static_cast<void*>(run->spin_chains), 0, sizeof run->spin_chains);
  run->spin_generation_sum = g_bridge_bus.progress_counter + g_bridge_bus.io_read_counter;
  run->spin_generation = 1;
  run->spin_generation_j = 0;
  run->spin_chains_seen = 0;
  run->spin_ring_gapped = false;
  if (g_spin_search_slots) bridge_spin_gap(run);
}

const BridgeSpinRecord* bridge_spin_search_slots(const BridgeRun* run, const uint64_t key[3], uint32_t generation,
                                                 int64_t candidates) {
  const int32_t j = run->j;
  const BridgeSpinRecord* latest = nullptr;
  for (int64_t back = 1; back <= candidates; back++) {
    const BridgeSpinRecord& record = run->spins[static_cast<uint64_t>(j - back) % kBridgeSpinSlots];
    if (record.j == 0 || int64_t{j} - record.j > kSpinWindow || record.generation != generation ||
        !bridge_spin_same_key(record.key, key))
      continue;
    if (!latest || record.j > latest->j) latest = &record;
  }
  return latest;
}

BridgeFlow bridge_spin_search(BridgeRun* run, uint32_t chain_index) {
  uint64_t key[3];
  bridge_spin_key(run->ic, key);
  const int32_t j = run->j;
  const uint32_t generation = run->spin_generation;
  BridgeSpinChainHead& chain = run->spin_chains[chain_index];
  // The candidates are the slots of the steps since the counters took their
  // values, at most the whole ring. The latest earlier sighting among them
  // carries the running count; an older one would restart it and let the
  // loop go round until the ring forgets it.
  const int64_t since = int64_t{j} - run->spin_generation_j;
  const int64_t candidates = since < kBridgeSpinSlots ? since : kBridgeSpinSlots;
  const BridgeSpinRecord* latest = nullptr;
  const int32_t chain_latest = chain.generation == generation ? chain.j : -1;
  // The step count went back within one generation: the slots no longer
  // follow the steps.
  if (chain_latest >= j) bridge_spin_gap(run);
  if (!run->spin_ring_gapped) {
    // Every candidate slot holds its own step's record of this generation, so
    // a match has the same PC and lies on this PC's chain, which lists the
    // generation's records newest first: the first match on it is the latest.
    const int64_t oldest = int64_t{j} - candidates;
    for (int64_t k = chain_latest; k >= oldest && k >= 0;) {
      const BridgeSpinRecord& record = run->spins[static_cast<uint64_t>(k) % kBridgeSpinSlots];
      if (k != 0 && bridge_spin_same_key(record.key, key)) {
        latest = &record;
        break;
      }
      k = record.previous;
    }
  } else {
    latest = bridge_spin_search_slots(run, key, generation, candidates);
  }
  const uint32_t count = latest ? latest->count + 1 : 0;
  if (count >= 2) [[unlikely]]
    return bridge_spin_caught(run);
  BridgeSpinRecord& slot = run->spins[static_cast<uint32_t>(j) % kBridgeSpinSlots];
  slot = {{key[0], key[1], key[2]}, generation, j, chain_latest, count};
  chain = {generation, j};
  return BridgeFlow::kGoOn;
}

BridgeFlow bridge_spin_caught(BridgeRun* run) {
  // The same state a third time: nothing this loop does can change it.
  g_bridge.stop_pc = run->at;
  g_bridge.spin_report = 1;
  return bridge_end_run(run, 1);
}

//-----------------------------------------------------------------------------
// [SECTION] Poll gates
//-----------------------------------------------------------------------------

namespace {

const uint8_t kPadPollCode[8] = {0xAD, 0x18, 0x42, 0xD0, 0x05, 0xAD, 0x19, 0x42};

// The loop's memory operand as the instruction would load it (8 or 16 bits).
uint16_t peek_operand(const BridgeRun* run, uint16_t operand) {
  const uint32_t address = snes_address24(run->ic.DB, operand);
  const uint8_t low = bridge_peek8(run->cpu, address);
  if (run->ic.flag_m) return low;
  return static_cast<uint16_t>(low | bridge_peek8(run->cpu, (address + 1) & 0xFFFFFF) << 8);
}

BridgeFlow gate_fires(BridgeRun* run, uint32_t pc) {
  if (bridge_is_yield_owner_mode(run->mode)) {
    g_bridge.stop_pc = pc;
  } else {
    g_bridge_unwind.active = 1;
    g_bridge_unwind.pc = pc;
    g_bridge_unwind.target_depth = g_bridge.nesting_depth - 1;
    g_bridge_unwind.second_stage = 0;
  }
  return bridge_end_run(run, 1);
}

}  // namespace

bool bridge_poll_gates_active(const BridgeRun* run) {
  if (bridge_is_yield_owner_mode(run->mode)) return true;
  return run->mode == kBridgeCallMode && g_bridge.yield_bridge_count > 0 &&
         bridge_is_yield_owner_mode(g_bridge.yield_owner_pc) && g_bridge.nesting_depth > 1;
}

BridgeFlow bridge_poll_gates(BridgeRun* run) {
  const uint32_t at = run->at;
  const uint8_t op = code_byte(run, at, 0);
  const uint8_t op3 = code_byte(run, at, 3);
  const uint16_t operand = static_cast<uint16_t>(code_byte(run, at, 1) | code_byte(run, at, 2) << 8);
  const InterpCpu& ic = run->ic;

  // Gate 1: LDA/BIT abs; BMI/BPL back to the load, at the game's sites.
  bool site = false;
  for (uint16_t low : kPollGateOneSites) site |= (at & 0xFFFF) == low;
  if (site && (op == 0xAD || op == 0x2C) && (op3 == 0x30 || op3 == 0x10) && code_byte(run, at, 4) == 0xFB) {
    const uint16_t value = peek_operand(run, operand);
    const bool negative = ic.flag_m ? (value & 0x80) != 0 : (value & 0x8000) != 0;
    if (negative == (op3 == 0x30)) return gate_fires(run, at);
  }

  // Gate 2: CMP abs; BEQ back to the compare.
  if (op == 0xCD && op3 == 0xF0 && code_byte(run, at, 4) == 0xFB) {
    const uint16_t value = peek_operand(run, operand);
    const uint16_t accumulator = ic.flag_m ? static_cast<uint16_t>(ic.A & 0xFF) : ic.A;
    if (value == accumulator) return gate_fires(run, at);
  }

  // Gate 3: the pad poll LDA $4218; BNE +5; LDA $4219; BEQ back, with no button down.
  if (op == 0xF0 && ic.flag_z) {
    bool pad_poll = true;
    for (int i = 0; i < 8; i++) pad_poll &= code_byte(run, at, i - 8) == kPadPollCode[i];
    const int8_t offset = static_cast<int8_t>(code_byte(run, at, 1));
    if (pad_poll && offset < 0) return gate_fires(run, snes_step_in_bank(at, static_cast<uint32_t>(2 + offset)));
  }
  return BridgeFlow::kGoOn;
}

void bridge_idle_reset_for_tests() {
  g_wait_loop_code = -1;
  g_spin_search_slots = false;
}

void bridge_spin_search_slots_for_tests(bool slot_by_slot) { g_spin_search_slots = slot_by_slot; }
