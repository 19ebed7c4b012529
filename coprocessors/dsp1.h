// The DSP-1: the cartridge's fixed-point maths processor behind two host
// ports, a status register and a data register.
//
// Two engines serve the same ports, chosen by the cartridge set-up:
// - the firmware engine runs the chip's own program (2048 24-bit program
//   words, 1024 16-bit data words, a dump of the real chip) one instruction
//   per DSP cycle (`dsp1_firmware_step`, coprocessors/dsp1_firmware.cpp);
// - the command engine (coprocessors/dsp1_commands.h) computes the chip's
//   documented commands itself and keeps RQM busy for about as long as the
//   firmware would; any other command stops it with a report.
//
// The chip runs 7,600,000 cycles a second against the 21,477,272 Hz master
// clock; `dsp1_run` converts the master clocks since its last catch-up and
// keeps the fraction. The conversion never wraps, whatever the distance.
// After a reset or a state load the cartridge re-bases the chip's clock on
// the master clock (`dsp1_rebase`), so that it does not run the whole time
// the machine was up.
//
// Status register (read at selector 1): bit 7 RQM (the chip waits for the
// host), 6 USF1, 5 USF0, 4 DRS (second byte of a 16-bit transfer; shown only
// while DRC = 0), 3 DMA, 2 DRC (8-bit transfers), 1 SO control, 0 SI control.
//
// The save-state block is 716 bytes: data RAM (512), the registers from the
// stack to the spare byte after SOACK (76), flags A and B (6 each), owed
// steps (8), the clock remainder (4) and the command engine block (104).
// ROMs, the engine choice, the last master clock, counters and traces are
// not saved.
#pragma once

#include <cstddef>
#include <cstdint>

#include "coprocessors/dsp1_commands.h"

struct CartChipOps;
struct StateStream;

inline constexpr uint32_t kDsp1ProgramWords = 2048;
inline constexpr uint32_t kDsp1DataRomWords = 1024;
inline constexpr uint32_t kDsp1DataRamWords = 256;
inline constexpr uint64_t kDsp1ClockHz = 7600000;
inline constexpr uint64_t kDsp1MasterClockHz = 21477272;

// Status bytes, by their index in `Dsp1State::status`.
enum Dsp1StatusBit : uint8_t {
  kDsp1P0,
  kDsp1P1,
  kDsp1Ei,
  kDsp1SiControl,
  kDsp1SoControl,
  kDsp1Drc,
  kDsp1Dma,
  kDsp1Drs,
  kDsp1Usf0,
  kDsp1Usf1,
  kDsp1Rqm,
  kDsp1StatusCount,
};

// Accumulator flags, by their index in `flags_a` / `flags_b`.
enum Dsp1Flag : uint8_t {
  kDsp1Ov0,
  kDsp1Ov1,
  kDsp1Z,
  kDsp1C,
  kDsp1S0,
  kDsp1S1,
  kDsp1FlagCount,
};

// What the firmware engine's timing trace remembers of the current command.
struct Dsp1TimingTrace {
  uint64_t mark;  // DSP cycle count at the last stage
  uint8_t command;
  uint16_t stage;
  uint16_t inputs[7];
  uint8_t input_count;
};

struct Dsp1State {
  uint32_t program_rom[kDsp1ProgramWords];  // 24-bit words in the low bits
  uint16_t data_rom[kDsp1DataRomWords];
  uint16_t data_ram[kDsp1DataRamWords];
  // ---- saved from here to `spare` (76 bytes) ----
  uint16_t stack[16];
  uint16_t pc;  // 11 bits
  uint16_t rp;  // data-ROM pointer, 10 bits
  uint16_t dp;  // data-RAM pointer, 8 bits
  uint16_t sp;  // 4 bits
  uint16_t si, so;
  int16_t k, l;  // multiplier inputs
  int16_t m, n;  // M = (K x L) >> 15, N = low 16 bits of K x L x 2
  int16_t a, b;
  uint16_t tr, trb;
  uint16_t dr;
  uint8_t status[kDsp1StatusCount];  // 0 or 1 each, by Dsp1StatusBit
  uint8_t siack, soack;
  uint8_t spare;
  // ---- end of the register range ----
  uint8_t flags_a[kDsp1FlagCount];
  uint8_t flags_b[kDsp1FlagCount];
  uint32_t firmware_present;  // both ROMs loaded
  uint32_t command_mode;      // the command engine serves the data port
  uint32_t missing_firmware_count;
  uint32_t reentry_guard;
  uint64_t last_master_clock;
  uint32_t clock_remainder;  // below kDsp1MasterClockHz
  uint32_t spare2;
  int64_t owed_steps;  // firmware engine: DSP cycles still to run
  uint64_t dsp_cycles;  // instructions executed
  uint64_t host_reads, host_writes;
  uint64_t command_byte_counts[256];
  Dsp1TimingTrace timing;
  Dsp1PortTraceEntry port_trace[kDsp1PortTraceSize];
  uint64_t port_trace_count;
  Dsp1Engine engine;
};

inline constexpr size_t kDsp1RegisterBlockSize = 76;
inline constexpr size_t kDsp1SaveBlockSize = 716;
static_assert(offsetof(Dsp1State, spare) + 1 - offsetof(Dsp1State, stack) == kDsp1RegisterBlockSize);
static_assert(sizeof(Dsp1State::data_ram) + kDsp1RegisterBlockSize + 2 * kDsp1FlagCount + sizeof(int64_t) +
                  sizeof(uint32_t) + sizeof(Dsp1Engine) ==
              kDsp1SaveBlockSize);

// Selector bit 0 picks the status register (1) or the data register (0).
// Null records read 0 and ignore writes.
uint8_t dsp1_read(Dsp1State* dsp1, uint8_t selector);
void dsp1_write(Dsp1State* dsp1, uint8_t selector, uint8_t value);
// Catches the DSP-1 up to a master-clock value: the command engine's busy
// countdown runs down, the firmware engine runs its owed instructions. A
// target at or before the last one only moves the last clock back.
void dsp1_run(Dsp1State* dsp1, uint64_t master_clock);
// Registers, status bits and flags cleared, clock and owed steps 0; in
// command mode the engine waits for a command (status $84). ROMs, data RAM,
// the engine choice and the counters stay.
void dsp1_reset(Dsp1State* dsp1);
// Puts the chip's clock on `master_clock` without running it; owed steps
// and the remainder stay.
void dsp1_rebase(Dsp1State* dsp1, uint64_t master_clock);
// The 716-byte block, saved or loaded by the stream's direction.
void dsp1_serialize(Dsp1State* dsp1, StateStream* stream);

// DSP cycles for `master_clocks` master clocks on top of `*remainder`
// (below kDsp1MasterClockHz), which takes what is left over. Exact for any
// distance: the product is never formed whole.
uint64_t dsp1_cycles_for(uint64_t master_clocks, uint32_t* remainder);

// The packed status word the firmware reads and writes (status high byte,
// EI, P1 and P0 low), with DRS shown only while DRC = 0.
uint16_t dsp1_status_word(const Dsp1State* dsp1);

// The firmware engine's one instruction at PC (coprocessors/dsp1_firmware.cpp);
// the caller computes M and N afterwards.
void dsp1_firmware_step(Dsp1State* dsp1);

// The chip's operations table for the cartridge (core/cart/cart_chips.h).
extern const CartChipOps kDsp1ChipOps;
