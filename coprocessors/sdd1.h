// The SDD-1: the cartridge's bank mapper and streaming decompressor.
//
// Registers $4800-$4807: $4800 enables decompression per DMA channel (bit n =
// channel n), $4801 arms it (each channel's bit clears when its transfer
// ends), $4804-$4807 select the four 1 MiB ROM blocks that banks $C0-$CF,
// $D0-$DF, $E0-$EF and $F0-$FF show (low 4 bits; bit 7 of $4805 and $4807
// also folds banks $20-$3F and $A0-$BF of the LoROM side onto the first 1 MiB).
//
// A general DMA that reads banks $C0-$FF on a channel enabled and armed gets
// the chip's decompressed stream instead of the ROM: the DMA controller
// announces the channel (`sdd1_dma_channel_start`) and takes each byte from
// `sdd1_dma_read_byte`. The chip also watches the main CPU's writes of
// $43x2-$43x6 (`sdd1_capture_dma_register`): an A-bus read of a bank $C0-$FF
// address at $8000 and up that equals a captured source of an enabled and
// armed channel gets that channel's stream byte by byte
// (`sdd1_cpu_read_decompressed`). Either way the whole transfer is
// decompressed at its first byte (coprocessors/sdd1_decompressor.h) into a
// buffer the record owns.
//
// The chip has no clock. Every operation accepts a null record: reads give 0,
// false or -1, writes do nothing. The cartridge set-up allocates the record,
// binds the ROM (`sdd1_bind_rom`) and frees the buffers with
// `sdd1_free_buffers` before the record goes.
//
// The save-state block holds the registers and the DMA channels' counters,
// not the buffers or the CPU-read channels; after a load `sdd1_state_loaded`
// drops what the session before the load left and restarts every stream at
// its first byte, and the DMA controller then hands the chip the loaded
// $43x2-$43x6 again (`dma_offer_registers_to_chips`, core/bus/dma.h).
#pragma once

#include <cstddef>
#include <cstdint>

struct CartChipOps;
struct StateStream;

inline constexpr int kSdd1Channels = 8;

// A DMA channel's decompression, as the DMA controller drives it.
struct Sdd1DmaChannel {
  uint8_t armed;
  uint32_t source;          // 24 bits, from the start call
  uint32_t current_source;  // where the compressed stream goes on
  uint32_t remaining;       // bytes the transfer still takes
  uint8_t decompressed;
  uint8_t* buffer;          // owned; null before the first byte
  uint32_t buffer_length;
  uint32_t buffer_position;
};

// A channel's stream as A-bus reads at its source address see it.
struct Sdd1ReadChannel {
  uint32_t source;  // 24 bits, from $43x2-$43x4
  uint16_t size;    // from $43x5-$43x6; 0 means 65536
  uint8_t armed;
  uint8_t* buffer;  // owned; null until the first read
  uint32_t buffer_length;
  uint32_t buffer_position;
};

struct Sdd1State {
  uint8_t dma_enable;    // $4800
  uint8_t dma_armed;     // $4801
  uint8_t rom_block[4];  // $4804-$4807, value & $8F
  const uint8_t* rom;
  uint32_t rom_size;
  Sdd1DmaChannel dma[kSdd1Channels];
  Sdd1ReadChannel cpu_read[kSdd1Channels];
};

// Save-state block: six register bytes, then per DMA channel armed (1),
// source (4), current source (4), remaining (4), decompressed (1).
inline constexpr size_t kSdd1StateBlockSize = 6 + kSdd1Channels * 14;
static_assert(kSdd1StateBlockSize == 118);

// Binds the cartridge's ROM; the record keeps the pointer.
void sdd1_bind_rom(Sdd1State* sdd1, const uint8_t* rom, uint32_t rom_size);
// Frees every decompression buffer the record owns.
void sdd1_free_buffers(Sdd1State* sdd1);

// Registers $4800-$4807 (addresses with bit 3 set are not the chip's: 0).
uint8_t sdd1_read_register(Sdd1State* sdd1, uint16_t address);
void sdd1_write_register(Sdd1State* sdd1, uint16_t address, uint8_t value);
// ROM offset of a bank $00-$3F/$80-$BF address at $8000-$FFFF, or -1.
int32_t sdd1_map_lorom(Sdd1State* sdd1, uint8_t bank, uint16_t address);
// ROM offset of a 24-bit address in banks $C0-$FF through the block
// registers, or -1 beyond the ROM.
int32_t sdd1_map_hirom(Sdd1State* sdd1, uint32_t address);
// The ROM byte at a 24-bit address through the block registers; 0 beyond the
// ROM. The decompressor reads its input here.
uint8_t sdd1_read_rom(Sdd1State* sdd1, uint32_t address);

// A main-CPU write of $4300-$437F: $43n2-$43n4 and $43n5-$43n6 set channel
// n's CPU-read source and size.
void sdd1_capture_dma_register(Sdd1State* sdd1, uint16_t address, uint8_t value);
// A general DMA starts on `channel` from `source` (24 bits) for `size` bytes
// (0 means 65536); taken only when the channel is enabled and armed.
void sdd1_dma_channel_start(Sdd1State* sdd1, uint8_t channel, uint32_t source, uint16_t size);
// The channel streams: armed, with bytes left.
bool sdd1_channel_armed(const Sdd1State* sdd1, uint8_t channel);
// The channel's next byte (the transfer is decompressed at its first); 0 when
// it does not stream. The last byte disarms it and clears its $4801 bit.
uint8_t sdd1_dma_read_byte(Sdd1State* sdd1, uint8_t channel);
// The next decompressed byte for an A-bus read of banks $C0-$FF; false when
// no enabled channel's source is that address.
bool sdd1_cpu_read_decompressed(Sdd1State* sdd1, uint32_t address, uint8_t* out);

void sdd1_reset(Sdd1State* sdd1);
void sdd1_serialize(Sdd1State* sdd1, StateStream* stream);
// After a successful load: the buffers and CPU-read channels of the session
// before it are dropped, each DMA channel restarts at its source, each
// CPU-read channel is armed as $4800 & $4801 say with its source and size
// left for the channel registers to give again.
void sdd1_state_loaded(Sdd1State* sdd1);

// BRINDLE_SDD1_DEBUG present (any value, even empty); read once.
bool sdd1_debug_enabled();

// The chip's operations table for the cartridge (core/cart/cart_chips.h).
extern const CartChipOps kSdd1ChipOps;
