// The interpreter through its callbacks and inlined over a bus policy,
// against the inlined one without width-specialised handlers: three machines
// with the same memory step in lockstep and must make the same accesses in
// the same order and leave the same record after every step, over programs
// that switch widths, run in emulation and decimal mode, take interrupts and
// wait, on the byte bus and with words declined or served. (Every
// instruction table of this program also runs on all three, see run_cases.)

#include <algorithm>
#include <cstdio>
#include <optional>
#include <random>
#include <string>

#include "bench/mix_program.h"
#include "core/cpu/interp_inline.h"
#include "tests/core/cpu/interp_fixture.h"

namespace interp_test {

int32_t step_inline(InterpCpu* cpu, InlineFlatBus bus) { return cpu_step_with(cpu, bus); }
int32_t step_inline_record_widths(InterpCpu* cpu, InlineFlatBusRecordWidths bus) { return cpu_step_with(cpu, bus); }

bool operator==(const WordAccess& a, const WordAccess& b) {
  return a.write == b.write && a.low_address == b.low_address && a.high_address == b.high_address &&
         a.value == b.value && a.high_first == b.high_first;
}

void PrintTo(const WordAccess& w, std::ostream* out) {
  char text[64];
  snprintf(text, sizeof text, "{%s $%06X/$%06X $%04X%s}", w.write ? "write" : "read", w.low_address, w.high_address,
           w.value, w.high_first ? " high first" : "");
  *out << text;
}

namespace {

// Everything of the record the step may change, the callbacks aside.
struct RecordState {
  RegFile regs;
  uint8_t irq_pending, nmi_pending, waiting, stopped, cycles;
  bool operator==(const RecordState& o) const {
    return regs == o.regs && irq_pending == o.irq_pending && nmi_pending == o.nmi_pending && waiting == o.waiting &&
           stopped == o.stopped && cycles == o.cycles;
  }
};

void PrintTo(const RecordState& r, std::ostream* out) {
  PrintTo(r.regs, out);
  *out << " irq=" << int{r.irq_pending} << " nmi=" << int{r.nmi_pending} << " wait=" << int{r.waiting}
       << " stop=" << int{r.stopped} << " cycles=" << int{r.cycles};
}

RecordState state_of(const InterpCpu& cpu) {
  return {regs_of(cpu), cpu.irq_pending, cpu.nmi_pending, cpu.waiting, cpu.stopped, cpu.cycles};
}

// What the owner does to the machines before a step: raise interrupts, or
// load the registers anew.
struct Event {
  int step;
  bool nmi;
  bool irq;
  std::optional<RegFile> regs{};
};

struct Program {
  std::string name;
  std::vector<Poke> memory;
  RegFile start;
  int steps;
  std::vector<Event> events{};
  // Wake a stopped or waiting CPU (random code runs into STP and WAI)
  // instead of idling.
  bool wake = false;
};

// What a program made the reference machine go through, to check that it
// covers what it claims.
struct Coverage {
  int width_steps[4] = {};  // instructions per M * 2 + X
  int emulation_steps = 0;
  int decimal_steps = 0;
  int interrupts = 0;  // NMI and IRQ entries
  int waits = 0;       // steps spent waiting
  int words_served = 0;
};

// Steps a machine on the callbacks and one on each inline policy
// `program.steps` times and compares them after every step; stops at the
// first difference.
Coverage run_lockstep(const Program& program, BusKind kind) {
  SCOPED_TRACE(program.name + " on " + bus_kind_name(kind));
  const bool words = kind != BusKind::Bytes;
  const bool served = kind == BusKind::WordsServed;
  Machine reference(words, served, StepPath::InlineRecordWidths);
  Machine callbacks(words, served, StepPath::Callbacks);
  Machine inlined(words, served, StepPath::Inline);
  const std::initializer_list<Machine*> machines = {&reference, &callbacks, &inlined};
  for (Machine* m : machines) {
    for (const Poke& poke : program.memory) m->bus.poke(poke.address, poke.bytes);
    set_regs(&m->cpu, program.start);
  }
  Coverage coverage;
  size_t event = 0;
  for (int n = 0; n < program.steps; n++) {
    for (; event < program.events.size() && program.events[event].step == n; event++) {
      for (Machine* m : machines) {
        m->cpu.nmi_pending |= program.events[event].nmi;
        m->cpu.irq_pending |= program.events[event].irq;
        if (program.events[event].regs) set_regs(&m->cpu, *program.events[event].regs);
      }
    }
    for (Machine* m : machines) {
      if (program.wake) m->cpu.stopped = m->cpu.waiting = 0;
      m->bus.reads.clear();
      m->bus.writes.clear();
      m->bus.words.clear();
    }
    const InterpCpu before = reference.cpu;
    const int cycles = reference.step();
    const bool instruction = g_interp_current_pc != 0xFFFFFFFF;  // else an interrupt entry or an idle step
    for (Machine* m : {&callbacks, &inlined}) {
      SCOPED_TRACE(step_path_name(m->path));
      EXPECT_EQ(m->step(), cycles) << "step " << n;
      EXPECT_EQ(state_of(m->cpu), state_of(reference.cpu)) << "step " << n;
      EXPECT_EQ(m->bus.reads, reference.bus.reads) << "step " << n;
      EXPECT_EQ(m->bus.writes, reference.bus.writes) << "step " << n;
      EXPECT_EQ(m->bus.words, reference.bus.words) << "step " << n;
    }
    if (::testing::Test::HasFailure()) return coverage;

    if (!instruction) {
      if (cycles == 8) coverage.interrupts++;
      if (before.waiting && cycles == 1) coverage.waits++;
    } else {
      coverage.width_steps[(before.flag_m != 0) * 2 + (before.flag_x != 0)]++;
      coverage.emulation_steps += before.flag_e;
      coverage.decimal_steps += before.flag_d;
    }
    if (served) coverage.words_served += static_cast<int>(reference.bus.words.size());
  }
  return coverage;
}

RegFile reset_start(uint16_t pc) {
  RegFile r = start_regs(Start::Emu);
  r.PC = pc;
  r.i = 1;
  return r;
}

std::vector<uint8_t> as_vector(const uint8_t* bytes, size_t size) { return std::vector<uint8_t>(bytes, bytes + size); }

// The benchmarks' mix loop booted from its own reset code into native mode,
// and the same loop entered in emulation mode (REP #$30 changes nothing
// there, its 16-bit immediates fall apart into stray opcodes).
Program mix_native() {
  return {"mix loop, booted into native mode",
          {{0x008000, as_vector(bench_mix::kProgram, sizeof bench_mix::kProgram)},
           {bench_mix::kBootPc, as_vector(bench_mix::kBoot, sizeof bench_mix::kBoot)},
           {0x7E2000, {0x12, 0x80, 0xFF, 0x7F, 0x00, 0x01}}},
          reset_start(bench_mix::kBootPc),
          6000};
}

Program mix_emulation() {
  return {"mix loop in emulation mode",
          {{0x008000, as_vector(bench_mix::kProgram, sizeof bench_mix::kProgram)},
           {0x00FFFE, {0x00, 0x80}}},
          reset_start(0x8000),
          4000};
}

// A main loop that counts in decimal at both widths and waits for
// interrupts; the NMI handler pushes and pulls at 16 bits, the IRQ handler at
// 8 bits in emulation mode and back. The owner raises NMIs and IRQs between
// steps, during WAI, with I set and together.
Program interrupts_and_decimal() {
  // clang-format off
  const std::vector<uint8_t> main_loop = {
      0x18, 0xFB,              // $8000 CLC; XCE         native
      0xC2, 0x30,              // REP #$30
      0xA2, 0xFF, 0x01, 0x9A,  // LDX #$01FF; TXS
      0x58,                    // CLI
      0xF8,                    // $8009 SED
      0x18, 0xA5, 0x10,        // CLC; LDA $10
      0x69, 0x99, 0x09,        // ADC #$0999        16-bit decimal
      0x85, 0x10,              // STA $10
      0xE2, 0x20,              // SEP #$20
      0x38, 0xE9, 0x07,        // SEC; SBC #$07     8-bit decimal
      0x8D, 0x12, 0x00,        // STA $0012
      0xC2, 0x20, 0xD8,        // REP #$20; CLD
      0xCB,                    // WAI
      0x78, 0xEA, 0x58,        // SEI; NOP; CLI
      0xEE, 0x14, 0x00,        // INC $0014         16-bit read-modify-write
      0x80, 0xE3,              // BRA $8009
  };
  const std::vector<uint8_t> nmi_handler = {
      0x8B, 0x0B, 0x48, 0xDA,  // $9000 PHB PHD PHA PHX
      0xE2, 0x10,              // SEP #$10
      0xA2, 0x05, 0xCA,        // LDX #$05; DEX
      0xD0, 0xFD,              // BNE -3
      0xC2, 0x10,              // REP #$10
      0xFA, 0x68, 0x2B, 0xAB,  // PLX PLA PLD PLB
      0x40,                    // RTI
  };
  const std::vector<uint8_t> irq_handler = {
      0x08, 0x38, 0xFB,        // $A000 PHP; SEC; XCE   emulation
      0xA9, 0x42, 0x48,        // LDA #$42; PHA
      0x68, 0x06, 0x16,        // PLA; ASL $16
      0x18, 0xFB,              // CLC; XCE               native again
      0x28,                    // PLP
      0x40,                    // RTI
  };
  // clang-format on
  RegFile start = start_regs(Start::Emu);
  start.i = 1;
  std::vector<Event> events;
  for (int step = 40; step < 3000; step += 37) events.push_back({step, step % 3 == 0, true});
  events.push_back({3001, true, true});
  events.push_back({3002, true, false});
  for (int step = 3100; step < 4000; step += 13) events.push_back({step, false, true});
  return {"interrupts, WAI and decimal mode",
          {{0x008000, main_loop},
           {0x009000, nmi_handler},
           {0x00A000, irq_handler},
           {0x00FFEA, {0x00, 0x90}},
           {0x00FFEE, {0x00, 0xA0}},
           {0x000010, {0x99, 0x09, 0x45}}},
          start,
          4000,
          events};
}

// Flag bytes above 1 count as set, wherever the handler comes from.
Program flag_bytes_above_one() {
  RegFile start = start_regs(Start::N16);
  start.m = 0x80;
  start.x = 2;
  start.A = 0x1234;
  start.X = 0x00FF;
  return {"M and X bytes above 1",
          {{0x008000,
            {0xA9, 0x56,        // LDA #$56
             0xA2, 0x78,        // LDX #$78
             0xE8, 0xAA,        // INX; TAX
             0x85, 0x10,        // STA $10
             0x48, 0x68, 0xDA,  // PHA; PLA; PHX
             0xBD, 0x00, 0x20,  // LDA $2000,X
             0xCB}}},           // WAI
          start,
          12};
}

// Random bytes run as code in the banks the program and its data use
// (bank 0 holds the vectors and the stack), from random registers loaded
// anew every few hundred steps (random code soon settles into a small loop):
// every width and mode, stack and pointers at random, and nearly every
// opcode many times over.
Program random_code(uint32_t seed) {
  std::mt19937 random(seed);
  const uint8_t banks[] = {0x00, 0x7E, 0x12};
  std::vector<Poke> memory;
  for (uint8_t bank : banks) {
    std::vector<uint8_t> bytes(0x10000);
    for (uint8_t& byte : bytes) {
      byte = static_cast<uint8_t>(random());
      // A block move with a random count would repeat for the whole run.
      if (byte == 0x44 || byte == 0x54) byte = 0xEA;
    }
    memory.push_back({static_cast<uint32_t>(bank) << 16, bytes});
  }
  auto random_regs = [&] {
    RegFile r{};
    r.A = static_cast<uint16_t>(random());
    r.X = static_cast<uint16_t>(random());
    r.Y = static_cast<uint16_t>(random());
    r.S = static_cast<uint16_t>(random());
    r.PC = static_cast<uint16_t>(random());
    r.D = static_cast<uint16_t>(random());
    r.PB = banks[random() % 3];
    r.DB = banks[random() % 3];
    const uint32_t flags = random();
    r.c = flags & 1;
    r.z = flags >> 1 & 1;
    r.v = flags >> 2 & 1;
    r.n = flags >> 3 & 1;
    r.i = flags >> 4 & 1;
    r.d = flags >> 5 & 1;
    r.x = flags >> 6 & 1;
    r.m = flags >> 7 & 1;
    r.e = (flags >> 8 & 3) == 0;
    if (r.e) {
      r.m = r.x = 1;
      r.S = 0x100 | (r.S & 0xFF);
    }
    if (r.x) {
      r.X &= 0xFF;
      r.Y &= 0xFF;
    }
    return r;
  };
  std::vector<Event> events;
  for (int step = 0; step < 20000; step += 250) events.push_back({step, false, false, random_regs()});
  for (int step = 100; step < 20000; step += 250) events.push_back({step, step % 500 == 100, step % 500 != 100});
  std::sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.step < b.step; });
  return {"random code, seed " + std::to_string(seed), memory, events[0].regs.value(), 20000, events, true};
}

TEST(InterpInline, AgreesWithTheCallbacksStepByStep) {
  struct Case {
    Program program;
    std::vector<int> widths;  // the M * 2 + X pairs instructions run in
    bool emulation, decimal, interrupts, waits;
  };
  std::vector<Case> cases = {
      {mix_native(), {0, 2, 3}, true, false, false, false},
      {mix_emulation(), {3}, true, false, false, false},
      {interrupts_and_decimal(), {0, 1, 2, 3}, true, true, true, true},
      {flag_bytes_above_one(), {3}, false, false, false, true},
  };
  for (uint32_t seed : {1u, 2u, 3u, 4u}) cases.push_back({random_code(seed), {0, 1, 2, 3}, true, true, true, false});
  for (const Case& t : cases) {
    for (BusKind kind : {BusKind::Bytes, BusKind::WordsDeclined, BusKind::WordsServed}) {
      SCOPED_TRACE(t.program.name + " on " + bus_kind_name(kind));
      const Coverage coverage = run_lockstep(t.program, kind);
      if (HasFailure()) return;
      for (int widths = 0; widths < 4; widths++) {
        const bool expected = std::find(t.widths.begin(), t.widths.end(), widths) != t.widths.end();
        EXPECT_EQ(coverage.width_steps[widths] > 0, expected) << "M * 2 + X = " << widths;
      }
      EXPECT_EQ(coverage.emulation_steps > 0, t.emulation);
      EXPECT_EQ(coverage.decimal_steps > 0, t.decimal);
      EXPECT_EQ(coverage.interrupts > 0, t.interrupts);
      EXPECT_EQ(coverage.waits > 0, t.waits);
      if (kind != BusKind::WordsServed) {
        EXPECT_EQ(coverage.words_served, 0);
      } else if (coverage.width_steps[0] + coverage.width_steps[1] > 0) {
        EXPECT_GT(coverage.words_served, 0);
      }
    }
  }
}

// The assembled program from reset to STP: native and emulation mode, both
// widths, decimal mode, JSL/RTL, a block move and COP.
TEST(InterpInline, AgreesWithTheCallbacksOnTheAssembledProgram) {
  FILE* file = fopen(BRINDLE_TEST_BINARY_DIR "/asm/interp_program.bin", "rb");
  ASSERT_NE(file, nullptr);
  std::vector<uint8_t> image(0x8000);
  const size_t size = fread(image.data(), 1, image.size(), file);
  fclose(file);
  ASSERT_EQ(size, image.size());
  const uint16_t reset = static_cast<uint16_t>(image[0x7FFC] | image[0x7FFD] << 8);
  const Program program{"assembled program", {{0x008000, image}}, reset_start(reset), 5000};
  for (BusKind kind : {BusKind::Bytes, BusKind::WordsDeclined, BusKind::WordsServed}) {
    const Coverage coverage = run_lockstep(program, kind);
    EXPECT_GT(coverage.decimal_steps, 0);
    EXPECT_GT(coverage.width_steps[0], 0);
    EXPECT_GT(coverage.width_steps[3], 0);
  }
}

}  // namespace
}  // namespace interp_test
