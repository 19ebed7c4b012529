// The Cx4 of a cartridge the machine is built from: its record, what it is
// bound to on the board, and its data ROM.
//
// The data ROM (the HG51B's S169: 1024 constants of 24 bits) is a dump of
// the real chip that this program does not ship. The player supplies it as a
// file of `kCx4DataRomFileSize` (3,072) bytes: the path in `BRINDLE_CX4_ROM`,
// else "cx4.rom" in the executable's folder. Without a usable file the chip
// still runs and its data-ROM reads give 0; the construction says so on
// standard error, naming the file it looked for.
#pragma once

#include <cstddef>
#include <cstdint>

struct Cx4State;

// The data ROM's file name as the construction looks for it: the value of
// BRINDLE_CX4_ROM when set, else "cx4.rom" beside the executable. False when
// neither can be formed in `size` bytes.
bool cx4_data_rom_path(char* out, size_t size);

// A new Cx4 record in its reset state, bound to the cartridge's ROM and SRAM
// (`sram` may be null) with the board's LoROM layout, its data ROM read from
// the file when it can be. Null only when memory runs out.
Cx4State* cx4_cartridge_create(const uint8_t* rom, uint32_t rom_size, uint8_t* sram, uint32_t sram_size);
void cx4_cartridge_free(Cx4State* cx4);
