// The random buffers the checksum tests hold ours to the reference on: every
// size around SHA-256's padding boundaries (55/56 tail bytes, whole blocks)
// and a few large ones, from one fixed seed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

inline std::vector<std::vector<uint8_t>> checksum_random_buffers() {
  static const size_t kSizes[] = {0,   1,   3,   54,  55,   56,   57,   63,    64,      65,
                                  119, 120, 127, 128, 129,  191,  192,  1000,  4095,    4096,
                                  65543, 1 << 20, (1 << 20) + 512};
  std::mt19937 random(20261219);
  std::vector<std::vector<uint8_t>> buffers;
  for (size_t size : kSizes) {
    std::vector<uint8_t> buffer(size);
    for (uint8_t& byte : buffer) byte = static_cast<uint8_t>(random());
    buffers.push_back(std::move(buffer));
  }
  return buffers;
}
