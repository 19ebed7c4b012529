// The benchmarks' 65816 mix loop does what the frame benchmark's name says:
// booted from the native image's reset vector on the interpreter floor it
// switches to native mode and runs the loop frame after frame, its work
// visible in WRAM; booted straight into the loop it stays in emulation mode.
// The bare interpreter on the flat bus runs the same instructions as the
// bridge.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "bench/flat_bus.h"
#include "bench/mix_program.h"
#include "core/bridge/bridge.h"
#include "core/console/frame.h"
#include "core/machine/machine.h"
#include "game/dustfall_game.h"
#include "game/snes_init.h"
#include "game/snes_init_rom.h"
#include "host/base/game_info.h"

namespace {

struct BootedMix {
  explicit BootedMix(const std::vector<uint8_t>& image) {
    snes_set_game_info(&kDustfallGameInfo);
    built = SnesInit(image.data(), image.size()) != 0;
  }
  ~BootedMix() {
    snes_machine_destroy();
    snes_set_game_info(nullptr);
  }
  BootedMix(const BootedMix&) = delete;
  BootedMix& operator=(const BootedMix&) = delete;
  bool built;
};

TEST(MixProgram, NativeImageBootsIntoTheLoopInNativeModeAndKeepsRunningIt) {
  BootedMix m(bench_mix::build_native_image());
  ASSERT_TRUE(m.built);
  EXPECT_FALSE(bench_mix::wram_shows_loop(g_wram));
  uint8_t counter = g_wram[bench_mix::kCounter];
  for (int frame = 0; frame < 3; frame++) {
    const uint64_t steps = bridge_interp_steps();
    snes_run_frame(0);
    ASSERT_FALSE(snes_floor_stopped()) << "frame " << frame;
    // A frame of instructions of a few master-clock cycles each: thousands.
    EXPECT_GT(bridge_interp_steps() - steps, 10000u) << "frame " << frame;
    EXPECT_EQ(g_cpu.e, 0) << "frame " << frame;
    EXPECT_EQ(g_cpu.DB, 0x7E);
    EXPECT_EQ(g_cpu.D, 0);
    EXPECT_EQ(g_cpu.S & 0xFF00, 0x1F00);  // the boot code's stack, one JSR deep at most
    EXPECT_TRUE(bench_mix::wram_shows_loop(g_wram)) << "frame " << frame;
    // Each pass bumps the byte counter once; a frame holds dozens of passes.
    const uint8_t now = g_wram[bench_mix::kCounter];
    EXPECT_NE(now, counter) << "frame " << frame;
    counter = now;
    // The floor resumes inside the loop or its subroutine, never the boot code.
    const uint32_t pc = snes_floor_resume_pc();
    EXPECT_GE(pc, 0x008000u);
    EXPECT_LT(pc, 0x008000u + sizeof bench_mix::kProgram);
  }
}

TEST(MixProgram, ImageWithoutBootCodeRunsTheLoopInEmulationMode) {
  BootedMix m(bench_mix::build_image());
  ASSERT_TRUE(m.built);
  snes_run_frame(0);
  EXPECT_FALSE(snes_floor_stopped());
  EXPECT_EQ(g_cpu.e, 1);
  EXPECT_FALSE(bench_mix::wram_shows_loop(g_wram));
}

TEST(MixProgram, FlatBusInterpreterRunsTheSameInstructionsAsTheBridge) {
  BootedMix m(bench_mix::build_native_image());
  ASSERT_TRUE(m.built);
  bench_flat::FlatMix flat;
  flat.reset_to_boot();
  uint32_t pc = bench_mix::kBootPc;
  for (int slice = 0; slice < 40; slice++) {
    const uint64_t before = bridge_interp_steps();
    bridge_set_deadline(g_cpu.master_clock + 4 * kClocksPerLine);
    ASSERT_TRUE(bridge_run_slice(&g_cpu, pc));
    pc = bridge_stop_pc();
    for (uint64_t n = bridge_interp_steps() - before; n > 0; n--) cpu_step(&flat.cpu);
    ASSERT_EQ((static_cast<uint32_t>(flat.cpu.PB) << 16) | flat.cpu.PC, pc) << "slice " << slice;
    ASSERT_EQ(flat.cpu.A, g_cpu.A) << "slice " << slice;
    ASSERT_EQ(flat.cpu.X, g_cpu.X) << "slice " << slice;
    ASSERT_EQ(flat.cpu.Y, g_cpu.Y) << "slice " << slice;
    ASSERT_EQ(flat.cpu.S, g_cpu.S) << "slice " << slice;
  }
  bridge_set_deadline(0);
  EXPECT_TRUE(bench_mix::wram_shows_loop(g_wram));
  EXPECT_TRUE(bench_mix::wram_shows_loop(flat.memory.data() + 0x7E0000));
  EXPECT_EQ(flat.memory[bench_mix::kCounter], g_wram[bench_mix::kCounter]);
}

}  // namespace
