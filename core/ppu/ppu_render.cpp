#include "core/ppu/ppu_render.h"

#include <cstdlib>
#include <cstring>

#include "core/machine/machine.h"
#include "core/ppu/ppu_internal.h"
#include "core/ppu/ppu_line_optimized.h"
#include "core/ppu/ppu_line_pixel.h"
#include "core/ppu/ppu_scaled_output.h"
#include "core/ppu/ppu_sprites.h"
#include "core/ppu/ppu_widescreen.h"
#include "core/ppu/ppu_write_log.h"
#include "host/base/env_switch.h"
#include "host/base/flag.h"

uint8_t g_ppu_layer_mask = 0xFF;

static void read_layer_mask_once() {
  static bool read = false;
  if (read) return;
  read = true;
  const char* text = env_text("BRINDLE_LAYER_MASK");
  // Base 0 accepts decimal, 0x hex and leading-zero octal, so 0x11 leaves BG1 and OBJ; only the
  // low 8 bits are kept.
  if (text && *text) g_ppu_layer_mask = static_cast<uint8_t>(strtol(text, nullptr, 0));
}

void ppu_begin_frame(PpuState* ppu, uint32_t* pixels, uint32_t pitch, uint32_t render_flags) {
  read_layer_mask_once();
  if (!ppu) return;
  ppu->pixels = pixels;
  ppu->pitch = pitch;
  ppu->render_flags = render_flags;
}

void ppu_set_extra_margin(PpuState* ppu, uint16_t margin) {
  if (!ppu) return;
  const uint16_t clamped = margin > kPpuMaxMargin ? kPpuMaxMargin : margin;
  ppu->left_extent = clamped;
  ppu->right_extent = clamped;
  ppu->margin = clamped;
  ppu_clear_layer_extension(ppu);
}

void ppu_update_brightness_tables(PpuState* ppu) {
  const uint8_t brightness = ppu->regs.inidisp & 15;
  if (brightness == ppu->brightness_cache) return;
  ppu->brightness_cache = brightness;
  for (uint32_t x = 0; x < 32; x++) ppu->brightness_table[x] = static_cast<uint8_t>(ppu_brightness_level(x, brightness));
  // Indexes above 31 are sums of two 5-bit components, at most 31 + 31 = 62, and saturate at full
  // intensity.
  for (int x = 32; x < 63; x++) ppu->brightness_table[x] = ppu->brightness_table[31];
  // Halves the sum before the lookup: 41 reads entry 20.
  for (int s = 0; s < 64; s++) ppu->half_table[s] = ppu->brightness_table[s >> 1];
}

static void frame_start(PpuState* ppu) {
  const uint8_t size = static_cast<uint8_t>((ppu->regs.mosaic >> 4) + 1);
  if (size != ppu->mosaic_cache) {
    ppu->mosaic_cache = size;
    // Maps each x to the left edge of its mosaic block: size 4 sends 6 to 4.
    for (int i = 0; i < 256; i++) ppu->mosaic_table[i] = static_cast<uint8_t>(i - i % size);
  }
  ppu->mosaic_start_line = 1;
  ppu->time_over = 0;
  ppu->range_over = 0;
  ppu->interlace_field ^= 1;
}

void ppu_render_line(PpuState* ppu, int32_t line) {
  // Only line 0 (frame start) and the 224 visible lines exist; anything else
  // would address a row outside the frame buffer.
  if (!ppu || line < 0 || line > kLastVisibleLine) return;
  ppu_write_log_set_line(static_cast<int16_t>(line + 1), g_frame_counter);

  // True when the line number wraps back or no line has been tracked yet, so repeated or rising
  // lines don't update the tracker again.
  if (line < ppu->tracker_line || ppu->tracker_line < 0 || (line == 0 && ppu->tracker_line != 0))
    ppu_update_sprite_tracker(ppu);
  ppu->tracker_line = static_cast<int16_t>(line);

  if (line == 0) {
    frame_start(ppu);
    return;
  }

  // HDMA can change INIDISP between lines, so this is checked on each one.
  ppu_update_brightness_tables(ppu);

  int fill_start, fill_end;
  ppu_line_fill_range(ppu, &fill_start, &fill_end);
  ppu_fill_backdrop(ppu->line_buffers[kPpuObjLine], fill_start, fill_end);
  if (ppu->capture_buffer[kPpuCaptureObjSlot]) memset(ppu->line_buffers[kPpuObjCaptureLine], 0, sizeof(ppu->line_buffers[0]));

  ppu->sprites_on_line = 0;
  // Forced blank (bit 7) skips evaluation, leaving the OBJ line as just cleared.
  if (!(ppu->regs.inidisp & 0x80)) ppu->sprites_on_line = flag_byte(ppu_evaluate_sprites(ppu, line - 1));

  if (ppu->render_flags & kPpuRenderOptimized)
    ppu_render_line_optimized(ppu, line);
  else
    ppu_render_line_per_pixel(ppu, line);

  if (ppu->scaled_base) ppu_output_line_scaled(ppu, line);
}
