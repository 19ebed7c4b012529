/*
 * Exercises the AOT body table and its RAM guard through the global registration pointers. A call
 * should find a body by 24-bit PC and the cpu's m and x, try the bank mirror, and, for a WRAM PC,
 * run the body if the bytes there still hash to the recorded value. AotTables registers small
 * sample tables for the life of a test, and the sample bodies leave a number behind, so a test can
 * tell which one ran. Tables, hit and miss counters and warning slots are shared globals, so a
 * test must unregister its tables when it ends.
 */
#include "core/cart/aot_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cart_fixture.h"
#include "core/machine/machine.h"

namespace {

// Small bodies that say which one ran.
int g_last_body = 0;
// Returns the number it stores, so a test can check both the result of aot_call_body and that the
// body truly ran. The numbers are non-zero because 0 means no body. The last two digits are m and
// x: 101 is m=0, x=1.
int body_a00(CpuState*) { return g_last_body = 100; }
int body_a01(CpuState*) { return g_last_body = 101; }
int body_a10(CpuState*) { return g_last_body = 110; }
int body_a11(CpuState*) { return g_last_body = 111; }
int body_b11(CpuState*) { return g_last_body = 211; }
int body_mirror(CpuState*) { return g_last_body = 300; }
int body_wram(CpuState*) { return g_last_body = 400; }
int body_wrap(CpuState*) { return g_last_body = 500; }
int body_unguarded(CpuState*) { return g_last_body = 600; }

// FNV-1a-32 of "foobar", a published test vector.
constexpr uint32_t kFoobarFnv = 0xBF9CF968;

// The four bodies stand in the order m0x0, m0x1, m1x0, m1x1, and the last number is what
// aot_inline_bytes returns. $00:9000 has a body for m=1, x=1 alone, so the other widths must miss
// there.
const AotBodyEntry kBodies[] = {
    {0x008000, {body_a00, body_a01, body_a10, body_a11}, 0},
    {0x009000, {nullptr, nullptr, nullptr, body_b11}, 2},
    {0x7E2000, {body_wram, body_wram, body_wram, body_wram}, 0},
    {0x7E3000, {body_unguarded, body_unguarded, body_unguarded, body_unguarded}, 0},
    {0x7FFFFE, {body_wrap, body_wrap, body_wrap, body_wrap}, 0},
    {0x80A000, {body_mirror, body_mirror, body_mirror, body_mirror}, 3},
};
// PC, byte count and expected hash. $7E:3000 has a body above but no row here; the missing-record
// test depends on that gap.
const RamGuardEntry kGuards[] = {
    {0x7E2000, 6, kFoobarFnv},
    {0x7FFFFE, 4, 0},  // filled in by the fixture
};

// Registers the tables over a CPU with its own WRAM holding "foobar" at
// $7E:2000; no machine unless a test builds one.
struct AotTables {
  AotTables() : wram(kWramSize) {
    saved_machine = g_snes;
    g_snes = nullptr;
    cpu.wram = wram.data();
    memcpy(&wram[0x2000], "foobar", 6);
    // $7F:FFFE..$7F:0001 wraps within bank $7F.
    wram[0x1FFFE] = 'f';
    wram[0x1FFFF] = 'o';
    // WRAM is indexed from $7E:0000, so bank $7F starts at 0x10000. The byte after $7F:FFFF is
    // therefore index 0x10000, not 0x20000, and the four bytes from $7F:FFFE spell "foob".
    wram[0x10000] = 'o';
    wram[0x10001] = 'b';
    guards[0] = kGuards[0];
    guards[1] = kGuards[1];
    guards[1].fnv1a = 0x3F5076EF;  // FNV-1a-32 of "foob"
    aot_body_table = kBodies;
    aot_body_count = sizeof kBodies / sizeof kBodies[0];
    // The global points into this object, so the destructor has to clear it before the array goes
    // away.
    aot_guard_table = guards;
    aot_guard_count = 2;
    // Clears the hit and miss counters and the warning slots, since tests compare exact counts.
    aot_reset_stats();
    g_last_body = 0;
  }
  ~AotTables() {
    aot_body_table = nullptr;
    aot_body_count = 0;
    aot_guard_table = nullptr;
    aot_guard_count = 0;
    aot_reset_stats();
    g_snes = saved_machine;
  }
  void widths(uint8_t m, uint8_t x) {
    cpu.m = m;
    cpu.x = x;
  }

  std::vector<uint8_t> wram;
  CpuState cpu = {};
  RamGuardEntry guards[2];
  SnesState* saved_machine;
};

// Runs without AotTables, so it also depends on earlier tests having unregistered theirs. Four PCs
// give four misses: aot_call_body counts, while the other lookups leave the counters alone.
TEST(AotTable, NothingRegisteredFindsNothing) {
  SnesState* saved = g_snes;
  g_snes = nullptr;
  aot_reset_stats();
  CpuState cpu = {};
  cpu.wram = g_wram;
  for (uint32_t pc : {0x008000u, 0x7E2000u, 0x80A000u, 0xFFFFFFu}) {
    EXPECT_EQ(aot_find_entry(pc), nullptr);
    EXPECT_EQ(aot_has_body(&cpu, pc), 0);
    EXPECT_EQ(aot_call_body(&cpu, pc, 2), 0);
    EXPECT_EQ(aot_inline_bytes(pc), 0);
    EXPECT_EQ(aot_find_guard(pc), nullptr);
  }
  EXPECT_EQ(aot_hit_count, 0u);
  EXPECT_EQ(aot_miss_count, 4u);
  aot_reset_stats();
  g_snes = saved;
}

TEST(AotTable, LookupByPcAndWidths) {
  AotTables t;
  struct Case {
    uint32_t pc;
    uint8_t m, x;
    int result;  // 0: no body
  };
  const Case cases[] = {
      {0x008000, 0, 0, 100}, {0x008000, 0, 1, 101}, {0x008000, 1, 0, 110}, {0x008000, 1, 1, 111},
      {0xFF008000, 1, 1, 111},  // reduced to 24 bits
      {0x009000, 1, 1, 211}, {0x009000, 0, 1, 0},   {0x009000, 1, 0, 0},
      {0x008001, 1, 1, 0},   {0x007FFF, 1, 1, 0},   {0x000000, 0, 0, 0},   {0xFFFFFF, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "pc " << c.pc << " m" << int(c.m) << " x" << int(c.x));
    t.widths(c.m, c.x);
    EXPECT_EQ(aot_has_body(&t.cpu, c.pc), c.result ? 1 : 0);
    // Cleared before the call so that a miss reads 0 and not the number left by the previous case.
    g_last_body = 0;
    EXPECT_EQ(aot_call_body(&t.cpu, c.pc, 3), c.result);
    EXPECT_EQ(g_last_body, c.result);
  }
  // Six of the twelve cases name a body and six do not; the aot_has_body calls add nothing to
  // either count.
  EXPECT_EQ(aot_hit_count, 6u);
  EXPECT_EQ(aot_miss_count, 6u);
}

TEST(AotTable, CallSetsTheEntryKind) {
  AotTables t;
  t.widths(1, 1);
  t.cpu.entry_kind = 0;
  EXPECT_EQ(aot_call_body(&t.cpu, 0x008000, 2), 111);
  EXPECT_EQ(t.cpu.entry_kind, 2);
  EXPECT_EQ(aot_call_body(&t.cpu, 0x008000, 3), 111);
  EXPECT_EQ(t.cpu.entry_kind, 3);
  t.cpu.entry_kind = 7;
  EXPECT_EQ(aot_call_body(&t.cpu, 0x123456, 2), 0);
  EXPECT_EQ(t.cpu.entry_kind, 7) << "a miss leaves the cpu alone";
}

// A body registered for $80:A000 serves $00:A000 when both banks show the same
// ROM bytes.
TEST(AotTable, MirrorBankFallback) {
  AotTables t;
  t.widths(1, 1);
  struct Case {
    uint8_t mapper;  // 0: no machine at all
    uint32_t pc;
    int result;
    int inline_bytes;
  };
  const Case cases[] = {
      {0, 0x00A000, 300, 3},            // no machine: the mirror counts as held
      {kMapperLoRom, 0x00A000, 300, 3},
      {kMapperHiRom, 0x00A000, 300, 3},
      {kMapperLoRom, 0x80A000, 300, 3},  // its own entry
      {kMapperSa1, 0x00A000, 0, 0},      // no ROM pointers: the banks cannot be shown equal
      {kMapperSuperFx, 0x00A000, 0, 0},
      {kMapperLoRom, 0x40A000, 0, 0},    // not a system bank
      {kMapperLoRom, 0xC0A000, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "mapper " << int(c.mapper) << " pc " << c.pc);
    // Declared inside the loop so each case's machine is gone before the next is built. With
    // mapper 0 it stays null and g_snes remains null from AotTables.
    std::unique_ptr<CartFixture> cart;
    if (c.mapper) cart = std::make_unique<CartFixture>(c.mapper, 1 * kMiB);
    EXPECT_EQ(aot_has_body(&t.cpu, c.pc), c.result ? 1 : 0);
    EXPECT_EQ(aot_call_body(&t.cpu, c.pc, 2), c.result);
    EXPECT_EQ(aot_inline_bytes(c.pc), c.inline_bytes);
  }
}

// The bank without its top bit must be below $40 and the address at least $8000. $BF:FFFF passes
// as bank $3F; $C0:8000 fails as bank $40.
TEST(AotTable, BankMirrorNeedsTheUpperHalfOfASystemBank) {
  AotTables t;
  CartFixture cart(kMapperLoRom, 1 * kMiB);
  EXPECT_TRUE(aot_bank_mirror_ok(0x008000));
  EXPECT_TRUE(aot_bank_mirror_ok(0xBFFFFF));
  EXPECT_FALSE(aot_bank_mirror_ok(0x007FFF));
  EXPECT_FALSE(aot_bank_mirror_ok(0x408000));
  EXPECT_FALSE(aot_bank_mirror_ok(0x7E8000));
  EXPECT_FALSE(aot_bank_mirror_ok(0xC08000));
}

TEST(AotTable, InlineBytes) {
  AotTables t;
  EXPECT_EQ(aot_inline_bytes(0x009000), 2);
  // The mirror works in this direction too: the entry is registered for $00:9000 and found from
  // bank $80.
  EXPECT_EQ(aot_inline_bytes(0x809000), 2);  // through the mirror
  EXPECT_EQ(aot_inline_bytes(0x008000), 0);
  EXPECT_EQ(aot_inline_bytes(0x00A000), 3);
  EXPECT_EQ(aot_inline_bytes(0x002000), 0);  // below $8000: no mirror search
  EXPECT_EQ(aot_inline_bytes(0x7EA000), 0);
}

//-----------------------------------------------------------------------------
// RAM guard
//-----------------------------------------------------------------------------

TEST(AotRamGuard, HonoursTheTranslatedBytes) {
  AotTables t;
  t.widths(0, 0);
  t.cpu.open_bus = 0x5C;
  const CpuState before = t.cpu;
  EXPECT_EQ(aot_guard_rejects(&t.cpu, 0x7E2000), 0);
  EXPECT_EQ(aot_call_body(&t.cpu, 0x7E2000, 2), 400);

  // The game rewrites its WRAM routine: the body no longer stands for it.
  testing::internal::CaptureStderr();
  // Index 0x2005 is the last of the six guarded bytes, so "foobar" becomes "foobaz" and a hash one
  // byte short would not notice.
  t.wram[0x2005] = 'z';
  EXPECT_EQ(aot_has_body(&t.cpu, 0x7E2000), 0);
  EXPECT_EQ(aot_call_body(&t.cpu, 0x7E2000, 2), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  // Searching backwards from position 0 can match only at the start, so this checks the prefix.
  EXPECT_EQ(err.rfind("[ram-guard] $7E2000", 0), 0u) << err;
  EXPECT_NE(err.find("BF9CF968"), std::string::npos) << err;

  // The routine is copied back: the body runs again.
  t.wram[0x2005] = 'r';
  EXPECT_EQ(aot_call_body(&t.cpu, 0x7E2000, 2), 400);

  // Hashing reads WRAM directly: no open-bus change, nothing else moved.
  EXPECT_EQ(t.cpu.open_bus, before.open_bus);
  EXPECT_EQ(t.cpu.master_clock, before.master_clock);
  EXPECT_EQ(t.cpu.cpu_cycles, before.cpu_cycles);
}

TEST(AotRamGuard, HashWrapsWithinTheBank) {
  AotTables t;
  EXPECT_EQ(aot_wram_fnv1a(t.wram.data(), 0x7E, 0x2000, 6), kFoobarFnv);
  EXPECT_EQ(aot_wram_fnv1a(t.wram.data(), 0x7F, 0xFFFE, 4), 0x3F5076EFu);
  EXPECT_EQ(aot_call_body(&t.cpu, 0x7FFFFE, 2), 500);
  // Changes a byte past the wrap, which shows that the guard covers the wrapped part as well.
  t.wram[0x10001] = 'x';
  testing::internal::CaptureStderr();
  EXPECT_EQ(aot_call_body(&t.cpu, 0x7FFFFE, 2), 0);
  testing::internal::GetCapturedStderr();
}

TEST(AotRamGuard, OnlyWramBanksAreGuarded) {
  AotTables t;
  // $7D and $FE lie next to or mirror the WRAM banks by number, yet are not treated as WRAM: the
  // guard does not strip the top bank bit.
  for (uint32_t pc : {0x008000u, 0x7D2000u, 0x802000u, 0xFE3000u}) EXPECT_EQ(aot_guard_rejects(&t.cpu, pc), 0);
  EXPECT_EQ(aot_find_guard(0x7E2000), &t.guards[0]);
  EXPECT_EQ(aot_find_guard(0xFF7E2000), &t.guards[0]);
  EXPECT_EQ(aot_find_guard(0x7E2001), nullptr);
}

// Nine calls are all refused and counted as misses, but warnings appear at counts 1, 2, 4 and 8;
// the ninth is silent.
TEST(AotRamGuard, NoGuardRecordNeverBouncesAndWarnsOnPowersOfTwo) {
  AotTables t;
  testing::internal::CaptureStderr();
  for (int i = 0; i < 9; ++i) EXPECT_EQ(aot_call_body(&t.cpu, 0x7E3000, 2), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_last_body, 0);
  // Compared in full with the captured output, so a change to the message's wording or line end
  // must be made here too.
  const char* kLine = "[ram-guard] $7E3000 has an AOT body but no guard record; refusing to bounce, running interpreter floor [x%d]\n";
  std::string expected;
  for (int n : {1, 2, 4, 8}) {
    char line[160];
    snprintf(line, sizeof line, kLine, n);
    expected += line;
  }
  EXPECT_EQ(err, expected);
  EXPECT_EQ(aot_miss_count, 9u);
}

// Traces slot 0: $7E:0000 sets it to 1, the 33rd PC finds no free slot and raises it to 2, and
// $7E:0000 again makes 3. The slot keeps its first PC and the fill stays at 32.
TEST(AotRamGuard, WarningTableSharesTheFirstSlotPastThirtyTwo) {
  AotTables t;
  for (uint32_t i = 0; i < 32; ++i) EXPECT_EQ(aot_guard_warn_count(0x7E0000 + i), 1u);
  EXPECT_EQ(aot_guard_warn_count(0x7E0005), 2u);
  EXPECT_EQ(aot_guard_warn_count(0x7F1234), 2u) << "the 33rd PC shares slot 0";
  EXPECT_EQ(aot_guard_warn_count(0x7E0000), 3u);
  EXPECT_EQ(aot_guard_warnings[0].pc, 0x7E0000u);
  EXPECT_EQ(aot_guard_warning_fill, 32);
  aot_reset_stats();
  EXPECT_EQ(aot_guard_warn_count(0x7F1234), 1u);
}

}  // namespace
