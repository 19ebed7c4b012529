/*
 * Builds and frees the Cx4 record of a cartridge. Creation binds the ROM and SRAM, tries to fill
 * the data ROM from a file, then resets the chip. A missing or wrong-sized file is reported on
 * standard error and does not stop creation.
 */
#include "game/cx4_cartridge.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "coprocessors/cx4.h"
#include "host/base/env_switch.h"
#include "host/base/file_io.h"
#include "platform/exe_path.h"

bool cx4_data_rom_path(char* out, size_t size) {
  if (!out || size == 0) return false;
  out[0] = '\0';
  if (const char* chosen = host_env("CX4_ROM")) {
    // A chosen path that does not fit fails here, with no fallback to the executable's folder. The
    // terminator needs a byte, so a size of 8 takes at most 7 characters.
    if (strlen(chosen) >= size) return false;
    memcpy(out, chosen, strlen(chosen) + 1);
    return true;
  }
  char exe[1024];
  if (!platform_exe_path(exe, sizeof exe)) return false;
  char* slash = strrchr(exe, '/');
  if (!slash) return false;
  slash[1] = '\0';
  const int written = snprintf(out, size, "%scx4.rom", exe);
  // snprintf returns the full length even when it cuts the text, so a result equal to size already
  // means truncation.
  return written > 0 && static_cast<size_t>(written) < size;
}

namespace {

// The file's bytes into the record; what went wrong goes to standard error.
void load_data_rom(Cx4State* cx4) {
  char path[1100];
  if (!cx4_data_rom_path(path, sizeof path)) {
    fputs("SnesInit: no Cx4 data ROM: its file name cannot be formed; the chip's constants read as 0\n", stderr);
    return;
  }
  std::vector<uint8_t> bytes;
  char message[1300];
  // Far more than a good file, so that a wrong one is told by its size.
  constexpr size_t kReadBound = 64 * 1024;
  if (!file_read_regular(path, kReadBound, &bytes, message, sizeof message)) {
    fprintf(stderr,
            "SnesInit: no Cx4 data ROM: %s; the chip's constants read as 0 (set BRINDLE_CX4_ROM or put cx4.rom "
            "beside the executable)\n",
            message);
    return;
  }
  if (!cx4_load_firmware(cx4, bytes.data(), bytes.size()))
    fprintf(stderr, "SnesInit: the Cx4 data ROM %s is %zu bytes long, not %zu; the chip's constants read as 0\n",
            path, bytes.size(), kCx4DataRomFileSize);
}

}  // namespace

// The record keeps these pointers without copying the bytes, so both buffers must outlive it. The
// caller releases it with cx4_cartridge_free.
Cx4State* cx4_cartridge_create(const uint8_t* rom, uint32_t rom_size, uint8_t* sram, uint32_t sram_size) {
  Cx4State* cx4 = new (std::nothrow) Cx4State();
  if (!cx4) return nullptr;
  cx4->rom = rom;
  cx4->rom_size = rom_size;
  cx4->sram = sram;
  cx4->sram_size = sram ? sram_size : 0;
  cx4->hirom = 0;  // every Cx4 board is laid out as LoROM
  load_data_rom(cx4);
  cx4_reset(cx4);
  return cx4;
}

void cx4_cartridge_free(Cx4State* cx4) { delete cx4; }
