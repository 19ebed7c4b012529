/*
 * Creates the DSP-1 record and picks its engine. Creation searches for a firmware file, and the
 * loader unpacks its bytes into the program and data ROMs and clears command mode. If no file
 * loads, creation sets command mode instead.
 */
#include "game/dsp1_setup.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "coprocessors/dsp1.h"
#include "host/base/env_switch.h"
#include "host/base/file_io.h"
#include "platform/exe_path.h"

namespace {

constexpr size_t kProgramBytes = kDsp1ProgramWords * 3;
// Ties the file size to the layout the loader reads: 2048 * 3 + 1024 * 2 = 8192.
static_assert(kProgramBytes + kDsp1DataRomWords * 2 == kDsp1FirmwareFileSize);

// The executable's folder with its final "/", or empty when unknown.
std::string exe_folder() {
  char path[4096];
  if (!platform_exe_path(path, sizeof path)) return {};
  const char* slash = strrchr(path, '/');
  // The + 1 keeps the slash, so "/opt/game/brindle" gives "/opt/game/" and a file name can be
  // appended directly.
  return slash ? std::string(path, static_cast<size_t>(slash - path + 1)) : std::string();
}

bool load_file(Dsp1State* dsp1, const char* path) {
  std::vector<uint8_t> bytes;
  char message[512];
  if (!file_read_regular(path, kDsp1FirmwareFileSize, &bytes, message, sizeof message) ||
      !dsp1_setup_load_firmware(dsp1, bytes.data(), bytes.size(), message, sizeof message)) {
    fprintf(stderr, "[dsp1] %s: %s; using the command engine\n", path, message);
    return false;
  }
  fprintf(stderr, "[dsp1] firmware %s\n", path);
  return true;
}

// The variable's file when it names one, else the first of the two names
// that exists beside the executable.
bool find_firmware(Dsp1State* dsp1) {
  // A named file is final: if it fails to load, the executable's folder is not searched.
  if (const char* named = host_env("DSP1_ROM")) return load_file(dsp1, named);
  const std::string folder = exe_folder();
  if (folder.empty()) return false;
  for (const char* name : {"dsp1b.rom", "dsp1.rom"}) {
    const std::string path = folder + name;
    std::error_code error;
    // The first existing name decides, so a bad dsp1b.rom is not followed by a try of dsp1.rom.
    // The error_code overload reports a failed check as false instead of throwing.
    if (std::filesystem::exists(path, error)) return load_file(dsp1, path.c_str());
  }
  return false;
}

}  // namespace

bool dsp1_setup_load_firmware(Dsp1State* dsp1, const uint8_t* bytes, size_t size, char* message,
                              size_t message_size) {
  // The size is checked before any write, so a refused image leaves the record unchanged.
  if (size != kDsp1FirmwareFileSize) {
    snprintf(message, message_size, "%zu bytes, where a DSP-1 firmware image has %zu", size, kDsp1FirmwareFileSize);
    return false;
  }
  for (uint32_t i = 0; i < kDsp1ProgramWords; i++) {
    const uint8_t* p = bytes + 3 * i;
    // Lowest byte first: 0x12, 0x34, 0x56 become 0x563412.
    dsp1->program_rom[i] = static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16);
  }
  for (uint32_t i = 0; i < kDsp1DataRomWords; i++) {
    const uint8_t* p = bytes + kProgramBytes + 2 * i;
    dsp1->data_rom[i] = static_cast<uint16_t>(p[0] | p[1] << 8);
  }
  dsp1->firmware_present = 1;
  dsp1->command_mode = 0;
  return true;
}

Dsp1State* dsp1_setup_create() {
  Dsp1State* dsp1 = new (std::nothrow) Dsp1State();
  if (!dsp1) return nullptr;
  if (!find_firmware(dsp1)) {
    dsp1->command_mode = 1;
    fputs("[dsp1] no firmware: the command engine computes the chip's commands\n", stderr);
  }
  return dsp1;
}

void dsp1_setup_destroy(Dsp1State* dsp1) { delete dsp1; }
