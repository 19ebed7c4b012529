// The PPU write log and the mid-frame write capture.
//
// The write log keeps every PPU register write that changes the picture setup
// ($2100-$2133 except the data ports $2104, $2118, $2119, $2122, and HDMAEN at
// $420C) in a fixed ring of 131,072 entries with the frame, the rendered line
// it precedes and who made it (CPU, DMA or HDMA). The state dump collects one
// frame's entries from it. It is always on and never allocates.
//
// The mid-frame write capture is a separate, short list for the game code:
// when its enable flag is set, writes on the visible lines to a few registers
// are recorded with their scanline, and writes elsewhere update a set of
// starting values. Nothing in the core enables or empties it.
#pragma once

#include <cstdint>

struct PpuWriteLogEntry {
  int32_t frame;     // the machine's frame counter at the write
  int16_t line;      // the rendered line the write precedes, 0 outside the frame being drawn
  uint16_t address;  // $2100-$2133 or $420C
  uint8_t value;
  uint8_t source;    // 0 CPU, 1 DMA, 2 HDMA: the DMA bus context (`g_dma_bus_context`) at the write
  uint8_t unused[2];
};
static_assert(sizeof(PpuWriteLogEntry) == 12);

inline constexpr uint32_t kPpuWriteLogCapacity = 131072;

// Who is writing the B-bus right now: the CPU unless DMA or HDMA, which set it
// around their transfers, is. Each entry records it.
enum DmaBusContext : uint8_t { kDmaBusCpu = 0, kDmaBusGeneralDma = 1, kDmaBusHdma = 2 };
extern uint8_t g_dma_bus_context;

// Appends one entry (the PPU's register write calls it before the write takes
// effect).
void ppu_write_log_record(uint16_t address, uint8_t value);
// Called by the line renderer with its line + 1 and the frame counter: writes
// logged while the frame counter equals `frame` carry `line_tag`.
void ppu_write_log_set_line(int16_t line_tag, uint32_t frame);
// HDMAEN writes from the CPU I/O registers.
void ppu_write_log_hdmaen(uint16_t address, uint8_t value);
// Total writes ever logged (the ring holds the newest 131,072).
uint32_t ppu_write_log_count();

// Copies the entries of frame F, oldest first, at most `capacity`: entries of
// frame F - 1 logged after its last rendered line (line 225 or more) come first
// as frame F, line -1. `truncated`, when given, is set to 1 when the ring is
// full and its oldest entry could belong to F.
int32_t ppu_write_log_collect(uint32_t frame, PpuWriteLogEntry* entries, int32_t capacity, uint8_t* truncated);

struct PpuLineWrite {
  uint16_t scanline;
  uint16_t address;
  uint8_t value;
};

inline constexpr int kPpuLineCaptureCapacity = 256;

struct PpuLineCapture {
  uint8_t enabled;  // set only by the game code
  uint16_t count;
  PpuLineWrite writes[kPpuLineCaptureCapacity];
  // Starting values, kept from writes outside lines 1..224.
  uint8_t inidisp;
  uint16_t bg1_hofs;
  uint16_t bg1_vofs;
  uint8_t tm;
  uint8_t tmw;
  uint8_t cgadsub;
  uint8_t hdmaen;
  uint8_t scroll_latch;
  uint8_t hscroll_latch;
};

extern PpuLineCapture g_ppu_line_capture;

// The CPU bus calls this after every PPU register write and HDMAEN write with
// the machine's scanline.
void ppu_capture_line_write(uint16_t address, uint16_t scanline, uint8_t value);
