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
// block, WRAM, WMADD, the pad latch bytes, the joypad block, the vblank flag
// and the resume block. The state version (`snes_set_state_version`) selects
// the layout: 10 is written, 6 to 10 load, and older layouts drop or shrink
// some blocks. At version 10 the body of the test fixture's machine (8 KiB of
// SRAM, no chip, nothing queued for the sound unit) is 305,751 bytes:
//
//   offset   size     block
//   0        24       register block
//   24       99,255   sound unit (RAM and registers, S-DSP, SPC700)
//   99,279   222      DMA
//   99,501   66,664   picture unit ("PPU0")
//   166,165  8,192    cartridge (SRAM here; its chips' blocks follow)
//   174,357  96       timing block
//   174,453  131,072  WRAM
//   305,525  4        WMADD
//   305,529  7        pad latches
//   305,536  58       joypads
//   305,594  1        vblank flag
//   305,595  156      resume block, with no pending port writes
//
// The resume block carries what the others leave out: the DRAM refresh
// phase, the bridge's owed sound clocks, the sound unit's port queue with its
// anchors and pacing, the picture unit's port state, the CPU's STP flag and
// open bus, MEMSEL, the HDMA pending mask and the floor's resume PC and WAI
// state.
//
// The game runs on `CpuState` and the interpreter floor's resume PC; the file
// carries the register block. A save fills a copy of the block from the
// running CPU and leaves the live machine alone; a load puts the loaded
// registers back into the running CPU, so that the game continues where the
// state was saved; the resume block then says exactly where the floor resumes
// and whether it waits in a WAI, which the register block alone can only
// guess from the code at PB:PC. A load is all or nothing: the machine is copied first, and
// a load that runs short, has a version outside 6..10 or meets a block it
// refuses puts every byte back and leaves the stream's error flag set; the
// resume block is applied only once everything else has loaded.
//
// Everything runs on the emulation thread; both walks hold the audio lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/machine/machine.h"
#include "core/ppu/ppu.h"
#include "core/sound/apu.h"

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

// ---- Resume block --------------------------------------------------------------

// The last block of a version-10 body: what a loaded machine needs to run on
// as the machine that saved it, beyond what the older blocks hold. It is
// framed, so that a title's state extension after the body stays apart and
// later versions of the block can grow it:
//
//   offset  size  content
//   0       4     tag "BRSM"
//   4       4     u32 block version, 1
//   8       4     u32 payload length in bytes (144 + 16 x pending writes)
//   12      144   `SnesResumeBlock`
//   156     16 n  the sound unit's pending port writes (`ApuResumeWrite`),
//                 n = the block's pending count, oldest first
//
// A later version appends its fields after these; a reader takes what it
// knows and skips the rest by the length. A payload shorter than its fields,
// more than 1024 pending writes, a length above kSnesResumeMaxPayload or
// version 0 fails the load. A body without the tag (an older file, or one
// written before the block existed) loads with defaults taken from the loaded
// registers where they hold the value and 0 otherwise, never the live
// machine's: the floor's resume PC and WAI state from the register block, the
// OAM address from OAMADDL/OAMADDH, the sound unit's queue empty as after a
// reset, the refresh accounting restarted at the load.
//
// No value in the block is an absolute master clock (the body has none, and a
// load keeps the live one): clocks are ages before the CPU master clock at the
// save, put back before the live master clock; the sound unit's targets and
// cycles are offsets (see `ApuResumeBlock`). Every loaded value is masked to
// its range, flags to 0 or 1, clocks clamped to their bounds.
inline constexpr uint8_t kSnesResumeTag[4] = {'B', 'R', 'S', 'M'};
inline constexpr uint32_t kSnesResumeVersion = 1;
inline constexpr uint32_t kSnesResumeMaxPayload = 1u << 20;

struct SnesResumeHeader {
  uint8_t tag[4];
  uint32_t version;
  uint32_t length;  // payload bytes after the header
};
static_assert(sizeof(SnesResumeHeader) == 12);

struct SnesResumeBlock {
  uint8_t cpu_stopped;  // STP: the CPU fetches nothing until a power cycle
  uint8_t floor_idle;   // the floor waits for an interrupt (WAI)
  uint8_t open_bus;     // the last byte on the CPU bus
  uint8_t fastrom;      // MEMSEL bit 0
  uint32_t floor_resume_pc;  // 24-bit PB:PC where the floor resumes; 0 = the reset vector
  uint8_t hdma_pending;      // channels initialised at the next HDMA line
  uint8_t refresh_running;   // 0: no refresh accounting yet
  uint8_t reserved10[2];
  uint32_t refresh_remainder;  // master clocks into the line, below 1364
  uint64_t refresh_age;        // master clocks since the last accounting
  uint64_t owed_sound_clocks;  // the bridge's master clocks not yet given to the sound unit
  ApuResumeBlock sound;
  PpuPortBlock picture;
  uint8_t reserved140[4];
};
static_assert(sizeof(SnesResumeBlock) == 144);
static_assert(offsetof(SnesResumeBlock, floor_resume_pc) == 4);
static_assert(offsetof(SnesResumeBlock, hdma_pending) == 8);
static_assert(offsetof(SnesResumeBlock, refresh_remainder) == 12);
static_assert(offsetof(SnesResumeBlock, refresh_age) == 16);
static_assert(offsetof(SnesResumeBlock, owed_sound_clocks) == 24);
static_assert(offsetof(SnesResumeBlock, sound) == 32);
static_assert(offsetof(SnesResumeBlock, picture) == 112);
static_assert(offsetof(SnesResumeBlock, reserved140) == 140);

// Load bounds: a refresh age of 4097 lines drops the remainder as any longer
// one does; owed sound clocks of more than 16 frames are not a running game's.
inline constexpr uint64_t kSnesResumeRefreshAgeBound = 4097ull * kClocksPerLine;
inline constexpr uint64_t kSnesResumeOwedClockBound = 16ull * kClocksPerFrame;

// ---- Reset ------------------------------------------------------------------

// The console reset: frame counter, sound-unit pacing and refresh accounting
// cleared, the machine reset with WRAM zeroed, the CPU at the reset vector
// and no longer stopped by an STP, SRAM zeroed unless `flags` has
// kPowerCycleKeepSram, the host's resampler back to priming, the CPU bus's
// page table rebuilt; then the game's reset hook. Bumps the state epoch. The pad words and the skip-render byte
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
// clock and the coprocessors' clocks to the CPU master clock and rebuilds the
// CPU bus's page table.
void snes_serialize(SnesState* machine, StateStream* stream);

// Whether a successful load puts the coprocessors' clocks on the CPU master
// clock (on by default). The run-ahead rollback turns it off around its load
// and on again after it: that load is followed by the snapshot's `CpuState`,
// whose master clock the image's chips were saved against, so a re-base to
// the live (speculative) clock in between would be wrong.
void snes_set_load_rebases_chips(bool on);


// ---- Hooks (null unless installed) ---------------------------------------------

// Puts every coprocessor's own clock on `master_clock`; called at the end of
// every machine reset and after every successful load, right after the chip
// table's own re-base (`cart_rebase_chips`), so that no chip runs the time
// between its old clock and the current one.
using SnesChipClockSync = void (*)(CartState* cart, uint64_t master_clock);
extern SnesChipClockSync g_chip_clock_sync;

// The SPC player object's initialisation operation (`g_spc_player`); the power
// cycle calls it with the object and -1.0 under the audio lock.
using SnesSpcPlayerInit = void (*)(void* player, double position);
extern SnesSpcPlayerInit g_spc_player_init;
