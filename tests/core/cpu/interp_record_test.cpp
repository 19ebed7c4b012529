// The record around the instructions: interrupt entry in both modes, WAI and
// STP, reset, the save block, the BRK switch, the current-instruction
// address, which accesses are offered to the word callbacks, and a check
// that the instruction tables of this program executed every opcode.

#include <cstring>

#include "core/cpu/cpu_regs.h"
#include "host/base/state_stream.h"
#include "tests/core/cpu/interp_fixture.h"

namespace interp_test {
namespace {

// Vectors: NMI $FFEA -> $9000, IRQ $FFEE -> $A000. Main code at $12:8000.
void install_vectors(Machine* machine) {
  // Vectors are stored low byte first, in bank 0 whatever the program bank is.
  machine->bus.poke(0x00FFEA, {0x00, 0x90});
  machine->bus.poke(0x00FFEE, {0x00, 0xA0});
  // A nonzero program bank makes both effects of an interrupt visible: the pushed bank byte and
  // the switch to bank 0. set_regs replaces PB, so tests that call it afterwards set PB again.
  machine->cpu.PB = 0x12;
}

TEST(InterpInterrupts, NmiInNativeMode) {
  Machine machine;
  install_vectors(&machine);
  // D starts set so that its clearing on entry can be seen, and C so that the pushed status has a
  // second known bit.
  machine.cpu.flag_d = 1;
  machine.cpu.flag_c = 1;
  machine.cpu.nmi_pending = 1;
  // Entry takes a whole step of its own: the handler's first instruction is not run yet, so PC
  // still equals the vector.
  EXPECT_EQ(machine.step(), 8);
  EXPECT_EQ(machine.cpu.nmi_pending, 0);
  EXPECT_EQ(machine.cpu.PC, 0x9000);
  EXPECT_EQ(machine.cpu.PB, 0x00);
  EXPECT_EQ(machine.cpu.flag_i, 1);
  EXPECT_EQ(machine.cpu.flag_d, 0);
  EXPECT_EQ(machine.cpu.S, 0x01FB);
  EXPECT_EQ(machine.bus.writes, (std::vector<Write>{{0x0001FF, 0x12}, {0x0001FE, 0x80}, {0x0001FD, 0x00}, {0x0001FC, 0x09}}));
}

TEST(InterpInterrupts, IrqTakenOnlyWithIClear) {
  Machine machine;
  install_vectors(&machine);
  machine.bus.poke(0x128000, {0xEA, 0x58});  // NOP; CLI
  machine.cpu.flag_i = 1;
  machine.cpu.irq_pending = 1;
  EXPECT_EQ(machine.step(), 2);  // NOP runs, the IRQ waits
  EXPECT_EQ(machine.cpu.irq_pending, 1);
  machine.step();  // CLI
  EXPECT_EQ(machine.step(), 8);
  EXPECT_EQ(machine.cpu.irq_pending, 0);
  EXPECT_EQ(machine.cpu.PC, 0xA000);
  // The return address is that of the instruction after CLI: $8000 + NOP + CLI = $8002. PB lies
  // above it at $01FF and P below it at $01FC.
  EXPECT_EQ(machine.bus.word(0x0001FD), 0x8002);
}

TEST(InterpInterrupts, EmulationModeIrqUsesTheNativeForm) {
  Machine machine;
  install_vectors(&machine);
  // Overwrites the whole register set, so PB and S have to be assigned after it.
  set_regs(&machine.cpu, start_regs(Start::Emu));
  machine.cpu.PB = 0x12;
  // Chosen so that the four pushes cross the bottom of page 1: $0101, $0100, then $01FF and $01FE,
  // leaving S at $01FD. Without the wrap, the third push would land at $00FF.
  machine.cpu.S = 0x0101;
  machine.cpu.irq_pending = 1;
  EXPECT_EQ(machine.step(), 8);
  EXPECT_EQ(machine.cpu.PC, 0xA000);  // $FFEE, not $FFFE
  EXPECT_EQ(machine.cpu.S, 0x01FD);
  // PB is pushed even in emulation mode; S stays in page 1.
  EXPECT_EQ(machine.bus.writes, (std::vector<Write>{{0x000101, 0x12}, {0x000100, 0x80}, {0x0001FF, 0x00}, {0x0001FE, 0x30}}));
}

TEST(InterpInterrupts, NmiBeforeIrq) {
  Machine machine;
  install_vectors(&machine);
  // The NOP at $9001 must not run: the IRQ is entered as soon as CLI has cleared I.
  machine.bus.poke(0x009000, {0x58, 0xEA});  // NMI handler: CLI; NOP
  machine.cpu.nmi_pending = 1;
  machine.cpu.irq_pending = 1;
  // Only the NMI is consumed here. The IRQ stays pending because NMI entry sets I, which holds it
  // back until the handler's CLI.
  machine.step();
  EXPECT_EQ(machine.cpu.PC, 0x9000);
  EXPECT_EQ(machine.cpu.irq_pending, 1);
  machine.step();  // CLI (the NMI entry had set I)
  EXPECT_EQ(machine.cpu.PC, 0x9001);
  EXPECT_EQ(machine.step(), 8);
  EXPECT_EQ(machine.cpu.PC, 0xA000);
}

// Entry and RTI give back the interrupted state in both modes.
TEST(InterpInterrupts, RtiReturnsToTheInterruptedCode) {
  // Emulation mode is included because entry pushes PB there too, so RTI has to pull it back and
  // takes 7 cycles in all three modes.
  for (Start start : {Start::N16, Start::N8, Start::Emu}) {
    SCOPED_TRACE(static_cast<int>(start));
    Machine machine;
    install_vectors(&machine);
    set_regs(&machine.cpu, start_regs(start));
    machine.cpu.PB = 0x12;
    // An address with two different nonzero bytes, so that swapped or lost halves of the return
    // address would show.
    machine.cpu.PC = 0x8123;
    machine.cpu.flag_c = 1;
    machine.cpu.flag_n = 1;
    machine.bus.poke(0x00A000, {0x40});  // RTI
    // Taken before the interrupt. Entry changes PC, PB, S and I, so equality afterwards proves
    // that RTI undid each of them.
    RegFile before = regs_of(machine.cpu);
    machine.cpu.irq_pending = 1;
    machine.step();
    EXPECT_EQ(machine.step(), 7);
    EXPECT_EQ(regs_of(machine.cpu), before);
  }
}

TEST(InterpInterrupts, WaitEndsOnAPendingInterrupt) {
  Machine machine;
  install_vectors(&machine);
  machine.bus.poke(0x128000, {0xCB, 0xE8});  // WAI; INX
  machine.cpu.flag_i = 1;
  EXPECT_EQ(machine.step(), 3);
  EXPECT_EQ(machine.cpu.waiting, 1);
  // Drops the fetch of WAI itself, so that the log covers only the idle steps.
  machine.bus.reads.clear();
  // An idle step still returns one cycle, which lets time advance for a caller that counts cycles
  // while the CPU waits.
  for (int n = 0; n < 3; n++) EXPECT_EQ(machine.step(), 1);
  EXPECT_TRUE(machine.bus.reads.empty()) << "nothing is fetched while waiting";
  EXPECT_EQ(machine.cpu.PC, 0x8001);

  // With I set the IRQ only ends the wait: INX runs and the IRQ stays.
  machine.cpu.irq_pending = 1;
  // The step that ends the wait also executes INX, and its cost is the plain 2 cycles of INX with
  // nothing added for waking up.
  EXPECT_EQ(machine.step(), 2);
  EXPECT_EQ(machine.cpu.waiting, 0);
  EXPECT_EQ(machine.cpu.X, 1);
  EXPECT_EQ(machine.cpu.irq_pending, 1);
}

TEST(InterpInterrupts, WaitThenIrqWithIClearEntersTheHandler) {
  Machine machine;
  install_vectors(&machine);
  machine.bus.poke(0x128000, {0xCB});
  machine.step();
  machine.cpu.irq_pending = 1;
  // Waking and entering the handler happen in one step, at the usual 8 cycles of an interrupt
  // entry.
  EXPECT_EQ(machine.step(), 8);
  EXPECT_EQ(machine.cpu.waiting, 0);
  EXPECT_EQ(machine.cpu.PC, 0xA000);
  EXPECT_EQ(machine.bus.word(0x0001FD), 0x8001) << "returns to the instruction after WAI";
}

TEST(InterpInterrupts, StopIgnoresEverythingUntilReset) {
  Machine machine;
  install_vectors(&machine);
  machine.bus.poke(0x128000, {0xDB});
  machine.bus.poke(0x00FFFC, {0x00, 0xE0});
  EXPECT_EQ(machine.step(), 3);
  EXPECT_EQ(machine.cpu.stopped, 1);
  machine.cpu.nmi_pending = 1;
  machine.cpu.irq_pending = 1;
  // Clears what STP and the setup left in the logs, so that anything found later comes from a
  // stopped step.
  machine.bus.reads.clear();
  machine.bus.writes.clear();
  for (int n = 0; n < 3; n++) EXPECT_EQ(machine.step(), 1);
  EXPECT_TRUE(machine.bus.reads.empty());
  EXPECT_TRUE(machine.bus.writes.empty());
  // A stopped CPU does not even take note of the interrupt: the flag is neither served nor dropped
  // until cpu_reset.
  EXPECT_EQ(machine.cpu.nmi_pending, 1);
  cpu_reset(&machine.cpu);
  EXPECT_EQ(machine.cpu.stopped, 0);
  EXPECT_EQ(machine.cpu.PC, 0xE000);
}

TEST(InterpRecord, ResetState) {
  Machine machine;
  machine.bus.poke(0x00FFFC, {0x34, 0x82});
  // Registers start nonzero and each flag starts as the opposite of its value after reset, so a
  // field that reset forgets cannot pass by chance.
  set_regs(&machine.cpu, {0x1111, 0x2222, 0x3333, 0x4444, 0x5555, 0x6666, 0x77, 0x88, 1, 1, 1, 1, 0, 1, 0, 0, 0});
  machine.cpu.irq_pending = machine.cpu.nmi_pending = machine.cpu.waiting = 1;
  machine.cpu.brk_ignored = 1;
  cpu_reset(&machine.cpu);
  EXPECT_EQ(regs_of(machine.cpu), (RegFile{0, 0, 0, 0x0100, 0x8234, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 1, 1}));
  EXPECT_EQ(machine.cpu.irq_pending, 0);
  EXPECT_EQ(machine.cpu.nmi_pending, 0);
  EXPECT_EQ(machine.cpu.waiting, 0);
  EXPECT_EQ(machine.cpu.cycles, 0);
  EXPECT_EQ(machine.cpu.brk_ignored, 1) << "reset keeps the BRK switch";
  // Reset touches the bus only to fetch the vector, low byte first, and pushes nothing.
  EXPECT_EQ(machine.bus.reads, (std::vector<uint32_t>{0x00FFFC, 0x00FFFD}));
  EXPECT_EQ(machine.cpu.read8, &FlatBus::read8) << "reset keeps the callbacks";
}

TEST(InterpRecord, SaveBlockLayoutAndRoundTrip) {
  Machine machine;
  // Each register byte has its own value, counting up from $01, so the saved block reveals both
  // the field order and the low-byte-first layout.
  set_regs(&machine.cpu, {0x0201, 0x0403, 0x0605, 0x0807, 0x0A09, 0x0C0B, 0x0D, 0x0E, 1, 0, 1, 0, 1, 0, 1, 0, 1});
  machine.cpu.irq_pending = 1;
  machine.cpu.nmi_pending = 1;
  machine.cpu.waiting = 0;
  machine.cpu.stopped = 1;
  machine.cpu.brk_ignored = 1;
  machine.cpu.cycles = 99;

  uint8_t block[64];
  // The filler reveals writes past the end of the block, since the buffer is larger than what
  // should be saved.
  memset(block, 0xEE, sizeof block);
  StateStream save = state_stream_memory(block, sizeof block, kStateSave);
  cpu_serialize(&machine.cpu, &save);
  ASSERT_EQ(save.error, 0);
  // 28 bytes: six 16-bit registers (12), PB and DB (2), nine flags, then IRQ pending, NMI pending,
  // waiting, stopped and the BRK switch (5). Changing this size or order breaks blocks already
  // saved.
  ASSERT_EQ(save.position, 28u);
  const uint8_t expected[28] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E,
                                1,    0,    1,    0,    1,    0,    1,    0,    1,    1,    1,    0,    1,    1};
  EXPECT_EQ(memcmp(block, expected, 28), 0);
  EXPECT_EQ(block[28], 0xEE) << "the cycles field is not saved";

  Machine restored;
  // A value different from the saved CPU's 99, so it is clear that loading leaves the counter
  // alone.
  restored.cpu.cycles = 5;
  StateStream load = state_stream_memory(block, 28, kStateLoad);
  cpu_serialize(&restored.cpu, &load);
  ASSERT_EQ(load.error, 0);
  EXPECT_EQ(regs_of(restored.cpu), regs_of(machine.cpu));
  EXPECT_EQ(restored.cpu.irq_pending, 1);
  EXPECT_EQ(restored.cpu.nmi_pending, 1);
  EXPECT_EQ(restored.cpu.waiting, 0);
  EXPECT_EQ(restored.cpu.stopped, 1);
  EXPECT_EQ(restored.cpu.brk_ignored, 1);
  EXPECT_EQ(restored.cpu.cycles, 5);
  EXPECT_EQ(restored.cpu.read8, &FlatBus::read8) << "callbacks stay";
  EXPECT_EQ(restored.cpu.context, &restored.bus);
}

TEST(InterpRecord, RegisterPartCopiesAsInterpRegs) {
  Machine machine;
  set_regs(&machine.cpu, {0x1111, 0x2222, 0x3333, 0x4444, 0x5555, 0x6666, 0x77, 0x88, 1, 0, 1, 0, 1, 0, 1, 0, 1});
  machine.cpu.irq_pending = 1;
  InterpRegs regs;
  // The copy carries the pending IRQ along with the registers and flags, so it is checked here as
  // well.
  interp_to_regs_block(&machine.cpu, &regs);
  EXPECT_EQ(regs.A, 0x1111);
  EXPECT_EQ(regs.D, 0x6666);
  EXPECT_EQ(regs.PB, 0x77);
  EXPECT_EQ(regs.DB, 0x88);
  EXPECT_EQ(regs.flag_c, 1);
  EXPECT_EQ(regs.flag_e, 1);
  EXPECT_EQ(regs.irq_pending, 1);
}

TEST(InterpRecord, BrkSwitchAcceptsNull) {
  // A null CPU must be accepted without a crash; reaching the next line is the whole check.
  cpu_set_brk_ignored(nullptr, 1);
  Machine machine;
  cpu_set_brk_ignored(&machine.cpu, 1);
  EXPECT_EQ(machine.cpu.brk_ignored, 1);
  cpu_set_brk_ignored(&machine.cpu, 0);
  EXPECT_EQ(machine.cpu.brk_ignored, 0);
}

// The CPU bus's write logs read the address of the opcode being executed.
TEST(InterpRecord, CurrentInstructionAddress) {
  struct Probe {
    FlatBus bus;
    uint32_t seen = 0;
  } probe;
  // Built by hand instead of through Machine, because the context here is the Probe and the
  // callbacks must cast to that type. The lambdas capture nothing, which is what lets them convert
  // to plain function pointers.
  InterpCpu cpu{};
  cpu.context = &probe;
  cpu.read8 = [](void* context, uint32_t address) { return static_cast<Probe*>(context)->bus.memory[address]; };
  // Samples the global during the write itself, the moment at which a bus log would read it.
  cpu.write8 = [](void* context, uint32_t, uint8_t) { static_cast<Probe*>(context)->seen = g_interp_current_pc; };
  set_regs(&cpu, start_regs(Start::N8));
  cpu.PB = 0x7E;
  cpu.PC = 0x1234;
  probe.bus.poke(0x7E1234, {0xEA, 0x85, 0x10});  // NOP; STA $10
  cpu_step(&cpu);
  // Still the address of the NOP, although PC has moved on: the value changes when the next
  // instruction starts, not when this one ends.
  EXPECT_EQ(g_interp_current_pc, 0x7E1234u);
  cpu_step(&cpu);
  // The opcode's own address, not that of the operand at $7E1236 or of the following instruction.
  EXPECT_EQ(probe.seen, 0x7E1235u);
}

// Word data goes to read16/write16 with both addresses; fetches, stack
// accesses and the [dp] bank byte stay byte-wide.
TEST(InterpRecord, AccessesOfferedToTheWordCallbacks) {
  struct Case {
    const char* name;
    Start start;
    std::vector<uint8_t> code;
    std::vector<WordAccess> words;
  };
  // The expected accesses are for one step each. INC abs reads 0 from empty memory and writes 1,
  // with the high byte first. For LDA abs at $FFFF the high address is $010000 in the next bank,
  // so the two addresses are not always in one bank.
  const std::vector<Case> cases = {
      {"LDA abs", Start::N16, {0xAD, 0xFF, 0xFF}, {{false, 0x00FFFF, 0x010000, 0, false}}},
      {"LDA # offers the operand bytes", Start::N16, {0xA9, 0x00, 0x00}, {{false, 0x008001, 0x008002, 0, false}}},
      {"LDA dp wraps the high address in bank 0", Start::N16, {0xA5, 0xFF}, {{false, 0x0000FF, 0x000100, 0, false}}},
      {"STA abs low byte first", Start::N16, {0x8D, 0x00, 0x20}, {{true, 0x002000, 0x002001, 0, false}}},
      {"INC abs high byte first", Start::N16, {0xEE, 0x00, 0x20}, {{false, 0x002000, 0x002001, 0, false}, {true, 0x002000, 0x002001, 1, true}}},
      {"LDA (dp) reads the pointer as a word", Start::N8, {0xB2, 0x10}, {{false, 0x000010, 0x000011, 0, false}}},
      {"LDA [dp] reads the bank byte alone", Start::N8, {0xA7, 0x10}, {{false, 0x000010, 0x000011, 0, false}}},
      {"PHA 16-bit stays byte-wide", Start::N16, {0x48}, {}},
      {"PLA 16-bit stays byte-wide", Start::N16, {0x68}, {}},
      {"JSR stays byte-wide", Start::N16, {0x20, 0x00, 0x90}, {}},
      {"LDA 8-bit is one byte", Start::N8, {0xAD, 0x00, 0x20}, {}},
      {"JMP (abs) reads the pointer as a word", Start::N16, {0x6C, 0x00, 0x20}, {{false, 0x002000, 0x002001, 0, false}}},
      {"COP reads its vector as a word", Start::N16, {0x02, 0x00}, {{false, 0x00FFE4, 0x00FFE5, 0, false}}},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    Machine machine(true, true);
    set_regs(&machine.cpu, start_regs(t.start));
    machine.cpu.S = 0x01F0;
    machine.bus.poke(0x008000, t.code);
    machine.step();
    // Stops the test on a different count, so the loop below cannot index past the recorded
    // accesses.
    ASSERT_EQ(machine.bus.words.size(), t.words.size());
    for (size_t n = 0; n < t.words.size(); n++) {
      EXPECT_EQ(machine.bus.words[n].write, t.words[n].write);
      EXPECT_EQ(machine.bus.words[n].low_address, t.words[n].low_address);
      EXPECT_EQ(machine.bus.words[n].high_address, t.words[n].high_address);
      // Value and byte order are compared for writes only; in the rows for reads those two fields
      // are just filler.
      if (t.words[n].write) {
        EXPECT_EQ(machine.bus.words[n].value, t.words[n].value);
        EXPECT_EQ(machine.bus.words[n].high_first, t.words[n].high_first);
      }
    }
  }
}

// Every opcode must appear in some table of this program. Checked only when
// the whole program runs, since a filtered run executes a part of them.
class OpcodeCoverage : public ::testing::Environment {
 public:
  // googletest runs this after the last test, when the set of executed opcodes is complete.
  void TearDown() override {
    if (::testing::GTEST_FLAG(filter) != "*") return;
    std::string missing;
    // An int counter, because a uint8_t could never reach 256 and the loop would not end.
    for (int opcode = 0; opcode < 256; opcode++) {
      if (executed_opcodes().test(opcode)) continue;
      char text[8];
      snprintf(text, sizeof text, " $%02X", opcode);
      missing += text;
    }
    // Collects the gaps first, so a single failure lists all missing opcodes at once.
    EXPECT_TRUE(missing.empty()) << "opcodes no test executed:" << missing;
  }
};

// The initializer registers the environment before main runs; the constant itself exists only to
// trigger that call. googletest takes ownership of the object, so it must not be deleted here.
const ::testing::Environment* const kOpcodeCoverage = ::testing::AddGlobalTestEnvironment(new OpcodeCoverage);

}  // namespace
}  // namespace interp_test
