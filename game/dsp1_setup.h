// The DSP-1's record for a cartridge that carries the chip, with its engine
// chosen: the chip's own firmware when a dump is found, else the command
// engine, which computes the chip's documented commands itself.
//
// The dump is found in this order: the file BRINDLE_DSP1_ROM names, else
// "dsp1b.rom", else "dsp1.rom" in the executable's folder. It is an 8 KiB
// image: the 2048 program words of 3 bytes each, then the 1024 data-ROM words
// of 2 bytes each, every word lowest byte first. A file named by the variable
// that cannot be used is reported on standard error and the command engine
// takes over; so does a file beside the executable that is not such an image.
// Which engine runs is said on standard error once per machine.
#pragma once

#include <cstddef>
#include <cstdint>

struct Dsp1State;

inline constexpr size_t kDsp1FirmwareFileSize = 8192;

// A new record in the state the power cycle expects (its reset follows),
// with the firmware loaded or command mode set; null when out of memory.
Dsp1State* dsp1_setup_create();
// Frees a record `dsp1_setup_create` made; nothing for null.
void dsp1_setup_destroy(Dsp1State* dsp1);

// Puts a firmware image of `size` bytes into the record's ROMs and sets
// firmware present. False, with a message, for any size but 8 KiB.
bool dsp1_setup_load_firmware(Dsp1State* dsp1, const uint8_t* bytes, size_t size, char* message,
                              size_t message_size);
