// The SuperFX (GSU): the cartridge's 16-bit RISC processor that draws into a
// bitplane screen in the cartridge RAM.
//
// The main CPU sees the register window $3000-$32FF, and the ROM and RAM
// while the GSU may own them; `gsu_run` catches the GSU up to the master
// clock, paying each instruction's memory touches from the owed clocks. Two
// optional mechanisms re-run a GSU job on a copy of the chip (a capture, and a
// widescreen replay whose PLOT and RPIX go to wide buffers): nothing here
// turns them on; the fields are the contract with a cartridge set-up.
//
// The record is plain data laid out as the save block needs: the block is the
// bytes from `r` through `irq_read` (`kGsuSaveBlockSize`).
#pragma once

#include <cstddef>
#include <cstdint>

struct CartChipOps;
struct StateStream;
struct GsuState;

struct GsuRegister {
  uint16_t value;
  uint8_t written;  // written during the current instruction
  uint8_t spare;
};

// Eight pixels of one screen row, waiting to be written as bitplane bytes.
struct GsuPixelCache {
  uint16_t offset;  // ((y << 5) & $1FFF) | ((x >> 3) & 31); $FFFF: none
  uint8_t mask;     // bit 7 - (x & 7) set for each pixel held
  uint8_t colours[8];
  uint8_t spare;
};

struct GsuPcHook {
  uint32_t address;  // PBR << 16 | R15 of the instruction it stands before
  void (*function)(GsuState* gsu, uint32_t address, void* context);
  void* context;
};

struct GsuGoEvent {
  uint64_t go_clock;    // master clock at the GO
  uint64_t stop_clock;  // master clock at the following STOP; 0 until then
  uint32_t pc;          // PBR << 16 | R15 at the GO
};

// The widescreen replay's snapshot, geometry and triggers.
struct GsuReplayBlock {
  GsuState* snapshot_record;  // receives the whole record at the trigger
  uint8_t* snapshot_ram;      // receives the RAM (RAM size bytes)
  uint16_t wide_width;        // W: 2 x margin + word B + 1, at most 800
  uint16_t margin;            // pixels added on each side; 0: off; kept across reset
  uint8_t wide_height;        // H; cleared by reset
  uint8_t snapshot_taken;     // set at the trigger, consumed at the next STOP
  uint8_t replay_requested;   // set at that STOP, consumed by `gsu_run`
  uint8_t replay_active;      // 1 only in the replay's working copy
  uint8_t spare0;
  uint8_t last_replay_result;  // 1 when the last replay reached STOP
  uint8_t zero_count;          // zero offsets the replay clears, at most 8
  uint8_t spare1;
  uint16_t zero_offsets[8];  // RAM offsets of 16-bit variables cleared in the replay
  uint16_t word_a;           // RAM word at offset A at the trigger
  uint16_t word_b;           // RAM word at offset B at the trigger
  uint16_t last_go_pc;       // R15 at every GO
  uint16_t trigger_pc;
  uint16_t offset_a;
  uint16_t offset_b;
  uint8_t trigger_bank;
};

struct GsuCapture;

struct GsuState {
  uint8_t* rom;
  uint32_t rom_size;  // a power of two
  uint32_t rom_mask;
  uint8_t* ram;       // the cartridge RAM, also the battery RAM
  uint32_t ram_size;  // a power of two
  uint32_t ram_mask;
  // The save block starts here.
  GsuRegister r[16];
  uint16_t sfr;
  uint8_t pbr;
  uint8_t rombr;
  uint8_t rambr;
  uint8_t reserved0;
  uint16_t cbr;
  uint8_t scbr;
  uint8_t scmr;
  uint8_t colr;
  uint8_t por;
  uint8_t bramr;
  uint8_t vcr;
  uint8_t cfgr;
  uint8_t clsr;
  uint8_t pipeline;  // the prefetched opcode byte
  uint8_t reserved1;
  uint16_t ram_address;  // of the last RAM load or store, for SBK
  uint8_t sreg;          // FROM register index
  uint8_t dreg;          // TO register index
  uint8_t reserved2[2];
  uint32_t rom_buffer_delay;  // GSU cycles until the ROM-buffer read lands; 0: none
  uint8_t rom_buffer;
  uint8_t reserved3[3];
  uint32_t ram_buffer_delay;  // GSU cycles until the buffered RAM write lands
  uint16_t ram_buffer_address;
  uint8_t ram_buffer_value;
  uint8_t code_cache[512];
  uint8_t cache_valid[32];  // one flag per 16-byte line
  uint8_t reserved4;
  GsuPixelCache primary;
  GsuPixelCache secondary;
  uint64_t clock;  // master clock the GSU has been run up to
  int64_t owed;    // master clocks still to spend
  uint8_t irq_read;
  uint8_t spare[7];
  // The save block ends here.
  uint64_t step_count;
  struct {
    uint64_t step_count;
    uint16_t r15;
    uint16_t sfr;
    uint8_t pbr;
    uint8_t opcode;
  } trace[256];         // at index step count & 255
  uint32_t current_pc;  // PBR << 16 | address of the pipelined opcode; all ones when stopped
  GsuPcHook* pc_hooks;
  uint16_t pc_hook_count;
  uint16_t reserved5;  // kept across reset
  uint8_t hook_redirected;
  uint16_t hook_target;
  uint32_t replay_mode;     // kGsuReplayOff, kGsuReplayWidescreen, kGsuReplayCapture
  uint8_t* wide_pixels;     // W x H colour indexes, at least kGsuWideBufferSize bytes
  uint8_t* wide_mask;       // 1 where a non-zero colour was plotted
  uint64_t setup_words[2];  // the set-up's own; kept across reset
  GsuReplayBlock replay;
  GsuCapture* capture;  // null: no capture
};

// A copy of the chip run to its own STOP after the live job it was taken at.
struct GsuCapture {
  GsuState state;
  uint8_t* ram;  // RAM size bytes
  uint8_t trigger_bank;
  uint16_t trigger_pc;
  uint8_t start_result;
  uint8_t run_flag;
  uint8_t (*start)(void* context, GsuState* live, uint8_t* ram_copy);
  void (*finish)(void* context, GsuState* gsu);  // null `gsu`: it never stopped
  void* context;
};

enum GsuSfrBit : uint16_t {
  kGsuSfrZ = 1u << 1,
  kGsuSfrCy = 1u << 2,
  kGsuSfrS = 1u << 3,
  kGsuSfrOv = 1u << 4,
  kGsuSfrG = 1u << 5,
  kGsuSfrR = 1u << 6,
  kGsuSfrAlt1 = 1u << 8,
  kGsuSfrAlt2 = 1u << 9,
  kGsuSfrIl = 1u << 10,
  kGsuSfrIh = 1u << 11,
  kGsuSfrB = 1u << 12,
  kGsuSfrIrq = 1u << 15,
};

enum GsuReplayMode : uint32_t {
  kGsuReplayOff = 0,
  kGsuReplayWidescreen = 1,
  kGsuReplayCapture = 2,
};

constexpr uint32_t kGsuGoRingSize = 4096;
constexpr uint32_t kGsuWideBufferSize = 153600;  // 800 x 192
constexpr uint16_t kGsuWideMaxWidth = 800;
constexpr uint32_t kGsuStoppedPc = 0xFFFFFFFFu;
constexpr size_t kGsuSaveBlockSize = 696;

static_assert(sizeof(GsuRegister) == 4);
static_assert(sizeof(GsuPixelCache) == 12);
static_assert(offsetof(GsuState, sfr) - offsetof(GsuState, r) == 64);
static_assert(offsetof(GsuState, cbr) - offsetof(GsuState, r) == 70);
static_assert(offsetof(GsuState, pipeline) - offsetof(GsuState, r) == 80);
static_assert(offsetof(GsuState, ram_address) - offsetof(GsuState, r) == 82);
static_assert(offsetof(GsuState, rom_buffer_delay) - offsetof(GsuState, r) == 88);
static_assert(offsetof(GsuState, rom_buffer) - offsetof(GsuState, r) == 92);
static_assert(offsetof(GsuState, ram_buffer_delay) - offsetof(GsuState, r) == 96);
static_assert(offsetof(GsuState, ram_buffer_address) - offsetof(GsuState, r) == 100);
static_assert(offsetof(GsuState, code_cache) - offsetof(GsuState, r) == 103);
static_assert(offsetof(GsuState, cache_valid) - offsetof(GsuState, r) == 615);
static_assert(offsetof(GsuState, primary) - offsetof(GsuState, r) == 648);
static_assert(offsetof(GsuState, secondary) - offsetof(GsuState, r) == 660);
static_assert(offsetof(GsuState, clock) - offsetof(GsuState, r) == 672);
static_assert(offsetof(GsuState, owed) - offsetof(GsuState, r) == 680);
static_assert(offsetof(GsuState, irq_read) - offsetof(GsuState, r) == 688);
static_assert(offsetof(GsuState, step_count) - offsetof(GsuState, r) == kGsuSaveBlockSize);

// Register window $3000-$32FF (address taken as $3000 | (address & $3FF)).
uint8_t gsu_read_register(GsuState* gsu, uint16_t address);
void gsu_write_register(GsuState* gsu, uint16_t address, uint8_t value);
// Main-CPU access to the GSU RAM; `open_bus` is returned while the GSU owns it.
uint8_t gsu_cpu_read_ram(GsuState* gsu, uint32_t address, uint8_t open_bus);
void gsu_cpu_write_ram(GsuState* gsu, uint32_t address, uint8_t value);
// Main-CPU read of the ROM at a linear offset.
uint8_t gsu_cpu_read_rom(GsuState* gsu, uint32_t offset);
// The ROM byte the main CPU's map shows at a 24-bit address, for those who
// read the image directly (HDMA tables, previews), whoever holds the bus;
// null at the registers, the RAM and WRAM. The ROM must carry the
// cartridge's padding past its size.
uint8_t* gsu_cpu_rom_pointer(GsuState* gsu, uint32_t address);
void gsu_reset(GsuState* gsu);
// The caller transfers this block only at state version 9 and later.
void gsu_serialize(GsuState* gsu, StateStream* stream);
// Catches the GSU up to a master-clock value.
void gsu_run(GsuState* gsu, uint64_t master_clock);
// Puts the GSU clock on a master-clock value without running it; the owed
// clocks stay (after a reset or a load the master clock has gone on).
void gsu_rebase(GsuState* gsu, uint64_t master_clock);
// Master clocks from `master_clock` until the GSU raises its IRQ-read flag,
// at most `limit` (0: raised already): the GSU is run that far, as the main
// CPU waiting for it gives it nothing to see in between.
uint64_t gsu_clocks_to_irq(GsuState* gsu, uint64_t master_clock, uint64_t limit);
// The IRQ-read flag: set with SFR's IRQ bit at STOP, cleared by reading SFR
// high; while set the GSU holds the main CPU's IRQ line. False for a null
// record.
bool gsu_irq_read_flag(const GsuState* gsu);
// The newest min(max, logged, 4096) GO events, oldest first; a negative max
// counts as 0.
uint32_t gsu_copy_go_events(GsuGoEvent* out, int32_t max);

// The chip's operations table for the cartridge (core/cart/cart_chips.h).
extern const CartChipOps kSuperFxChipOps;
