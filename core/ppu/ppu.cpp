// The PPU record: register writes and reads, the three memory ports with their
// latches, reset, the save-state block and the run-ahead latch block.
//
// Index of this file
// [SECTION] Reset
// [SECTION] Memory ports
// [SECTION] Register writes
// [SECTION] Register reads
// [SECTION] Save state and run-ahead latches

#include "core/ppu/ppu.h"

#include <bit>
#include <cstring>

#include "core/machine/machine.h"
#include "core/ppu/ppu_write_log.h"
#include "core/ppu/wide_tilemap.h"
#include "host/base/flag.h"
#include "host/base/state_stream.h"

// The register image and the memories are copied to and from save states as
// they lie in memory; the block is little-endian.
static_assert(std::endian::native == std::endian::little);

// Called once for each byte written through the VRAM data ports, after the store, with the byte
// address (word * 2, plus 1 for the high byte). Null means no observer. Loading a state changes
// VRAM without calling it.
PpuVramWriteObserver ppu_vram_write_observer = nullptr;

//-----------------------------------------------------------------------------
// [SECTION] Reset
//-----------------------------------------------------------------------------

void ppu_reset(PpuState* ppu) {
  if (!ppu) return;
  // The render target, its flags and the capture buffers are set up from outside the emulated
  // registers, so they are carried across the clearing below. A new field of that kind must be
  // saved here and put back after the `memset`, or a reset loses it.
  const uint32_t render_flags = ppu->render_flags;
  const uint32_t pitch = ppu->pitch;
  uint32_t* const pixels = ppu->pixels;
  uint32_t* const scaled_base = ppu->scaled_base;
  const uint64_t scaled_stride = ppu->scaled_stride;
  const uint32_t scaled_width = ppu->scaled_width;
  const uint32_t scaled_height = ppu->scaled_height;
  const uint32_t scaled_scale = ppu->scaled_scale;
  uint32_t capture_line_size[kPpuCaptureSlots];
  uint32_t* capture_buffer[kPpuCaptureSlots];
  for (int i = 0; i < kPpuCaptureSlots; i++) {
    capture_line_size[i] = ppu->capture_line_size[i];
    capture_buffer[i] = ppu->capture_buffer[i];
  }

  memset(static_cast<void*>(ppu), 0, sizeof(PpuState));

  ppu->render_flags = render_flags;
  ppu->pitch = pitch;
  ppu->pixels = pixels;
  ppu->scaled_base = scaled_base;
  ppu->scaled_stride = scaled_stride;
  ppu->scaled_width = scaled_width;
  ppu->scaled_height = scaled_height;
  ppu->scaled_scale = scaled_scale;
  for (int i = 0; i < kPpuCaptureSlots; i++) {
    ppu->capture_line_size[i] = capture_line_size[i];
    ppu->capture_buffer[i] = capture_buffer[i];
  }
  // A step of 0 would leave the VRAM address standing still until the first $2115 write.
  ppu->vram_step = 1;
  ppu->tracker_enable = 1;
  ppu->tracker_line = -1;
}

//-----------------------------------------------------------------------------
// [SECTION] Memory ports
//-----------------------------------------------------------------------------

uint16_t ppu_vram_address(const PpuState* ppu) {
  // The remap rotates the low 8, 9 or 10 bits left by three and leaves the higher bits alone. In
  // mode 1, address $0021 becomes $0009: the low five bits move up to give $08 and bit 5 comes
  // down as 1. Only the access is remapped; the stored address keeps counting in its plain form.
  const uint16_t a = ppu->vram_address;
  switch (ppu->vram_remap & 3) {
    case 1: return static_cast<uint16_t>((a & 0xFF00) | ((a << 3) & 0xFF) | ((a >> 5) & 7));
    case 2: return static_cast<uint16_t>((a & 0xFE00) | ((a << 3) & 0x1FF) | ((a >> 6) & 7));
    case 3: return static_cast<uint16_t>((a & 0xFC00) | ((a << 3) & 0x3FF) | ((a >> 7) & 7));
    default: return a;
  }
}

// Writes one half of a word and keeps the other. The address counter holds 16 bits but VRAM has
// 32768 words, so the upper half of the range mirrors the lower. The address steps only after the
// half that `vram_increment_high` selects, so a low and high pair written in the matching order
// fills one word and steps once.
static void vram_data_write(PpuState* ppu, bool high, uint8_t value) {
  const uint16_t word = ppu_vram_address(ppu) & 0x7FFF;
  uint16_t& cell = ppu->vram[word];
  cell = high ? static_cast<uint16_t>((cell & 0x00FF) | (value << 8)) : static_cast<uint16_t>((cell & 0xFF00) | value);
  ppu->vram_changes++;
  if (ppu_vram_write_observer) ppu_vram_write_observer(word * 2u + (high ? 1u : 0u), value);
  wide_mirror_vram_write(word, cell);
  if (high == (ppu->vram_increment_high != 0)) ppu->vram_address = static_cast<uint16_t>(ppu->vram_address + ppu->vram_step);
}

// Has the same effect as writing $2118 and then $2119, including the change count and the order of
// callbacks. Keep it in step with `vram_data_write`.
void ppu_write_vram_word(PpuState* ppu, uint16_t value) {
  if (!ppu) return;
  if (!ppu->vram_increment_high) {
    // Stepping after the low byte: the high byte goes to the next word.
    vram_data_write(ppu, false, static_cast<uint8_t>(value));
    vram_data_write(ppu, true, static_cast<uint8_t>(value >> 8));
    return;
  }
  // Both bytes land in one word; the observer and the shadow still see the
  // two byte writes in order.
  const uint16_t word = ppu_vram_address(ppu) & 0x7FFF;
  // The low byte is stored alone first, so the observer and the wide mirror meet the half-updated
  // word just as they would between two separate port writes.
  ppu->vram[word] = static_cast<uint16_t>((ppu->vram[word] & 0xFF00) | (value & 0xFF));
  ppu->vram_changes += 2;
  if (ppu_vram_write_observer) ppu_vram_write_observer(word * 2u, static_cast<uint8_t>(value));
  wide_mirror_vram_write(word, ppu->vram[word]);
  ppu->vram[word] = value;
  if (ppu_vram_write_observer) ppu_vram_write_observer(word * 2u + 1, static_cast<uint8_t>(value >> 8));
  wide_mirror_vram_write(word, value);
  ppu->vram_address = static_cast<uint16_t>(ppu->vram_address + ppu->vram_step);
}

// Fills the latch from the current address without moving it. Reads return this latch and not the
// VRAM cell, so whatever sets the address has to call this.
static void vram_prefetch(PpuState* ppu) {
  ppu->vram_read_latch = ppu->vram[ppu_vram_address(ppu) & 0x7FFF];
}

// Advancing past the last word of a table wraps into the other one: the low
// table wraps to the high table, the high table back to the low one.
static void oam_data_write(PpuState* ppu, uint8_t value) {
  // The high table has 32 bytes, so only the low four address bits and the flip pick one: address
  // $11 with flip 1 gives byte 3. Each byte is stored at once, unlike the low table, which waits
  // for a pair. The address still counts through its full range before the table select changes,
  // so the 32 bytes repeat.
  if (ppu->oam_high_select) {
    ppu->oam_high[((ppu->oam_address & 15) * 2) | (ppu->oam_flip & 1)] = value;
    ppu->oam_changes++;
    if (ppu->oam_flip) {
      ppu->oam_address++;
      if (ppu->oam_address == 0) {
        ppu->oam_high_select = 0;
        ppu->oam_flip = 0;
        return;
      }
    }
    ppu->oam_flip ^= 1;
    return;
  }
  if (!ppu->oam_flip) {
    ppu->oam_latch = value;
    ppu->oam_flip = 1;
    return;
  }
  // The low table changes only here, on the second byte: $34 then $12 stores $1234. A lone first
  // byte stays in the latch and is dropped if $2102 or $2103 clears the flip.
  ppu->oam[ppu->oam_address] = static_cast<uint16_t>((value << 8) | ppu->oam_latch);
  ppu->oam_address++;
  ppu->oam_changes++;
  if (ppu->oam_address == 0) ppu->oam_high_select = 1;
  ppu->oam_flip = 0;
}

// Mirrors `oam_data_write` in its stepping and wrapping, and shares the address, table select and
// flip with it, so mixed reads and writes advance one common position. It leaves `oam_latch`
// untouched.
static uint8_t oam_data_read(PpuState* ppu) {
  if (ppu->oam_high_select) {
    const uint8_t value = ppu->oam_high[((ppu->oam_address & 15) * 2) | (ppu->oam_flip & 1)];
    if (ppu->oam_flip) {
      ppu->oam_address++;
      if (ppu->oam_address == 0) {
        ppu->oam_high_select = 0;
        ppu->oam_flip = 0;
        return value;
      }
    }
    ppu->oam_flip ^= 1;
    return value;
  }
  const uint16_t word = ppu->oam[ppu->oam_address];
  if (!ppu->oam_flip) {
    ppu->oam_flip = 1;
    return static_cast<uint8_t>(word);
  }
  ppu->oam_address++;
  if (ppu->oam_address == 0) ppu->oam_high_select = 1;
  ppu->oam_flip = 0;
  return static_cast<uint8_t>(word >> 8);
}

//-----------------------------------------------------------------------------
// [SECTION] Register writes
//-----------------------------------------------------------------------------

// BGnHOFS takes its low bits from two latches: bits 3-7 from the last byte
// written to any scroll register, bits 0-2 from the last horizontal one.
static void write_hofs(PpuState* ppu, int layer, uint8_t value) {
  // Writing $2B and then $01 leaves $12B: $01 gives bit 8, the scroll latch gives $28 and the
  // horizontal latch gives 3. Both latches must be replaced only after the value is built, since
  // the formula needs the previous byte.
  ppu->regs.bg_hofs[layer] =
      static_cast<uint16_t>((((value << 8) | (ppu->scroll_latch & 0xF8)) & 0x3FF) | (ppu->hscroll_latch & 7));
  ppu->scroll_latch = value;
  ppu->hscroll_latch = value;
}

// Takes all eight low bits from the shared scroll latch and leaves `hscroll_latch` alone, so a
// vertical write between two horizontal ones alters bits 3-7 of the later result but not bits 0-2.
static void write_vofs(PpuState* ppu, int layer, uint8_t value) {
  ppu->regs.bg_vofs[layer] = static_cast<uint16_t>(((value << 8) | ppu->scroll_latch) & 0x3FF);
  ppu->scroll_latch = value;
}

// One latch serves every Mode 7 register written in two halves, low byte first. After the first
// write the register briefly holds that byte as its high half over an older low half; the second
// write completes it. Interleaving two registers' writes therefore mixes their bytes.
static uint16_t mode7_latched(PpuState* ppu, uint8_t value) {
  const uint16_t word = static_cast<uint16_t>((value << 8) | ppu->mode7_latch);
  ppu->mode7_latch = value;
  return word;
}

void ppu_write(PpuState* ppu, uint8_t reg, uint8_t value) {
  if (!ppu || reg >= 0x34) return;
  // The four data ports for OAM, VRAM and CGRAM stay out of the log; other registers are logged
  // before they take effect.
  if (reg != 0x04 && reg != 0x18 && reg != 0x19 && reg != 0x22)
    ppu_write_log_record(static_cast<uint16_t>(0x2100 + reg), value);
  PpuRegisters& r = ppu->regs;
  switch (reg) {
    case 0x00: r.inidisp = value; break;
    case 0x01: r.obsel = value; break;
    case 0x02:
      r.oamaddl = value;
      ppu->oam_address = value;
      // Writing either address register reloads the position from both, so $2102 also brings back
      // the table bit last written to $2103. Clearing the flip makes the next data byte a first
      // byte.
      ppu->oam_high_select = r.oamaddh & 1;
      ppu->oam_flip = 0;
      break;
    case 0x03:
      r.oamaddh = value;
      ppu->oam_high_select = value & 1;
      ppu->oam_address = r.oamaddl;
      ppu->oam_flip = 0;
      break;
    case 0x04: oam_data_write(ppu, value); break;
    case 0x05: r.bgmode = value; break;
    case 0x06:
      r.mosaic = value;
      ppu->mosaic_start_line = 0;
      break;
    case 0x07: case 0x08: case 0x09: case 0x0A: r.bgsc[reg - 0x07] = value; break;
    case 0x0B: r.char_bases = static_cast<uint16_t>((r.char_bases & 0xFF00) | value); break;
    case 0x0C: r.char_bases = static_cast<uint16_t>((r.char_bases & 0x00FF) | (value << 8)); break;
    case 0x0D:
      // The same byte feeds two registers through separate latches: the 13-bit Mode 7 offset and
      // the 10-bit offset of the first background. Both are kept current whatever the mode is.
      r.m7hofs = mode7_latched(ppu, value) & 0x1FFF;
      write_hofs(ppu, 0, value);
      break;
    case 0x0E:
      r.m7vofs = mode7_latched(ppu, value) & 0x1FFF;
      write_vofs(ppu, 0, value);
      break;
    case 0x0F: write_hofs(ppu, 1, value); break;
    case 0x10: write_vofs(ppu, 1, value); break;
    case 0x11: write_hofs(ppu, 2, value); break;
    case 0x12: write_vofs(ppu, 2, value); break;
    case 0x13: write_hofs(ppu, 3, value); break;
    case 0x14: write_vofs(ppu, 3, value); break;
    case 0x15:
      // The low two bits select a step of 1, 32, 128 or 128 words.
      ppu->vram_step = (value & 3) == 0 ? 1 : (value & 3) == 1 ? 32 : 128;
      ppu->vram_remap = (value >> 2) & 3;
      ppu->vram_increment_high = (value >> 7) & 1;
      break;
    case 0x16:
      ppu->vram_address = static_cast<uint16_t>((ppu->vram_address & 0xFF00) | value);
      // Each address half refills the latch, so after $2116 alone it holds the word at the
      // half-updated address, and $2117 fetches again from the complete one.
      vram_prefetch(ppu);
      break;
    case 0x17:
      ppu->vram_address = static_cast<uint16_t>((ppu->vram_address & 0x00FF) | (value << 8));
      vram_prefetch(ppu);
      break;
    case 0x18: vram_data_write(ppu, false, value); break;
    case 0x19: vram_data_write(ppu, true, value); break;
    case 0x1A: r.m7sel = value; break;
    case 0x1B: r.m7a = static_cast<int16_t>(mode7_latched(ppu, value)); break;
    case 0x1C: r.m7b = static_cast<int16_t>(mode7_latched(ppu, value)); break;
    case 0x1D: r.m7c = static_cast<int16_t>(mode7_latched(ppu, value)); break;
    case 0x1E: r.m7d = static_cast<int16_t>(mode7_latched(ppu, value)); break;
    case 0x1F: r.m7x = mode7_latched(ppu, value) & 0x1FFF; break;
    case 0x20: r.m7y = mode7_latched(ppu, value) & 0x1FFF; break;
    case 0x21:
      ppu->cgram_address = value;
      ppu->cgram_flip = 0;
      break;
    case 0x22:
      // The colour changes only when the second byte arrives; the first waits in the latch.
      // Writing $2121 clears the flip, so a half-finished pair is abandoned.
      if (!ppu->cgram_flip) {
        ppu->cgram_latch = value;
        ppu->cgram_flip = 1;
      } else {
        ppu->cgram[ppu->cgram_address] = static_cast<uint16_t>((value << 8) | ppu->cgram_latch);
        ppu->cgram_address++;
        ppu->cgram_flip = 0;
      }
      break;
    // The three window select registers share one 24-bit value, $2123 lowest, and each write
    // replaces only its own byte.
    case 0x23: r.window_selects = (r.window_selects & 0xFFFF00u) | value; break;
    case 0x24: r.window_selects = (r.window_selects & 0xFF00FFu) | (static_cast<uint32_t>(value) << 8); break;
    case 0x25: r.window_selects = (r.window_selects & 0x00FFFFu) | (static_cast<uint32_t>(value) << 16); break;
    case 0x26: case 0x27: case 0x28: case 0x29: r.wh[reg - 0x26] = value; break;
    case 0x2A: r.window_logic = static_cast<uint16_t>((r.window_logic & 0xFF00) | value); break;
    case 0x2B: r.window_logic = static_cast<uint16_t>((r.window_logic & 0x00FF) | (value << 8)); break;
    case 0x2C: r.tm = value; break;
    case 0x2D: r.ts = value; break;
    case 0x2E: r.tmw = value; break;
    case 0x2F: r.tsw = value; break;
    case 0x30: r.cgwsel = value; break;
    case 0x31: r.cgadsub = value; break;
    case 0x32: {
      // The top three bits choose which channels take the 5-bit intensity, and several may be set
      // at once. $25 sets red to 5 and leaves green and blue; $E0 clears all three.
      const uint16_t c = value & 0x1F;
      uint16_t f = r.fixed_color;
      if (value & 0x80) f = static_cast<uint16_t>((f & ~(0x1F << 10)) | (c << 10));
      if (value & 0x40) f = static_cast<uint16_t>((f & ~(0x1F << 5)) | (c << 5));
      if (value & 0x20) f = static_cast<uint16_t>((f & ~0x1F) | c);
      r.fixed_color = f;
      break;
    }
    case 0x33: r.setini = value; break;
    default: break;
  }
}

//-----------------------------------------------------------------------------
// [SECTION] Register reads
//-----------------------------------------------------------------------------

uint8_t ppu_read(PpuState* ppu, uint8_t reg) {
  if (!ppu) return 0;
  switch (reg) {
    case 0x34: case 0x35: case 0x36: {
      // The signed 16-bit `m7a` times the signed high byte of `m7b`, worked out afresh on each
      // read. With $0100 and $FE00 it is 256 * -2 = -512, or $FFFFFE00, so the three registers
      // return $00, $FE and $FF. The shift is done unsigned to pick the bytes.
      const int32_t product = static_cast<int32_t>(ppu->regs.m7a) * static_cast<int8_t>(ppu->regs.m7b >> 8);
      return static_cast<uint8_t>(static_cast<uint32_t>(product) >> (8 * (reg - 0x34)));
    }
    case 0x37:
      // Without a machine (tests, tools) the beam stands at 0, 0.
      ppu->h_latch = g_snes ? static_cast<uint16_t>(g_snes->h_pos / 4) : 0;
      ppu->v_latch = g_snes ? g_snes->scanline : 0;
      // Both counters start again at their low byte, so a read pair after a new latch is not split
      // across the old one. `h_pos` runs to 1363, so the latched H value is at most 340.
      ppu->ophct_flip = 0;
      ppu->opvct_flip = 0;
      ppu->counter_latched = 1;
      return 0;
    case 0x38: return oam_data_read(ppu);
    case 0x39: {
      const uint8_t value = static_cast<uint8_t>(ppu->vram_read_latch);
      // The latch is refilled before the address steps, so reads lag by one. After the address is
      // set to A, successive word reads return A, A again, then A + 1 (with a step of 1), and a
      // program discards the first. Swapping the two statements would break that sequence.
      if (!ppu->vram_increment_high) {
        vram_prefetch(ppu);
        ppu->vram_address = static_cast<uint16_t>(ppu->vram_address + ppu->vram_step);
      }
      return value;
    }
    case 0x3A: {
      const uint8_t value = static_cast<uint8_t>(ppu->vram_read_latch >> 8);
      if (ppu->vram_increment_high) {
        vram_prefetch(ppu);
        ppu->vram_address = static_cast<uint16_t>(ppu->vram_address + ppu->vram_step);
      }
      return value;
    }
    case 0x3B: {
      const uint16_t word = ppu->cgram[ppu->cgram_address];
      if (!ppu->cgram_flip) {
        ppu->cgram_flip = 1;
        return static_cast<uint8_t>(word);
      }
      ppu->cgram_address++;
      ppu->cgram_flip = 0;
      // Colours have 15 bits, so bit 7 of the high byte is masked off even if it was written as 1.
      // The flip and address are the same ones that $2122 uses.
      return static_cast<uint8_t>((word >> 8) & 0x7F);
    }
    case 0x3C: {
      // A 9-bit counter comes out as its low byte and then bit 8: 300 reads as $2C, then 1. The
      // flip toggles on every read, so a third read gives the low byte again.
      const uint8_t value = ppu->ophct_flip ? static_cast<uint8_t>((ppu->h_latch >> 8) & 1) : static_cast<uint8_t>(ppu->h_latch);
      ppu->ophct_flip ^= 1;
      return value;
    }
    case 0x3D: {
      const uint8_t value = ppu->opvct_flip ? static_cast<uint8_t>((ppu->v_latch >> 8) & 1) : static_cast<uint8_t>(ppu->v_latch);
      ppu->opvct_flip ^= 1;
      return value;
    }
    case 0x3E: return static_cast<uint8_t>(((ppu->time_over & 1) << 7) | ((ppu->range_over & 1) << 6) | 1);
    case 0x3F: {
      // The value is built before the latch flag is cleared, so the read that clears it still
      // reports it. The flips are reset too, which gives a program a known starting point for
      // $213C and $213D.
      const uint8_t value = static_cast<uint8_t>(((ppu->interlace_field & 1) << 7) | ((ppu->counter_latched & 1) << 6) | 3);
      ppu->ophct_flip = 0;
      ppu->opvct_flip = 0;
      ppu->counter_latched = 0;
      return value;
    }
    default: return 0;
  }
}

//-----------------------------------------------------------------------------
// [SECTION] Save state and run-ahead latches
//-----------------------------------------------------------------------------

// The pre-transfer copies live here rather than on the stack: run-ahead saves
// every frame and a 64 KiB frame is not worth risking on small stacks. The
// PPU runs on the main thread only.
static uint16_t g_vram_before[32768];
static uint16_t g_oam_before[256];
static uint8_t g_oam_high_before[32];

void ppu_serialize(PpuState* ppu, StateStream* stream) {
  if (!ppu || !stream) return;
  // One routine both saves and loads, with the direction decided by the stream's `transfer`.
  // Comparing these copies afterwards shows whether the memories changed, without asking which way
  // the data went.
  memcpy(g_vram_before, ppu->vram, sizeof(ppu->vram));
  memcpy(g_oam_before, ppu->oam, sizeof(ppu->oam));
  memcpy(g_oam_high_before, ppu->oam_high, sizeof(ppu->oam_high));

  // Written on save, read without a check on load: the machine serializer
  // peeks the tag itself to tell old layouts apart.
  char tag[4];
  memcpy(tag, kPpuStateTag, sizeof(tag));
  uint32_t count = sizeof(PpuRegisters) + sizeof(ppu->cgram) + sizeof(ppu->oam) + sizeof(ppu->oam_high) + sizeof(ppu->vram);
  static_assert(sizeof(PpuRegisters) + 512 + 512 + 32 + 65536 == kPpuStatePayloadSize);
  stream->transfer(stream, tag, sizeof(tag));
  stream->transfer(stream, &count, sizeof(count));
  // The order and sizes of these transfers are the layout of the saved block. The port addresses,
  // flips and latches are not part of it; they travel in `PpuPortBlock`.
  stream->transfer(stream, &ppu->regs, sizeof(PpuRegisters));
  stream->transfer(stream, ppu->cgram, sizeof(ppu->cgram));
  stream->transfer(stream, ppu->oam, sizeof(ppu->oam));
  stream->transfer(stream, ppu->oam_high, sizeof(ppu->oam_high));
  stream->transfer(stream, ppu->vram, sizeof(ppu->vram));

  // A save leaves the memories as they were and the counters still. A load that alters them moves
  // the counter once, so anything that compares counts sees its derived data as stale. CGRAM has
  // no counter here.
  if (memcmp(g_vram_before, ppu->vram, sizeof(ppu->vram)) != 0) ppu->vram_changes++;
  if (memcmp(g_oam_before, ppu->oam, sizeof(ppu->oam)) != 0 ||
      memcmp(g_oam_high_before, ppu->oam_high, sizeof(ppu->oam_high)) != 0)
    ppu->oam_changes++;
}

bool ppu_state_block_ahead(StateStream* stream, uint64_t offset) {
  uint8_t header[8];
  // The header is the 4-byte tag followed by the 4-byte payload size. A stream that cannot peek,
  // or a peek that fails, counts as no block.
  if (!stream->peek || !stream->peek(stream, offset, header, sizeof header)) return false;
  uint32_t size = 0;
  memcpy(&size, header + 4, 4);
  return memcmp(header, kPpuStateTag, 4) == 0 && size == kPpuStatePayloadSize;
}

void ppu_capture_ports(const PpuState* ppu, PpuPortBlock* block) {
  // The block is cleared first, so a field left out here would be restored as 0. Any port state
  // added to the PPU belongs in both this function and `ppu_restore_ports`.
  if (!ppu || !block) return;
  *block = PpuPortBlock{};
  block->vram_address = ppu->vram_address;
  block->vram_read_latch = ppu->vram_read_latch;
  block->vram_increment_high = ppu->vram_increment_high;
  block->vram_remap = ppu->vram_remap;
  block->vram_step = ppu->vram_step;
  block->cgram_address = ppu->cgram_address;
  block->cgram_flip = ppu->cgram_flip;
  block->cgram_latch = ppu->cgram_latch;
  block->oam_address = ppu->oam_address;
  block->oam_high_select = ppu->oam_high_select;
  block->oam_flip = ppu->oam_flip;
  block->oam_latch = ppu->oam_latch;
  block->time_over = ppu->time_over;
  block->range_over = ppu->range_over;
  block->scroll_latch = ppu->scroll_latch;
  block->hscroll_latch = ppu->hscroll_latch;
  block->mode7_latch = ppu->mode7_latch;
  block->mosaic_start_line = ppu->mosaic_start_line;
  block->h_latch = ppu->h_latch;
  block->v_latch = ppu->v_latch;
  block->ophct_flip = ppu->ophct_flip;
  block->opvct_flip = ppu->opvct_flip;
  block->counter_latched = ppu->counter_latched;
  block->interlace_field = ppu->interlace_field;
}

void ppu_restore_ports(PpuState* ppu, const PpuPortBlock* block) {
  if (!ppu || !block) return;
  ppu->vram_address = block->vram_address;
  // The latch is restored as saved rather than fetched again, since it normally lags behind the
  // address.
  ppu->vram_read_latch = block->vram_read_latch;
  // Flags are brought back to 0 or 1 because the port code uses them in two ways: `oam_flip` is
  // tested as a whole and also masked with 1, so a value of 2 would count as set in one place and
  // clear in the other.
  ppu->vram_increment_high = flag_byte(block->vram_increment_high);
  ppu->vram_remap = block->vram_remap & 3;
  // VMAIN can only give these three; anything else is read as its low bits.
  ppu->vram_step = block->vram_step == 32 || block->vram_step == 128 ? block->vram_step : 1;
  ppu->cgram_address = block->cgram_address;
  ppu->cgram_flip = flag_byte(block->cgram_flip);
  ppu->cgram_latch = block->cgram_latch;
  ppu->oam_address = block->oam_address;
  ppu->oam_high_select = flag_byte(block->oam_high_select);
  ppu->oam_flip = flag_byte(block->oam_flip);
  ppu->oam_latch = block->oam_latch;
  ppu->time_over = flag_byte(block->time_over);
  ppu->range_over = flag_byte(block->range_over);
  ppu->scroll_latch = block->scroll_latch;
  ppu->hscroll_latch = block->hscroll_latch;
  ppu->mode7_latch = block->mode7_latch;
  ppu->mosaic_start_line = flag_byte(block->mosaic_start_line);
  // The beam counters have nine bits, and the second read of $213C or $213D returns only bit 8.
  ppu->h_latch = block->h_latch & 0x1FF;
  ppu->v_latch = block->v_latch & 0x1FF;
  ppu->ophct_flip = flag_byte(block->ophct_flip);
  ppu->opvct_flip = flag_byte(block->opvct_flip);
  ppu->counter_latched = flag_byte(block->counter_latched);
  ppu->interlace_field = flag_byte(block->interlace_field);
}

void ppu_default_ports(PpuState* ppu) {
  if (!ppu) return;
  PpuPortBlock block{};
  block.vram_step = 1;
  // With address 0 and no remap this is the word a prefetch would give. VRAM and the register
  // image must be in place before this call, because the ports are derived from them.
  block.vram_read_latch = ppu->vram[0];
  // $2102/$2103 leave the OAM address and table select as their registers
  // say; the image holds both.
  block.oam_address = ppu->regs.oamaddl;
  block.oam_high_select = ppu->regs.oamaddh & 1;
  ppu_restore_ports(ppu, &block);
}

void ppu_capture_latches(const PpuState* ppu, PpuLatchSnapshot* snapshot) {
  if (!ppu || !snapshot) return;
  // Covers only the OAM port and the sprite tracker. The VRAM, CGRAM and scroll latches are not in
  // this snapshot; `ppu_capture_ports` takes those.
  snapshot->oam_address = ppu->oam_address;
  snapshot->oam_high_select = flag_byte(ppu->oam_high_select);
  snapshot->oam_flip = flag_byte(ppu->oam_flip);
  snapshot->oam_latch = ppu->oam_latch;
  snapshot->tracker_line = ppu->tracker_line;
  memcpy(snapshot->tracker_x, ppu->tracker_x, sizeof(snapshot->tracker_x));
  memcpy(snapshot->tracker_identity, ppu->tracker_identity, sizeof(snapshot->tracker_identity));
  snapshot->tracker_motion = ppu->tracker_motion;
}

void ppu_restore_latches(PpuState* ppu, const PpuLatchSnapshot* snapshot) {
  if (!ppu || !snapshot) return;
  ppu->oam_address = snapshot->oam_address;
  ppu->oam_high_select = flag_byte(snapshot->oam_high_select);
  ppu->oam_flip = flag_byte(snapshot->oam_flip);
  ppu->oam_latch = snapshot->oam_latch;
  ppu->tracker_line = snapshot->tracker_line;
  // Capture copies by the snapshot's array sizes and restore by the PPU's, so the arrays in the
  // two structures must stay the same size.
  memcpy(ppu->tracker_x, snapshot->tracker_x, sizeof(ppu->tracker_x));
  memcpy(ppu->tracker_identity, snapshot->tracker_identity, sizeof(ppu->tracker_identity));
  ppu->tracker_motion = snapshot->tracker_motion;
}

void ppu_reset_sprite_tracker(PpuState* ppu) {
  if (!ppu) return;
  // Sets the tracker to the state that `ppu_reset` leaves, without touching registers, memories or
  // ports.
  ppu->tracker_enable = 1;
  ppu->tracker_line = -1;
  memset(ppu->tracker_x, 0, sizeof(ppu->tracker_x));
  memset(ppu->tracker_identity, 0, sizeof(ppu->tracker_identity));
  memset(&ppu->tracker_motion, 0, sizeof(ppu->tracker_motion));
}
