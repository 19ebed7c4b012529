// The picture the renderer benchmarks draw: a mode 1 scene with BG1, BG2 and
// BG3 filled with random tiles (a quarter of the pixels transparent, mixed
// priorities, palettes and flips from pixel to pixel, which is harder on the
// renderer than drawn art), colour math with BG3 on the sub screen as the
// halved addend of BG1, BG2 and the backdrop, and 64 sprites of 16 x 16
// spread over the picture.
#pragma once

#include <cstdint>

#include "core/machine/machine.h"
#include "core/ppu/ppu.h"

namespace bench_scene {

struct Lcg {
  uint32_t state = 12345;
  uint32_t next() {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  }
};

// Character data of `tiles` tiles of `bpp` bits at word `base`, about a
// quarter of the pixels transparent.
inline void random_tiles(PpuState* ppu, Lcg& rng, uint32_t base, int tiles, int bpp) {
  for (int t = 0; t < tiles; t++) {
    for (int y = 0; y < 8; y++) {
      uint16_t planes[4] = {0, 0, 0, 0};
      for (int x = 0; x < 8; x++) {
        uint32_t v = rng.next() & ((1u << bpp) - 1);
        if ((rng.next() & 3) == 0) v = 0;
        for (int p = 0; p < bpp; p++)
          if ((v >> p) & 1) planes[p / 2] |= static_cast<uint16_t>(1u << ((p & 1) * 8 + 7 - x));
      }
      for (int w = 0; w < bpp / 2; w++) ppu->vram[(base + t * bpp * 4 + y + 8 * w) & 0x7FFF] = planes[w];
    }
  }
}

inline void random_map(PpuState* ppu, Lcg& rng, uint32_t base) {
  for (int i = 0; i < 1024; i++) ppu->vram[base + i] = static_cast<uint16_t>(rng.next() & 0xFFFF & ~0x0300);
}

inline void mode1_scene(PpuState* ppu) {
  Lcg rng;
  ppu->regs.inidisp = 0x0F;
  ppu->regs.bgmode = 0x01;
  ppu->regs.bgsc[0] = 0x60;  // maps at 0x6000, 0x6400, 0x6800
  ppu->regs.bgsc[1] = 0x64;
  ppu->regs.bgsc[2] = 0x68;
  ppu->regs.char_bases = 0x0420;  // BG1 0x0000, BG2 0x2000, BG3 0x4000
  ppu->regs.obsel = 0x02;         // sprite names share BG3's characters at 0x4000
  random_tiles(ppu, rng, 0x0000, 256, 4);
  random_tiles(ppu, rng, 0x2000, 256, 4);
  random_tiles(ppu, rng, 0x4000, 256, 2);
  random_map(ppu, rng, 0x6000);
  random_map(ppu, rng, 0x6400);
  random_map(ppu, rng, 0x6800);
  for (int i = 0; i < 256; i++) ppu->cgram[i] = static_cast<uint16_t>(rng.next() & 0x7FFF);
  ppu->regs.bg_hofs[0] = 13;
  ppu->regs.bg_vofs[1] = 77;
  ppu->regs.tm = 0x13;  // BG1, BG2, OBJ
  ppu->regs.ts = 0x04;  // BG3 on the sub screen
  ppu->regs.cgwsel = 0x02;
  ppu->regs.cgadsub = 0x63;  // BG1, BG2, backdrop; halved
  // 64 sprites of 16 x 16 (OBSEL size pair 0, large) over the picture.
  for (int i = 0; i < 128; i++) {
    const bool shown = i < 64;
    const int x = static_cast<int>(rng.next() % 240);
    const int y = shown ? static_cast<int>(rng.next() % 208) : kLastVisibleLine;
    ppu->oam[i * 2] = static_cast<uint16_t>(x | (y << 8));
    ppu->oam[i * 2 + 1] = static_cast<uint16_t>((rng.next() & 0xEF) | ((rng.next() & 0x3E) << 8));
    ppu->oam_high[i >> 2] |= static_cast<uint8_t>(2 << (2 * (i & 3)));
  }
}

}  // namespace bench_scene
