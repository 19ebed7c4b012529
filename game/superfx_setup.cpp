#include "game/superfx_setup.h"

#include <cstring>
#include <new>

#include "coprocessors/superfx.h"
#include "core/cart/cart.h"

namespace {

// The set-up word that says the record owns a mirrored copy of the ROM.
constexpr int kOwnsRomCopy = 0;

inline bool power_of_two(uint32_t size) { return size && (size & (size - 1)) == 0; }

// `length` bytes seen through a window of `target` bytes (a power of two, at
// least `length`): the largest power-of-two part once, the rest mirrored to
// fill what follows.
void mirror_into(uint8_t* out, uint32_t target, const uint8_t* image, uint32_t length) {
  uint32_t base = 1;
  while (base * 2 <= length) base *= 2;
  memcpy(out, image, base);
  if (base == length) {
    for (uint32_t at = base; at < target; at += base) memcpy(out + at, image, base);
    return;
  }
  mirror_into(out + base, base, image + base, length - base);
  for (uint32_t at = 2 * base; at < target; at += 2 * base) memcpy(out + at, out, 2 * base);
}

}  // namespace

GsuState* superfx_setup_create(const uint8_t* rom, uint32_t rom_size, uint8_t* ram, uint32_t ram_size) {
  GsuState* gsu = new (std::nothrow) GsuState();
  if (!gsu) return nullptr;
  if (rom && rom_size && !power_of_two(rom_size)) {
    uint32_t target = 1;
    while (target < rom_size) target *= 2;
    uint8_t* copy = new (std::nothrow) uint8_t[target + kCartRomPadding];
    if (!copy) {
      delete gsu;
      return nullptr;
    }
    mirror_into(copy, target, rom, rom_size);
    for (uint32_t i = 0; i < kCartRomPadding; i++) copy[target + i] = copy[i];
    gsu->rom = copy;
    gsu->rom_size = target;
    gsu->setup_words[kOwnsRomCopy] = 1;
  } else {
    // The GSU only reads its ROM.
    gsu->rom = const_cast<uint8_t*>(rom);
    gsu->rom_size = rom ? rom_size : 0;
  }
  gsu->ram = ram_size && power_of_two(ram_size) ? ram : nullptr;
  gsu->ram_size = gsu->ram ? ram_size : 0;
  gsu_reset(gsu);
  return gsu;
}

void superfx_setup_destroy(GsuState* gsu) {
  if (!gsu) return;
  if (gsu->setup_words[kOwnsRomCopy]) delete[] gsu->rom;
  delete gsu;
}
