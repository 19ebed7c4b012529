// The sound benchmarks' program does what their names say: the SPC700 runs
// the driver's set-up into its main loop, and the S-DSP then plays eight
// voices at the listed pitches with echo on every voice, EDL 4, writing its
// echo buffer at $8000.
#include <gtest/gtest.h>

#include <cstdint>

#include "bench/apu_program.h"
#include "core/sound/apu.h"
#include "core/sound/sdsp.h"

namespace {

TEST(ApuProgram, DriverKeysEightVoicesWithEchoOnAndStaysInItsMainLoop) {
  bench_sound::Unit unit;
  // A tenth of an emulated second, drained as the benchmark drains it.
  for (int slice = 0; slice < 25; slice++) {
    apu_step_cycles(unit.apu.get(), 4096);
    unit.drain();
    if (slice > 0) {
      EXPECT_GE(unit.spc.pc, bench_sound::kMainLoop) << "slice " << slice;
      EXPECT_LT(unit.spc.pc, bench_sound::kMainLoop + 0x13) << "slice " << slice;
    }
  }
  const DspState& dsp = *unit.dsp;
  EXPECT_EQ(dsp.soft_reset, 0);
  EXPECT_EQ(dsp.mute, 0);
  EXPECT_EQ(dsp.echo_write_enable, 1);
  EXPECT_EQ(dsp.echo_base, bench_sound::kEchoPage << 8);
  EXPECT_EQ(dsp.echo_length, bench_sound::kEchoDelay * 512);
  EXPECT_EQ(dsp.registers[0x4D], 0xFF);  // EON
  for (int v = 0; v < 8; v++) {
    const DspVoice& voice = dsp.voices[v];
    EXPECT_EQ(voice.pitch, bench_sound::kVoicePitch[v]) << "voice " << v;
    EXPECT_EQ(voice.echo_enable, 1) << "voice " << v;
    EXPECT_EQ(voice.envelope_state, kDspEnvSustain) << "voice " << v;
    EXPECT_GT(voice.envelope, 0) << "voice " << v;
  }
  // The echo unit has written its delay line and the mix is not silent.
  int written = 0;
  for (uint32_t a = bench_sound::kEchoPage << 8; a < (bench_sound::kEchoPage << 8) + 0x2000u; a++)
    written += unit.apu->ram[a] != 0;
  EXPECT_GT(written, 1000);
  int loud = 0;
  const uint32_t available = dsp_ring_available(&dsp);
  for (uint32_t n = 0; n < available; n++) {
    int16_t left, right;
    dsp_ring_peek(&dsp, n, &left, &right);
    loud += left != 0 || right != 0;
  }
  EXPECT_GT(loud, 0);
}

}  // namespace
