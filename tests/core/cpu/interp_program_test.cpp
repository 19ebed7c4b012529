// An assembled program (tests/core/asm/interp_program.s) run from reset to
// STP on the flat bus: mode switches with immediates of both widths, a
// multiply loop, a decimal counter, JSL/RTL, MVN across banks and a COP round
// trip, checked by the results the program leaves in memory.

#include <cstdio>

#include "tests/core/cpu/interp_fixture.h"

namespace interp_test {
namespace {

bool load_image(const char* path, Machine* machine) {
  FILE* file = fopen(path, "rb");
  if (!file) return false;
  uint8_t image[0x8000];
  size_t size = fread(image, 1, sizeof image, file);
  fclose(file);
  if (size != sizeof image) return false;
  for (size_t n = 0; n < size; n++) machine->bus.memory[0x8000 + n] = image[n];
  return true;
}

TEST(InterpProgram, RunsFromResetToStop) {
  Machine machine;
  const char* path = BRINDLE_TEST_BINARY_DIR "/asm/interp_program.bin";
  ASSERT_TRUE(load_image(path, &machine)) << "no assembled program at " << path;
  cpu_reset(&machine.cpu);
  ASSERT_EQ(machine.cpu.PC, 0x8000);

  int steps = 0;
  while (!machine.cpu.stopped && steps < 100000) {
    machine.step();
    steps++;
  }
  ASSERT_EQ(machine.cpu.stopped, 1) << "the program did not reach STP";

  const PagedMemory& memory = machine.bus.memory;
  EXPECT_EQ(machine.bus.word(0x000014), 1234 * 53);
  EXPECT_EQ(machine.bus.word(0x000016), 0x1234) << "decimal counter";
  EXPECT_EQ(memory[0x000018], 0xA5) << "8-bit call through JSL/RTL";
  EXPECT_EQ(memory[0x000019], 0x0E) << "P seen by the COP handler: D I Z";
  for (uint32_t n = 0; n < 14; n++) EXPECT_EQ(memory[0x7F0100 + n], 0x20 + n) << "block move byte " << n;
  EXPECT_EQ(memory[0x7F010E], 0x2F);
  EXPECT_EQ(memory[0x7F010F], 0x2F);
  EXPECT_EQ(memory[0x7F0110], 0x00) << "the move stops after A + 1 bytes";
  EXPECT_EQ(machine.cpu.S, 0x01FF) << "every push was pulled";
  EXPECT_EQ(machine.cpu.flag_e, 0);
  EXPECT_EQ(machine.cpu.flag_d, 0);
  EXPECT_EQ(machine.cpu.A, 0xFF0E) << "high byte from MVN ($FFFF), low byte the status the COP handler loaded";
}

}  // namespace
}  // namespace interp_test
