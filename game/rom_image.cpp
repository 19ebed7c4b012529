#include "game/rom_image.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/cart/cart.h"
#include "host/base/file_io.h"

namespace {

uint16_t read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t plain_sum(const uint8_t* p, uint32_t count) {
  uint32_t sum = 0;
  for (uint32_t i = 0; i < count; i++) sum += p[i];
  return sum;
}

// Sum of `len` bytes seen through a window of `target` bytes (a power of two,
// at least `len`): the largest power-of-two part once, the rest repeated to
// fill the next part. Only the low 16 bits matter, and they survive the
// 32-bit wrap.
uint32_t mirrored_sum(const uint8_t* p, uint32_t len, uint32_t target) {
  uint32_t base = 1;
  while (base * 2 <= len) base *= 2;
  const uint32_t sum = plain_sum(p, base);
  if (base == len) return sum * (target / base);
  return (sum + mirrored_sum(p + base, len - base, base)) * (target / (2 * base));
}

bool is_lorom_offset(uint32_t offset) { return (offset & 0xFFFF) == kRomLoRomHeaderOffset; }

// The map modes each header position is known to carry: LoROM boards (plain,
// FastROM, SA-1, SDD-1) keep theirs at $7FC0, HiROM boards at $FFC0 and
// ExHiROM boards at $40FFC0.
bool map_mode_fits(uint8_t map_mode, uint32_t offset) {
  if (is_lorom_offset(offset))
    return map_mode == 0x20 || map_mode == 0x22 || map_mode == 0x23 || map_mode == 0x30 || map_mode == 0x32;
  if (offset == kRomExHiRomHeaderOffset) return map_mode == 0x25 || map_mode == 0x35;
  return map_mode == 0x21 || map_mode == 0x31;
}

// First instructions boot code tends to start with: SEI, CLC, SEC, XCE, REP,
// SEP, STZ, LDA #, LDX #, JMP, JML, JSR, JSL, BRA.
bool is_boot_opcode(uint8_t opcode) {
  switch (opcode) {
    case 0x78: case 0x18: case 0x38: case 0xFB: case 0xC2: case 0xE2: case 0x9C:
    case 0xA9: case 0xA2: case 0x4C: case 0x5C: case 0x20: case 0x22: case 0x80:
      return true;
    default:
      return false;
  }
}

bool title_is_text(const uint8_t* title) {
  for (int i = 0; i < 21; i++)
    if (title[i] != 0 && (title[i] < 0x20 || title[i] > 0x7E)) return false;
  return true;
}

// The mapper code of a coprocessor cartridge, 0 when the chip has none.
uint8_t coprocessor_mapper(uint8_t chip_type, uint8_t chip_subtype, bool lorom_board) {
  switch (chip_type >> 4) {
    case 0x0: return lorom_board ? kMapperDsp1LoRom : kMapperDsp1HiRom;
    case 0x1: return kMapperSuperFx;
    case 0x3: return kMapperSa1;
    case 0x4: return kMapperSdd1;
    case 0xF: return chip_subtype == 0x10 ? kMapperCx4 : 0;
    default: return 0;
  }
}

// The boards whose chips exist in the core so far.
bool mapper_supported(uint8_t mapper_type) {
  return mapper_type == kMapperLoRom || mapper_type == kMapperHiRom || mapper_type == kMapperDsp1HiRom ||
         mapper_type == kMapperSdd1 || mapper_type == kMapperSa1 || mapper_type == kMapperCx4 ||
         mapper_type == kMapperSuperFx;
}

bool refuse(RomLayout* layout, RomImageStatus status, const char* format, ...) __attribute__((format(printf, 3, 4)));
bool refuse(RomLayout* layout, RomImageStatus status, const char* format, ...) {
  layout->status = status;
  va_list args;
  va_start(args, format);
  vsnprintf(layout->message, sizeof layout->message, format, args);
  va_end(args);
  return false;
}

}  // namespace

uint16_t rom_image_checksum(const uint8_t* image, uint32_t size) {
  if (!image || size == 0) return 0;
  uint32_t target = 1;
  while (target < size) target *= 2;
  return static_cast<uint16_t>(mirrored_sum(image, size, target));
}

bool rom_header_read(const uint8_t* image, uint32_t size, uint32_t offset, uint16_t computed_checksum,
                     RomHeader* header) {
  *header = RomHeader{};
  if (!image || offset < 1 || size < offset + 0x40) return false;
  const uint8_t* p = image + offset;
  header->offset = offset;
  memcpy(header->title, p, 21);
  header->map_mode = p[0x15];
  header->chip_type = p[0x16];
  header->rom_size_code = p[0x17];
  header->sram_size_code = p[0x18];
  header->region = p[0x19];
  header->chip_subtype = p[-1];
  // The extended header, marked by $33 in the old maker code, sizes the RAM
  // a SuperFX board carries.
  if (p[0x1A] == 0x33) header->expansion_ram_code = p[-3];
  header->checksum_complement = read16(p + 0x1C);
  header->checksum = read16(p + 0x1E);
  header->nmi_vector = read16(p + 0x2A);
  header->reset_vector = read16(p + 0x3C);

  // The CPU boots from bank 0 at $8000 and up: a reset vector below that
  // points at WRAM or I/O, never at the cartridge's boot code.
  if (header->reset_vector < 0x8000) {
    header->score = -1;
    return true;
  }
  int32_t score = 0;
  const bool pair_ok = (header->checksum ^ header->checksum_complement) == 0xFFFF;
  if (pair_ok) score += 4;
  if (pair_ok && header->checksum == computed_checksum) score += 2;
  if (map_mode_fits(header->map_mode, offset)) score += 3;
  // The size code names the next power of two at or above the image size.
  if (header->rom_size_code >= 5 && header->rom_size_code <= 13) {
    const uint32_t coded = 1024u << header->rom_size_code;
    if (coded >= size && coded / 2 < size) score += 1;
  }
  if (header->sram_size_code <= 8) score += 1;
  if (title_is_text(p)) score += 1;
  const uint32_t bank_base = offset & ~0xFFFFu;
  const uint32_t boot_offset = bank_base + (is_lorom_offset(offset) ? header->reset_vector & 0x7FFFu : header->reset_vector);
  if (boot_offset < size && is_boot_opcode(image[boot_offset])) score += 1;
  header->score = score;
  return true;
}

uint32_t rom_header_sram_size(const RomHeader* header) {
  // Chip-type low nibble: 1 and 2 are ROM+RAM (2 with a battery), 4 and 5 the
  // same with a coprocessor; 0, 3 and 6 have no RAM.
  const uint8_t kind = header->chip_type & 0x0F;
  const bool has_ram = kind == 1 || kind == 2 || kind == 4 || kind == 5;
  if (!has_ram || header->sram_size_code == 0) return 0;
  const uint8_t code = header->sram_size_code > 8 ? 8 : header->sram_size_code;
  return 1024u << code;
}

uint32_t rom_header_superfx_ram_size(const RomHeader* header) {
  constexpr uint32_t kDefault = 64 * 1024;
  constexpr uint32_t kMost = 128 * 1024;  // banks $70-$71
  uint32_t size = 0;
  if (header->sram_size_code) size = 1024u << (header->sram_size_code > 7 ? 7 : header->sram_size_code);
  if (header->expansion_ram_code) {
    const uint32_t expansion = 1024u << (header->expansion_ram_code > 7 ? 7 : header->expansion_ram_code);
    if (expansion > size) size = expansion;
  }
  if (!size) return kDefault;
  return size > kMost ? kMost : size;
}

const char* rom_header_chip_name(uint8_t chip_type, uint8_t chip_subtype) {
  if ((chip_type & 0x0F) < 3) return nullptr;
  switch (chip_type >> 4) {
    case 0x0: return "DSP-1";
    case 0x1: return "SuperFX";
    case 0x2: return "OBC1";
    case 0x3: return "SA-1";
    case 0x4: return "SDD-1";
    case 0x5: return "S-RTC";
    case 0xE: return "Super Game Boy or Satellaview";
    case 0xF:
      switch (chip_subtype) {
        case 0x00: return "SPC7110";
        case 0x01: return "ST010/ST011";
        case 0x02: return "ST018";
        case 0x10: return "Cx4";
        default: return "custom";
      }
    default: return "unknown";
  }
}

const char* rom_mapper_name(uint8_t mapper_type) {
  switch (mapper_type) {
    case kMapperLoRom: return "LoROM";
    case kMapperHiRom: return "HiROM";
    case kMapperSuperFx: return "SuperFX";
    case kMapperCx4: return "Cx4";
    case kMapperDsp1LoRom: return "DSP-1 LoROM";
    case kMapperDsp1HiRom: return "DSP-1 HiROM";
    case kMapperSa1: return "SA-1";
    case kMapperSdd1: return "SDD-1";
    default: return "unknown";
  }
}

bool rom_image_read_file(const char* path, std::vector<uint8_t>* bytes, char* message, size_t message_size) {
  return file_read_regular(path, kRomFileMaximumSize, bytes, message, message_size);
}

bool rom_image_inspect(const uint8_t* bytes, size_t size, RomLayout* layout) {
  *layout = RomLayout{};
  if (!bytes || size == 0) return refuse(layout, kRomImageEmpty, "empty ROM image");
  // Copier devices put 512 bytes of their own in front of the dump.
  if (size % 1024 == kRomCopierHeaderSize) layout->copier_header = kRomCopierHeaderSize;
  const size_t cart_size = size - layout->copier_header;
  if (cart_size < kRomMinimumSize)
    return refuse(layout, kRomImageTooSmall, "ROM image of %zu bytes is too small for a cartridge (at least 32 KiB)",
                  cart_size);
  if (cart_size > kRomMaximumSize)
    return refuse(layout, kRomImageTooLarge, "ROM image of %zu bytes is larger than any cartridge (at most 8 MiB)",
                  cart_size);
  if (cart_size % 1024 != 0)
    return refuse(layout, kRomImageBadSize, "ROM image size %zu is not a multiple of 1 KiB (with or without a 512-byte copier header)",
                  size);

  layout->image = bytes + layout->copier_header;
  layout->rom_size = static_cast<uint32_t>(cart_size);
  layout->computed_checksum = rom_image_checksum(layout->image, layout->rom_size);

  RomHeader lorom{};
  RomHeader hirom{};
  rom_header_read(layout->image, layout->rom_size, kRomLoRomHeaderOffset, layout->computed_checksum, &lorom);
  const bool hirom_read =
      rom_header_read(layout->image, layout->rom_size, kRomHiRomHeaderOffset, layout->computed_checksum, &hirom);
  // On a tie the LoROM header wins: a HiROM image's $7FC0 is ordinary code.
  layout->header = hirom_read && hirom.score > lorom.score ? hirom : lorom;
  // Past 4 MiB the boot bank of an ExHiROM board lies at $400000.
  RomHeader exhirom{};
  if (rom_header_read(layout->image, layout->rom_size, kRomExHiRomHeaderOffset, layout->computed_checksum, &exhirom) &&
      exhirom.score >= kRomHeaderPlausibleScore && exhirom.score > layout->header.score) {
    layout->header = exhirom;
    return refuse(layout, kRomImageUnsupportedLayout, "ExHiROM cartridges are not supported");
  }
  if (layout->header.score < kRomHeaderPlausibleScore)
    return refuse(layout, kRomImageNoHeader, "no plausible cartridge header at $7FC0 or $FFC0");

  const RomHeader& header = layout->header;
  const bool lorom_board = is_lorom_offset(header.offset);
  const char* chip = rom_header_chip_name(header.chip_type, header.chip_subtype);
  const uint8_t board = lorom_board ? kMapperLoRom : kMapperHiRom;
  layout->mapper_type = chip ? coprocessor_mapper(header.chip_type, header.chip_subtype, lorom_board) : board;
  layout->sram_size = layout->mapper_type == kMapperSuperFx ? rom_header_superfx_ram_size(&header)
                                                             : rom_header_sram_size(&header);
  if (chip && !layout->mapper_type)
    return refuse(layout, kRomImageUnsupportedChip, "cartridges with the %s chip are not supported (chip type $%02X)",
                  chip, header.chip_type);
  // The core serves the DSP-1's ports at $6000-$7FFF of banks $00-$1F, where
  // the HiROM boards decode them; the LoROM boards put them in other banks.
  if (layout->mapper_type == kMapperDsp1LoRom)
    return refuse(layout, kRomImageUnsupportedChip,
                  "DSP-1 LoROM boards are not supported (chip type $%02X): they decode the chip outside "
                  "$00-$1F:6000-7FFF",
                  header.chip_type);
  if (!mapper_supported(layout->mapper_type))
    return refuse(layout, kRomImageUnsupportedChip, "%s cartridges are not supported yet (chip type $%02X)", chip,
                  header.chip_type);
  layout->status = kRomImageOk;
  return true;
}
