// The named state dump of the input script's "dump NAME": every memory of
// the machine, the PPU registers and DMA channels, the frame's PPU writes,
// the picture and a summary, as files "FOLDER/NAME<suffix>":
//
//   .fb.bgrx .fb.bmp   the 256-pixel core picture (BGRX8888 rows; 24-bit BMP)
//   .wram.bin          131,072 bytes
//   .vram.bin .cgram.bin .oam.bin   the PPU memories, words little-endian
//   .sram.bin          the cartridge's battery RAM, when it has one
//   .regs.json         PPU registers and the eight DMA channels
//   .ppuw.tsv          the PPU writes logged during the frame
//   .dma.tsv           DMA events (none are recorded: the header alone)
//   .info.json         frame, picture size, layer mask, SRAM size, clocks
//
// A name is one file name: one with "/" or ".." is refused, and so is a path
// that does not fit its buffer (a cut path would name another file).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

inline constexpr size_t kStateDumpPathSize = 1024;

// Writes the dump; 0 when every memory and picture file was written whole,
// -1 when one was not (the others are still written) or the name is refused.
int state_dump(const char* folder, const char* name, const uint32_t* pixels, size_t pitch, int offset, int height,
               uint32_t frame);
// "FOLDER/NAME<suffix>" (no "/" for an empty folder) opened with `mode`;
// null with "state_dump: cannot open '%s'" on standard error.
FILE* state_dump_open(const char* folder, const char* name, const char* suffix, const char* mode);
// The ".fb.bgrx" and ".fb.bmp" files: from each of `height` rows (`pitch`
// bytes apart) the 256 pixels that begin `offset` pixels into the row.
int state_dump_framebuffer(const char* folder, const char* name, const uint32_t* pixels, size_t pitch, int offset,
                           int height);
// The ".regs.json" file.
void state_dump_regs(const char* folder, const char* name, uint32_t frame);

struct DmaLogEvent {
  int32_t frame;
  int32_t line;
  uint8_t raster;  // 1: HDMA in the raster, 0: a CPU-started transfer
  uint8_t channel;
  uint8_t from_b;
  uint8_t source_bank;
  uint16_t source_address;
  uint8_t b_register;
  uint16_t destination;
  uint32_t size;
};
// DMA events of `frame`: this machine records none, so 0 with `*evicted`
// cleared.
int dma_log_collect(uint32_t frame, DmaLogEvent* events, int capacity, uint8_t* evicted);
