// A machine for the interpreter bridge's tests: the machine fixture with its
// sound unit complete and reset, and a 1 MiB HiROM cartridge whose ROM starts
// zeroed, so a test writes its program where it wants it ($00:8000 and
// $C0:8000 show the same ROM byte). Translated bodies written in C++ go into
// the real body table through `BodyTable`. Every bridge global and cached
// switch is reset before and after each test, as are the floor, the body
// table and the environment variables a test sets.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/bridge/bridge.h"
#include "core/bridge/bridge_bus.h"
#include "core/cart/aot_table.h"
#include "core/console/frame.h"
#include "core/machine/machine.h"
#include "host/base/callstack.h"
#include "tests/core/sound/apu_fixture.h"
#include "tests/support/machine_fixture.h"

inline constexpr uint32_t kBridgeRomSize = 0x100000;

// Sets an environment variable for one test; the bridge reads its switches
// again after the fixture's reset.
struct ScopedEnv {
  std::string name;
  ScopedEnv(const char* variable, const char* value) : name(variable) { setenv(variable, value, 1); }
  ~ScopedEnv() { unsetenv(name.c_str()); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
};

// Bodies registered for the test, sorted into the real table.
struct BodyTable {
  std::vector<AotBodyEntry> entries;
  std::vector<RamGuardEntry> guards;

  void add(uint32_t pc, AotBodyFn body, uint8_t inline_bytes = 0) { add_widths(pc, {body, body, body, body}, inline_bytes); }

  // Bodies by width index (m << 1) | x.
  void add_widths(uint32_t pc, std::initializer_list<AotBodyFn> bodies, uint8_t inline_bytes = 0) {
    AotBodyEntry entry{};
    entry.pc = pc;
    int i = 0;
    for (AotBodyFn body : bodies) entry.bodies[i++] = body;
    entry.inline_bytes = inline_bytes;
    entries.push_back(entry);
    install();
  }

  void guard(uint32_t pc, uint32_t byte_count, uint32_t fnv1a) {
    guards.push_back({pc, byte_count, fnv1a});
    install();
  }

  void install() {
    std::sort(entries.begin(), entries.end(), [](const AotBodyEntry& a, const AotBodyEntry& b) { return a.pc < b.pc; });
    std::sort(guards.begin(), guards.end(), [](const RamGuardEntry& a, const RamGuardEntry& b) { return a.pc < b.pc; });
    aot_body_table = entries.empty() ? nullptr : entries.data();
    aot_body_count = static_cast<uint32_t>(entries.size());
    aot_guard_table = guards.empty() ? nullptr : guards.data();
    aot_guard_count = static_cast<uint32_t>(guards.size());
  }

  ~BodyTable() {
    aot_body_table = nullptr;
    aot_body_count = 0;
    aot_guard_table = nullptr;
    aot_guard_count = 0;
  }
};

struct BridgeTest : ::testing::Test {
  MachineFixture m{{.sound_chips = true, .reset_dma = true, .reset_sound = true, .irq_times_at_reset = true}};
  ApuModuleGuard sound_guard;
  BodyTable bodies;
  uint32_t saved_frame_counter = g_frame_counter;

  BridgeTest() {
    bridge_reset_for_tests();
    aot_reset_stats();
    report_callstack_clear();
    snes_floor_clear();
    snes_set_refresh_state(0, 0);
    m.insert_cart(kMapperHiRom, kBridgeRomSize, rom_fill_zero);
    g_frame_counter = 0;
    set_native(1, 1);
  }

  ~BridgeTest() override {
    bridge_reset_for_tests();
    aot_reset_stats();
    report_callstack_clear();
    snes_floor_clear();
    snes_set_refresh_state(0, 0);
    g_frame_counter = saved_frame_counter;
  }

  // Native mode with the given widths, IRQs enabled, stack at $01FF.
  static void set_native(uint8_t m8, uint8_t x8) {
    g_cpu.e = 0;
    g_cpu.m = m8;
    g_cpu.x = x8;
    g_cpu.S = 0x01FF;
    g_cpu.D = 0;
    g_cpu.DB = 0;
    g_cpu.PB = 0;
    g_cpu.flag_i = 0;
  }

  // ROM offset of a HiROM address (any bank mirror).
  static uint32_t rom_offset(uint32_t pc) { return ((pc >> 16) & 0x3F) << 16 | (pc & 0xFFFF); }

  void code(uint32_t pc, std::initializer_list<uint8_t> bytes) {
    uint32_t offset = rom_offset(pc);
    for (uint8_t b : bytes) m.rom[offset++ % kBridgeRomSize] = b;
  }

  // A bank-0 vector word.
  void vector(uint16_t address, uint16_t target) {
    m.rom[address] = static_cast<uint8_t>(target);
    m.rom[address + 1u] = static_cast<uint8_t>(target >> 8);
  }

  // A call-mode run from `pc` as a translated body would make it: the body's
  // own return address is on the stack, so the routine's RTS/RTL returns
  // above the entry stack.
  int32_t call(uint32_t pc, int32_t* return_pc = nullptr, int32_t continue_flag = 0) {
    return interp_bridge(&g_cpu, pc, g_cpu.S, nullptr, return_pc, kBridgeCallMode, 0, 0, continue_flag, nullptr, 0, 0);
  }

  // A scheduler slice from `pc` that ends at `clocks` master clocks from now
  // (0: no deadline).
  int32_t slice(uint32_t pc, uint64_t clocks) {
    bridge_set_deadline(clocks ? g_cpu.master_clock + clocks : 0);
    const int32_t result = bridge_run_slice(&g_cpu, pc);
    bridge_set_deadline(0);
    return result;
  }

  uint8_t& wram(uint32_t offset) { return g_wram[offset & 0x1FFFF]; }
};
