// Cartridge images for the game tests: images built in memory from a few
// header fields, and the test ROMs assembled from tests/game/roms/.
//
// `RomSpec` describes an image; `build_rom` fills it with a pattern that never
// looks like a header, places the internal header where the board keeps it
// ($7FC0 LoROM, $FFC0 HiROM, or any offset), puts SEI at the reset vector and
// sums the image into its checksum. `BuiltMachine` owns the machine one test
// builds and tears it down afterwards; built with a frame driver, it runs and
// draws frames as that driver does (the floor's, or the per-line one).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/console/machine_state.h"
#include "core/machine/machine.h"
#include "game/rom_image.h"
#include "game/snes_init_rom.h"
#include "host/base/game_info.h"
#include "host/base/state_stream.h"
#include "tools/headless/rom_run.h"

inline constexpr uint32_t kKiB = 1024;
inline constexpr uint32_t kMiB = 1024 * 1024;

struct RomSpec {
  uint32_t size = 32 * kKiB;
  uint32_t header_offset = 0x7FC0;
  uint8_t map_mode = 0x20;
  uint8_t chip_type = 0x00;
  uint8_t chip_subtype = 0x00;
  int rom_size_code = -1;  // -1: the code of `size`
  uint8_t sram_size_code = 0;
  uint16_t reset_vector = 0x8000;
  const char* title = "BRINDLE TEST CART";
  bool checksum_pair = true;  // false: complement and checksum disagree
  bool copier_header = false;
};

// The size code naming the next power of two at or above `size`.
inline uint8_t rom_size_code_for(uint32_t size) {
  uint8_t code = 0;
  while ((1024u << code) < size) code++;
  return code;
}

inline void put_header(std::vector<uint8_t>& image, const RomSpec& shape) {
  uint8_t* h = image.data() + shape.header_offset;
  memset(h, ' ', 21);
  memcpy(h, shape.title, strnlen(shape.title, 21));
  h[-1] = shape.chip_subtype;
  h[0x15] = shape.map_mode;
  h[0x16] = shape.chip_type;
  h[0x17] = shape.rom_size_code >= 0 ? static_cast<uint8_t>(shape.rom_size_code) : rom_size_code_for(shape.size);
  h[0x18] = shape.sram_size_code;
  h[0x19] = 0x01;
  h[0x1A] = 0x00;
  h[0x1B] = 0x00;
  h[0x2A] = 0x00;  // native NMI vector $8000
  h[0x2B] = 0x80;
  h[0x3C] = static_cast<uint8_t>(shape.reset_vector);
  h[0x3D] = static_cast<uint8_t>(shape.reset_vector >> 8);
  // SEI at the reset vector, in the bank the header heads.
  const uint32_t bank_base = shape.header_offset & ~0xFFFFu;
  const bool lorom = (shape.header_offset & 0xFFFF) == 0x7FC0;
  image[bank_base + (lorom ? shape.reset_vector & 0x7FFFu : shape.reset_vector)] = 0x78;
}

// The 16-bit sum of a power-of-two image: the plain sum of its bytes.
inline uint16_t plain_checksum(const std::vector<uint8_t>& image) {
  uint32_t sum = 0;
  for (uint8_t b : image) sum += b;
  return static_cast<uint16_t>(sum);
}

inline void put_checksum(std::vector<uint8_t>& image, uint32_t header_offset, uint16_t checksum, bool pair) {
  uint8_t* h = image.data() + header_offset;
  const uint16_t complement = pair ? static_cast<uint16_t>(checksum ^ 0xFFFF) : 0x1234;
  h[0x1C] = static_cast<uint8_t>(complement);
  h[0x1D] = static_cast<uint8_t>(complement >> 8);
  h[0x1E] = static_cast<uint8_t>(checksum);
  h[0x1F] = static_cast<uint8_t>(checksum >> 8);
}

// Pattern bytes that give no header anywhere: the reset vector they would
// hold is below $8000 at every header position.
inline uint8_t filler_byte(uint32_t offset) { return static_cast<uint8_t>((offset * 13 + (offset >> 9)) & 0x7F); }

inline std::vector<uint8_t> build_rom(const RomSpec& shape) {
  std::vector<uint8_t> image(shape.size);
  for (uint32_t i = 0; i < shape.size; i++) image[i] = filler_byte(i);
  put_header(image, shape);
  // The checksum pair ($FF + $FF) adds the same whatever the checksum is, so
  // the sum can be taken once the pair is in place.
  put_checksum(image, shape.header_offset, 0, true);
  const uint16_t sum = plain_checksum(image);
  put_checksum(image, shape.header_offset, sum, shape.checksum_pair);
  if (shape.copier_header) {
    std::vector<uint8_t> with_header(512 + image.size(), 0xEE);
    memcpy(with_header.data() + 512, image.data(), image.size());
    return with_header;
  }
  return image;
}

inline std::vector<uint8_t> load_test_rom(const std::string& name) {
  const std::string path = std::string(BRINDLE_TEST_ROM_DIR) + "/" + name + ".sfc";
  std::vector<uint8_t> bytes;
  char message[512];
  if (!rom_image_read_file(path.c_str(), &bytes, message, sizeof message)) ADD_FAILURE() << message;
  return bytes;
}

// The running machine's state as a memory image (the sizing pass first), and
// loaded back; false when the load refused it.
inline std::vector<uint8_t> save_machine_image() {
  StateStream sizing = state_stream_memory(nullptr, 0, kStateSave);
  snes_serialize(g_snes, &sizing);
  std::vector<uint8_t> image(sizing.position);
  StateStream stream = state_stream_memory(image.data(), image.size(), kStateSave);
  snes_serialize(g_snes, &stream);
  EXPECT_FALSE(stream.error);
  return image;
}

inline bool load_machine_image(const std::vector<uint8_t>& image) {
  StateStream stream = state_stream_memory(const_cast<uint8_t*>(image.data()), image.size(), kStateLoad);
  snes_serialize(g_snes, &stream);
  return !stream.error;
}

// The machine of one test; gone when the test ends.
struct BuiltMachine {
  BuiltMachine() = default;
  ~BuiltMachine() { snes_machine_destroy(); }
  BuiltMachine(const BuiltMachine&) = delete;
  BuiltMachine& operator=(const BuiltMachine&) = delete;

  bool build(const std::vector<uint8_t>& bytes) { return SnesInit(bytes.data(), bytes.size()) != 0; }

  // Attaches the game info of `driver` first.
  bool build(const std::vector<uint8_t>& bytes, RomDriver driver) {
    driver_ = driver;
    snes_set_game_info(rom_driver_game_info(driver));
    return build(bytes);
  }
  // One frame with no input, drawn into `frame` by the driver built with.
  void run_frame(RomFrame* frame) { rom_run_frame(frame, 0, driver_); }

 private:
  RomDriver driver_ = kRomDriverFloor;
};
