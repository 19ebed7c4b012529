// Index of this file
// [SECTION] State and helpers
// [SECTION] Registers
// [SECTION] General DMA
// [SECTION] Per-line HDMA
// [SECTION] Frame-at-once HDMA
// [SECTION] Reset and save state

#include "core/bus/dma.h"

#include <bit>
#include <cstdio>
#include <cstring>

#include "core/bus/bus.h"
#include "core/cart/cart.h"
#include "core/cart/cart_chips.h"
#include "core/machine/address.h"
#include "core/machine/machine.h"
#include "core/ppu/ppu.h"
#include "host/base/env_switch.h"
#include "host/base/flag.h"
#include "host/base/state_stream.h"

//-----------------------------------------------------------------------------
// [SECTION] State and helpers
//-----------------------------------------------------------------------------

DmaVramObserver g_dma_vram_observer = nullptr;

namespace {

// Diagnostic lines are capped per process.
int g_cfg_lo_prints = 0;
int g_cfg_hi_prints = 0;
int g_cfg_bank_prints = 0;
int g_sdd1_arm_prints = 0;
int g_channel_prints = 0;
int g_cgram_prints = 0;
int g_chip_stream_prints = 0;
bool g_not_rom_reported = false;

// A loaded state may hold any byte in the mode and unit fields; the tables
// must never be indexed past their ends.
inline uint8_t mode_of(const DmaChannel& channel) { return channel.mode & 7; }
inline uint8_t unit_offset(uint8_t mode, uint8_t unit) { return kDmaModeOffsets[mode & 7][unit & 3]; }

// VMADD as the PPU holds it, for the VRAM-DMA observer and the debug line.
inline uint16_t ppu_vmadd(const PpuState* ppu) { return ppu->vram_address; }

// The A-bus as DMA sees it: the I/O registers are out of its reach.
inline bool abus_is_io(uint32_t address) {
  // Only the system banks have these registers, so $00:2118 and $80:4305 count as I/O while
  // $7E:2118 is plain WRAM and passes.
  const uint16_t offset = snes_offset_of(address);
  return snes_is_system_bank(snes_bank_of(address)) &&
         (snes_in_range(offset, 0x2100, 0x21FF) || snes_in_range(offset, 0x4000, 0x43FF));
}

// A blocked read yields the byte last left on the bus and never reaches the register, so a source
// pointed at I/O triggers no read side effect.
inline uint8_t abus_read(SnesState* machine, uint32_t address) {
  return abus_is_io(address) ? g_cpu.open_bus : snes_read(machine, address);
}

// A write to the I/O registers is dropped here without a trace.
inline void abus_write(SnesState* machine, uint32_t address, uint8_t value) {
  if (!abus_is_io(address)) snes_write(machine, address, value);
}

// The address advances in 16 bits and the bank stays put: after $FFFF the next byte comes from
// $0000 of the same bank.
inline uint8_t hdma_read(SnesState* machine, uint8_t bank, uint16_t* address) {
  uint8_t value = abus_read(machine, snes_address24(bank, *address));
  *address = static_cast<uint16_t>(*address + 1);
  return value;
}

}  // namespace

// The environment is looked up on the first call and the answer kept, so this is cheap enough for
// the per-byte paths but ignores a later change of the variable.
bool dma_debug_enabled() {
  static int cached = -1;
  if (cached < 0) cached = env_presence("BRINDLE_DMA_DEBUG") ? 1 : 0;
  return cached != 0;
}

//-----------------------------------------------------------------------------
// [SECTION] Registers
//-----------------------------------------------------------------------------

uint8_t dma_read_register(DmaState* dma, uint16_t address) {
  if (!dma) return 0;
  // Bits 4-6 pick the channel and the low four bits the register: $4325 is channel 2, register 5.
  const DmaChannel& ch = dma->channels[(address >> 4) & 7];
  switch (address & 0xF) {
    case 0x0:
      // Rebuilds the byte dma_write_register split up: with from_b_bus and indirect set and mode 1
      // it reads $C1. The mode is masked so that an odd loaded value cannot spill into the flag
      // bits.
      return static_cast<uint8_t>((ch.from_b_bus ? 0x80 : 0) | (ch.indirect ? 0x40 : 0) | (ch.bit5 ? 0x20 : 0) |
                                  (ch.decrement ? 0x10 : 0) | (ch.fixed ? 0x08 : 0) | (ch.mode & 7));
    case 0x1:
      return ch.b_address;
    case 0x2:
      return static_cast<uint8_t>(ch.a_address);
    case 0x3:
      return static_cast<uint8_t>(ch.a_address >> 8);
    case 0x4:
      return ch.a_bank;
    case 0x5:
      // Indirect HDMA keeps its running data pointer in byte_count too, so a read during a frame
      // can show that pointer instead of a length.
      return static_cast<uint8_t>(ch.byte_count);
    case 0x6:
      return static_cast<uint8_t>(ch.byte_count >> 8);
    case 0x7:
      return ch.indirect_bank;
    case 0x8:
      return static_cast<uint8_t>(ch.table_address);
    case 0x9:
      return static_cast<uint8_t>(ch.table_address >> 8);
    case 0xA:
      return ch.line_counter;
    case 0xB:
    case 0xF:
      return ch.spare;
    default:
      return 0;
  }
}

// Takes effect on the channel at once, even while a transfer is running, because dma_step_unit and
// hdma_run_line work from these same fields.
void dma_write_register(DmaState* dma, uint16_t address, uint8_t value) {
  if (!dma) return;
  const int channel = (address >> 4) & 7;
  const int reg = address & 0xF;
  DmaChannel& ch = dma->channels[channel];
  // Each helper replaces one half of a word and keeps the other: set_low with $FF turns $1234 into
  // $12FF.
  const auto set_low = [](uint16_t& word, uint8_t byte) { word = static_cast<uint16_t>((word & 0xFF00) | byte); };
  const auto set_high = [](uint16_t& word, uint8_t byte) { word = static_cast<uint16_t>((word & 0x00FF) | (byte << 8)); };
  switch (reg) {
    case 0x0:
      ch.mode = value & 7;
      ch.fixed = (value >> 3) & 1;
      ch.decrement = (value >> 4) & 1;
      ch.bit5 = (value >> 5) & 1;
      ch.indirect = (value >> 6) & 1;
      ch.from_b_bus = (value >> 7) & 1;
      break;
    case 0x1:
      ch.b_address = value;
      break;
    case 0x2:
      set_low(ch.a_address, value);
      if (dma_debug_enabled() && g_cfg_lo_prints < 40) {
        g_cfg_lo_prints++;
        fprintf(stderr, "[DMA_CFG] ch%d $43%01X(aAdr_lo)=$%02X -> aAdr=$%04X\n", channel, reg, value, ch.a_address);
      }
      break;
    case 0x3:
      set_high(ch.a_address, value);
      if (dma_debug_enabled() && g_cfg_hi_prints < 40) {
        g_cfg_hi_prints++;
        fprintf(stderr, "[DMA_CFG] ch%d $43%01X(aAdr_hi)=$%02X -> aAdr=$%04X\n", channel, reg, value, ch.a_address);
      }
      break;
    case 0x4:
      // Printed before the store so that the line can show the old bank beside the new one.
      if (dma_debug_enabled() && g_cfg_bank_prints < 40) {
        g_cfg_bank_prints++;
        fprintf(stderr, "[DMA_CFG] ch%d $43%01X(bank)=$%02X (was $%02X) src=$%02X:%04X\n", channel, reg, value,
                ch.a_bank, value, ch.a_address);
      }
      ch.a_bank = value;
      break;
    case 0x5:
      set_low(ch.byte_count, value);
      break;
    case 0x6:
      set_high(ch.byte_count, value);
      break;
    case 0x7:
      ch.indirect_bank = value;
      break;
    case 0x8:
      set_low(ch.table_address, value);
      break;
    case 0x9:
      set_high(ch.table_address, value);
      break;
    case 0xA:
      ch.line_counter = value;
      break;
    case 0xB:
    case 0xF:
      ch.spare = value;
      break;
    // Registers $C to $E store nothing, but the write is still passed on to the cartridge chips
    // below.
    default:
      break;
  }
  // The SDD-1 watches the channel registers the main CPU writes.
  if (dma->machine && dma->machine->cart) cart_chips_dma_register_written(dma->machine->cart, address, value);
}

//-----------------------------------------------------------------------------
// [SECTION] General DMA
//-----------------------------------------------------------------------------

namespace {

// A LoROM board maps no ROM below $8000 of any bank, so a source there almost
// always means a wrong bank or address byte in the game's set-up.
void report_source_not_rom(const DmaState* dma, uint8_t channels) {
  const SnesState* machine = dma->machine;
  // One report per process is enough, and the question only makes sense on the two LoROM mappers
  // tested below.
  if (g_not_rom_reported || !machine || !machine->cart) return;
  const uint8_t mapper = machine->cart->mapper_type;
  if (mapper != kMapperLoRom && mapper != kMapperDsp1LoRom) return;
  for (int n = 0; n < kDmaChannels; n++) {
    const DmaChannel& ch = dma->channels[n];
    // Skips channels that are not being started, those that write to the A-bus, sources in banks
    // below $80, and addresses from $8000 up.
    if (!(channels & (1 << n)) || ch.from_b_bus || !(ch.a_bank & 0x80) || ch.a_address >= 0x8000) continue;
    fprintf(stderr, "[dma] channel %d armed from $%02X:%04X, which is not ROM on this cartridge (%u bytes to $21%02X)\n",
            n, ch.a_bank, ch.a_address, ch.byte_count ? ch.byte_count : 65536u, ch.b_address);
    g_not_rom_reported = true;
    return;
  }
}

}  // namespace

// Serves both enable registers. With `hdma` set, the value is the mask of per-line channels and
// nothing moves yet; otherwise it arms general DMA, which dma_step_unit then carries out. The
// value replaces the earlier mask in both cases, so a clear bit switches its channel off.
void dma_enable_write(DmaState* dma, uint8_t value, uint8_t hdma) {
  if (!dma) return;
  if (hdma) {
    for (int n = 0; n < kDmaChannels; n++) {
      // Only a channel going from off to on becomes pending. With channel 0 already enabled,
      // writing $03 marks channel 1 alone, and channel 0 carries on in its table undisturbed.
      DmaChannel& ch = dma->channels[n];
      const uint8_t bit = static_cast<uint8_t>(1 << n);
      if (!(value & bit))
        dma->hdma_pending &= static_cast<uint8_t>(~bit);
      else if (!ch.hdma_enabled)
        dma->hdma_pending |= bit;
      // Must follow the test above, which needs the previous enable state to spot a channel that
      // has just been switched on.
      ch.hdma_enabled = flag_byte(value & bit);
    }
    return;
  }

  report_source_not_rom(dma, value);
  for (int n = 0; n < kDmaChannels; n++) {
    // Channels whose bit is clear are disarmed here, so writing 0 cancels whatever was still
    // armed.
    dma->channels[n].dma_armed = (value >> n) & 1;
    dma->units_moved[n] = 0;
  }
  dma->busy = flag_byte(value);
  // The start-up cost is added to any wait still outstanding. From zero, 16 takes eight calls of
  // dma_step_unit to drain before the first byte moves.
  if (value) dma->wait_counter += 16;

  SnesState* machine = dma->machine;
  CartState* cart = machine ? machine->cart : nullptr;
  if (cart && cart->mapper_type == kMapperSdd1 && dma_debug_enabled()) {
    for (int n = 0; n < kDmaChannels && g_sdd1_arm_prints < 20; n++) {
      const DmaChannel& ch = dma->channels[n];
      if (!ch.dma_armed) continue;
      g_sdd1_arm_prints++;
      fprintf(stderr, "[DMA_SDD1_ARM] ch%d mode=%d bAdr=$%02X src=%02X:%04X size=$%04X r4800=$%02X r4801=$%02X\n", n,
              ch.mode & 7, ch.b_address, ch.a_bank, ch.a_address, ch.byte_count,
              cart_chip_read(cart, kCartChipSdd1, 0x4800, 0), cart_chip_read(cart, kCartChipSdd1, 0x4801, 0));
    }
  }

  // Rebuilt on each start: a bit is set for a channel whose data the cartridge chip agrees to
  // supply. dma_transfer_unit asks the chip for bytes only on those channels.
  dma->chip_streams = 0;
  for (int n = 0; cart && value && n < kDmaChannels; n++) {
    const DmaChannel& ch = dma->channels[n];
    // The chip is asked last, so it hears only of armed channels that read from the A-bus.
    if (ch.dma_armed && !ch.from_b_bus &&
        cart_chips_dma_start(cart, static_cast<uint8_t>(n), snes_address24(ch.a_bank, ch.a_address), ch.byte_count))
      dma->chip_streams |= static_cast<uint8_t>(1 << n);
  }

  // The channels are ready at this point; the rest only informs the observer and the debug output.
  if (!value || !machine || !machine->ppu) return;
  for (int n = 0; n < kDmaChannels; n++) {
    const DmaChannel& ch = dma->channels[n];
    if (!ch.dma_armed) continue;
    const uint16_t vmadd = ppu_vmadd(machine->ppu);
    // The observer is told at arming time, before any byte has moved, and whichever way the
    // channel runs. It gets the raw count, so 0 here means 65536 bytes.
    if (g_dma_vram_observer && (ch.b_address == 0x18 || ch.b_address == 0x19))
      g_dma_vram_observer(ch.a_bank, ch.a_address, vmadd, ch.byte_count);
    const bool watched = ch.b_address == 0x18 || ch.b_address == 0x19 || ch.b_address == 0x21 || ch.b_address == 0x22;
    if (watched && dma_debug_enabled() && g_channel_prints < 50) {
      g_channel_prints++;
      fprintf(stderr,
              "[DMA_CH%d] mode=%d bAdr=$%02X src=%02X:%04X size=$%04X vmadd=$%04X fixed=%d dec=%d fromB=%d\n", n,
              ch.mode & 7, ch.b_address, ch.a_bank, ch.a_address, ch.byte_count, vmadd, ch.fixed, ch.decrement,
              ch.from_b_bus);
    }
  }
}

// Each call does one small piece of work: it drains two from the wait, moves one byte, or finds
// nothing armed and clears `busy`. It returns 0 only when there was nothing to do, so a caller can
// repeat it until then.
int dma_step_unit(DmaState* dma) {
  if (!dma || !dma->busy) return 0;
  if (dma->wait_counter) {
    // Every charge is even, but a loaded state may hold an odd count: stop at
    // zero rather than wrap into a stall of four billion steps.
    dma->wait_counter -= dma->wait_counter < 2 ? dma->wait_counter : 2;
    return 1;
  }
  // The search starts from channel 0 on each call, so the lowest armed channel runs to its end
  // before a higher one gets a byte.
  int n = 0;
  while (n < kDmaChannels && !dma->channels[n].dma_armed) n++;
  if (n == kDmaChannels) {
    dma->busy = 0;
    return 1;
  }
  DmaChannel& ch = dma->channels[n];
  // The sum is cut to 8 bits so that the target stays on the B-bus: $FF plus an offset of 1
  // becomes $00.
  const uint8_t b_address = static_cast<uint8_t>(ch.b_address + unit_offset(mode_of(ch), ch.unit_index));
  // Tells code reached through the bus who is accessing it. It has to go back to kDmaBusCpu right
  // after the transfer, or later CPU accesses would be taken for DMA.
  g_dma_bus_context = kDmaBusGeneralDma;
  dma_transfer_unit(dma, ch.a_address, ch.a_bank, b_address, ch.from_b_bus, static_cast<uint8_t>(n));
  g_dma_bus_context = kDmaBusCpu;
  // Steps through four offsets whatever the mode, since unit_offset has four entries to pick from
  // for each mode.
  ch.unit_index = (ch.unit_index + 1) & 3;
  // Three more calls drain this, so a byte takes four calls in all, which is 8 master clocks at
  // two per call.
  dma->wait_counter += 6;
  // The address wraps within its bank: $FFFF goes to $0000 and a_bank is left alone.
  if (!ch.fixed) ch.a_address = static_cast<uint16_t>(ch.decrement ? ch.a_address - 1 : ch.a_address + 1);
  // Read after the transfer, so a count changed during it is honoured. A count of 1 ends the
  // channel with 0 left; a count of 0 wraps to $FFFF and goes on, which makes 65536 bytes.
  const uint16_t count = ch.byte_count;
  ch.byte_count = static_cast<uint16_t>(count - 1);
  // The count alone would end the channel unless something rewrites it
  // mid-transfer (a hook can): the byte total ends it regardless.
  if (count == 1 || ++dma->units_moved[n] >= kDmaMaxChannelBytes) {
    // The next transfer on this channel has to begin at the mode's first offset, even if this one
    // stopped partway through the pattern.
    ch.unit_index = 0;
    ch.dma_armed = 0;
    dma->units_moved[n] = 0;
    // Each finished channel adds four draining calls. `busy` stays set meanwhile and falls only
    // when a later call finds no channel armed.
    dma->wait_counter += 8;
  }
  return 1;
}

// Moves a single byte and leaves the channel's address, count and unit index to the caller. The
// given `channel` only selects the chip stream and labels the debug lines.
void dma_transfer_unit(DmaState* dma, uint16_t a_address, uint8_t bank, uint8_t b_address, uint8_t from_b_bus,
                       uint8_t channel) {
  if (!dma || !dma->machine) return;
  SnesState* machine = dma->machine;
  const uint32_t full_address = snes_address24(bank, a_address);
  if (from_b_bus) {
    abus_write(machine, full_address, snes_read_bbus(machine, b_address));
    return;
  }
  if ((dma->chip_streams >> (channel & 7)) & 1) [[unlikely]] {
    uint8_t streamed = 0;
    // If the chip has no byte to give, control falls through to the ordinary A-bus read below.
    // When it has one, the A-bus is not read at all.
    if (cart_chips_dma_read(machine->cart, channel, &streamed)) {
      if (dma_debug_enabled() && g_chip_stream_prints < 30) {
        g_chip_stream_prints++;
        fprintf(stderr, "[SDD1_DMA] ch%d bAdr=$%02X val=$%02X\n", channel, b_address, streamed);
      }
      snes_write_bbus(machine, b_address, streamed);
      return;
    }
  }
  const uint8_t value = abus_read(machine, full_address);
  if (dma_debug_enabled() && (b_address == 0x21 || b_address == 0x22) && g_cgram_prints < 30) {
    g_cgram_prints++;
    fprintf(stderr, "[DMA_CGRAM] ch%d bAdr=$%02X val=$%02X src=%02X:%04X fullAddr=%06X\n", channel, b_address, value,
            bank, a_address, full_address);
  }
  snes_write_bbus(machine, b_address, value);
}

//-----------------------------------------------------------------------------
// [SECTION] Per-line HDMA
//-----------------------------------------------------------------------------

namespace {

// The line counter, and for indirect tables the data pointer, of the entry at
// the table address. A counter of 0 ends the channel for the frame.
void load_entry(SnesState* machine, DmaChannel& ch) {
  // Reading through hdma_read leaves the table address just past the entry, which is where direct
  // data or the following entry starts.
  ch.line_counter = hdma_read(machine, ch.a_bank, &ch.table_address);
  ch.hdma_terminated = ch.line_counter == 0;
  // The closing 0 has no pointer after it, so nothing more is read from the table once it is
  // found.
  if (ch.indirect && ch.line_counter) {
    const uint8_t low = hdma_read(machine, ch.a_bank, &ch.table_address);
    const uint8_t high = hdma_read(machine, ch.a_bank, &ch.table_address);
    // The pointer borrows byte_count, so indirect HDMA overwrites the length a general DMA on the
    // same channel would use.
    ch.byte_count = static_cast<uint16_t>(low | (high << 8));
  }
  // A new entry always moves data on its first line.
  ch.hdma_do_transfer = !ch.hdma_terminated;
}

}  // namespace

// Loads from wherever the channel's table address stands; it neither rewinds the table nor clears
// the pending bit, as hdma_init_frame does.
void hdma_load_entry(DmaState* dma, int channel) {
  if (!dma || !dma->machine || channel < 0 || channel >= kDmaChannels) return;
  load_entry(dma->machine, dma->channels[channel]);
}

// Has to run before the frame's first hdma_run_line: it rewinds the enabled channels to their
// table start and revives those that reached their closing 0 in the last frame.
void hdma_init_frame(DmaState* dma) {
  if (!dma || !dma->machine) return;
  for (int n = 0; n < kDmaChannels; n++) {
    DmaChannel& ch = dma->channels[n];
    if (!ch.hdma_enabled) continue;
    // The entry is loaded right here, so a bit left set would make the first line load it again
    // and move no data.
    dma->hdma_pending &= static_cast<uint8_t>(~(1 << n));
    // HDMA advances only the copy in table_address; a_address keeps the start for the next frame.
    ch.table_address = ch.a_address;
    load_entry(dma->machine, ch);
    ch.unit_index = 0;
  }
}

void hdma_run_line(DmaState* dma) {
  if (!dma || !dma->machine) return;
  SnesState* machine = dma->machine;
  for (int n = 0; n < kDmaChannels; n++) {
    DmaChannel& ch = dma->channels[n];
    if (!ch.hdma_enabled) continue;
    const uint8_t bit = static_cast<uint8_t>(1 << n);
    if (dma->hdma_pending & bit) {
      // Enabled mid-frame: this line only reads the first entry.
      dma->hdma_pending &= static_cast<uint8_t>(~bit);
      ch.table_address = ch.a_address;
      load_entry(machine, ch);
      ch.unit_index = 0;
      continue;
    }
    // A finished channel stays silent until hdma_init_frame rewinds it or it is switched off and
    // on again.
    if (ch.hdma_terminated) continue;
    if (ch.hdma_do_transfer) {
      const uint8_t mode = mode_of(ch);
      g_dma_bus_context = kDmaBusHdma;
      for (int j = 0; j < kDmaModeUnits[mode]; j++) {
        // Direct data lies in the table itself, so reading it also carries table_address towards
        // the next entry. Indirect data moves byte_count instead and leaves the table alone.
        const uint8_t value = ch.indirect ? hdma_read(machine, ch.indirect_bank, &ch.byte_count)
                                          : hdma_read(machine, ch.a_bank, &ch.table_address);
        // HDMA always writes the B-bus, whatever the direction bit says.
        snes_write_bbus(machine, static_cast<uint8_t>(ch.b_address + unit_offset(mode, static_cast<uint8_t>(j))),
                        value);
      }
      g_dma_bus_context = kDmaBusCpu;
    }
    // Bit 7 means repeat and the low seven bits count lines. $03 moves data on the first of three
    // lines; $83 moves data on each of three; $80 drops to $7F after its first line and so holds
    // for 128 lines.
    ch.line_counter = static_cast<uint8_t>(ch.line_counter - 1);
    ch.hdma_do_transfer = flag_byte(ch.line_counter & 0x80);
    // Loading at the end of the line has the next entry ready for the following one. It must come
    // after the repeat test, because load_entry sets hdma_do_transfer anew.
    if (!(ch.line_counter & 0x7F)) load_entry(machine, ch);
  }
}

// Gives the channels still waiting to load their first entry, not the ones that are enabled.
uint8_t dma_hdma_active(const DmaState* dma) { return dma ? dma->hdma_pending : 0; }

void dma_set_hdma_active(DmaState* dma, uint8_t mask) {
  if (dma) dma->hdma_pending = mask;
}

//-----------------------------------------------------------------------------
// [SECTION] Frame-at-once HDMA
//-----------------------------------------------------------------------------

namespace {

// Compared as integers because the pointer may belong to another buffer altogether, and by
// subtraction so that a huge count cannot overflow the sum. A zero count exactly at the end still
// passes.
inline bool inside(const uint8_t* pointer, size_t count, const uint8_t* base, size_t size) {
  if (!pointer || !base) return false;
  const uintptr_t p = reinterpret_cast<uintptr_t>(pointer);
  const uintptr_t b = reinterpret_cast<uintptr_t>(base);
  return p >= b && p - b <= size && count <= size - (p - b);
}

// A null table is what hdma_engine_step takes as finished, so the engine stays quiet until it is
// set up again.
inline void deactivate(HdmaLineEngine* engine) {
  engine->table = nullptr;
  engine->indirect_data = nullptr;
}

}  // namespace

// Translates only the starting address. The result may be unusable, or may run off its buffer as
// the engine advances it, so hdma_engine_step checks with hdma_engine_readable before each read.
const uint8_t* hdma_engine_pointer(uint32_t address) {
  const uint8_t bank = snes_bank_of(address);
  const uint16_t offset = snes_offset_of(address);
  // snes_wram_offset's rule spelled out, as on the CPU bus: shorter here.
  if (bank == 0x7E || bank == 0x7F) return g_wram + (address & kWramMask);
  if (snes_is_system_bank(bank) && offset < 0x2000) return g_wram + offset;
  return snes_rom_pointer(address & 0xFFFFFF);
}

bool hdma_engine_readable(const uint8_t* pointer, size_t count) {
  if (inside(pointer, count, g_wram, kWramSize)) return true;
  const CartState* cart = g_snes ? g_snes->cart : nullptr;
  // Without a cartridge only WRAM counts as readable, since the ROM size comes from the cartridge.
  return cart && inside(pointer, count, g_rom, cart->rom_size);
}

void hdma_engine_init(HdmaLineEngine* engine, const DmaChannel* channel) {
  if (!engine) return;
  // Set before the channel is looked at, so the machine is marked even when the channel is missing
  // or disabled.
  if (g_snes) g_snes->frame_at_once_hdma = 1;
  *engine = HdmaLineEngine{};
  if (!channel || !channel->hdma_enabled) return;
  // The engine takes its own copy of the setup, so register writes made later do not disturb an
  // engine already running.
  engine->table = hdma_engine_pointer(snes_address24(channel->a_bank, channel->a_address));
  // Packed as in register $43x0: an indirect channel in mode 2 gives $42.
  engine->flags = static_cast<uint8_t>((channel->indirect ? 0x40 : 0) | (channel->mode & 7));
  engine->b_address = channel->b_address;
  engine->indirect_bank = channel->indirect_bank;
}

// Does one line's work for one channel. Unlike hdma_run_line, it loads an entry at the start of
// the line that needs it, not at the end of the line before.
void hdma_engine_step(HdmaLineEngine* engine) {
  if (!engine || !engine->table) return;
  const bool indirect = engine->flags & 0x40;
  // Lines left and no repeat bit: just count. An entry of $03 moves data in the step that loads
  // it, then passes here twice, with 2 and with 1, before the next load.
  if ((engine->line_counter & 0x7F) && !(engine->line_counter & 0x80)) {
    engine->line_counter--;
    return;
  }
  if (!(engine->line_counter & 0x7F)) {
    // A table that runs out of WRAM or ROM ends the channel just as a closing 0 does.
    if (!hdma_engine_readable(engine->table, 1)) return deactivate(engine);
    engine->line_counter = *engine->table++;
    if (!engine->line_counter) return deactivate(engine);
    if (indirect) {
      if (!hdma_engine_readable(engine->table, 2)) return deactivate(engine);
      const uint16_t address = static_cast<uint16_t>(engine->table[0] | (engine->table[1] << 8));
      engine->table += 2;
      engine->indirect_data = hdma_engine_pointer(snes_address24(engine->indirect_bank, address));
    }
  }
  const uint8_t mode = engine->flags & 7;
  // The engine also works with no machine wired up, writing to the global PPU in that case.
  PpuState* ppu = g_snes ? g_snes->ppu : g_ppu;
  g_dma_bus_context = kDmaBusHdma;
  for (int i = 0; i < kDmaModeUnits[mode]; i++) {
    // A reference to the pointer, so that the increment below advances the engine's own position
    // in whichever stream is in use.
    const uint8_t*& source = indirect ? engine->indirect_data : engine->table;
    if (!hdma_engine_readable(source, 1)) {
      // The early exit has to restore the bus context as well, or the CPU's next accesses would
      // pass for HDMA.
      g_dma_bus_context = kDmaBusCpu;
      return deactivate(engine);
    }
    ppu_write(ppu, static_cast<uint8_t>(engine->b_address + unit_offset(mode, static_cast<uint8_t>(i))), *source++);
  }
  g_dma_bus_context = kDmaBusCpu;
  engine->line_counter--;
}

//-----------------------------------------------------------------------------
// [SECTION] Reset and save state
//-----------------------------------------------------------------------------

void dma_reset(DmaState* dma) {
  if (!dma) return;
  dma->hdma_pending = 0;
  for (DmaChannel& ch : dma->channels) {
    ch = DmaChannel{};
    ch.b_address = 0xFF;
    ch.a_address = 0xFFFF;
    ch.a_bank = 0xFF;
    ch.byte_count = 0xFFFF;
    ch.indirect_bank = 0xFF;
    ch.table_address = 0xFFFF;
    ch.line_counter = 0xFF;
    ch.spare = 0xFF;
    // With the mode at 7 and the five flags below set, register $43x0 reads back as $FF, like the
    // other stored registers.
    ch.mode = 7;
    ch.fixed = 1;
    ch.decrement = 1;
    ch.indirect = 1;
    ch.from_b_bus = 1;
    ch.bit5 = 1;
  }
  dma->wait_counter = 0;
  dma->busy = 0;
  dma->in_general_dma = 0;
  for (uint32_t& units : dma->units_moved) units = 0;
  dma->chip_streams = 0;
}

// The channel records go into the block as they lie in memory.
static_assert(std::endian::native == std::endian::little);

void dma_serialize(DmaState* dma, StateStream* stream) {
  if (!dma || !stream) return;
  // The raw channel records are the file format, so changing the layout of DmaChannel changes what
  // existing states mean.
  constexpr size_t kChannelBytes = sizeof(dma->channels);
  // Starts zeroed so that bytes no field fills are saved as 0 and not as stack leftovers.
  uint8_t block[kDmaStateBlockSize] = {};
  size_t size = kDmaStateBlockSize;
  size_t wait_at = 210, busy_at = 214;

  // An older file has the picture unit's block right after 216 bytes.
  if (stream->direction == kStateLoad && ppu_state_block_ahead(stream, kDmaLegacyStateBlockSize)) {
    // The wait count and busy flag sit two bytes earlier in the shorter block; the channel records
    // start at 0 in both.
    size = kDmaLegacyStateBlockSize;
    wait_at = 208;
    busy_at = 212;
  }

  if (stream->direction == kStateSave) {
    memcpy(block, dma->channels, kChannelBytes);
    memcpy(block + wait_at, &dma->wait_counter, 4);
    block[busy_at] = dma->busy;
  }
  stream->transfer(stream, block, size);
  // Loading goes through the block so that a failed read leaves the live DMA state untouched.
  if (stream->direction == kStateSave || stream->error) return;
  memcpy(dma->channels, block, kChannelBytes);
  // Copied bytewise because offset 210 is not aligned for a 32-bit read.
  memcpy(&dma->wait_counter, block + wait_at, 4);
  dma->busy = flag_byte(block[busy_at]);
  // A state is taken between transfers.
  dma->in_general_dma = 0;
  // The byte totals and chip streams are not in the block. After a load the totals count from
  // zero, and channels read the A-bus until dma_enable_write asks the chip again.
  for (uint32_t& units : dma->units_moved) units = 0;
  dma->chip_streams = 0;
}

// Replays the source address, bank and byte count of each channel to the chips as if the CPU had
// just written them, for a chip that knows them only by watching writes. The channels themselves
// are only read.
void dma_offer_registers_to_chips(DmaState* dma) {
  if (!dma || !dma->machine || !dma->machine->cart) return;
  for (int n = 0; n < kDmaChannels; n++) {
    for (int reg = 2; reg <= 6; reg++) {
      // Channel 3 with register 5 gives $4335, the same address a CPU write would carry.
      const uint16_t address = static_cast<uint16_t>(0x4300 | (n << 4) | reg);
      cart_chips_dma_register_written(dma->machine->cart, address, dma_read_register(dma, address));
    }
  }
}
