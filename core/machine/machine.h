// The machine record and the master clock.
//
// `SnesState` is the whole console as the game's code sees it: the main CPU's
// register block, pointers to the sound unit, picture unit, DMA controller and
// cartridge, the 128 KiB of work RAM, the CPU-side I/O registers and the beam
// (H position and scanline) that follows the 21,477,272 Hz master clock.
// `CpuState` is the 65816 state translated bodies and the interpreter bridge
// run on; its master clock is the clock of the whole system, and the beam is
// brought up to it by `snes_catch_up`.
//
// There is one machine per process, reached through `g_snes`; everything here
// runs on the emulation thread.
#pragma once

#include <cstdint>

struct InterpRegs;
struct ApuState;
struct PpuState;
struct DmaState;
struct CartState;
struct GameInfo;

// Master-clock constants.
inline constexpr uint32_t kClocksPerLine = 1364;
inline constexpr uint32_t kLinesPerFrame = 262;
inline constexpr uint32_t kClocksPerFrame = kClocksPerLine * kLinesPerFrame;  // 357368
// Lines 1..224 are drawn and vblank starts at the next. A plain int: it is
// compared with the beam's unsigned lines and the renderer's signed ones.
inline constexpr int kLastVisibleLine = 224;
inline constexpr uint32_t kVblankLine = kLastVisibleLine + 1;
inline constexpr uint32_t kHdmaPoint = 1024;
inline constexpr uint32_t kAutoJoypadBusyClocks = 4224;
inline constexpr uint32_t kRefreshClocksPerLine = 40;
inline constexpr uint32_t kApuCyclesPerFrame = 17088;
inline constexpr double kApuOwedCycleCap = 10000.0;
inline constexpr uint32_t kWramSize = 0x20000;
inline constexpr uint32_t kWramMask = kWramSize - 1;  // WRAM offsets and WMADD are 17 bits

static_assert(kClocksPerFrame == 357368);

struct SnesState {
  InterpRegs* regs;
  ApuState* apu;
  PpuState* ppu;
  DmaState* dma;
  CartState* cart;
  uint16_t pad1_word;
  uint16_t pad2_word;
  uint8_t strobe;
  uint8_t serial_count[2];
  uint16_t latched_word[2];
  uint8_t skip_render;
  uint32_t wram_port_address;  // WMADD, 17 bits
  uint8_t* wram;
  uint8_t vblank_flag;  // RDNMI bit 7
  uint64_t machine_clock;
  uint16_t h_pos;     // 0..1363
  uint16_t scanline;  // 0..261
  double apu_owed_cycles;
  uint8_t h_irq_enable;
  uint8_t v_irq_enable;
  uint8_t nmi_enable;
  uint16_t htime;
  uint16_t vtime;
  uint8_t nmi_latched;
  uint8_t irq_line;  // TIMEUP bit 7
  uint32_t irq_raised_count;
  uint32_t unfired_frames;
  uint16_t unfired_vtime;
  uint8_t irq_fired_this_frame;
  uint32_t irq_missed_count;
  uint32_t irq_missed_position;  // line << 16 | IRQ H position
  uint16_t irq_missed_line;
  uint16_t irq_missed_lateness;
  uint32_t vtime_behind_count;
  uint16_t vtime_behind_value;
  uint16_t vtime_behind_line;
  uint8_t in_vblank;
  uint8_t frame_at_once_hdma;
  uint8_t auto_joypad_enable;
  uint16_t auto_joypad_busy;
  uint8_t wrio_bit7;
  uint8_t wrmpya;
  uint16_t rdmpy;
  uint16_t wrdiv;
  uint16_t rddiv;
  // STP: the main CPU fetches nothing until the console is power-cycled.
  uint8_t cpu_stopped;
};

struct CpuState {
  uint16_t A, X, Y, S, D;
  uint8_t DB, PB;
  uint8_t entry_kind;  // 0 direct call, 2 JSR bounce, 3 JSL bounce
  uint8_t P;
  uint8_t m, x, e;
  uint8_t flag_n, flag_v, flag_z, flag_c, flag_i, flag_d;
  uint8_t open_bus;
  uint8_t* wram;
  uint64_t cpu_cycles;
  uint64_t master_clock;
  uint64_t idle_clock;
};

// The packed status byte from the flag bytes: N V M X D I Z C, bit 7 down.
inline uint8_t cpu_state_pack_p(const CpuState* cpu) {
  return static_cast<uint8_t>((cpu->flag_n ? 0x80 : 0) | (cpu->flag_v ? 0x40 : 0) | (cpu->m ? 0x20 : 0) |
                              (cpu->x ? 0x10 : 0) | (cpu->flag_d ? 0x08 : 0) | (cpu->flag_i ? 0x04 : 0) |
                              (cpu->flag_z ? 0x02 : 0) | (cpu->flag_c ? 0x01 : 0));
}

// The MSU-1 as the core reaches it: the I/O dispatch at $2000-$2007 and the
// host audio path's mixer (under the audio lock, at the host's output rate).
// Null, no MSU-1, until the machine construction installs the coprocessor's
// table.
struct SnesMsu1Ops {
  bool (*active)();
  uint8_t (*read)(uint16_t address);
  void (*write)(uint16_t address, uint8_t value);
  void (*mix)(int16_t* frames, int32_t count, double output_rate);
};
extern const SnesMsu1Ops* g_msu1_ops;

// Per-frame callback: frame number and WRAM.
using SnesFrameCallback = void (*)(uint32_t frame, uint8_t* wram);

// Core-wide globals.
extern SnesState* g_snes;
extern CpuState g_cpu;
extern uint8_t g_wram[kWramSize];
extern const GameInfo* g_game_info;
extern DmaState* g_dma;
extern PpuState* g_ppu;
extern uint8_t* g_rom;
extern int32_t g_sram_size;
extern uint8_t* g_sram;
extern InterpRegs* g_start_regs;
extern uint32_t g_frame_counter;
extern SnesFrameCallback g_frame_callback;
extern uint8_t g_last_hdmaen;
extern void* g_spc_player;
extern uint64_t g_state_epoch;
// Optional: while set, `snes_catch_up` does nothing.
extern uint8_t g_catch_up_disabled;
// 1 while run-ahead runs a frame it throws away (`snes_set_speculative`):
// such a frame leaves nothing outside the machine. It writes no sound into
// the S-DSP output ring, no PPU write-log entry, calls no per-frame callback
// and ticks no coverage journal; a frame dump or any other record of frames
// tests this flag too.
extern uint8_t g_speculative_frame;

// Master clocks from the beam to the next H/V IRQ point, 0 when none.
uint32_t snes_clocks_to_irq(const SnesState* machine);
// Master clocks from the beam to H 0 of `line`.
uint32_t snes_clocks_to_line(const SnesState* machine, uint32_t line);
// DRAM refresh: adds 40 clocks to the CPU clock per 1364 elapsed.
void snes_refresh_account();
void snes_refresh_state(uint64_t* remainder, uint64_t* last_clock);
void snes_set_refresh_state(uint64_t remainder, uint64_t last_clock);

// Where the next refresh line falls due. Until the clock has run `gap` past
// the last accounting, an accounting would only add the clocks to the
// remainder; the tick notes the clock instead (`seen_clock`), and the
// accounting and `snes_refresh_state` fold the noted clocks in, so every
// reader sees what an accounting after each instruction would have left.
struct SnesRefreshDue {
  uint64_t last_clock;  // of the last real accounting
  uint64_t gap;         // clocks from there to the next whole line; 0: account at once
  uint64_t seen_clock;  // the clock at the latest tick, at least last_clock
};
extern SnesRefreshDue g_refresh_due;

// `snes_refresh_account` as the bridge calls it after every instruction.
inline void snes_refresh_tick() {
  const uint64_t c = g_cpu.master_clock;
  if (c >= g_refresh_due.seen_clock && c - g_refresh_due.last_clock < g_refresh_due.gap) {
    g_refresh_due.seen_clock = c;
    return;
  }
  snes_refresh_account();
}
// A tick at a clock from the latest tick's on and below this one only notes
// the clock (0: none does); `snes_refresh_note` then stands for it.
inline uint64_t snes_refresh_quiet_until() {
  return g_refresh_due.gap ? g_refresh_due.last_clock + g_refresh_due.gap : 0;
}
inline void snes_refresh_note(uint64_t clock) { g_refresh_due.seen_clock = clock; }
// Frame-at-once HDMA becomes the negation of `flag`.
void snes_set_line_hdma(SnesState* machine, bool flag);
// Attaches the game's hooks (the host calls this before `SnesInit`).
void snes_set_game_info(const GameInfo* info);
// The attached game's short name, "unknown" without one.
const char* snes_game_name();

// 1 while the interpreter runs, 0 while a translated body runs and outside
// the bridge. The bridge sets it; the sound unit, the HVBJOY read and
// run-ahead read it.
extern uint32_t g_bridge_interp_running;

// Save-state layout versions: 10 is written, 6 to 10 load.
inline constexpr uint32_t kSnesStateVersion = 10;
inline constexpr uint32_t kSnesOldestStateVersion = 6;
// The layout version the serializers read and write; 0 sets 10. Versions
// outside 6..10 are kept but make `snes_serialize` refuse.
uint32_t snes_state_version();
void snes_set_state_version(uint32_t version);
