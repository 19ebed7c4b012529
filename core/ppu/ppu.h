// The picture processor (PPU).
//
// The PPU is one flat record, `PpuState`, reached from the machine through its
// PPU pointer. The CPU bus and DMA reach it through two calls with the low byte
// of the B-bus address: `ppu_write` for $2100-$2133 and `ppu_read` for
// $2134-$213F. The register model is line-based: a write takes effect at once
// and is seen by the next line rendered; VRAM, OAM and CGRAM accept writes at
// any time, also during active display.
//
// The record holds, in order: the 64-byte register image (saved and loaded as
// it stands), the port state of the three memories and their latches, the
// renderer's per-line state, the widescreen configuration the game code fills
// in, the line buffers, the frame-buffer descriptors the host hands over, the
// lookup tables, and finally CGRAM, OAM and VRAM. The register image and the
// three memories go into a save state's picture-unit block (`ppu_serialize`);
// the port state follows in the machine's resume block (`PpuPortBlock`); the
// OAM latches and the sprite motion tracker travel in the run-ahead block
// (`PpuLatchSnapshot`).
//
// Rendering lives beside this file: `ppu_render.h` (frame and line entry
// points), `ppu_sprites.h`, `ppu_windows.h` (windows and colour math),
// `ppu_line_pixel.h` (the per-pixel line renderer), `ppu_line_optimized.h`
// and `ppu_bg_drawers.h` (the optimized line renderer), `ppu_widescreen.h`
// (the widescreen layer rules and layer capture). Everything runs on the main
// thread; the PPU takes no lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/machine/machine.h"

struct StateStream;

//-----------------------------------------------------------------------------
// Register image
//-----------------------------------------------------------------------------

// Exactly as saved: CGADSUB sits before CGWSEL although its address is higher.
struct PpuRegisters {
  uint8_t inidisp;  // bit 7 forced blank, bits 0-3 master brightness
  uint8_t obsel;    // bits 0-2 name base (8192 words), bits 3-4 gap - 1 (4096 words), bits 5-7 size pair
  uint8_t oamaddl;  // last value written to $2102
  uint8_t oamaddh;  // last value written to $2103: bit 0 table select, bit 7 priority rotation
  uint8_t bgmode;   // bits 0-2 mode, bit 3 BG3 priority (mode 1), bits 4-7 16x16 tiles of BG1-BG4
  uint8_t mosaic;   // bits 0-3 enable per BG, bits 4-7 size - 1
  uint8_t bgsc[4];  // bits 2-7 tilemap base (1024 words), bit 0 64 columns, bit 1 64 rows
  uint16_t char_bases;  // BG12NBA | BG34NBA << 8: a nibble per layer, 4096-word units
  uint8_t m7sel;    // bit 0 mirror X, bit 1 mirror Y, bit 6 tile-0 fill, bit 7 no wrap
  uint8_t setini;   // bit 0 interlace, bit 1 OBJ interlace, bit 3 pseudo-hires, bit 6 EXTBG
  uint16_t bg_hofs[4];  // 10 bits
  uint16_t bg_vofs[4];  // 10 bits
  int16_t m7a, m7b, m7c, m7d;  // 8.8 fixed point
  uint16_t m7x, m7y;           // 13 bits
  uint16_t m7hofs, m7vofs;     // 13 bits
  uint16_t fixed_color;        // BGR555
  uint32_t window_selects;     // W12SEL | W34SEL << 8 | WOBJSEL << 16: a nibble per layer
  uint8_t wh[4];               // window 1 left/right, window 2 left/right
  uint16_t window_logic;       // WBGLOG | WOBJLOG << 8: two bits per layer
  uint8_t tm, ts, tmw, tsw;    // bit 0 BG1 .. bit 3 BG4, bit 4 OBJ
  uint8_t cgadsub;  // bits 0-5 math per layer (BG1-4, OBJ, backdrop), bit 6 half, bit 7 subtract
  uint8_t cgwsel;   // bit 0 direct colour, bit 1 sub-screen addend, bits 4-5 prevent math, bits 6-7 clip
};
static_assert(sizeof(PpuRegisters) == 64);
static_assert(offsetof(PpuRegisters, char_bases) == 10);
static_assert(offsetof(PpuRegisters, bg_hofs) == 14);
static_assert(offsetof(PpuRegisters, m7a) == 30);
static_assert(offsetof(PpuRegisters, fixed_color) == 46);
static_assert(offsetof(PpuRegisters, window_selects) == 48);
static_assert(offsetof(PpuRegisters, window_logic) == 56);
static_assert(offsetof(PpuRegisters, tm) == 58);
static_assert(offsetof(PpuRegisters, cgadsub) == 62);

//-----------------------------------------------------------------------------
// Widescreen configuration (filled by the game code; the core only clears it)
//-----------------------------------------------------------------------------

// Sprite, BG3 and BG-capture configuration; not cleared per frame.
struct PpuWidescreenConfig {
  uint8_t widescreen;       // bit 7 enable; bits 0-6 BG3 band line limit
  uint8_t x_low_threshold;  // sprites below it (and BG3's left band) are pushed left
  uint8_t x_high_threshold; // sprites at or above it (and BG3's right band) are pushed right
  uint8_t sprite_range1_start;
  uint8_t sprite_range1_count;
  uint8_t line_limit;       // sprites with Y below it (or Y >= 224) follow the sprite rules; 0 off
  uint8_t sprite_range2_start;
  uint8_t sprite_range2_count;
  uint8_t bg3_start_line;   // BG3 reaches into the margins from this line on; 0 never
  uint8_t layer_allow_mask; // when non-zero, only these BG layers are extended
  uint8_t bg_capture_layer; // 1 BG1, 2 BG2, 0 off
  uint8_t bg_capture_planes[2][kLastVisibleLine][256];
};

struct PpuStretchSegment {
  int16_t source_start, source_end, target_start, target_end;
};

// Per-frame layer reshaping rules; cleared as a whole by `ppu_set_extra_margin`.
// A line range holds y0 <= line < y1. Per-layer arrays index BG1-BG4; rule
// arrays of 8 or 24 entries hold rule i of layer n at 4 i + n.
struct PpuLayerExtension {
  uint8_t confine_mask;
  uint8_t mirror_fill_mask;
  uint8_t repeat_fill_mask;
  uint8_t confine_y0[4], confine_y1[4];
  uint8_t repeat_y0[4], repeat_y1[4];
  uint8_t stretch_y0[4], stretch_y1[4];
  uint8_t band_y0[8], band_y1[8], band_x0[8], band_x1[8];
  uint8_t trim_left[4], trim_right[4];
  uint8_t mirror_y0[8], mirror_y1[8];
  uint16_t mirror_x0[8], mirror_x1[8];
  uint8_t stretch_rule_y0[24], stretch_rule_y1[24], stretch_rule_segments[24];
  PpuStretchSegment stretch_segments[24][8];
  uint8_t edge_clip_left[4], edge_clip_right[4];
  uint8_t window_extension_layers;  // bit 0 BG1 .. bit 5 colour window
  uint8_t window_extension_bits;    // bit 0 widens window 1, bit 1 window 2
};

// Capture slots 0-3 take BG1-BG4, slot 4 the sprites.
struct PpuCaptureRect {
  int16_t x0, x1, y0, y1;
  uint8_t flags;  // bit 0: cut the captured pixels out of the picture
  uint8_t first_sprite;
  uint8_t sprite_count;
};

inline constexpr int kPpuCaptureSlots = 5;
inline constexpr int kPpuCaptureObjSlot = 4;

//-----------------------------------------------------------------------------
// Sprite motion tracker
//-----------------------------------------------------------------------------

// Sprite i is bit i mod 8 of byte i / 8 of `seen`.
struct PpuSpriteMotion {
  uint8_t seen[16];
  uint8_t counter[128];
};
static_assert(sizeof(PpuSpriteMotion) == 144);

//-----------------------------------------------------------------------------
// Line buffers
//-----------------------------------------------------------------------------

// Entry i of a line buffer stands for picture x = i - 272: the picture's 256
// pixels with the widest margin on either side.
inline constexpr int kPpuMaxMargin = 272;
inline constexpr int kPpuLineOrigin = kPpuMaxMargin;
inline constexpr int kPpuLineBufferSize = 256 + 2 * kPpuMaxMargin;
inline constexpr int kPpuLineBuffers = 8;
inline constexpr int kPpuMainLine = 0;
inline constexpr int kPpuSubLine = 1;
inline constexpr int kPpuObjLine = 2;
inline constexpr int kPpuCaptureScratchLine = 3;  // BG1..BG4 at 3..6
inline constexpr int kPpuObjCaptureLine = 7;
// CGRAM index 0, layer 5 (backdrop), rank 0.
inline constexpr uint16_t kPpuBackdropTag = 0x0500;

// `PpuRenderFlags` bits.
inline constexpr uint32_t kPpuRenderOptimized = 1u << 0;
inline constexpr uint32_t kPpuRenderNoSpriteLimits = 1u << 3;

struct PpuState;
using PpuPostComposeHook = void (*)(PpuState* ppu, int line, int screen, void* context);

//-----------------------------------------------------------------------------
// The record
//-----------------------------------------------------------------------------

struct PpuState {
  PpuRegisters regs;

  // Port state.
  uint16_t vram_address;        // word address as written to $2116/$2117
  uint8_t vram_increment_high;  // VMAIN bit 7: step after the high byte
  uint8_t vram_remap;           // VMAIN bits 2-3
  uint8_t vram_step;            // 1, 32 or 128
  uint16_t vram_read_latch;
  uint8_t cgram_address;
  uint8_t cgram_flip;   // shared by $2122 and $213B
  uint8_t cgram_latch;
  uint8_t oam_address;  // word index within the selected table
  uint8_t oam_high_select;
  uint8_t oam_flip;
  uint8_t oam_latch;
  uint8_t time_over;
  uint8_t range_over;
  uint8_t scroll_latch;   // last byte written to any BGnHOFS or BGnVOFS
  uint8_t hscroll_latch;  // last byte written to any BGnHOFS
  uint8_t mosaic_start_line;
  uint8_t mode7_latch;

  // Mode 7 origin of the current line, kept by the per-pixel renderer.
  int32_t mode7_start_x;
  int32_t mode7_start_y;

  uint8_t interlace_field;  // toggled at every frame start
  uint16_t h_latch;
  uint16_t v_latch;
  uint8_t ophct_flip;
  uint8_t opvct_flip;
  uint8_t counter_latched;

  // Widescreen geometry, pixels, at most 272 each.
  uint16_t left_extent;
  uint16_t right_extent;
  uint16_t margin;
  PpuWidescreenConfig widescreen;
  PpuLayerExtension layer_extension;

  // Sprite margin rules and motion tracker.
  uint8_t tracker_enable;
  uint8_t hide_off_left;
  uint8_t sprite_exempt[16];
  uint8_t wrap_flag;
  uint8_t sprite_wrap[16];
  int16_t tracker_line;
  int16_t tracker_x[128];
  uint32_t tracker_identity[128];
  PpuSpriteMotion tracker_motion;
  uint8_t mosaic_cache;
  uint8_t brightness_cache;
  uint8_t sprites_on_line;

  uint32_t render_flags;  // `PpuRenderFlags`
  uint16_t line_buffers[kPpuLineBuffers][kPpuLineBufferSize];
  PpuCaptureRect capture_rects[kPpuCaptureSlots];

  // Output: the host's frame buffer and the optional scaled picture.
  uint32_t pitch;  // bytes
  uint32_t* pixels;
  uint32_t* scaled_base;
  uint64_t scaled_stride;  // bytes
  uint32_t scaled_width;
  uint32_t scaled_height;
  uint32_t scaled_scale;

  // When set, every tile, tilemap and mode 7 fetch reads these 32768 words.
  const uint16_t* alternate_vram;

  uint32_t capture_line_size[kPpuCaptureSlots];  // bytes
  uint32_t* capture_buffer[kPpuCaptureSlots];

  uint8_t brightness_table[63];  // unclamped sums of two components index it directly
  uint8_t half_table[64];        // directly behind the brightness table
  uint8_t mosaic_table[256];

  PpuPostComposeHook post_compose_hook;
  void* post_compose_context;

  uint32_t vram_changes;
  uint32_t oam_changes;

  uint16_t cgram[256];  // BGR555, bit 15 kept as written
  uint16_t oam[256];    // 128 sprites x 4 bytes: X low, Y, tile, attributes
  uint8_t oam_high[32]; // 2 bits per sprite: bit 0 X bit 8, bit 1 large
  uint16_t vram[32768];
};

// The run-ahead block: OAM port latches and the sprite motion tracker.
struct PpuLatchSnapshot {
  uint8_t oam_address;
  uint8_t oam_high_select;  // 0 or 1
  uint8_t oam_flip;         // 0 or 1
  uint8_t oam_latch;
  int16_t tracker_line;
  int16_t tracker_x[128];
  uint8_t unused[2];
  uint32_t tracker_identity[128];
  PpuSpriteMotion tracker_motion;
};
static_assert(sizeof(PpuLatchSnapshot) == 920);
static_assert(offsetof(PpuLatchSnapshot, tracker_x) == 6);
static_assert(offsetof(PpuLatchSnapshot, tracker_identity) == 264);
static_assert(offsetof(PpuLatchSnapshot, tracker_motion) == 776);

//-----------------------------------------------------------------------------
// Interface
//-----------------------------------------------------------------------------

// Zeroes the record except the render flags, the frame-buffer and scaled-output
// descriptors and the capture line sizes and buffers; then VRAM step 1, tracker
// on, tracker line -1. Margins, widescreen configuration, the post-compose hook
// and the alternate VRAM are cleared.
void ppu_reset(PpuState* ppu);

// $2100 + reg. Registers 0x34 and above are ignored (no change, no log entry).
void ppu_write(PpuState* ppu, uint8_t reg, uint8_t value);
// $2100 + reg. Only 0x34-0x3F answer; everything else reads 0.
uint8_t ppu_read(PpuState* ppu, uint8_t reg);
// A 16-bit CPU write to $2118: exactly `ppu_write` of $18 with the low byte
// and then of $19 with the high byte, with VMAIN's step and remap.
void ppu_write_vram_word(PpuState* ppu, uint16_t value);

// The VRAM address after VMAIN's remap (not yet masked to 15 bits).
uint16_t ppu_vram_address(const PpuState* ppu);

// The save-state block: the tag, the payload size as a u32, then the payload.
inline constexpr char kPpuStateTag[4] = {'P', 'P', 'U', '0'};
inline constexpr uint32_t kPpuStatePayloadSize = 66656;
inline constexpr size_t kPpuStateBlockSize = 8 + kPpuStatePayloadSize;

// One call both saves and loads the block (the stream decides); the payload is
// the register image, CGRAM, OAM, the OAM high table and VRAM. The port state
// is not part of it (`PpuPortBlock`). Bumps the VRAM / OAM change counter when the load changed
// them.
void ppu_serialize(PpuState* ppu, StateStream* stream);
// True when a picture unit block starts `offset` bytes past the stream's
// position (peeked, not read): the loaders tell older layouts apart by it.
bool ppu_state_block_ahead(StateStream* stream, uint64_t offset);

// The port state as a save state carries it (in the machine's resume block,
// after the body): the three memories' addresses, flip-flops and latches,
// VMAIN's step, remap and increment mode, the VRAM read latch, the scroll and
// mode 7 latches, the H/V counter latches, time-over and range-over, the
// mosaic start line and the interlace field.
struct PpuPortBlock {
  uint16_t vram_address;
  uint16_t vram_read_latch;
  uint8_t vram_increment_high;  // 0 or 1
  uint8_t vram_remap;           // 0-3
  uint8_t vram_step;            // 1, 32 or 128
  uint8_t cgram_address;
  uint8_t cgram_flip;  // 0 or 1
  uint8_t cgram_latch;
  uint8_t oam_address;
  uint8_t oam_high_select;  // 0 or 1
  uint8_t oam_flip;         // 0 or 1
  uint8_t oam_latch;
  uint8_t time_over;   // 0 or 1
  uint8_t range_over;  // 0 or 1
  uint8_t scroll_latch;
  uint8_t hscroll_latch;
  uint8_t mode7_latch;
  uint8_t mosaic_start_line;  // 0 or 1
  uint16_t h_latch;  // 9 bits
  uint16_t v_latch;  // 9 bits
  uint8_t ophct_flip;       // 0 or 1
  uint8_t opvct_flip;       // 0 or 1
  uint8_t counter_latched;  // 0 or 1
  uint8_t interlace_field;  // 0 or 1
};
static_assert(sizeof(PpuPortBlock) == 28);
static_assert(offsetof(PpuPortBlock, vram_increment_high) == 4);
static_assert(offsetof(PpuPortBlock, cgram_address) == 7);
static_assert(offsetof(PpuPortBlock, oam_address) == 10);
static_assert(offsetof(PpuPortBlock, time_over) == 14);
static_assert(offsetof(PpuPortBlock, mode7_latch) == 18);
static_assert(offsetof(PpuPortBlock, h_latch) == 20);
static_assert(offsetof(PpuPortBlock, ophct_flip) == 24);
static_assert(offsetof(PpuPortBlock, interlace_field) == 27);

// The port state out of the record, and back with every value in its range.
void ppu_capture_ports(const PpuState* ppu, PpuPortBlock* block);
void ppu_restore_ports(PpuState* ppu, const PpuPortBlock* block);
// The port state of a state that does not carry it, from what the loaded
// register image and memories hold: the OAM address from OAMADDL/OAMADDH,
// VMAIN's power-on step of 1, the VRAM read latch from VRAM[0]; everything
// else 0.
void ppu_default_ports(PpuState* ppu);

// Copy the OAM port latches and the sprite motion tracker out and back; either
// does nothing when a pointer is null.
void ppu_capture_latches(const PpuState* ppu, PpuLatchSnapshot* snapshot);
void ppu_restore_latches(PpuState* ppu, const PpuLatchSnapshot* snapshot);
// Tracker on, tracker line -1, positions, identities and counters zeroed.
void ppu_reset_sprite_tracker(PpuState* ppu);

// Optional: called by every 8-bit VRAM data-port write with the byte address
// (word address x 2, +1 for the high byte) and the byte.
using PpuVramWriteObserver = void (*)(uint32_t byte_address, uint8_t value);
extern PpuVramWriteObserver ppu_vram_write_observer;
