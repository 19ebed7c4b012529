// A `RomFrame` (game/rom_run.h) to and from an 8-bit RGB PNG file, through
// stb_image and stb_image_write. Header-only so that romshot and the tests
// share it; a target that includes it links brindle_stb, whose library
// already holds the stb implementations.
#pragma once

#include <stb_image.h>
#include <stb_image_write.h>

#include <cstdio>
#include <vector>

#include "tools/headless/rom_run.h"

// Writes `frame` as a 256 x 224 RGB PNG. False when the file cannot be written.
inline bool rom_frame_write_png(const RomFrame& frame, const char* path) {
  std::vector<unsigned char> rgb(static_cast<size_t>(kRomFramePixels) * 3);
  for (int i = 0; i < kRomFramePixels; i++) {
    const uint32_t pixel = frame.pixels[i];
    rgb[i * 3 + 0] = static_cast<unsigned char>(pixel >> 16);
    rgb[i * 3 + 1] = static_cast<unsigned char>(pixel >> 8);
    rgb[i * 3 + 2] = static_cast<unsigned char>(pixel);
  }
  return stbi_write_png(path, kRomFrameWidth, kRomFrameHeight, 3, rgb.data(), kRomFrameWidth * 3) != 0;
}

// Reads a 256 x 224 PNG (any channel layout; alpha is dropped) into `frame`.
// False, with a message, when the file is missing, undecodable or of another size.
inline bool rom_frame_read_png(const char* path, RomFrame* frame, char* message, size_t message_size) {
  int width = 0, height = 0, channels = 0;
  unsigned char* rgb = stbi_load(path, &width, &height, &channels, 3);
  if (!rgb) {
    snprintf(message, message_size, "cannot read %s: %s", path, stbi_failure_reason());
    return false;
  }
  if (width != kRomFrameWidth || height != kRomFrameHeight) {
    snprintf(message, message_size, "%s is %d x %d, not %d x %d", path, width, height, kRomFrameWidth, kRomFrameHeight);
    stbi_image_free(rgb);
    return false;
  }
  for (int i = 0; i < kRomFramePixels; i++)
    frame->pixels[i] = (uint32_t{rgb[i * 3]} << 16) | (uint32_t{rgb[i * 3 + 1]} << 8) | rgb[i * 3 + 2];
  stbi_image_free(rgb);
  return true;
}
