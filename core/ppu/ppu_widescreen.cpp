#include "core/ppu/ppu_widescreen.h"

#include <cstring>

#include "core/ppu/ppu.h"

void ppu_clear_layer_extension(PpuState* ppu) {
  if (!ppu) return;
  memset(&ppu->layer_extension, 0, sizeof(ppu->layer_extension));
}

static bool line_in(uint8_t y0, uint8_t y1, int line) { return y0 <= line && line < y1; }

int ppu_layer_extent(const PpuState* ppu, int layer, int line, int extent) {
  if (layer < 0 || layer > 3) return extent;
  const PpuLayerExtension& ext = ppu->layer_extension;
  const uint8_t bit = static_cast<uint8_t>(1u << layer);
  const uint8_t allow = ppu->widescreen.layer_allow_mask;
  if (allow && !(allow & bit)) return 0;
  if ((ext.confine_mask | ext.mirror_fill_mask | ext.repeat_fill_mask) & bit) return 0;
  if (line_in(ext.confine_y0[layer], ext.confine_y1[layer], line)) return 0;
  if (line_in(ext.repeat_y0[layer], ext.repeat_y1[layer], line)) return 0;
  if (line_in(ext.stretch_y0[layer], ext.stretch_y1[layer], line)) return 0;
  if (layer == 2 && (ppu->widescreen.bg3_start_line == 0 || ppu->widescreen.bg3_start_line > line)) return 0;
  return extent;
}
