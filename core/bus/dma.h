// The DMA and HDMA controller: eight channels behind $4300-$437F.
//
// General DMA is started by a write to MDMAEN ($420B): the channels armed by
// that write move their bytes one after another, lowest channel first, between
// the A-bus (`snes_read`, `snes_write`) and the B-bus (`snes_read_bbus`,
// `snes_write_bbus`), and the whole transfer finishes inside the write. Each
// unit goes to the channel's B-bus address plus the offset the transfer mode
// gives for that unit, so mode 1 alternates $2118/$2119 and mode 4 walks four
// registers.
//
// As on the console, the A-bus side of DMA and HDMA does not reach the I/O
// registers ($2100-$21FF and $4000-$43FF of the system banks): reads there
// give the open-bus byte and writes are dropped. So no transfer can restart
// itself through MDMAEN or rewrite its own count, and each channel of a
// general DMA stops after 65536 bytes at the latest.
//
// HDMA (enabled through HDMAEN, $420C) moves a few bytes per visible line from
// a table: each entry is a line counter (bit 7 = transfer on every line of the
// entry, else on its first line only; low 7 bits = lines) followed by the data
// (direct) or by a pointer to the data (indirect). The beam advance calls
// `hdma_init_frame` at the frame wrap and `hdma_run_line` at H 1024 of lines
// 0..224. The interpreter floor's render hook instead runs whole frames at once
// through eight `HdmaLineEngine`s that read the tables through host pointers.
//
// Every operation accepts a null controller (a machine without one): reads
// give 0 and the rest does nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/ppu/ppu_write_log.h"

struct SnesState;
struct StateStream;

// One channel, in the layout of both memory and save states.
struct DmaChannel {
  uint8_t b_address;  // $43x1
  uint8_t reserved1;
  uint16_t a_address;  // $43x2/$43x3; the HDMA table start
  uint8_t a_bank;      // $43x4
  uint8_t reserved5;
  uint16_t byte_count;  // $43x5/$43x6: 0 means 65536; HDMA uses it as the indirect address
  uint8_t indirect_bank;  // $43x7
  uint8_t reserved9;
  uint16_t table_address;  // $43x8/$43x9
  uint8_t line_counter;    // $43xA
  uint8_t spare;           // $43xB, also seen at $43xF
  uint8_t dma_armed;       // this channel's MDMAEN bit
  uint8_t hdma_enabled;    // this channel's HDMAEN bit
  uint8_t mode;            // $43x0 bits 0-2
  uint8_t fixed;           // $43x0 bit 3
  uint8_t decrement;       // $43x0 bit 4
  uint8_t indirect;        // $43x0 bit 6
  uint8_t from_b_bus;      // $43x0 bit 7: B-bus to A-bus
  uint8_t bit5;            // $43x0 bit 5: stored and read back only
  uint8_t hdma_do_transfer;  // HDMA moves data on the next line
  uint8_t hdma_terminated;   // HDMA done for this frame
  uint8_t unit_index;        // next unit within the mode's pattern, 0..3
  uint8_t reserved25;
};

static_assert(sizeof(DmaChannel) == 26);
static_assert(offsetof(DmaChannel, a_address) == 2);
static_assert(offsetof(DmaChannel, byte_count) == 6);
static_assert(offsetof(DmaChannel, table_address) == 10);
static_assert(offsetof(DmaChannel, line_counter) == 12);
static_assert(offsetof(DmaChannel, dma_armed) == 14);
static_assert(offsetof(DmaChannel, hdma_do_transfer) == 22);
static_assert(offsetof(DmaChannel, unit_index) == 24);

inline constexpr int kDmaChannels = 8;

struct DmaState {
  SnesState* machine;
  uint8_t hdma_pending;  // bit n: channel n is initialised at the next HDMA line
  DmaChannel channels[kDmaChannels];
  uint32_t wait_counter;  // general-DMA bookkeeping steps still owed
  uint8_t busy;           // general DMA armed on at least one channel
  // Not saved: both are at rest between transfers.
  uint8_t in_general_dma;              // inside a $420B write; another start is ignored
  uint32_t units_moved[kDmaChannels];  // bytes of the running general DMA, per channel
  uint8_t chip_streams;                // bit n: a cartridge chip serves channel n's bytes (the SDD-1)
};

// A general DMA moves at most this many bytes a channel, whatever happens to
// its count meanwhile.
inline constexpr uint32_t kDmaMaxChannelBytes = 65536;

// Bytes per unit and the B-bus offset of each unit, by transfer mode.
inline constexpr uint8_t kDmaModeUnits[8] = {1, 2, 2, 4, 4, 4, 2, 4};
inline constexpr uint8_t kDmaModeOffsets[8][4] = {{0, 0, 0, 0}, {0, 1, 0, 1}, {0, 0, 0, 0}, {0, 0, 1, 1},
                                                   {0, 1, 2, 3}, {0, 1, 0, 1}, {0, 0, 0, 0}, {0, 0, 1, 1}};

// Save-state block: the 222-byte form written now and the 216-byte form of
// older files.
inline constexpr size_t kDmaStateBlockSize = 222;
inline constexpr size_t kDmaLegacyStateBlockSize = 216;
static_assert(kDmaChannels * sizeof(DmaChannel) + 14 == kDmaStateBlockSize);
static_assert(kDmaChannels * sizeof(DmaChannel) + 8 == kDmaLegacyStateBlockSize);

// Who is writing the B-bus right now (`g_dma_bus_context`, kDmaBus*) is kept
// by the PPU write log, its reader (core/ppu/ppu_write_log.h); DMA sets it.

// Optional: told of every channel armed for $2118/$2119 when general DMA
// starts, with its source, the PPU's VRAM address and the byte count (0 means
// 65536). Null unless the game code installs it.
using DmaVramObserver = void (*)(uint8_t bank, uint16_t address, uint16_t vmadd, uint16_t byte_count);
extern DmaVramObserver g_dma_vram_observer;

// [SECTION] Registers and general DMA

// $43x0-$43xF: the channel is (address >> 4) & 7. $43xC-$43xE read 0 and
// ignore writes.
uint8_t dma_read_register(DmaState* dma, uint16_t address);
void dma_write_register(DmaState* dma, uint16_t address, uint8_t value);
// MDMAEN when hdma is 0 (arms the channels of `value`), HDMAEN otherwise
// (a channel newly enabled is initialised at the next HDMA line).
void dma_enable_write(DmaState* dma, uint8_t value, uint8_t hdma);
// One step of general DMA: a unit of the lowest armed channel, or one
// bookkeeping step. Nonzero while work or bookkeeping remains.
int dma_step_unit(DmaState* dma);
// One byte of general DMA, in the channel's direction; a channel the
// cartridge's chip streams (`chip_streams`) takes the chip's byte while the
// chip has one.
void dma_transfer_unit(DmaState* dma, uint16_t a_address, uint8_t bank, uint8_t b_address, uint8_t from_b_bus,
                       uint8_t channel);

// [SECTION] Per-line HDMA

// Frame start: loads the first entry of every enabled channel.
void hdma_init_frame(DmaState* dma);
// One visible line: each enabled channel in order.
void hdma_run_line(DmaState* dma);
// Reads a channel's next table entry (line counter and, indirect, the pointer).
void hdma_load_entry(DmaState* dma, int channel);
// The pending-initialisation mask (0 without a controller), for the runtime
// snapshot.
uint8_t dma_hdma_active(const DmaState* dma);
void dma_set_hdma_active(DmaState* dma, uint8_t mask);

// [SECTION] Frame-at-once HDMA

// One channel's HDMA for a whole frame, reading its table straight from WRAM
// or the ROM image. A null table pointer marks an inactive engine.
struct HdmaLineEngine {
  const uint8_t* table;
  const uint8_t* indirect_data;
  uint8_t line_counter;
  uint8_t flags;  // bit 6 indirect, bits 0-2 mode
  uint8_t b_address;
  uint8_t indirect_bank;
};

// Builds the engine of one channel and switches the machine to frame-at-once
// HDMA (the beam advance then leaves HDMA alone).
void hdma_engine_init(HdmaLineEngine* engine, const DmaChannel* channel);
// One line: reads a new entry when the last one ran out, moves the line's
// bytes into the PPU. An entry or data byte outside WRAM and the ROM image
// ends the engine for the frame.
void hdma_engine_step(HdmaLineEngine* engine);
// Host pointer of a 24-bit address: WRAM for $7E/$7F and the low system-bank
// mirror, else the ROM pointer.
const uint8_t* hdma_engine_pointer(uint32_t address);
// True when `count` bytes from `pointer` lie inside WRAM or the ROM image.
bool hdma_engine_readable(const uint8_t* pointer, size_t count);

// [SECTION] Reset and save state

// Power-on values: every register byte $FF, nothing armed or enabled.
void dma_reset(DmaState* dma);
// Saves or loads the 222-byte block (loads the 216-byte form of older files
// too). The pending mask is not part of it.
void dma_serialize(DmaState* dma, StateStream* stream);
// After a state load: hands the loaded $43x2-$43x6 of every channel to the
// cartridge's chips as the main CPU's writes would (the SDD-1 finds its
// streams' sources there).
void dma_offer_registers_to_chips(DmaState* dma);
// "BRINDLE_DMA_DEBUG" present (any value); read once.
bool dma_debug_enabled();
