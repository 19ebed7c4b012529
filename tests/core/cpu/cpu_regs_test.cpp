// The register-record conversions: every register and flag lands in its own
// field of the other record, with 16-bit and 8-bit registers and in emulation
// mode; P is packed from the flags; flag bytes that may be any nonzero value
// arrive as 1; and what a copy does not own stays as it was.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <type_traits>
#include <vector>

#include "core/cpu/cpu_regs.h"
#include "core/cpu/interp.h"
#include "core/machine/machine.h"

namespace {

// One register as each of the three records names it.
template <typename T>
struct Field {
  const char* name;
  // Pointers to members let one table row select the same register in whichever record a test
  // holds; the `at` overloads choose among the three by the record's type.
  T CpuState::*cpu;
  T InterpCpu::*ic;
  T InterpRegs::*regs;
};

const Field<uint16_t> kWords[] = {
    {"A", &CpuState::A, &InterpCpu::A, &InterpRegs::A}, {"X", &CpuState::X, &InterpCpu::X, &InterpRegs::X},
    {"Y", &CpuState::Y, &InterpCpu::Y, &InterpRegs::Y}, {"S", &CpuState::S, &InterpCpu::S, &InterpRegs::S},
    {"D", &CpuState::D, &InterpCpu::D, &InterpRegs::D},
};
const Field<uint8_t> kBanks[] = {
    {"PB", &CpuState::PB, &InterpCpu::PB, &InterpRegs::PB},
    {"DB", &CpuState::DB, &InterpCpu::DB, &InterpRegs::DB},
};

struct Flag {
  Field<uint8_t> field;
  uint8_t p_bit;  // E has no bit in P
};
// Order matters here. A flag's index is its bit number in `Case::flags`, and the six plain flags
// must come before X, M and E because `all_cases` builds its masks from that split. The index is
// not the bit in P: V is index 4 but 0x40 in P.
const Flag kFlags[] = {
    {{"C", &CpuState::flag_c, &InterpCpu::flag_c, &InterpRegs::flag_c}, 0x01},
    {{"Z", &CpuState::flag_z, &InterpCpu::flag_z, &InterpRegs::flag_z}, 0x02},
    {{"I", &CpuState::flag_i, &InterpCpu::flag_i, &InterpRegs::flag_i}, 0x04},
    {{"D", &CpuState::flag_d, &InterpCpu::flag_d, &InterpRegs::flag_d}, 0x08},
    {{"V", &CpuState::flag_v, &InterpCpu::flag_v, &InterpRegs::flag_v}, 0x40},
    {{"N", &CpuState::flag_n, &InterpCpu::flag_n, &InterpRegs::flag_n}, 0x80},
    {{"X", &CpuState::x, &InterpCpu::flag_x, &InterpRegs::flag_x}, 0x10},
    {{"M", &CpuState::m, &InterpCpu::flag_m, &InterpRegs::flag_m}, 0x20},
    {{"E", &CpuState::e, &InterpCpu::flag_e, &InterpRegs::flag_e}, 0x00},
};
constexpr size_t kFlagCount = std::size(kFlags);
// Also the shift that moves a three-bit mode value past the plain flags, into bits 6 to 8 of
// `Case::flags`.
constexpr size_t kModeFlags = 6;  // kFlags[6..8] are X, M and E

template <typename T>
T& at(CpuState& record, const Field<T>& field) {
  return record.*field.cpu;
}
template <typename T>
T& at(InterpCpu& record, const Field<T>& field) {
  return record.*field.ic;
}
template <typename T>
T& at(InterpRegs& record, const Field<T>& field) {
  return record.*field.regs;
}

// One register file: every value distinct from the others, high bytes set so
// that a copy cut to the current width shows.
struct Case {
  std::string name;
  uint16_t words[std::size(kWords)];
  uint8_t banks[std::size(kBanks)];
  uint16_t flags;  // bit i: kFlags[i] set

  bool flag(size_t i) const { return (flags >> i) & 1; }
  // Works out the expected P from the case alone, without any conversion under test. With N, X, M
  // and E set it gives 0x80 | 0x10 | 0x20 = 0xB0; E adds nothing because its mask is 0.
  uint8_t packed_p() const {
    uint8_t p = 0;
    for (size_t i = 0; i < kFlagCount; i++)
      if (flag(i)) p |= kFlags[i].p_bit;
    return p;
  }
};

// Each width and mode, with each of the other six flags alone, none and all.
std::vector<Case> all_cases() {
  struct Mode {
    const char* name;
    uint16_t flags;  // X, M, E bits as kFlags orders them
  };
  // Before the shift X is worth 1, M 2 and E 4. `2u << 6` is therefore bit 7, M alone, and
  // emulation mode sets all three, 0x1C0.
  const Mode modes[] = {{"native 16-bit", 0},       {"native 8-bit A", 2u << kModeFlags},
                        {"native 8-bit index", 1u << kModeFlags}, {"native 8-bit", 3u << kModeFlags},
                        {"emulation", 7u << kModeFlags}};
  std::vector<uint16_t> others = {0, (1u << kModeFlags) - 1};
  for (size_t i = 0; i < kModeFlags; i++) others.push_back(static_cast<uint16_t>(1u << i));
  std::vector<Case> cases;
  for (const Mode& mode : modes) {
    for (uint16_t other : others) {
      Case c{};
      // The running case number, 0 to 39 for five modes times eight flag sets. It goes into every
      // register value, so the values also change from case to case.
      const auto k = static_cast<uint16_t>(cases.size());
      c.name = std::string(mode.name) + ", flags " + std::to_string(other);
      // For k = 0 this gives A 0x1211, X 0x2322, Y 0x3433, S 0x4544 and D 0x5655. The 8-bit and
      // emulation cases get full 16-bit values too, so a conversion must carry both bytes whatever
      // the width flags say.
      for (size_t i = 0; i < std::size(kWords); i++) c.words[i] = static_cast<uint16_t>(0x1111 * (i + 1) + 0x0100 + k);
      // With k at most 39, PB runs from 0x80 to 0xA7 and DB from 0x40 to 0x67. The ranges do not
      // meet, so swapped banks show in every case.
      c.banks[0] = static_cast<uint8_t>(0x80 + k);
      c.banks[1] = static_cast<uint8_t>(0x40 + k);
      c.flags = static_cast<uint16_t>(mode.flags | other);
      cases.push_back(c);
    }
  }
  return cases;
}

// Writes the case into a record; a set flag is written as `set_byte`.
template <typename Record>
void write(Record& record, const Case& c, uint8_t set_byte = 1) {
  for (size_t i = 0; i < std::size(kWords); i++) at(record, kWords[i]) = c.words[i];
  for (size_t i = 0; i < std::size(kBanks); i++) at(record, kBanks[i]) = c.banks[i];
  // `CpuState::P` is not written, so in a fresh record it stays 0 even when flags are set. A
  // conversion that took the flags from P instead of the flag bytes would fail.
  for (size_t i = 0; i < kFlagCount; i++) at(record, kFlags[i].field) = c.flag(i) ? set_byte : 0;
}

template <typename Record>
void expect_holds(Record& record, const Case& c, const char* how) {
  for (const Field<uint16_t>& field : kWords) {
    // The element's distance from the start of the table is its index into `c.words`. This needs
    // the loop to bind by reference, since a copy would have an unrelated address.
    const size_t i = static_cast<size_t>(&field - kWords);
    EXPECT_EQ(at(record, field), c.words[i]) << how << ": " << field.name;
  }
  for (const Field<uint8_t>& field : kBanks) {
    const size_t i = static_cast<size_t>(&field - kBanks);
    EXPECT_EQ(at(record, field), c.banks[i]) << how << ": " << field.name;
  }
  // A set flag must read exactly 1, whatever nonzero byte `write` put in the source.
  for (size_t i = 0; i < kFlagCount; i++)
    EXPECT_EQ(at(record, kFlags[i].field), c.flag(i) ? 1 : 0) << how << ": flag " << kFlags[i].field.name;
  // `if constexpr` discards this check when the record is not a CpuState, so the other two types
  // need no P member to compile.
  if constexpr (std::is_same_v<Record, CpuState>) {
    EXPECT_EQ(record.P, c.packed_p()) << how << ": P";
  }
}

template <typename From, typename To>
void check_copy(const Case& c, void (*copy)(const From*, To*), const char* how, uint8_t set_byte = 1) {
  From from{};
  write(from, c, set_byte);
  // The target starts zeroed, so a register the copy skips reads 0 and fails. A skipped flag shows
  // only in a case that sets it, which the single-flag and all-flags cases provide.
  To to{};
  copy(&from, &to);
  expect_holds(to, c, how);
}

TEST(CpuRegs, EveryRegisterAndFlagLandsInItsOwnField) {
  for (const Case& c : all_cases()) {
    SCOPED_TRACE(c.name);
    check_copy<CpuState, InterpCpu>(c, cpu_state_to_interp, "cpu_state_to_interp");
    check_copy<InterpCpu, CpuState>(c, interp_regs_to_cpu_state, "interp_regs_to_cpu_state");
    check_copy<InterpCpu, CpuState>(c, interp_step_regs_to_cpu_state, "interp_step_regs_to_cpu_state");
    check_copy<CpuState, InterpRegs>(c, cpu_state_to_regs_block, "cpu_state_to_regs_block");
    check_copy<InterpRegs, CpuState>(c, regs_block_to_cpu_state, "regs_block_to_cpu_state");
    check_copy<InterpCpu, InterpRegs>(c, interp_to_regs_block, "interp_to_regs_block");
    check_copy<InterpRegs, InterpCpu>(c, regs_block_to_interp, "regs_block_to_interp");
  }
}

TEST(CpuRegs, StateGoesRoundAllThreeRecordsUnchanged) {
  for (const Case& c : all_cases()) {
    SCOPED_TRACE(c.name);
    CpuState start{};
    write(start, c);
    InterpCpu ic{};
    cpu_state_to_interp(&start, &ic);
    InterpRegs regs{};
    interp_to_regs_block(&ic, &regs);
    // This record is both checked and used as the start of the second trip, which visits the other
    // two records in the opposite order. Its P has to be rebuilt on the way, because `start` never
    // had one.
    CpuState via_block{};
    regs_block_to_cpu_state(&regs, &via_block);
    expect_holds(via_block, c, "CpuState -> InterpCpu -> InterpRegs -> CpuState");

    InterpRegs block{};
    cpu_state_to_regs_block(&via_block, &block);
    InterpCpu back{};
    regs_block_to_interp(&block, &back);
    CpuState end{};
    interp_step_regs_to_cpu_state(&back, &end);
    expect_holds(end, c, "CpuState -> InterpRegs -> InterpCpu -> CpuState");
  }
}

// Translated code and old save states may leave any nonzero byte in a flag.
TEST(CpuRegs, AnyNonzeroFlagByteArrivesAsOne) {
  // 2, 0x40 and 0x80 have bit 0 clear, so masking with 1 would lose the flag, while a plain copy
  // would pass the raw byte on. For the two copies into CpuState the P check also catches raw
  // bytes spilling into neighbouring bits. The other four conversions are tested only with flags
  // of 0 and 1.
  for (uint8_t set_byte : {2, 0x40, 0x80, 0xFF}) {
    for (const Case& c : all_cases()) {
      SCOPED_TRACE(c.name + ", set flags hold " + std::to_string(set_byte));
      check_copy<CpuState, InterpCpu>(c, cpu_state_to_interp, "cpu_state_to_interp", set_byte);
      check_copy<InterpCpu, CpuState>(c, interp_regs_to_cpu_state, "interp_regs_to_cpu_state", set_byte);
      check_copy<InterpRegs, CpuState>(c, regs_block_to_cpu_state, "regs_block_to_cpu_state", set_byte);
    }
  }
}

uint8_t dummy_read8(void*, uint32_t) { return 0; }

TEST(CpuRegs, CopiesLeaveWhatTheyDoNotOwn) {
  // The last case is emulation mode with N set, so X, M, E and N are all 1 and the registers are
  // nonzero.
  const Case c = all_cases().back();
  int context = 0;
  InterpCpu ic{};
  write(ic, c);
  ic.context = &context;
  ic.read8 = dummy_read8;
  ic.PC = 0x8123;
  ic.irq_pending = ic.nmi_pending = ic.waiting = ic.stopped = ic.brk_ignored = 1;
  ic.cycles = 7;
  // PC and the IRQ byte are parameters because `regs_block_to_interp` replaces them; the other
  // values must survive every copy into `ic`.
  auto expect_interp_extras = [&](const InterpCpu& record, uint16_t pc, uint8_t irq, const char* how) {
    EXPECT_EQ(record.context, &context) << how;
    EXPECT_EQ(record.read8, dummy_read8) << how;
    EXPECT_EQ(record.PC, pc) << how;
    EXPECT_EQ(record.irq_pending, irq) << how;
    EXPECT_EQ(record.nmi_pending, 1) << how;
    EXPECT_EQ(record.waiting, 1) << how;
    EXPECT_EQ(record.stopped, 1) << how;
    EXPECT_EQ(record.brk_ignored, 1) << how;
    EXPECT_EQ(record.cycles, 7) << how;
  };

  uint8_t wram[4] = {};
  CpuState cpu{};
  cpu.entry_kind = 3;
  cpu.open_bus = 0x5A;
  cpu.wram = wram;
  cpu.cpu_cycles = 11;
  cpu.master_clock = 22;
  cpu.idle_clock = 33;
  auto expect_cpu_extras = [&](const CpuState& record, const char* how) {
    EXPECT_EQ(record.entry_kind, 3) << how;
    EXPECT_EQ(record.open_bus, 0x5A) << how;
    EXPECT_EQ(record.wram, wram) << how;
    EXPECT_EQ(record.cpu_cycles, 11u) << how;
    EXPECT_EQ(record.master_clock, 22u) << how;
    EXPECT_EQ(record.idle_clock, 33u) << how;
  };

  // This first copy also fills the registers of `cpu`, which start at 0. It must come before
  // `cpu_state_to_interp`, or zeros would go back into `ic` and the final `expect_holds` would
  // fail.
  interp_regs_to_cpu_state(&ic, &cpu);
  expect_cpu_extras(cpu, "interp_regs_to_cpu_state");
  interp_step_regs_to_cpu_state(&ic, &cpu);
  expect_cpu_extras(cpu, "interp_step_regs_to_cpu_state");
  cpu_state_to_interp(&cpu, &ic);
  expect_interp_extras(ic, 0x8123, 1, "cpu_state_to_interp");

  InterpRegs regs{};
  // PC and the IRQ byte differ from the 0x8123 and 1 held in `ic`, so the later copy into `ic`
  // visibly replaces both.
  regs.PC = 0x9456;
  regs.irq_pending = 0;
  cpu_state_to_regs_block(&cpu, &regs);
  EXPECT_EQ(regs.PC, 0x9456) << "cpu_state_to_regs_block";
  EXPECT_EQ(regs.irq_pending, 0) << "cpu_state_to_regs_block";
  regs_block_to_cpu_state(&regs, &cpu);
  expect_cpu_extras(cpu, "regs_block_to_cpu_state");

  // The block carries PC and the IRQ byte; the interpreter's other state stays.
  regs_block_to_interp(&regs, &ic);
  expect_interp_extras(ic, 0x9456, 0, "regs_block_to_interp");
  expect_holds(ic, c, "regs_block_to_interp");
  InterpRegs copied{};
  interp_to_regs_block(&ic, &copied);
  EXPECT_EQ(copied.PC, 0x9456) << "interp_to_regs_block";
  EXPECT_EQ(copied.irq_pending, 0) << "interp_to_regs_block";
}

}  // namespace
