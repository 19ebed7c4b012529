// The game-facing machine construction: builds the machine from the ROM image
// and returns nonzero on success.
#pragma once

#include <cstddef>
#include <cstdint>

int SnesInit(const uint8_t* rom, size_t size);
