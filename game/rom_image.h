// The ROM image as a cartridge: what the machine construction learns from the
// bytes the player gives it.
//
// A dumped image may start with a 512-byte copier header (the image size is
// then 512 more than a multiple of 1 KiB); it is dropped. The cartridge's own
// internal header sits at the end of the first bank the CPU boots from: image
// offset $7FC0 on a LoROM board, $FFC0 on a HiROM board. It carries the title,
// the map mode, the chip type (which coprocessor and whether there is battery
// RAM), the ROM and SRAM size codes, the checksum with its complement, and the
// interrupt vectors. Nothing on the cartridge says which of the two places is
// the real header, so both are read and scored for plausibility; the better
// one decides the board.
//
// `rom_image_read_file` is the one reader of a ROM file: a regular file of at
// most `kRomFileMaximumSize` bytes, so that a wrong name (a FIFO, /dev/zero)
// ends in a message instead of a hang.
//
// `rom_image_inspect` never fails silently: an image it refuses gets a status
// and a one-line message meant for the player. A coprocessor cartridge gets
// its mapper code and is refused until that chip exists in the core (the
// DSP-1 on a HiROM board exists; on a LoROM board it is decoded elsewhere).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

enum RomImageStatus : uint8_t {
  kRomImageOk = 0,
  kRomImageEmpty,
  kRomImageTooSmall,   // below 32 KiB: no room for a LoROM header
  kRomImageTooLarge,   // above 8 MiB: larger than any cartridge
  kRomImageBadSize,    // not a multiple of 1 KiB once the copier header is gone
  kRomImageNoHeader,   // neither internal header is plausible
  kRomImageUnsupportedChip,
  kRomImageUnsupportedLayout,  // ExHiROM
};

inline constexpr uint32_t kRomCopierHeaderSize = 512;
inline constexpr uint32_t kRomMinimumSize = 0x8000;
inline constexpr uint32_t kRomMaximumSize = 0x800000;
// The largest file that can hold a cartridge: the largest image behind a
// copier header.
inline constexpr size_t kRomFileMaximumSize = kRomMaximumSize + kRomCopierHeaderSize;
inline constexpr uint32_t kRomLoRomHeaderOffset = 0x7FC0;
inline constexpr uint32_t kRomHiRomHeaderOffset = 0xFFC0;
inline constexpr uint32_t kRomExHiRomHeaderOffset = 0x40FFC0;
// Below this a header is taken for code or data that happens to sit there.
inline constexpr int32_t kRomHeaderPlausibleScore = 5;

// One internal header as read from the image.
struct RomHeader {
  uint32_t offset;  // image offset of the header's first byte
  char title[22];   // 21 bytes as stored, NUL-terminated
  uint8_t map_mode;        // $FFD5
  uint8_t chip_type;       // $FFD6
  uint8_t rom_size_code;   // $FFD7: 1 KiB << code
  uint8_t sram_size_code;  // $FFD8: 1 KiB << code, 0 = none
  uint8_t region;          // $FFD9
  uint8_t chip_subtype;    // $FFBF, meaningful for chip types $Fx
  uint8_t expansion_ram_code;  // $FFBD: 1 KiB << code; 0 without the extended header ($FFDA = $33)
  uint16_t checksum_complement;  // $FFDC
  uint16_t checksum;             // $FFDE
  uint16_t nmi_vector;    // $FFEA, native mode
  uint16_t reset_vector;  // $FFFC
  int32_t score;          // plausibility; below 0 when the header cannot be the boot bank's
};

// What the machine construction needs from an image.
struct RomLayout {
  RomImageStatus status;
  uint32_t copier_header;  // bytes dropped from the front: 0 or 512
  const uint8_t* image;    // the cartridge's bytes, after the copier header
  uint32_t rom_size;       // bytes of `image`
  uint8_t mapper_type;     // `MapperType` (core/cart.h); 0 when refused before the header
  uint32_t sram_size;      // bytes, a power of two; 0 = none
  uint16_t computed_checksum;  // the image's own sum, mirrored up to a power of two
  RomHeader header;        // the header that decided the board
  char message[128];       // why the image was refused; empty when accepted
};

// Reads the ROM file at `path` whole, copier header included. False, with a
// message naming the path, when it cannot be read, is not a regular file or is
// larger than `kRomFileMaximumSize`.
bool rom_image_read_file(const char* path, std::vector<uint8_t>* bytes, char* message, size_t message_size);

// Examines an image of `size` bytes. True when the machine can be built from
// it; otherwise the status and message say why not. `layout->image` points
// into `bytes`, which must outlive its use.
bool rom_image_inspect(const uint8_t* bytes, size_t size, RomLayout* layout);

// Reads the header at `offset` of an image and scores it (the checksum point
// needs the image's computed checksum). False when the image is too short to
// hold it.
bool rom_header_read(const uint8_t* image, uint32_t size, uint32_t offset, uint16_t computed_checksum,
                     RomHeader* header);

// The cartridge checksum: the 16-bit sum of every byte, where an image whose
// size is not a power of two counts its last part repeated until it is (a
// 3 MiB image sums 2 MiB plus twice the last 1 MiB), as a board wired for the
// next power of two shows it.
uint16_t rom_image_checksum(const uint8_t* image, uint32_t size);

// Battery RAM of a header: 1 KiB << code when the chip type says the board has
// RAM, capped at 256 KiB; 0 otherwise.
uint32_t rom_header_sram_size(const RomHeader* header);

// The GSU RAM of a SuperFX board, also its battery RAM: the larger of the
// header's SRAM and expansion-RAM sizes, at most the 128 KiB the GSU
// addresses; 64 KiB when neither gives one.
uint32_t rom_header_superfx_ram_size(const RomHeader* header);

// The chip a chip type and subtype name ("SA-1", "Cx4", ...), or null for a
// cartridge without a coprocessor.
const char* rom_header_chip_name(uint8_t chip_type, uint8_t chip_subtype);

// Short name of a mapper type for messages: "LoROM", "HiROM", "SA-1", ...
const char* rom_mapper_name(uint8_t mapper_type);
