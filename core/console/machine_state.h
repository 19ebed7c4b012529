// Machine reset and the save-state body.
//
// The console reset (`snes_power_cycle`, the host's reset command) is built on
// the machine reset (`snes_reset`), which puts every part back in its power-on
// state: the cartridge's chips, the register block, the sound unit, DMA, the
// picture unit, the machine's own I/O registers and the joypads. The power
// cycle adds what lives beside the machine: the frame counter, the sound
// unit's pacing, the refresh accounting, SRAM, the host's resampler, and the
// CPU, which restarts at the ROM's reset vector as the console's reset line
// leaves it, running again if an STP had stopped it.
//
// `snes_serialize` walks the whole machine through one `StateStream`, saving
// or loading by the stream's direction, in this order: the 24-byte register
// block, the sound unit, DMA, the picture unit, the cartridge, the timing
// block, WRAM, WMADD, the pad latch bytes, the joypad block and the vblank
// flag. The state version (`snes_set_state_version`) selects the layout: 10 is
// written, 6 to 10 load, and older layouts drop or shrink some blocks.
//
// The game runs on `CpuState` and the interpreter floor's resume PC; the file
// carries the register block. A save fills a copy of the block from the
// running CPU and leaves the live machine alone; a load puts the loaded
// registers back into the running CPU, so that the game continues where the
// state was saved. A load is all or nothing: the machine is copied first, and
// a load that runs short, has a version outside 6..10 or meets a block it
// refuses puts every byte back and leaves the stream's error flag set.
//
// Everything runs on the emulation thread; both walks hold the audio lock.
#pragma once

#include <cstddef>
#include <cstdint>

struct CartState;
struct InterpRegs;
struct SnesState;
struct StateStream;


// `snes_power_cycle` flags.
inline constexpr uint32_t kPowerCycleKeepSram = 1u << 0;

// Block sizes of the body, in walk order (the sound unit, DMA, picture unit
// and cartridge blocks belong to their parts).
inline constexpr size_t kSnesRegsBlockSize = 24;
inline constexpr size_t kSnesTimingBlockSize = 96;
inline constexpr size_t kSnesLegacyTimingBlockSize = 40;
inline constexpr size_t kSnesWmaddBlockSize = 4;
inline constexpr size_t kSnesPadLatchBlockSize = 7;  // versions 7 and later
inline constexpr size_t kSnesVblankBlockSize = 1;    // version 10 and later

// The timing block (versions 6 and later) as it lies in the state.
struct SnesTimingBlock {
  uint16_t h_pos;
  uint16_t scanline;
  uint8_t reserved4[4];
  double apu_owed_cycles;
  uint8_t h_irq_enable;
  uint8_t v_irq_enable;
  uint8_t nmi_enable;
  uint8_t reserved19;
  uint16_t htime;
  uint16_t vtime;
  uint8_t nmi_latched;
  uint8_t irq_line;
  uint8_t reserved26[2];
  uint32_t irq_raised_count;
  uint32_t unfired_frames;
  uint16_t unfired_vtime;
  uint8_t irq_fired_this_frame;
  uint8_t reserved39;
  uint32_t irq_missed_count;
  uint32_t irq_missed_position;
  uint16_t irq_missed_line;
  uint16_t irq_missed_lateness;
  uint32_t vtime_behind_count;
  uint16_t vtime_behind_value;
  uint16_t vtime_behind_line;
  uint8_t reserved60[20];
  uint8_t in_vblank;
  uint8_t frame_at_once_hdma;
  uint8_t auto_joypad_enable;
  uint8_t reserved83;
  uint16_t auto_joypad_busy;
  uint8_t wrio_bit7;
  uint8_t wrmpya;
  uint16_t rdmpy;
  uint16_t wrdiv;
  uint16_t rddiv;
  uint8_t reserved94[2];
};
static_assert(sizeof(SnesTimingBlock) == kSnesTimingBlockSize);
static_assert(offsetof(SnesTimingBlock, apu_owed_cycles) == 8);
static_assert(offsetof(SnesTimingBlock, h_irq_enable) == 16);
static_assert(offsetof(SnesTimingBlock, htime) == 20);
static_assert(offsetof(SnesTimingBlock, nmi_latched) == 24);
static_assert(offsetof(SnesTimingBlock, irq_raised_count) == 28);
static_assert(offsetof(SnesTimingBlock, unfired_vtime) == 36);
static_assert(offsetof(SnesTimingBlock, irq_missed_count) == 40);
static_assert(offsetof(SnesTimingBlock, irq_missed_lateness) == 50);
static_assert(offsetof(SnesTimingBlock, vtime_behind_count) == 52);
static_assert(offsetof(SnesTimingBlock, vtime_behind_line) == 58);
static_assert(offsetof(SnesTimingBlock, in_vblank) == 80);
static_assert(offsetof(SnesTimingBlock, auto_joypad_busy) == 84);
static_assert(offsetof(SnesTimingBlock, wrio_bit7) == 86);
static_assert(offsetof(SnesTimingBlock, rdmpy) == 88);
static_assert(offsetof(SnesTimingBlock, rddiv) == 92);

// The 40-byte timing block of files whose DMA block is 216 bytes long.
struct SnesLegacyTimingBlock {
  uint16_t h_pos;
  uint16_t scanline;
  uint8_t reserved4[4];
  double apu_owed_cycles;
  uint8_t h_irq_enable;
  uint8_t v_irq_enable;
  uint8_t nmi_enable;
  uint8_t reserved19;
  uint16_t htime;
  uint16_t vtime;
  uint8_t nmi_latched;
  uint8_t irq_line;
  uint8_t in_vblank;
  uint8_t auto_joypad_enable;
  uint16_t auto_joypad_busy;
  uint8_t ignored30[2];
  uint16_t rdmpy;
  uint16_t wrdiv;
  uint16_t rddiv;
  uint8_t ignored38[2];
};
static_assert(sizeof(SnesLegacyTimingBlock) == kSnesLegacyTimingBlockSize);
static_assert(offsetof(SnesLegacyTimingBlock, in_vblank) == 26);
static_assert(offsetof(SnesLegacyTimingBlock, auto_joypad_busy) == 28);
static_assert(offsetof(SnesLegacyTimingBlock, rdmpy) == 32);
static_assert(offsetof(SnesLegacyTimingBlock, rddiv) == 36);

// ---- Reset ------------------------------------------------------------------

// The console reset: frame counter, sound-unit pacing and refresh accounting
// cleared, the machine reset with WRAM zeroed, the CPU at the reset vector
// and no longer stopped by an STP, SRAM zeroed unless `flags` has
// kPowerCycleKeepSram, the host's resampler back to priming; then the game's
// reset hook. Bumps the state epoch. The pad words and the skip-render byte
// stay.
void snes_power_cycle(uint32_t flags);

// Every part of `machine` in its power-on state; WRAM zeroed when
// `clear_wram` is nonzero. Leaves the pad words, the skip-render byte,
// frame-at-once HDMA, the machine clock, the diagnostic counters and the CPU's
// STP flag alone (the power cycle, which restarts the CPU, clears that).
// Ends by putting the coprocessors' clocks on the CPU master clock.
void snes_reset(SnesState* machine, uint8_t clear_wram);

// The register block as the reset line leaves the 65816: A, X, Y, PC, D = 0,
// S = $0100, PB = DB = 0, C Z V N D = 0, I X M E = 1; the IRQ-pending byte
// stays.
void snes_regs_power_on(InterpRegs* regs);

// The entry state of translated game code, on the start-state block
// (`g_start_regs`): native mode, 16-bit registers, S = $01FF, D = 0, decimal
// off, interrupts disabled. The console reset does not use it: the floor runs
// the ROM's own reset code, which expects the reset line's state.
void snes_cpu_start_state();

// ---- The running CPU and the register block -----------------------------------

// The block from `CpuState` and the floor's resume PC (PB:PC). The block has
// no waiting flag: while the floor waits in WAI, PB:PC names the WAI.
void snes_regs_from_cpu(InterpRegs* regs);
// `CpuState` from the block (P rebuilt), and the floor restarted at PB:PC
// (0 means the reset vector); a PB:PC on a WAI restarts it waiting after the
// WAI for the next interrupt.
void snes_cpu_from_regs(const InterpRegs* regs);

// ---- Save-state body ------------------------------------------------------------

// The 24 bytes of the block in place; loaded flag bytes count as set when
// nonzero, and emulation mode forces 8-bit registers and the page-1 stack.
void snes_regs_serialize(InterpRegs* regs, StateStream* stream);

// The whole machine, saved or loaded by the stream's direction at the current
// state version. A load that fails leaves the machine byte for byte as it was
// and the stream's error flag set; a load that succeeds also sets the machine
// clock and the coprocessors' clocks to the CPU master clock.
void snes_serialize(SnesState* machine, StateStream* stream);


// ---- Hooks (null unless installed) ---------------------------------------------

// Puts every coprocessor's own clock on `master_clock`; called at the end of
// every machine reset and after every successful load, so that no chip runs
// the time between its old clock and the current one.
using SnesChipClockSync = void (*)(CartState* cart, uint64_t master_clock);
extern SnesChipClockSync g_chip_clock_sync;

// The SPC player object's initialisation operation (`g_spc_player`); the power
// cycle calls it with the object and -1.0 under the audio lock.
using SnesSpcPlayerInit = void (*)(void* player, double position);
extern SnesSpcPlayerInit g_spc_player_init;
