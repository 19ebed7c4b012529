// The cartridge reaches its chips only through the chip table: fake tables
// that log every call show the order the cartridge drives the chips in, where
// each mapper routes its windows, and that a kind without a table is no chip.
#include "core/cart/cart_chips.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cart_fixture.h"
#include "core/cart/cart.h"
#include "host/base/state_stream.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

constexpr const char* kNames[kCartChipCount] = {"superfx", "cx4", "dsp1", "sa1", "sdd1"};

// Stands in for a chip's record; the cartridge never looks inside one. Every
// answer names its kind, so a value read shows which chip and which slot gave
// it.
struct FakeChip {
  CartChipKind kind;
  std::vector<std::string>* log;
  bool irq = false;
  bool busy = false;       // Cx4 vectors, SDD-1 stream: the override answers
  int32_t mapped = -1;     // map_rom's answer
  int loaded_wrong = 0;    // blocks loaded that were not this chip's own
};

FakeChip* fake(void* chip) { return static_cast<FakeChip*>(chip); }
const FakeChip* fake(const void* chip) { return static_cast<const FakeChip*>(chip); }

uint8_t tag(const FakeChip* chip, uint8_t slot) { return static_cast<uint8_t>(slot | chip->kind); }
constexpr uint8_t kReadTag = 0x10;
constexpr uint8_t kMemoryTag = 0x20;
constexpr uint8_t kRomTag = 0x30;
constexpr uint8_t kOverrideTag = 0x40;
constexpr uint8_t kBlockTag = 0xA0;

void note(const void* chip, const char* op, const char* format = "", uint32_t a = 0, uint32_t b = 0) {
  char args[32];
  snprintf(args, sizeof args, format, a, b);
  fake(chip)->log->push_back(std::string(kNames[fake(chip)->kind]) + "." + op + args);
}

void fake_run(void* chip, uint64_t clock) { note(chip, "run", " %u", static_cast<uint32_t>(clock)); }
void fake_reset(void* chip) { note(chip, "reset"); }
// One byte a chip: save writes the chip's tag, load checks it got its own.
void fake_serialize(void* chip, StateStream* stream) {
  uint8_t block = tag(fake(chip), kBlockTag);
  const uint8_t own = block;
  stream->transfer(stream, &block, 1);
  if (block != own) fake(chip)->loaded_wrong++;
}
bool fake_irq_line(const void* chip) { return fake(chip)->irq; }
uint8_t fake_read(void* chip, uint32_t address, uint8_t open_bus) {
  note(chip, "read", " $%06X open $%02X", address, open_bus);
  return tag(fake(chip), kReadTag);
}
void fake_write(void* chip, uint32_t address, uint8_t value) { note(chip, "write", " $%06X = $%02X", address, value); }
uint8_t fake_read_memory(void* chip, uint32_t offset, uint8_t) {
  note(chip, "read_memory", " $%05X", offset);
  return tag(fake(chip), kMemoryTag);
}
void fake_write_memory(void* chip, uint32_t offset, uint8_t value) {
  note(chip, "write_memory", " $%05X = $%02X", offset, value);
}
uint8_t fake_read_rom(void* chip, uint32_t address) {
  note(chip, "read_rom", " $%06X", address);
  return tag(fake(chip), kRomTag);
}
bool fake_override_read(void* chip, uint32_t address, uint8_t* value) {
  note(chip, "override", " $%06X", address);
  if (fake(chip)->busy) *value = tag(fake(chip), kOverrideTag);
  return fake(chip)->busy;
}
int32_t fake_map_rom(void* chip, uint32_t) { return fake(chip)->mapped; }
uint8_t* fake_pointer(void* chip, uint32_t address) {
  note(chip, "pointer", " $%06X", address);
  return nullptr;
}
void fake_set_bus_address(void* chip, uint32_t address) { note(chip, "bus", " $%06X", address); }
void fake_rebase(void* chip, uint64_t clock) { note(chip, "rebase", " %u", static_cast<uint32_t>(clock)); }

// Every slot filled for every kind, the SDD-1's clock included, so only the
// cartridge's own rules keep a chip from being called. Only the SA-1 is
// given the bus address, as on the real table.
constexpr CartChipOps fake_ops(const char* name, bool takes_bus_address) {
  return {.name = name,
          .run = fake_run,
          .reset = fake_reset,
          .serialize = fake_serialize,
          .irq_line = fake_irq_line,
          .read = fake_read,
          .write = fake_write,
          .read_memory = fake_read_memory,
          .write_memory = fake_write_memory,
          .read_rom = fake_read_rom,
          .override_read = fake_override_read,
          .map_rom = fake_map_rom,
          .pointer = fake_pointer,
          .set_bus_address = takes_bus_address ? fake_set_bus_address : nullptr,
          .rebase = fake_rebase};
}
constexpr CartChipOps kFakeOps[kCartChipCount] = {
    fake_ops("superfx", false), fake_ops("cx4", false), fake_ops("dsp1", false),
    fake_ops("sa1", true),      fake_ops("sdd1", false),
};

// A cartridge of the given mapper carrying a fake of every chip kind, with the
// fake tables installed; the tables that were installed come back afterwards.
struct FakeChipCart {
  CartFixture f;
  std::vector<std::string> log;
  FakeChip chips[kCartChipCount];
  const CartChipOps* saved_ops[kCartChipCount];

  explicit FakeChipCart(uint8_t mapper, uint32_t sram_size = 2 * kKiB)
      : f(mapper, 1 * kMiB, sram_size),
        chips{{kCartChipSuperFx, &log}, {kCartChipCx4, &log}, {kCartChipDsp1, &log}, {kCartChipSa1, &log},
              {kCartChipSdd1, &log}} {
    for (int kind = 0; kind < kCartChipCount; kind++) {
      saved_ops[kind] = g_cart_chip_ops[kind];
      cart_install_chip(static_cast<CartChipKind>(kind), &kFakeOps[kind]);
    }
    f.cart.superfx = reinterpret_cast<GsuState*>(&chips[kCartChipSuperFx]);
    f.cart.cx4 = reinterpret_cast<Cx4State*>(&chips[kCartChipCx4]);
    f.cart.dsp1 = reinterpret_cast<Dsp1State*>(&chips[kCartChipDsp1]);
    f.cart.sa1 = reinterpret_cast<Sa1State*>(&chips[kCartChipSa1]);
    f.cart.sdd1 = reinterpret_cast<Sdd1State*>(&chips[kCartChipSdd1]);
  }
  ~FakeChipCart() {
    for (int kind = 0; kind < kCartChipCount; kind++)
      cart_install_chip(static_cast<CartChipKind>(kind), saved_ops[kind]);
  }
  FakeChipCart(const FakeChipCart&) = delete;
  FakeChipCart& operator=(const FakeChipCart&) = delete;

  // The calls other than the catch-up a chip cartridge makes before a window
  // access.
  std::vector<std::string> routed() const {
    std::vector<std::string> calls;
    for (const std::string& call : log)
      if (call.find(".run") == std::string::npos && call.find(".bus") == std::string::npos) calls.push_back(call);
    return calls;
  }
};

//-----------------------------------------------------------------------------
// Driving the chips together
//-----------------------------------------------------------------------------

TEST(CartChipTable, CatchUpRunsTheClockedChipsAndGivesTheSa1TheBusAddressFirst) {
  FakeChipCart c(kMapperSa1);
  cart_set_bus_address(&c.f.cart, 0x12, 0x3456);
  cart_catch_up(&c.f.cart, 1000);
  EXPECT_THAT(c.log, ElementsAre("superfx.run 1000", "cx4.run 1000", "dsp1.run 1000", "sa1.bus $123456",
                                 "sa1.run 1000"));
}

TEST(CartChipTable, ResetReachesEveryChipInOrder) {
  FakeChipCart c(kMapperSa1);
  cart_reset_chips(&c.f.cart);
  EXPECT_THAT(c.log, ElementsAre("superfx.reset", "cx4.reset", "dsp1.reset", "sa1.reset", "sdd1.reset"));
}

TEST(CartChipTable, RebaseReachesTheClockedChipsInCatchUpOrder) {
  FakeChipCart c(kMapperSa1);
  cart_rebase_chips(&c.f.cart, 77);
  EXPECT_THAT(c.log, ElementsAre("superfx.rebase 77", "cx4.rebase 77", "dsp1.rebase 77", "sa1.rebase 77"))
      << "the SDD-1 has no clock";
  cart_rebase_chips(nullptr, 1);
}

TEST(CartChipTable, SerializeOrderBySaveStateVersion) {
  constexpr uint8_t kSuperFx = kBlockTag | kCartChipSuperFx, kCx4 = kBlockTag | kCartChipCx4,
                    kDsp1 = kBlockTag | kCartChipDsp1, kSa1 = kBlockTag | kCartChipSa1,
                    kSdd1 = kBlockTag | kCartChipSdd1;
  struct Case {
    uint32_t version;
    bool sa1;
    std::vector<uint8_t> bytes;
  };
  // SRAM $51..$54 first, each chip's block a byte, the bus address $123456.
  const Case cases[] = {
      // The SuperFX block joined the state at version 9.
      {8, true, {0x51, 0x52, 0x53, 0x54, kCx4, kDsp1, kSdd1, 0x56, 0x34, 0x12, 0x00, kSa1}},
      {9, true, {0x51, 0x52, 0x53, 0x54, kSuperFx, kCx4, kDsp1, kSdd1, 0x56, 0x34, 0x12, 0x00, kSa1}},
      {10, true, {0x51, 0x52, 0x53, 0x54, kSuperFx, kCx4, kDsp1, kSdd1, 0x56, 0x34, 0x12, 0x00, kSa1}},
      // Without an SA-1 neither the bus address nor its block is there.
      {10, false, {0x51, 0x52, 0x53, 0x54, kSuperFx, kCx4, kDsp1, kSdd1}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "version " << k.version << (k.sa1 ? " with" : " without") << " an SA-1");
    FakeChipCart c(kMapperSa1, 4);
    for (uint8_t i = 0; i < 4; i++) c.f.sram[i] = static_cast<uint8_t>(0x51 + i);
    if (!k.sa1) c.f.cart.sa1 = nullptr;
    cart_set_bus_address(&c.f.cart, 0x12, 0x3456);

    std::vector<uint8_t> image(64, 0xEE);
    StateStream save = state_stream_memory(image.data(), image.size(), kStateSave);
    cart_serialize_version(&c.f.cart, &save, k.version);
    ASSERT_FALSE(save.error);
    image.resize(save.position);
    EXPECT_EQ(image, k.bytes);

    // Loading reads the blocks back in the same order: each chip gets its own.
    c.f.cart.last_bus_address = 0;
    c.f.sram.assign(4, 0);
    StateStream load = state_stream_memory(image.data(), image.size(), kStateLoad);
    cart_serialize_version(&c.f.cart, &load, k.version);
    EXPECT_EQ(load.position, image.size());
    for (const FakeChip& chip : c.chips) EXPECT_EQ(chip.loaded_wrong, 0) << kNames[chip.kind];
    EXPECT_EQ(c.f.sram[3], 0x54);
    EXPECT_EQ(c.f.cart.last_bus_address, k.sa1 ? 0x123456u : 0u);
  }
}

TEST(CartChipTable, IrqLineIsAnyOfSuperFxCx4AndSa1) {
  const bool drives_the_line[kCartChipCount] = {true, true, false, true, false};
  FakeChipCart c(kMapperSa1);
  EXPECT_FALSE(cart_chip_irq_asserted(&c.f.cart));
  for (int kind = 0; kind < kCartChipCount; kind++) {
    for (FakeChip& chip : c.chips) chip.irq = chip.kind == kind;
    EXPECT_EQ(cart_chip_irq_asserted(&c.f.cart), drives_the_line[kind]) << kNames[kind];
  }
  for (FakeChip& chip : c.chips) chip.irq = true;
  EXPECT_TRUE(cart_chip_irq_asserted(&c.f.cart));
  EXPECT_FALSE(cart_chip_irq_asserted(nullptr));
}

//-----------------------------------------------------------------------------
// Windows through the table
//-----------------------------------------------------------------------------

TEST(CartChipTable, WindowsRouteToTheirChipBySlot) {
  struct Case {
    uint8_t mapper;
    uint8_t bank;
    uint16_t address;
    bool busy;  // the chip's override answers
    std::vector<std::string> calls;
    int value;  // -1: the ROM byte behind the address (LoROM layout)
  };
  const int dsp1_read = kReadTag | kCartChipDsp1;
  const Case cases[] = {
      // DSP-1: address bit 12 picks the status port or the data port.
      {kMapperDsp1LoRom, 0x00, 0x7000, false, {"dsp1.read $007000 open $00"}, dsp1_read},
      {kMapperDsp1LoRom, 0x00, 0x6000, false, {"dsp1.read $006000 open $00"}, dsp1_read},
      {kMapperDsp1LoRom, 0x9F, 0x7FFF, false, {"dsp1.read $9F7FFF open $00"}, dsp1_read},
      {kMapperDsp1HiRom, 0x80, 0x6000, false, {"dsp1.read $806000 open $00"}, dsp1_read},
      {kMapperDsp1LoRom, 0x00, 0x8000, false, {}, -1},
      // Cx4: its registers, and the main CPU's vectors only while it works.
      {kMapperCx4, 0x00, 0x7F4C, false, {"cx4.read $007F4C open $00"}, kReadTag | kCartChipCx4},
      {kMapperCx4, 0x00, 0xFFEA, true, {"cx4.override $00FFEA"}, kOverrideTag | kCartChipCx4},
      {kMapperCx4, 0x80, 0xFFFC, true, {"cx4.override $80FFFC"}, kOverrideTag | kCartChipCx4},
      {kMapperCx4, 0x00, 0xFFEA, false, {"cx4.override $00FFEA"}, -1},
      {kMapperCx4, 0x01, 0xFFEA, true, {}, -1},
      // SDD-1: registers, then banks $C0-$FF through the decompressor or the
      // chip's ROM mapping.
      {kMapperSdd1, 0x00, 0x4801, false, {"sdd1.read $004801 open $00"}, kReadTag | kCartChipSdd1},
      {kMapperSdd1, 0xC0, 0x8000, true, {"sdd1.override $C08000"}, kOverrideTag | kCartChipSdd1},
      {kMapperSdd1, 0xC0, 0x8000, false, {"sdd1.override $C08000", "sdd1.read_rom $C08000"},
       kRomTag | kCartChipSdd1},
      {kMapperSdd1, 0xC1, 0x1234, true, {"sdd1.read_rom $C11234"}, kRomTag | kCartChipSdd1},
      // SuperFX: registers, its RAM (banks $70/$71 and the $6000 window) and
      // the ROM it serves.
      {kMapperSuperFx, 0x00, 0x3030, false, {"superfx.read $003030 open $00"}, kReadTag | kCartChipSuperFx},
      {kMapperSuperFx, 0x71, 0x0004, false, {"superfx.read_memory $10004"}, kMemoryTag | kCartChipSuperFx},
      {kMapperSuperFx, 0x00, 0x7234, false, {"superfx.read_memory $01234"}, kMemoryTag | kCartChipSuperFx},
      {kMapperSuperFx, 0x41, 0x0010, false, {"superfx.read_rom $010010"}, kRomTag | kCartChipSuperFx},
      {kMapperSuperFx, 0x01, 0x8010, false, {"superfx.read_rom $008010"}, kRomTag | kCartChipSuperFx},
      // SA-1: everything, with open bus $FF.
      {kMapperSa1, 0x00, 0x2300, false, {"sa1.read $002300 open $FF"}, kReadTag | kCartChipSa1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "mapper " << int(k.mapper) << " $" << std::hex << int(k.bank) << ":"
                                    << k.address);
    FakeChipCart c(k.mapper);
    for (FakeChip& chip : c.chips) chip.busy = k.busy;
    const uint8_t value = cart_read(&c.f.cart, k.bank, k.address);
    EXPECT_THAT(c.routed(), ElementsAreArray(k.calls));
    const uint32_t lorom_offset = ((k.bank & 0x7Fu) << 15 | (k.address & 0x7FFFu)) % c.f.cart.rom_size;
    EXPECT_EQ(value, k.value >= 0 ? k.value : c.f.rom[lorom_offset]);
  }
}

TEST(CartChipTable, WritesRouteToTheirChip) {
  struct Case {
    uint8_t mapper;
    uint8_t bank;
    uint16_t address;
    const char* call;
  };
  const Case cases[] = {
      {kMapperDsp1LoRom, 0x00, 0x6000, "dsp1.write $006000 = $99"},
      {kMapperCx4, 0x80, 0x7F4F, "cx4.write $807F4F = $99"},
      {kMapperSdd1, 0x00, 0x4804, "sdd1.write $004804 = $99"},
      {kMapperSuperFx, 0x00, 0x301F, "superfx.write $00301F = $99"},
      {kMapperSuperFx, 0x70, 0x0100, "superfx.write_memory $00100 = $99"},
      {kMapperSa1, 0x00, 0x2200, "sa1.write $002200 = $99"},
  };
  for (const Case& k : cases) {
    FakeChipCart c(k.mapper);
    cart_write(&c.f.cart, k.bank, k.address, 0x99);
    EXPECT_THAT(c.routed(), ElementsAre(k.call));
  }
}

// The SDD-1's bank registers decide where banks $C0-$FF and, when they map
// it, the lower banks find their ROM; the SA-1 answers every pointer.
TEST(CartChipTable, RomPointerAsksTheMappingChips) {
  FakeChipCart sdd1(kMapperSdd1);
  sdd1.chips[kCartChipSdd1].mapped = 0x123456;
  EXPECT_EQ(cart_rom_pointer(&sdd1.f.cart, 0xC0, 0x0000), sdd1.f.rom.data() + 0x023456);  // within the image
  EXPECT_EQ(cart_rom_pointer(&sdd1.f.cart, 0x00, 0x8000), sdd1.f.rom.data() + 0x023456);
  sdd1.chips[kCartChipSdd1].mapped = -1;
  EXPECT_EQ(cart_rom_pointer(&sdd1.f.cart, 0xC0, 0x0000), nullptr);
  EXPECT_EQ(cart_rom_pointer(&sdd1.f.cart, 0x01, 0x8004), sdd1.f.rom.data() + 0x8004);

  FakeChipCart sa1(kMapperSa1);
  EXPECT_EQ(cart_rom_pointer(&sa1.f.cart, 0x40, 0x1234), nullptr);
  EXPECT_THAT(sa1.routed(), ElementsAre("sa1.pointer $401234"));
}

//-----------------------------------------------------------------------------
// A kind without a table
//-----------------------------------------------------------------------------

TEST(CartChipTable, KindWithoutATableIsNoChip) {
  struct Case {
    CartChipKind kind;
    uint8_t mapper;
    uint8_t bank;
    uint16_t address;
    uint8_t read;  // the window's answer without the chip
  };
  const Case cases[] = {
      {kCartChipSuperFx, kMapperSuperFx, 0x00, 0x3030, 0x00}, {kCartChipCx4, kMapperCx4, 0x00, 0x7F4C, 0x00},
      {kCartChipDsp1, kMapperDsp1LoRom, 0x00, 0x7000, 0x00},  {kCartChipSa1, kMapperSa1, 0x00, 0x2300, 0xFF},
      {kCartChipSdd1, kMapperSdd1, 0x00, 0x4801, 0x00},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(kNames[k.kind]);
    FakeChipCart c(k.mapper);
    cart_install_chip(k.kind, nullptr);
    for (FakeChip& chip : c.chips) chip.irq = true;
    // Answers the chip would give if it were asked.
    c.chips[k.kind].busy = true;
    c.chips[k.kind].mapped = 0;

    EXPECT_EQ(cart_chip_present(&c.f.cart, k.kind), nullptr);
    EXPECT_EQ(cart_chip_read(&c.f.cart, k.kind, 0x003000, 0x77), 0x77);
    EXPECT_EQ(cart_read(&c.f.cart, k.bank, k.address), k.read);
    cart_write(&c.f.cart, k.bank, k.address, 0x99);
    cart_catch_up(&c.f.cart, 1000);
    cart_reset_chips(&c.f.cart);
    std::vector<uint8_t> image(64);
    StateStream save = state_stream_memory(image.data(), image.size(), kStateSave);
    cart_serialize_version(&c.f.cart, &save, 10);
    for (const std::string& call : c.log) EXPECT_NE(call.rfind(kNames[k.kind], 0), 0u) << call;
    // The others still answer.
    EXPECT_TRUE(cart_chip_irq_asserted(&c.f.cart));
  }
  // No table at all: the cartridge drives nothing.
  FakeChipCart c(kMapperSa1);
  for (int kind = 0; kind < kCartChipCount; kind++) cart_install_chip(static_cast<CartChipKind>(kind), nullptr);
  for (FakeChip& chip : c.chips) chip.irq = true;
  cart_catch_up(&c.f.cart, 1000);
  cart_reset_chips(&c.f.cart);
  EXPECT_FALSE(cart_chip_irq_asserted(&c.f.cart));
  EXPECT_THAT(c.log, IsEmpty());
}

}  // namespace
