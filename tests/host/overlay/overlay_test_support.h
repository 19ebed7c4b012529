// Reading an overlay's picture back: whether a text stands at a place.
#pragma once

#include <cstdint>
#include <vector>

#include "host/overlay/overlay_canvas.h"

// Whether the canvas (rows of `width` pixels) shows `text` drawn by
// `canvas_draw_text` at (x, y) in `ink` on plain `paper`: the text drawn
// alone on that paper gives the same pixels over its cells.
inline bool shows_text(const uint32_t* pixels, int width, int x, int y, const char* text, uint32_t ink, uint32_t paper,
                       int scale) {
  int length = 0;
  while (text[length] != '\0') length++;
  const int cell = 8 * scale;
  std::vector<uint32_t> expected(static_cast<size_t>(length) * cell * cell, paper);
  const Canvas drawn{expected.data(), length * cell, cell};
  canvas_draw_text(&drawn, 0, 0, text, ink, scale);
  for (int row = 0; row < cell; row++) {
    for (int column = 0; column < length * cell; column++) {
      if (pixels[(y + row) * width + x + column] != expected[static_cast<size_t>(row) * drawn.width + column]) {
        return false;
      }
    }
  }
  return true;
}
