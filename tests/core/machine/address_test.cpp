// The memory map's shared decode: which banks are system banks and WRAM,
// where WRAM lies, and how an address steps within its bank.
#include <gtest/gtest.h>

#include "core/machine/address.h"

namespace {

// The rows stand on both sides of each change of kind: 0x3F/0x40, 0x7D/0x7E, 0x7F/0x80 and
// 0xBF/0xC0.
TEST(Address, BankKindsAtTheirBoundaries) {
  struct {
    uint8_t bank;
    bool system;
    bool wram;
  } cases[] = {
      {0x00, true, false},  {0x3F, true, false},  {0x40, false, false}, {0x7D, false, false},
      {0x7E, false, true},  {0x7F, false, true},  {0x80, true, false},  {0xBF, true, false},
      {0xC0, false, false}, {0xFE, false, false}, {0xFF, false, false},
  };
  for (const auto& c : cases) {
    // The cast to int makes a failure print the bank as a number; a uint8_t would print as a
    // character.
    EXPECT_EQ(snes_is_system_bank(c.bank), c.system) << std::hex << int(c.bank);
    EXPECT_EQ(snes_is_wram_bank(c.bank), c.wram) << std::hex << int(c.bank);
  }
}

// Bank 0x7F continues at 0x10000, system banks reach only the first 0x2000 bytes, and -1 means the
// address is not WRAM.
TEST(Address, WramOffsets) {
  struct {
    uint8_t bank;
    uint16_t address;
    int32_t offset;
  } cases[] = {
      {0x7E, 0x0000, 0}, {0x7E, 0xFFFF, 0xFFFF}, {0x7F, 0x0000, 0x10000}, {0x00, 0x1FFF, 0x1FFF},
      {0x80, 0x0010, 0x10}, {0x00, 0x2000, -1}, {0x40, 0x0000, -1}, {0xC0, 0x0000, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(snes_wram_offset(c.bank, c.address), c.offset);
}

// Only the low 16 bits take part in the sum: 0x8000 + 0xFFFF = 0x17FFF keeps 0x7FFF, so a large
// delta steps backwards.
TEST(Address, StepInBankWrapsTheOffsetAndKeepsTheBank) {
  struct {
    uint32_t address;
    uint32_t delta;
    uint32_t stepped;
  } cases[] = {
      {0x7E1234, 2, 0x7E1236},
      {0xC0FFFF, 1, 0xC00000},
      {0x00FFFE, 4, 0x000002},
      {0x128000, 0xFFFF, 0x127FFF},  // a step of -1
  };
  for (const auto& c : cases) EXPECT_EQ(snes_step_in_bank(c.address, c.delta), c.stepped) << std::hex << c.address;
}

}  // namespace
