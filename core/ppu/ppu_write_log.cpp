/*
 * Keeps two independent records of PPU writes. The log stamps each write with the frame and the
 * line tag last set by the renderer, and `ppu_write_log_collect` later picks one frame out of the
 * ring. The line capture, while enabled, lists visible-line writes of a few registers and folds
 * the others into starting values. Speculative frames leave the log and its line tag untouched.
 */
#include "core/ppu/ppu_write_log.h"

#include "core/machine/machine.h"

PpuLineCapture g_ppu_line_capture{};

uint8_t g_dma_bus_context = kDmaBusCpu;

namespace {
PpuWriteLogEntry g_ring[kPpuWriteLogCapacity];
uint32_t g_logged = 0;
int16_t g_line_tag = 0;
uint32_t g_frame_drawn = 0;
}  // namespace

void ppu_write_log_record(uint16_t address, uint8_t value) {
  if (g_speculative_frame) return;
  // The mask works as a modulo because the capacity is a power of two; once the ring is full, the
  // oldest entry is overwritten.
  PpuWriteLogEntry& entry = g_ring[g_logged & (kPpuWriteLogCapacity - 1)];
  entry.frame = static_cast<int32_t>(g_frame_counter);
  // Until the renderer sets a tag in the current frame, the stored tag belongs to an earlier
  // frame, so 0 is used.
  entry.line = g_frame_counter == g_frame_drawn ? g_line_tag : 0;
  entry.address = address;
  entry.value = value;
  entry.source = g_dma_bus_context;
  g_logged++;
}

void ppu_write_log_set_line(int16_t line_tag, uint32_t frame) {
  if (g_speculative_frame) return;
  g_line_tag = line_tag;
  g_frame_drawn = frame;
}

void ppu_write_log_hdmaen(uint16_t address, uint8_t value) { ppu_write_log_record(address, value); }

uint32_t ppu_write_log_count() { return g_logged; }

int32_t ppu_write_log_collect(uint32_t frame, PpuWriteLogEntry* entries, int32_t capacity, uint8_t* truncated) {
  const bool full = g_logged >= kPpuWriteLogCapacity;
  const uint32_t held = full ? kPpuWriteLogCapacity : g_logged;
  // After 131,080 writes the oldest entry is number 8, in slot 8, which is also the next to be
  // overwritten.
  const uint32_t oldest = g_logged - held;
  const uint32_t previous = frame - 1;
  if (truncated) {
    *truncated = 0;
    if (full) {
      const PpuWriteLogEntry& first = g_ring[oldest & (kPpuWriteLogCapacity - 1)];
      const uint32_t first_frame = static_cast<uint32_t>(first.frame);
      // An older first entry, or one from a visible line of the previous frame, proves that
      // nothing of this frame was overwritten. The flag does not report a `capacity` that is too
      // small.
      if (first_frame > previous || (first_frame == previous && first.line > kLastVisibleLine)) *truncated = 1;
    }
  }
  if (held == 0 || !entries || capacity <= 0) return 0;
  int32_t copied = 0;
  for (uint32_t i = 0; i < held && copied < capacity; i++) {
    const PpuWriteLogEntry& entry = g_ring[(oldest + i) & (kPpuWriteLogCapacity - 1)];
    const uint32_t entry_frame = static_cast<uint32_t>(entry.frame);
    // Writes after the last visible line set up the next picture, so they are handed out with that
    // frame and left out of their own.
    if (entry_frame == previous && entry.line > kLastVisibleLine) {
      entries[copied] = entry;
      entries[copied].frame = static_cast<int32_t>(frame);
      entries[copied].line = -1;
      copied++;
    } else if (entry_frame == frame && entry.line <= kLastVisibleLine) {
      entries[copied++] = entry;
    }
  }
  return copied;
}

void ppu_capture_line_write(uint16_t address, uint16_t scanline, uint8_t value) {
  PpuLineCapture& capture = g_ppu_line_capture;
  if (!capture.enabled) return;
  switch (address) {
    case 0x2100: case 0x210D: case 0x210E: case 0x212C: case 0x212E: case 0x2131: case 0x420C: break;
    default: return;
  }
  if (scanline >= 1 && scanline <= kLastVisibleLine) {
    if (capture.count < kPpuLineCaptureCapacity) capture.writes[capture.count++] = {scanline, address, value};
    return;
  }
  switch (address) {
    case 0x2100: capture.inidisp = value; break;
    case 0x210D:
      // The scroll register takes two writes, low byte first, through a latch shared with $210E:
      // 0x34 then 0x01 gives 0x134.
      capture.bg1_hofs = static_cast<uint16_t>(((value << 8) & 0x3FF) | capture.scroll_latch);
      capture.scroll_latch = value;
      capture.hscroll_latch = value;
      break;
    case 0x210E:
      capture.bg1_vofs = static_cast<uint16_t>(((value << 8) & 0x3FF) | capture.scroll_latch);
      capture.scroll_latch = value;
      break;
    case 0x212C: capture.tm = value; break;
    case 0x212E: capture.tmw = value; break;
    case 0x2131: capture.cgadsub = value; break;
    case 0x420C: capture.hdmaen = value; break;
    default: break;
  }
}
