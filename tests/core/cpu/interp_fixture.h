// Test fixture for the 65816 interpreter: a flat 16 MiB bus that logs every
// write, optional word callbacks, the same bus as an inline policy, and a
// runner for tables of one-instruction cases that compares the whole register
// file, the writes in order and the cycles, through the callbacks and inlined.
//
// Register patches name registers in upper case (A X Y S PC D PB DB) and flags
// in lower case (c z v n i d x m e).
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <bitset>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/cpu/interp.h"

namespace interp_test {

struct Write {
  uint32_t address;
  uint8_t value;
  bool operator==(const Write& other) const { return address == other.address && value == other.value; }
};

inline void PrintTo(const Write& write, std::ostream* out) {
  char text[32];
  snprintf(text, sizeof text, "{$%06X <- $%02X}", write.address, write.value);
  *out << text;
}

// A word offered to read16 or write16.
struct WordAccess {
  bool write;
  uint32_t low_address;
  uint32_t high_address;
  uint16_t value;
  bool high_first;
};

// Opcodes executed by any case in this test program; the coverage check at
// the end of a full run reads it.
inline std::bitset<256>& executed_opcodes() {
  static std::bitset<256> executed;
  return executed;
}

// 16 MiB address space held in 4 KiB pages made on first touch, so that a
// fresh bus per case costs next to nothing.
class PagedMemory {
 public:
  uint8_t& operator[](uint32_t address) {
    address &= 0xFFFFFF;
    std::unique_ptr<uint8_t[]>& page = pages_[address >> 12];
    if (!page) page = std::make_unique<uint8_t[]>(4096);  // zeroed
    return page[address & 0xFFF];
  }
  uint8_t operator[](uint32_t address) const {
    address &= 0xFFFFFF;
    const std::unique_ptr<uint8_t[]>& page = pages_[address >> 12];
    return page ? page[address & 0xFFF] : 0;
  }

 private:
  std::array<std::unique_ptr<uint8_t[]>, 4096> pages_{};
};

struct FlatBus {
  PagedMemory memory;
  std::vector<Write> writes;
  std::vector<uint32_t> reads;
  std::vector<WordAccess> words;
  bool serve_words = false;  // read16/write16 answer true (else they decline)

  void poke(uint32_t address, std::initializer_list<uint8_t> bytes) {
    for (uint8_t byte : bytes) memory[address++ & 0xFFFFFF] = byte;
  }
  void poke(uint32_t address, const std::vector<uint8_t>& bytes) {
    for (uint8_t byte : bytes) memory[address++ & 0xFFFFFF] = byte;
  }
  uint16_t word(uint32_t address) const {
    return static_cast<uint16_t>(memory[address & 0xFFFFFF] | memory[(address + 1) & 0xFFFFFF] << 8);
  }

  static FlatBus* of(void* context) { return static_cast<FlatBus*>(context); }

  static uint8_t read8(void* context, uint32_t address) {
    FlatBus* bus = of(context);
    EXPECT_LE(address, 0xFFFFFFu) << "address out of the 24-bit space";
    bus->reads.push_back(address);
    return bus->memory[address & 0xFFFFFF];
  }
  static void write8(void* context, uint32_t address, uint8_t value) {
    FlatBus* bus = of(context);
    EXPECT_LE(address, 0xFFFFFFu) << "address out of the 24-bit space";
    bus->writes.push_back({address, value});
    bus->memory[address & 0xFFFFFF] = value;
  }
  static bool read16(void* context, uint32_t low, uint32_t high, uint16_t* value) {
    FlatBus* bus = of(context);
    bus->words.push_back({false, low, high, 0, false});
    if (!bus->serve_words) return false;
    bus->reads.push_back(low);
    bus->reads.push_back(high);
    *value = static_cast<uint16_t>(bus->memory[low] | bus->memory[high] << 8);
    bus->words.back().value = *value;
    return true;
  }
  static bool write16(void* context, uint32_t low, uint32_t high, uint16_t value, bool high_first) {
    FlatBus* bus = of(context);
    bus->words.push_back({true, low, high, value, high_first});
    if (!bus->serve_words) return false;
    // Logged byte by byte in the order asked for, so that a table's expected
    // writes hold whether or not the word callbacks serve the access.
    Write low_write{low, static_cast<uint8_t>(value)};
    Write high_write{high, static_cast<uint8_t>(value >> 8)};
    if (high_first) std::swap(low_write, high_write);
    for (const Write& write : {low_write, high_write}) {
      bus->writes.push_back(write);
      bus->memory[write.address] = write.value;
    }
    return true;
  }
};

// The fixture's bus as a policy of cpu_step_with (core/cpu/interp_inline.h):
// the same accesses, logs and word rules as the callbacks, minus the calls
// through the record. Without `word_callbacks` it declines every word
// unseen, as the core does with no read16/write16 installed.
struct InlineFlatBus {
  FlatBus* bus;
  bool word_callbacks;

  uint8_t read8(InterpCpu*, uint32_t address) const { return FlatBus::read8(bus, address); }
  void write8(InterpCpu*, uint32_t address, uint8_t value) const { FlatBus::write8(bus, address, value); }
  bool read16(InterpCpu*, uint32_t low, uint32_t high, uint16_t* value) const {
    return word_callbacks && FlatBus::read16(bus, low, high, value);
  }
  bool write16(InterpCpu*, uint32_t low, uint32_t high, uint16_t value, bool high_first) const {
    return word_callbacks && FlatBus::write16(bus, low, high, value, high_first);
  }
  // Two bytes of the instruction stream, read as the other paths read them
  // byte by byte where they are consecutive: the core's word fetch is held to
  // their accesses and their PC.
  bool fetch16(InterpCpu*, uint32_t low, uint32_t high, uint16_t* word) const {
    if (high != low + 1) return false;
    const uint8_t first = FlatBus::read8(bus, low);
    *word = static_cast<uint16_t>(first | FlatBus::read8(bus, high) << 8);
    return true;
  }
};

// The same without the width-specialised handlers: every handler reads M and
// X from the record, the reference for the specialised ones.
struct InlineFlatBusRecordWidths : InlineFlatBus {
  static constexpr bool kSpecialiseWidths = false;
};

// cpu_step_with over these two, instantiated once for the whole program
// (interp_inline_test.cpp).
int32_t step_inline(InterpCpu* cpu, InlineFlatBus bus);
int32_t step_inline_record_widths(InterpCpu* cpu, InlineFlatBusRecordWidths bus);

// Widths and modes a case starts in.
enum class Start { N16, N8, M8, X8, Emu };

// Designated initializers must follow this order: A X Y S PC D PB DB, then
// the flags c z v n i d x m e.
struct RegPatch {
  std::optional<uint16_t> A{}, X{}, Y{}, S{}, PC{}, D{};
  std::optional<uint8_t> PB{}, DB{};
  std::optional<uint8_t> c{}, z{}, v{}, n{}, i{}, d{}, x{}, m{}, e{};
};

struct Poke {
  uint32_t address = 0;
  std::vector<uint8_t> bytes{};
};

struct InstrCase {
  const char* name = "";
  Start start = Start::N16;
  RegPatch before{};
  std::vector<uint8_t> code{};  // at PB:PC
  std::vector<Poke> memory{};
  RegPatch after{};             // PC defaults to the start + the code's length
  std::vector<Write> writes{};  // every write, in order (stack pushes included)
  int cycles = 0;
  int steps = 1;  // for block moves
};

struct RegFile {
  uint16_t A, X, Y, S, PC, D;
  uint8_t PB, DB, c, z, v, n, i, d, x, m, e;
  bool operator==(const RegFile& o) const {
    return A == o.A && X == o.X && Y == o.Y && S == o.S && PC == o.PC && D == o.D && PB == o.PB && DB == o.DB &&
           c == o.c && z == o.z && v == o.v && n == o.n && i == o.i && d == o.d && x == o.x && m == o.m && e == o.e;
  }
};

inline void PrintTo(const RegFile& r, std::ostream* out) {
  char text[160];
  snprintf(text, sizeof text,
           "A=%04X X=%04X Y=%04X S=%04X PC=%02X:%04X D=%04X DB=%02X nvmxdizc=%d%d%d%d%d%d%d%d e=%d", r.A, r.X, r.Y,
           r.S, r.PB, r.PC, r.D, r.DB, r.n, r.v, r.m, r.x, r.d, r.i, r.z, r.c, r.e);
  *out << text;
}

inline void apply(RegFile* r, const RegPatch& p) {
  if (p.A) r->A = *p.A;
  if (p.X) r->X = *p.X;
  if (p.Y) r->Y = *p.Y;
  if (p.S) r->S = *p.S;
  if (p.PC) r->PC = *p.PC;
  if (p.D) r->D = *p.D;
  if (p.PB) r->PB = *p.PB;
  if (p.DB) r->DB = *p.DB;
  if (p.c) r->c = *p.c;
  if (p.z) r->z = *p.z;
  if (p.v) r->v = *p.v;
  if (p.n) r->n = *p.n;
  if (p.i) r->i = *p.i;
  if (p.d) r->d = *p.d;
  if (p.x) r->x = *p.x;
  if (p.m) r->m = *p.m;
  if (p.e) r->e = *p.e;
}

inline RegFile start_regs(Start start) {
  RegFile r{};
  r.S = 0x01FF;
  r.PC = 0x8000;
  r.m = start == Start::N8 || start == Start::M8 || start == Start::Emu;
  r.x = start == Start::N8 || start == Start::X8 || start == Start::Emu;
  r.e = start == Start::Emu;
  return r;
}

inline RegFile regs_of(const InterpCpu& cpu) {
  return {cpu.A,      cpu.X,      cpu.Y,      cpu.S,      cpu.PC,     cpu.D,      cpu.PB,     cpu.DB,    cpu.flag_c,
          cpu.flag_z, cpu.flag_v, cpu.flag_n, cpu.flag_i, cpu.flag_d, cpu.flag_x, cpu.flag_m, cpu.flag_e};
}

inline void set_regs(InterpCpu* cpu, const RegFile& r) {
  cpu->A = r.A;
  cpu->X = r.X;
  cpu->Y = r.Y;
  cpu->S = r.S;
  cpu->PC = r.PC;
  cpu->D = r.D;
  cpu->PB = r.PB;
  cpu->DB = r.DB;
  cpu->flag_c = r.c;
  cpu->flag_z = r.z;
  cpu->flag_v = r.v;
  cpu->flag_n = r.n;
  cpu->flag_i = r.i;
  cpu->flag_d = r.d;
  cpu->flag_x = r.x;
  cpu->flag_m = r.m;
  cpu->flag_e = r.e;
}

// A CPU on a flat bus. `word_callbacks` installs read16/write16; with
// `serve_words` they handle the word, else they decline and the core falls
// back to byte accesses. It steps through the callbacks (cpu_step) or
// through cpu_step_with over the same bus.
enum class StepPath { Callbacks, Inline, InlineRecordWidths };

inline const char* step_path_name(StepPath path) {
  switch (path) {
    case StepPath::Callbacks: return "callbacks";
    case StepPath::Inline: return "inline bus";
    case StepPath::InlineRecordWidths: return "inline bus, widths from the record";
  }
  return "?";
}

struct Machine {
  FlatBus bus;
  InterpCpu cpu{};
  StepPath path = StepPath::Callbacks;

  explicit Machine(bool word_callbacks = false, bool serve_words = false, StepPath path = StepPath::Callbacks)
      : path(path) {
    cpu.context = &bus;
    cpu.read8 = FlatBus::read8;
    cpu.write8 = FlatBus::write8;
    if (word_callbacks) {
      cpu.read16 = FlatBus::read16;
      cpu.write16 = FlatBus::write16;
    }
    bus.serve_words = serve_words;
    set_regs(&cpu, start_regs(Start::N16));
  }

  uint32_t pc_address() const { return static_cast<uint32_t>(cpu.PB) << 16 | cpu.PC; }

  // One step; notes the opcode when an instruction (not an interrupt) ran.
  int step() {
    g_interp_current_pc = 0xFFFFFFFF;
    uint8_t opcode = bus.memory[pc_address()];
    const InlineFlatBus inline_bus{&bus, cpu.read16 != nullptr};
    int cycles = path == StepPath::Inline               ? step_inline(&cpu, inline_bus)
                 : path == StepPath::InlineRecordWidths ? step_inline_record_widths(&cpu, {inline_bus})
                                                        : cpu_step(&cpu);
    if (g_interp_current_pc != 0xFFFFFFFF) executed_opcodes().set(opcode);
    EXPECT_EQ(cycles, cpu.cycles == 0 ? 1 : cpu.cycles) << "return value and cycles field disagree";
    return cycles;
  }

  // Places `code` at PB:PC and runs it until PC has passed it (or `limit`
  // steps). Returns the cycles taken.
  int run_code(const std::vector<uint8_t>& code, int limit = 1000) {
    uint32_t start = pc_address();
    bus.poke(start, code);
    int cycles = 0;
    for (int n = 0; n < limit && pc_address() != start + code.size(); n++) cycles += step();
    return cycles;
  }
};

// The three buses a case runs on: byte callbacks only; word callbacks
// installed but declining; word callbacks serving. All three must agree, on
// both ways of stepping.
enum class BusKind { Bytes, WordsDeclined, WordsServed };

inline const char* bus_kind_name(BusKind kind) {
  switch (kind) {
    case BusKind::Bytes: return "byte callbacks";
    case BusKind::WordsDeclined: return "word callbacks declining";
    case BusKind::WordsServed: return "word callbacks serving";
  }
  return "?";
}

inline void run_case_on(const InstrCase& t, BusKind kind, StepPath path) {
  SCOPED_TRACE(std::string(t.name) + " on " + bus_kind_name(kind) + ", " + step_path_name(path));
  Machine machine(kind != BusKind::Bytes, kind == BusKind::WordsServed, path);
  RegFile before = start_regs(t.start);
  apply(&before, t.before);
  set_regs(&machine.cpu, before);
  // Code wraps inside the program bank, as the CPU fetches it.
  for (size_t n = 0; n < t.code.size(); n++)
    machine.bus.memory[static_cast<uint32_t>(before.PB) << 16 | static_cast<uint16_t>(before.PC + n)] = t.code[n];
  for (const Poke& poke : t.memory) machine.bus.poke(poke.address, poke.bytes);

  int cycles = 0;
  for (int n = 0; n < t.steps; n++) cycles += machine.step();

  RegFile expected = before;
  expected.PC = static_cast<uint16_t>(before.PC + t.code.size());
  apply(&expected, t.after);
  EXPECT_EQ(regs_of(machine.cpu), expected);
  EXPECT_EQ(machine.bus.writes, t.writes);
  EXPECT_EQ(cycles, t.cycles);
}

inline void run_cases(const std::vector<InstrCase>& cases) {
  for (const InstrCase& t : cases)
    for (StepPath path : {StepPath::Callbacks, StepPath::Inline, StepPath::InlineRecordWidths})
      for (BusKind kind : {BusKind::Bytes, BusKind::WordsDeclined, BusKind::WordsServed}) run_case_on(t, kind, path);
}

}  // namespace interp_test
