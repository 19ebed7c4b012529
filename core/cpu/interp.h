// The 65816 interpreter.
//
// `InterpCpu` executes 65816 machine code one instruction at a time. It knows
// nothing of the console's memory map: every access goes through the read8 and
// write8 callbacks that the record's owner supplies with an opaque context,
// and 16-bit data accesses are first offered to the optional read16 and
// write16 callbacks, so that an owner can serve a word with one call. The
// interpreter bridge builds one record per call with the main CPU's state as
// its context; the SA-1 owns one for its own 65816.
//
// `cpu_step` runs one instruction (or takes one pending interrupt) and returns
// the CPU cycles it took; turning cycles into master clocks is the owner's
// business, the core never touches a clock. The owner raises interrupts by
// setting `irq_pending` or `nmi_pending` and reads `waiting` (after WAI) and
// `stopped` (after STP) directly.
//
// Flags are bytes holding 0 or 1. Wherever the core packs them into the status
// byte P it uses the native layout: N V M X D I Z C from bit 7 down to bit 0.
//
// The register part of the record, A through the IRQ-pending byte, has the
// layout of `InterpRegs`, so the two are copied into one another whole
// (core/cpu/cpu_regs.h holds that and every other register-record copy).
//
// Single-threaded: a record is touched only by the thread stepping it.
#pragma once

#include <cstddef>
#include <cstdint>

struct StateStream;

// Bus callbacks. Addresses are 24-bit, bank in bits 16-23. read16 and write16
// return true when they have handled the word; false (or a null callback)
// makes the core fall back to two byte accesses. `high_first` asks for the
// high byte to be written before the low one (read-modify-write order).
using InterpRead8 = uint8_t (*)(void* context, uint32_t address);
using InterpWrite8 = void (*)(void* context, uint32_t address, uint8_t value);
using InterpRead16 = bool (*)(void* context, uint32_t low_address, uint32_t high_address, uint16_t* value);
using InterpWrite16 = bool (*)(void* context, uint32_t low_address, uint32_t high_address, uint16_t value,
                               bool high_first);

// The main CPU's register file as the machine record holds it.
struct InterpRegs {
  uint16_t A, X, Y, S, PC, D;
  uint8_t PB, DB;
  uint8_t flag_c, flag_z, flag_v, flag_n, flag_i, flag_d;
  uint8_t flag_x;  // 1 = 8-bit index registers
  uint8_t flag_m;  // 1 = 8-bit accumulator and memory
  uint8_t flag_e;  // emulation mode
  uint8_t irq_pending;
};

struct InterpCpu {
  void* context;
  InterpRead8 read8;
  InterpWrite8 write8;
  InterpRead16 read16;    // optional
  InterpWrite16 write16;  // optional
  uint16_t A, X, Y, S, PC, D;
  uint8_t PB, DB;
  uint8_t flag_c, flag_z, flag_v, flag_n, flag_i, flag_d;
  uint8_t flag_x;
  uint8_t flag_m;
  uint8_t flag_e;
  uint8_t irq_pending;  // set by the owner, cleared when the IRQ is taken
  uint8_t nmi_pending;  // set by the owner, cleared when the NMI is taken
  uint8_t waiting;      // set by WAI, cleared by a pending interrupt
  uint8_t stopped;      // set by STP, cleared only by cpu_reset
  uint8_t brk_ignored;  // 1: opcode $00 does nothing
  uint8_t cycles;       // cycles of the instruction or interrupt entry being executed
};

static_assert(sizeof(InterpRegs) == 24);
static_assert(offsetof(InterpRegs, PB) == 12 && offsetof(InterpRegs, flag_c) == 14 &&
              offsetof(InterpRegs, irq_pending) == 23);
static_assert(offsetof(InterpCpu, PB) - offsetof(InterpCpu, A) == offsetof(InterpRegs, PB));
static_assert(offsetof(InterpCpu, flag_c) - offsetof(InterpCpu, A) == offsetof(InterpRegs, flag_c));
static_assert(offsetof(InterpCpu, irq_pending) - offsetof(InterpCpu, A) == offsetof(InterpRegs, irq_pending));
// The save block is the 28 bytes from A through the BRK-ignored byte.
inline constexpr size_t kInterpSaveBlockSize = 28;
static_assert(offsetof(InterpCpu, brk_ignored) + 1 - offsetof(InterpCpu, A) == kInterpSaveBlockSize);

// Base cycles of each opcode; instructions add their extra cycles on top.
// clang-format off
inline constexpr int32_t kCpuCycleTable[256] = {
//  0  1  2  3  4  5  6  7  8  9  A  B  C  D  E  F
    7, 6, 7, 4, 5, 3, 5, 6, 3, 2, 2, 4, 6, 4, 6, 5,  // 0
    2, 5, 5, 7, 5, 4, 6, 6, 2, 4, 2, 2, 6, 4, 7, 5,  // 1
    6, 6, 8, 4, 3, 3, 5, 6, 4, 2, 2, 5, 4, 4, 6, 5,  // 2
    2, 5, 5, 7, 4, 4, 6, 6, 2, 4, 2, 2, 4, 4, 7, 5,  // 3
    6, 6, 2, 4, 7, 3, 5, 6, 3, 2, 2, 3, 3, 4, 6, 5,  // 4
    2, 5, 5, 7, 7, 4, 6, 6, 2, 4, 3, 2, 4, 4, 7, 5,  // 5
    6, 6, 6, 4, 3, 3, 5, 6, 4, 2, 2, 6, 5, 4, 6, 5,  // 6
    2, 5, 5, 7, 4, 4, 6, 6, 2, 4, 4, 2, 6, 4, 7, 5,  // 7
    3, 6, 4, 4, 3, 3, 3, 6, 2, 2, 2, 3, 4, 4, 4, 5,  // 8
    2, 6, 5, 7, 4, 4, 4, 6, 2, 5, 2, 2, 4, 5, 5, 5,  // 9
    2, 6, 2, 4, 3, 3, 3, 6, 2, 2, 2, 4, 4, 4, 4, 5,  // A
    2, 5, 5, 7, 4, 4, 4, 6, 2, 4, 2, 2, 4, 4, 4, 5,  // B
    2, 6, 3, 4, 3, 3, 5, 6, 2, 2, 2, 3, 4, 4, 6, 5,  // C
    2, 5, 5, 7, 6, 4, 6, 6, 2, 4, 3, 3, 6, 4, 7, 5,  // D
    2, 6, 3, 4, 3, 3, 5, 6, 2, 2, 2, 3, 4, 4, 6, 5,  // E
    2, 5, 5, 7, 5, 4, 6, 6, 2, 4, 4, 2, 8, 4, 7, 5,  // F
};
// clang-format on

// PB << 16 | PC of the opcode being executed, shared by every record in the
// process; the CPU bus reads it for its write logs.
extern uint32_t g_interp_current_pc;

// Executes one instruction or takes one pending interrupt; returns its cycles
// (1 while stopped, or while waiting with nothing pending). An owner with a
// bus known at compile time can run the same step with its accesses inlined
// (core/cpu/interp_inline.h).
int32_t cpu_step(InterpCpu* cpu);

// The 65816 reset state: emulation mode, 8-bit registers, S = $0100, I set,
// PC from the reset vector at $00FFFC. Keeps the callbacks and the
// BRK-ignored byte.
void cpu_reset(InterpCpu* cpu);

// Saves or loads the 28-byte register block through the stream, in place.
void cpu_serialize(InterpCpu* cpu, StateStream* stream);

// Sets the BRK-ignored byte; a null record is ignored.
void cpu_set_brk_ignored(InterpCpu* cpu, uint8_t value);

// Interrupt entry (NMI, or IRQ when `irq` is true), always in the native form:
// pushes PB, PC and P, adds one cycle, sets I, clears D and PB, and loads PC
// from $00FFEA (NMI) or $00FFEE (IRQ). `cpu_step` calls it with cycles at 7.
void cpu_interrupt(InterpCpu* cpu, bool irq);
