// A `RomFrame` (tools/headless/rom_run.h) to and from an 8-bit RGB PNG file,
// through stb_image and stb_image_write. Header-only so that romshot and the
// tests share it; a target that includes it links brindle_stb, whose library
// already holds the stb implementations.
//
// stb's own file writer ignores the result of its writes, so a full disk
// would pass for success: the picture is encoded in memory and written with
// `file_write_all`, which checks every write and the close.
#pragma once

#include <stb_image.h>
#include <stb_image_write.h>

#include <cstdio>
#include <vector>

#include "host/base/file_io.h"
#include "tools/headless/rom_run.h"

// Far above any 256 x 224 PNG, however badly compressed.
inline constexpr size_t kRomFramePngMaxBytes = 16u << 20;

// Writes `frame` as a 256 x 224 RGB PNG. False, with a message, when the file
// cannot be written; a regular file left incomplete is removed.
inline bool rom_frame_write_png(const RomFrame& frame, const char* path, char* message, size_t message_size) {
  std::vector<unsigned char> rgb(static_cast<size_t>(kRomFramePixels) * 3);
  for (int i = 0; i < kRomFramePixels; i++) {
    const uint32_t pixel = frame.pixels[i];
    rgb[i * 3 + 0] = static_cast<unsigned char>(pixel >> 16);
    rgb[i * 3 + 1] = static_cast<unsigned char>(pixel >> 8);
    rgb[i * 3 + 2] = static_cast<unsigned char>(pixel);
  }
  std::vector<unsigned char> png;
  const auto append = [](void* context, void* data, int size) {
    auto* bytes = static_cast<std::vector<unsigned char>*>(context);
    const auto* first = static_cast<const unsigned char*>(data);
    bytes->insert(bytes->end(), first, first + size);
  };
  if (!stbi_write_png_to_func(append, &png, kRomFrameWidth, kRomFrameHeight, 3, rgb.data(), kRomFrameWidth * 3)) {
    snprintf(message, message_size, "cannot encode the picture for %s", path);
    return false;
  }
  return file_write_all(path, png.data(), png.size(), message, message_size);
}

// Reads a 256 x 224 PNG (any channel layout; alpha is dropped) into `frame`.
// False, with a message, when the file is missing, not a regular file,
// undecodable or of another size.
inline bool rom_frame_read_png(const char* path, RomFrame* frame, char* message, size_t message_size) {
  std::vector<uint8_t> png;
  if (!file_read_regular(path, kRomFramePngMaxBytes, &png, message, message_size)) return false;
  int width = 0, height = 0, channels = 0;
  unsigned char* rgb =
      stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &width, &height, &channels, 3);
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
