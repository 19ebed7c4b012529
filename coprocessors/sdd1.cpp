// Index of this file
// [SECTION] Diagnostics and buffers
// [SECTION] Registers and ROM mapping
// [SECTION] DMA decompression
// [SECTION] CPU-read decompression
// [SECTION] Reset and save state
// [SECTION] Operations table

#include "coprocessors/sdd1.h"

#include <cstdio>
#include <new>

#include "coprocessors/sdd1_decompressor.h"
#include "core/cart/cart_chips.h"
#include "core/machine/address.h"
#include "host/base/env_switch.h"
#include "host/base/state_stream.h"

//-----------------------------------------------------------------------------
// [SECTION] Diagnostics and buffers
//-----------------------------------------------------------------------------

namespace {

// Diagnostic lines are capped per process.
int g_register_write_prints = 0;
int g_rom_read_prints = 0;
int g_channel_write_prints = 0;
int g_cpu_read_prints = 0;
int g_cpu_decompress_prints = 0;
int g_dma_decompress_prints = 0;

bool mmc_map_enabled() {
  static int cached = -1;
  if (cached < 0) cached = env_value_switch("BRINDLE_MMC_MAP") ? 1 : 0;
  return cached != 0;
}

void print_first_bytes(const uint8_t* buffer, uint32_t length) {
  for (uint32_t i = 0; i < length && i < 16; i++) fprintf(stderr, "%02X ", buffer[i]);
  fprintf(stderr, "\n");
}

inline uint8_t channel_bit(uint8_t channel) { return static_cast<uint8_t>(1u << channel); }
inline uint32_t transfer_bytes(uint32_t size) { return size ? size : 65536u; }

// A whole transfer decompressed into a new buffer; null when it cannot be
// allocated.
uint8_t* decompress_transfer(Sdd1State* sdd1, uint32_t source, uint32_t length, uint32_t* end_address) {
  uint8_t* buffer = new (std::nothrow) uint8_t[length];
  if (buffer) *end_address = sdd1_decompress(sdd1, source, buffer, length);
  return buffer;
}

void free_dma_buffer(Sdd1DmaChannel* channel) {
  delete[] channel->buffer;
  channel->buffer = nullptr;
  channel->buffer_length = 0;
  channel->buffer_position = 0;
}

void free_read_buffer(Sdd1ReadChannel* channel) {
  delete[] channel->buffer;
  channel->buffer = nullptr;
  channel->buffer_length = 0;
  channel->buffer_position = 0;
}

// The ROM offset the block registers give a 24-bit address, before the check
// against the ROM's size.
inline uint32_t block_offset(const Sdd1State* sdd1, uint32_t address) {
  const uint8_t block = sdd1->rom_block[(address >> 20) & 3];
  return (static_cast<uint32_t>(block & 0x0F) << 20) | (address & 0xFFFFF);
}

}  // namespace

bool sdd1_debug_enabled() {
  static int cached = -1;
  if (cached < 0) cached = env_presence("BRINDLE_SDD1_DEBUG") ? 1 : 0;
  return cached != 0;
}

void sdd1_bind_rom(Sdd1State* sdd1, const uint8_t* rom, uint32_t rom_size) {
  if (!sdd1) return;
  sdd1->rom = rom;
  sdd1->rom_size = rom ? rom_size : 0;
}

void sdd1_free_buffers(Sdd1State* sdd1) {
  if (!sdd1) return;
  for (int n = 0; n < kSdd1Channels; n++) {
    free_dma_buffer(&sdd1->dma[n]);
    free_read_buffer(&sdd1->cpu_read[n]);
  }
}

//-----------------------------------------------------------------------------
// [SECTION] Registers and ROM mapping
//-----------------------------------------------------------------------------

uint8_t sdd1_read_register(Sdd1State* sdd1, uint16_t address) {
  if (!sdd1 || (address & 8)) return 0;
  switch (address & 7) {
    case 0: return sdd1->dma_enable;
    case 1: return sdd1->dma_armed;
    case 2:
    case 3: return 0;
    default: return sdd1->rom_block[(address & 7) - 4];
  }
}

void sdd1_write_register(Sdd1State* sdd1, uint16_t address, uint8_t value) {
  if (!sdd1) return;
  if (sdd1_debug_enabled() && (address & 0xF) <= 1 && g_register_write_prints < 30) {
    g_register_write_prints++;
    fprintf(stderr, "[SDD1_WRITE] $480%d=$%02X (raw=$%04X)\n", address & 0xF, value, address);
  }
  if (address & 8) return;
  switch (address & 7) {
    case 0:
      sdd1->dma_enable = value;
      break;
    case 1:
      sdd1->dma_armed = value;
      // A channel no longer both enabled and armed loses its CPU-read stream.
      for (uint8_t n = 0; n < kSdd1Channels; n++) {
        Sdd1ReadChannel* channel = &sdd1->cpu_read[n];
        if (sdd1->dma_armed & sdd1->dma_enable & channel_bit(n)) {
          channel->armed = 1;
        } else if (channel->armed) {
          free_read_buffer(channel);
          channel->armed = 0;
        }
      }
      break;
    case 2:
    case 3:
      break;
    default:
      sdd1->rom_block[(address & 7) - 4] = value & 0x8F;
      break;
  }
}

int32_t sdd1_map_lorom(Sdd1State* sdd1, uint8_t bank, uint16_t address) {
  if (!sdd1 || !sdd1->rom || address < 0x8000 || (bank & 0x40)) return -1;
  uint32_t bank_number = bank & 0x7F;
  // Bit 7 of $4805 and $4807 fold banks $20-$3F and $A0-$BF onto the first
  // 32 banks.
  if (bank >= 0x20 && bank <= 0x3F && (sdd1->rom_block[1] & 0x80)) bank_number = bank & 0x1F;
  if (bank >= 0xA0 && bank <= 0xBF && (sdd1->rom_block[3] & 0x80)) bank_number = bank & 0x1F;
  const uint32_t offset = (bank_number << 15) | (address & 0x7FFF);
  return offset < sdd1->rom_size ? static_cast<int32_t>(offset) : -1;
}

int32_t sdd1_map_hirom(Sdd1State* sdd1, uint32_t address) {
  if (!sdd1 || !sdd1->rom) return -1;
  const uint32_t offset = block_offset(sdd1, address);
  if (mmc_map_enabled()) {
    const uint32_t page = address & 0xFFF000;
    if (page == 0xC20000 || page == 0xC2D000 || page == 0xCA6000)
      fprintf(stderr, "[MMC_MAP] addr24=%06X off=%06X p4=%02X p5=%02X p6=%02X p7=%02X\n", address & 0xFFFFFF, offset,
              sdd1->rom_block[0], sdd1->rom_block[1], sdd1->rom_block[2], sdd1->rom_block[3]);
  }
  return offset < sdd1->rom_size ? static_cast<int32_t>(offset) : -1;
}

uint8_t sdd1_read_rom(Sdd1State* sdd1, uint32_t address) {
  if (!sdd1) return 0;
  const uint32_t offset = block_offset(sdd1, address);
  const bool inside = sdd1->rom && offset < sdd1->rom_size;
  const uint8_t value = inside ? sdd1->rom[offset] : 0;
  if (sdd1_debug_enabled() && g_rom_read_prints < 50) {
    g_rom_read_prints++;
    fprintf(stderr,
            "[SDD1_MMC_READ] addr24=%06X -> linear_off=%06X rom_size=%u byte=%02X (r4804=%02X r4805=%02X r4806=%02X "
            "r4807=%02X)\n",
            address & 0xFFFFFF, offset, sdd1->rom_size, inside ? value : 255, sdd1->rom_block[0], sdd1->rom_block[1],
            sdd1->rom_block[2], sdd1->rom_block[3]);
  }
  return value;
}

//-----------------------------------------------------------------------------
// [SECTION] DMA decompression
//-----------------------------------------------------------------------------

void sdd1_capture_dma_register(Sdd1State* sdd1, uint16_t address, uint8_t value) {
  if (!sdd1) return;
  const int reg = address & 0xF;
  if (reg < 2 || reg > 6) return;
  Sdd1ReadChannel* channel = &sdd1->cpu_read[(address >> 4) & 7];
  switch (reg) {
    case 2: channel->source = (channel->source & 0xFFFF00) | value; break;
    case 3: channel->source = (channel->source & 0xFF00FF) | (static_cast<uint32_t>(value) << 8); break;
    case 4: channel->source = (channel->source & 0x00FFFF) | (static_cast<uint32_t>(value) << 16); break;
    case 5: channel->size = static_cast<uint16_t>((channel->size & 0xFF00) | value); break;
    default: channel->size = static_cast<uint16_t>((channel->size & 0x00FF) | (value << 8)); break;
  }
  if (sdd1_debug_enabled() && g_channel_write_prints < 30) {
    g_channel_write_prints++;
    fprintf(stderr, "[SDD1_CH_WRITE] ch%d $%04X=$%02X\n", (address >> 4) & 7, address, value);
  }
}

void sdd1_dma_channel_start(Sdd1State* sdd1, uint8_t channel, uint32_t source, uint16_t size) {
  if (!sdd1 || channel >= kSdd1Channels || !sdd1->rom) return;
  if (!(sdd1->dma_armed & sdd1->dma_enable & channel_bit(channel))) return;
  Sdd1DmaChannel* dma = &sdd1->dma[channel];
  free_dma_buffer(dma);
  dma->armed = 1;
  dma->source = source & 0xFFFFFF;
  dma->current_source = dma->source;
  dma->remaining = transfer_bytes(size);
  dma->decompressed = 0;
}

bool sdd1_channel_armed(const Sdd1State* sdd1, uint8_t channel) {
  return sdd1 && channel < kSdd1Channels && sdd1->dma[channel].armed && sdd1->dma[channel].remaining;
}

uint8_t sdd1_dma_read_byte(Sdd1State* sdd1, uint8_t channel) {
  if (!sdd1_channel_armed(sdd1, channel)) return 0;
  Sdd1DmaChannel* dma = &sdd1->dma[channel];
  const auto disarm = [&] {
    dma->armed = 0;
    sdd1->dma_armed = static_cast<uint8_t>(sdd1->dma_armed & ~channel_bit(channel));
  };
  if (!dma->decompressed) {
    uint32_t end_address = dma->current_source;
    uint8_t* buffer = decompress_transfer(sdd1, dma->current_source, dma->remaining, &end_address);
    if (!buffer) {
      disarm();
      return 0;
    }
    free_dma_buffer(dma);
    dma->buffer = buffer;
    dma->buffer_length = dma->remaining;
    dma->decompressed = 1;
    if (sdd1_debug_enabled() && g_dma_decompress_prints < 10) {
      g_dma_decompress_prints++;
      fprintf(stderr, "[SDD1_DECOMP] ch%d src=%06X size=%u decomp=%u first16: ", channel, dma->current_source,
              dma->remaining, dma->buffer_length);
      print_first_bytes(buffer, dma->buffer_length);
    }
    dma->current_source = end_address;
  }
  uint8_t value = 0;
  if (dma->buffer_position < dma->buffer_length) value = dma->buffer[dma->buffer_position++];
  // The buffer stays until the channel's next start.
  if (--dma->remaining == 0) disarm();
  return value;
}

//-----------------------------------------------------------------------------
// [SECTION] CPU-read decompression
//-----------------------------------------------------------------------------

bool sdd1_cpu_read_decompressed(Sdd1State* sdd1, uint32_t address, uint8_t* out) {
  if (!sdd1) return false;
  const uint8_t enabled = sdd1->dma_enable & sdd1->dma_armed;
  if (sdd1_debug_enabled() && g_cpu_read_prints < 20) {
    g_cpu_read_prints++;
    fprintf(stderr, "[SDD1_CPU_READ] addr=%06X en=$%02X r4800=$%02X r4801=$%02X\n", address & 0xFFFFFF, enabled,
            sdd1->dma_enable, sdd1->dma_armed);
  }
  if (!enabled) return false;
  address &= 0xFFFFFF;
  for (uint8_t n = 0; n < kSdd1Channels; n++) {
    Sdd1ReadChannel* channel = &sdd1->cpu_read[n];
    if (!(enabled & channel_bit(n)) || channel->source != address) continue;
    if (!channel->buffer) {
      const uint32_t length = transfer_bytes(channel->size);
      uint32_t end_address = address;
      channel->buffer = decompress_transfer(sdd1, address, length, &end_address);
      if (!channel->buffer) return false;
      channel->buffer_length = length;
      channel->buffer_position = 0;
      if (sdd1_debug_enabled() && g_cpu_decompress_prints < 10) {
        g_cpu_decompress_prints++;
        fprintf(stderr, "[SDD1_CPU_DECOMP] ch%d addr=%06X size=%u first16: ", n, address, length);
        print_first_bytes(channel->buffer, length);
      }
    }
    if (channel->buffer_position >= channel->buffer_length) continue;
    *out = channel->buffer[channel->buffer_position++];
    if (channel->buffer_position == channel->buffer_length) {
      free_read_buffer(channel);
      sdd1->dma_armed = static_cast<uint8_t>(sdd1->dma_armed & ~channel_bit(n));
      channel->armed = 0;
    }
    return true;
  }
  return false;
}

//-----------------------------------------------------------------------------
// [SECTION] Reset and save state
//-----------------------------------------------------------------------------

void sdd1_reset(Sdd1State* sdd1) {
  if (!sdd1) return;
  sdd1_free_buffers(sdd1);
  sdd1->dma_enable = 0;
  sdd1->dma_armed = 0;
  for (int i = 0; i < 4; i++) sdd1->rom_block[i] = static_cast<uint8_t>(i);
  for (int n = 0; n < kSdd1Channels; n++) {
    sdd1->dma[n] = Sdd1DmaChannel{};
    sdd1->cpu_read[n] = Sdd1ReadChannel{};
  }
}

void sdd1_serialize(Sdd1State* sdd1, StateStream* stream) {
  if (!sdd1 || !stream) return;
  state_transfer(stream, &sdd1->dma_enable);
  state_transfer(stream, &sdd1->dma_armed);
  for (uint8_t& block : sdd1->rom_block) state_transfer(stream, &block);
  for (Sdd1DmaChannel& channel : sdd1->dma) {
    state_transfer(stream, &channel.armed);
    state_transfer(stream, &channel.source);
    state_transfer(stream, &channel.current_source);
    state_transfer(stream, &channel.remaining);
    state_transfer(stream, &channel.decompressed);
  }
}

void sdd1_state_loaded(Sdd1State* sdd1) {
  if (!sdd1) return;
  // The buffers belong to the session before the load, and the block keeps no
  // position in them: every stream starts again from its first byte.
  for (Sdd1DmaChannel& channel : sdd1->dma) {
    free_dma_buffer(&channel);
    channel.decompressed = 0;
    channel.current_source = channel.source & 0xFFFFFF;
  }
  const uint8_t enabled = sdd1->dma_enable & sdd1->dma_armed;
  for (uint8_t n = 0; n < kSdd1Channels; n++) {
    free_read_buffer(&sdd1->cpu_read[n]);
    sdd1->cpu_read[n] = Sdd1ReadChannel{};
    sdd1->cpu_read[n].armed = (enabled & channel_bit(n)) ? 1 : 0;
  }
}

//-----------------------------------------------------------------------------
// [SECTION] Operations table
//-----------------------------------------------------------------------------

// The cartridge map reaches the chip only through this table.
namespace {

Sdd1State* as_sdd1(void* chip) { return static_cast<Sdd1State*>(chip); }

void sdd1_chip_reset(void* chip) { sdd1_reset(as_sdd1(chip)); }
void sdd1_chip_serialize(void* chip, StateStream* stream) { sdd1_serialize(as_sdd1(chip), stream); }
uint8_t sdd1_chip_read(void* chip, uint32_t address, uint8_t) {
  return sdd1_read_register(as_sdd1(chip), snes_offset_of(address));
}
void sdd1_chip_write(void* chip, uint32_t address, uint8_t value) {
  sdd1_write_register(as_sdd1(chip), snes_offset_of(address), value);
}
uint8_t sdd1_chip_read_rom(void* chip, uint32_t address) { return sdd1_read_rom(as_sdd1(chip), address); }
bool sdd1_chip_stream(void* chip, uint32_t address, uint8_t* value) {
  return sdd1_cpu_read_decompressed(as_sdd1(chip), address, value);
}
// Banks $C0-$FF go through the HiROM bank registers, the others through the
// LoROM mapping.
int32_t sdd1_chip_map(void* chip, uint32_t address) {
  Sdd1State* sdd1 = as_sdd1(chip);
  const uint8_t bank = snes_bank_of(address);
  return bank >= 0xC0 ? sdd1_map_hirom(sdd1, address) : sdd1_map_lorom(sdd1, bank, snes_offset_of(address));
}
void sdd1_chip_dma_register_written(void* chip, uint16_t address, uint8_t value) {
  sdd1_capture_dma_register(as_sdd1(chip), address, value);
}
// Only sources in banks $C0-$FF pass the decompressor.
bool sdd1_chip_dma_start(void* chip, uint8_t channel, uint32_t source, uint16_t byte_count) {
  if (snes_bank_of(source) < 0xC0) return false;
  sdd1_dma_channel_start(as_sdd1(chip), channel, source, byte_count);
  return sdd1_channel_armed(as_sdd1(chip), channel);
}
bool sdd1_chip_dma_read(void* chip, uint8_t channel, uint8_t* value) {
  if (!sdd1_channel_armed(as_sdd1(chip), channel)) return false;
  *value = sdd1_dma_read_byte(as_sdd1(chip), channel);
  return true;
}
void sdd1_chip_state_loaded(void* chip) { sdd1_state_loaded(as_sdd1(chip)); }

}  // namespace

const CartChipOps kSdd1ChipOps = {
    .name = "SDD-1",
    .run = nullptr,
    .reset = sdd1_chip_reset,
    .serialize = sdd1_chip_serialize,
    .irq_line = nullptr,
    .read = sdd1_chip_read,
    .write = sdd1_chip_write,
    .read_memory = nullptr,
    .write_memory = nullptr,
    .read_rom = sdd1_chip_read_rom,
    .override_read = sdd1_chip_stream,
    .map_rom = sdd1_chip_map,
    .pointer = nullptr,
    .set_bus_address = nullptr,
    .rebase = nullptr,
    .dma_register_written = sdd1_chip_dma_register_written,
    .dma_start = sdd1_chip_dma_start,
    .dma_read = sdd1_chip_dma_read,
    .state_loaded = sdd1_chip_state_loaded,
    .clocks_to_irq = nullptr,
};
