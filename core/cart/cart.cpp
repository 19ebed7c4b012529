// Index of this file
// [SECTION] Helpers
// [SECTION] ROM pointer and SRAM offsets
// [SECTION] LoROM and HiROM
// [SECTION] Cartridge read and write
// [SECTION] Driving the chips

#include "core/cart/cart.h"

#include "core/cart/cart_chips.h"
#include "core/machine/address.h"
#include "core/machine/machine.h"
#include "host/base/state_stream.h"

//-----------------------------------------------------------------------------
// [SECTION] Helpers
//-----------------------------------------------------------------------------

namespace {

// Both parts are needed: the size test keeps sram_mask away from size 0, where size - 1 would wrap
// to $FFFFFFFF and mask nothing.
inline bool has_sram(const CartState* cart) { return cart->sram && cart->sram_size; }
// Call only once has_sram holds. A size of $2000 gives mask $1FFF, so larger offsets repeat; a
// size that is not a power of two would leave holes in the mask.
inline uint32_t sram_mask(const CartState* cart) { return cart->sram_size - 1; }

// Bank bit 7 and address bit 15 drop out, so $81:$8000 and $01:$8000 both give $8000. In a 3 MiB
// image bank $60 gives $300000, which wraps to 0. A rom_size of 0 would divide by zero;
// cart_rom_pointer rules that out before calling.
inline uint32_t lorom_offset(const CartState* cart, uint8_t bank, uint16_t address) {
  return ((static_cast<uint32_t>(bank & 0x7F) << 15) | (address & 0x7FFF)) % cart->rom_size;
}
// Bank bits 6 and 7 drop out, so $C1:$2345 and $41:$2345 both give $12345. Needs a nonzero
// rom_size, as the LoROM offset does.
inline uint32_t hirom_offset(const CartState* cart, uint8_t bank, uint16_t address) {
  return ((static_cast<uint32_t>(bank & 0x3F) << 16) | address) % cart->rom_size;
}

// LoROM battery RAM: $0000-$7FFF of banks $70-$7D and $F0-$FF, 32 KiB a bank.
inline bool in_lorom_sram_banks(uint8_t bank, uint16_t address) {
  // Banks $7E and $7F are left out because they are WRAM. Banks $FE and $FF count here, though
  // snes_sram_offset keeps them from the CPU.
  return address < 0x8000 && ((bank >= 0x70 && bank <= 0x7D) || bank >= 0xF0);
}
// The address must be below $8000, or its bit 15 would merge with the lowest bank bit. $71:$0010
// gives $8010; the caller's mask then brings that to $0010 on an 8 KiB RAM.
inline uint32_t lorom_sram_offset(uint8_t bank, uint16_t address) {
  return address | (static_cast<uint32_t>(bank & 0x0F) << 15);
}

// HiROM battery RAM: $6000-$7FFF of the banks with bit 6 clear, 8 KiB a bank.
inline bool in_hirom_sram_window(uint8_t bank, uint16_t address) {
  return snes_is_system_bank(bank) && snes_in_range(address, 0x6000, 0x7FFF);
}
// The $7FFFF mask keeps the low six bank bits, so $31 and $B1 agree: $31:$6123 gives $62000 |
// $0123 = $62123. The caller still has to mask this with the RAM size; 8 KiB leaves $0123.
inline uint32_t hirom_sram_offset(uint8_t bank, uint16_t address) {
  return ((static_cast<uint32_t>(bank) << 13) & 0x7FFFF) | (address & 0x1FFF);
}

// DSP-1 cartridges: the chip's two ports at $6000-$7FFF of banks $00-$1F and
// $80-$9F (address bit 12 picks status or data), battery RAM at $6000-$7FFF of
// banks $20-$3F and $A0-$BF.
inline bool in_dsp1_window(uint8_t bank, uint16_t address) {
  return (bank & 0x7F) < 0x20 && snes_in_range(address, 0x6000, 0x7FFF);
}
inline bool in_dsp1_sram_window(uint8_t bank, uint16_t address) {
  return (bank & 0x7F) >= 0x20 && (bank & 0x7F) < 0x40 && snes_in_range(address, 0x6000, 0x7FFF);
}

// Eight register bytes, repeated in every system bank. Callers test this range before any ROM
// mapping, so a register is never taken for image data.
inline bool in_sdd1_registers(uint8_t bank, uint16_t address) {
  return snes_is_system_bank(bank) && snes_in_range(address, 0x4800, 0x4807);
}

// The Cx4 rule, shared by the DSP-1 LoROM and SDD-1 maps: the system banks
// show ROM only in their upper half.
const uint8_t* cx4_layout_pointer(const CartState* cart, uint8_t bank, uint16_t address) {
  // Outside the system banks the lower half does show ROM, and since the LoROM offset ignores
  // address bit 15 it repeats the upper half.
  if (snes_is_system_bank(bank) && address < 0x8000) return nullptr;
  return cart->rom + lorom_offset(cart, bank, address);
}

const uint8_t* hirom_layout_pointer(const CartState* cart, uint8_t bank, uint16_t address) {
  // The same rule as above with HiROM offsets. It also covers $6000-$7FFF, so a board without
  // battery RAM has nothing mapped there and reads 0.
  if (address < 0x8000 && (bank & 0x7F) < 0x40) return nullptr;
  return cart->rom + hirom_offset(cart, bank, address);
}

// A chip offset stays inside the image whatever the chip answered.
const uint8_t* rom_at_chip_offset(const CartState* cart, int32_t offset) {
  // The sign has to be tested before the cast: -1 turned unsigned would be reduced by the modulo
  // to a valid-looking place in the image.
  if (offset < 0) return nullptr;
  return cart->rom + static_cast<uint32_t>(offset) % cart->rom_size;
}

// The chips through their tables. An absent chip or slot answers as the
// placeholder chips do: reads 0 (the SA-1: the open bus it is given), no
// mapping, no pointer, no override, and writes are dropped.
template <typename Slot>
Slot chip_slot(const CartState* cart, CartChipKind kind, Slot CartChipOps::*slot) {
  // The slot is passed as a pointer to member, so one helper serves function slots of every
  // signature. Null covers both a missing chip and an empty slot, which leaves callers a single
  // test.
  const CartChipOps* ops = cart_chip_present(cart, kind);
  return ops ? ops->*slot : nullptr;
}

void chip_write(CartState* cart, CartChipKind kind, uint32_t address, uint8_t value) {
  if (auto write = chip_slot(cart, kind, &CartChipOps::write)) write(cart_chip_record(cart, kind), address, value);
}

// The offset counts from the start of the chip's RAM; superfx_read has already turned the bus
// address into it.
uint8_t gsu_ram_read(CartState* cart, uint32_t offset) {
  auto read = chip_slot(cart, kCartChipSuperFx, &CartChipOps::read_memory);
  return read ? read(cart->superfx, offset, 0) : 0;
}

void gsu_ram_write(CartState* cart, uint32_t offset, uint8_t value) {
  if (auto write = chip_slot(cart, kCartChipSuperFx, &CartChipOps::write_memory)) write(cart->superfx, offset, value);
}

// What the address means depends on the chip: superfx_read passes an offset into the image,
// sdd1_cart_read a 24-bit bus address.
uint8_t chip_rom_read(CartState* cart, CartChipKind kind, uint32_t address) {
  auto read = chip_slot(cart, kind, &CartChipOps::read_rom);
  return read ? read(cart_chip_record(cart, kind), address) : 0;
}

// The value may be used only when this returns true; with no chip or slot it is left untouched.
bool chip_override_read(CartState* cart, CartChipKind kind, uint32_t address, uint8_t* value) {
  auto read = chip_slot(cart, kind, &CartChipOps::override_read);
  return read && read(cart_chip_record(cart, kind), address, value);
}

// The -1 for a missing chip is what rom_at_chip_offset turns into a null pointer, so "no chip" and
// "not mapped" take the same path.
int32_t chip_map_rom(const CartState* cart, CartChipKind kind, uint32_t address) {
  auto map = chip_slot(cart, kind, &CartChipOps::map_rom);
  return map ? map(cart_chip_record(cart, kind), address) : -1;
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] ROM pointer and SRAM offsets
//-----------------------------------------------------------------------------

const uint8_t* cart_rom_pointer(const CartState* cart, uint8_t bank, uint16_t address) {
  // The size test also protects the modulo in the offset helpers below.
  if (!cart || !cart->rom || cart->rom_size == 0 || snes_is_wram_bank(bank)) return nullptr;
  switch (cart->mapper_type) {
    case kMapperLoRom:
      // With battery RAM fitted the answer is null, so no caller takes a ROM pointer for a RAM
      // address. Without it the same banks show ROM, even in their lower half.
      if (in_lorom_sram_banks(bank, address)) return has_sram(cart) ? nullptr : cart->rom + lorom_offset(cart, bank, address);
      if (snes_is_system_bank(bank) && address < 0x8000) return nullptr;
      return cart->rom + lorom_offset(cart, bank, address);
    case kMapperCx4:
      // The chip's data RAM answers for its window first.
      if (snes_is_system_bank(bank) && snes_in_range(address, 0x6000, 0x7FFF)) {
        // Without a chip pointer the window stays null; it does not fall through to ROM.
        auto pointer = chip_slot(cart, kCartChipCx4, &CartChipOps::pointer);
        return pointer ? pointer(cart->cx4, snes_address24(bank, address)) : nullptr;
      }
      return cx4_layout_pointer(cart, bank, address);
    case kMapperDsp1LoRom:
    case kMapperDsp1HiRom:
      // The port window is closed to ROM whether or not the chip record exists, while the RAM
      // window below is closed only when there is RAM.
      if (in_dsp1_window(bank, address)) return nullptr;
      if (has_sram(cart) && in_dsp1_sram_window(bank, address)) return nullptr;
      return cart->mapper_type == kMapperDsp1LoRom ? cx4_layout_pointer(cart, bank, address)
                                                   : hirom_layout_pointer(cart, bank, address);
    case kMapperHiRom:
      return hirom_layout_pointer(cart, bank, address);
    case kMapperSa1: {
      // The chip does its own banking here, so it gets the whole 24-bit address and no fixed
      // layout is tried after it.
      auto pointer = chip_slot(cart, kCartChipSa1, &CartChipOps::pointer);
      return pointer ? pointer(cart->sa1, snes_address24(bank, address)) : nullptr;
    }
    case kMapperSuperFx: {
      auto pointer = chip_slot(cart, kCartChipSuperFx, &CartChipOps::pointer);
      return pointer ? pointer(cart->superfx, snes_address24(bank, address)) : nullptr;
    }
    case kMapperSdd1:
      if (in_sdd1_registers(bank, address)) return nullptr;
      // From bank $C0 up only the chip maps ROM; without its record nothing is there.
      if (bank >= 0xC0) return cart->sdd1 ? rom_at_chip_offset(cart, chip_map_rom(cart, kCartChipSdd1, snes_address24(bank, address))) : nullptr;
      // In the lower banks the chip is asked first, and a negative answer falls back to the fixed
      // layout below.
      if (cart->sdd1) {
        if (const uint8_t* p = rom_at_chip_offset(cart, chip_map_rom(cart, kCartChipSdd1, snes_address24(bank, address)))) return p;
      }
      return cx4_layout_pointer(cart, bank, address);
    default:
      return nullptr;
  }
}

// Works by resolving the first and last byte of the page and accepting it only if they lie in one
// unbroken run.
uint8_t* cart_plain_rom_page(CartState* cart, uint8_t bank, uint16_t address) {
  if (!cart || !cart->rom || (address & 0x1FFF) != 0) return nullptr;
  const bool lorom = cart->mapper_type == kMapperLoRom;
  if (!lorom && cart->mapper_type != kMapperHiRom) return nullptr;
  // Testing the page's first address is enough, because both RAM windows begin and end on 8 KiB
  // boundaries.
  if (has_sram(cart) && (lorom ? in_lorom_sram_banks(bank, address) : in_hirom_sram_window(bank, address))) return nullptr;
  const uint8_t* first = cart_rom_pointer(cart, bank, address);
  // The sum cannot overflow: the highest page is $E000, which ends at $FFFF. As an example of a
  // refused page, a 12 KiB LoROM image at $A000 starts at offset $2000, but its last byte wraps
  // from $3FFF to $0FFF.
  const uint8_t* last = cart_rom_pointer(cart, bank, static_cast<uint16_t>(address + 0x1FFF));
  // Inside a page both layouts step one image byte per address; ends 8 KiB - 1
  // apart mean the offset did not wrap at the image's end in between.
  if (!first || last != first + 0x1FFF) return nullptr;
  // Rebuilds the pointer from the writable rom base, which avoids casting const away from the one
  // cart_rom_pointer returned.
  return cart->rom + (first - cart->rom);
}

// Reads the global SRAM pointer, size and machine, not a CartState argument. Callers must check
// for a negative result before indexing.
int32_t snes_sram_offset(uint8_t bank, uint16_t address) {
  if (!g_sram || g_sram_size <= 0 || !g_snes || !g_snes->cart) return -1;
  // The mask relies on a power-of-two size, just as sram_mask does.
  const uint32_t mask = static_cast<uint32_t>(g_sram_size) - 1;
  switch (g_snes->cart->mapper_type) {
    // The Cx4 and SDD-1 boards wire their battery RAM as LoROM does; without
    // them here the CPU would read ROM bytes there and drop every save write.
    case kMapperLoRom:
    case kMapperCx4:
    case kMapperSdd1:
      // Banks $FE and $FF stay out of the CPU's view.
      if (address < 0x8000 && ((bank >= 0x70 && bank <= 0x7D) || (bank >= 0xF0 && bank <= 0xFD)))
        return static_cast<int32_t>(lorom_sram_offset(bank, address) & mask);
      return -1;
    case kMapperDsp1LoRom:
    case kMapperDsp1HiRom:
      // No bank bits enter the offset, so every bank of the window shows the same 8 KiB: $20:$6010
      // and $3F:$6010 both give $10.
      if (in_dsp1_sram_window(bank, address)) return static_cast<int32_t>(address & 0x1FFF & mask);
      return -1;
    case kMapperHiRom:
      if (in_hirom_sram_window(bank, address)) return static_cast<int32_t>(hirom_sram_offset(bank, address) & mask);
      return -1;
    default:
      // SuperFX and SA-1 land here; cart_read and cart_write hand their accesses to the chip
      // instead.
      return -1;
  }
}

//-----------------------------------------------------------------------------
// [SECTION] LoROM and HiROM
//-----------------------------------------------------------------------------

uint8_t cart_read_lorom(CartState* cart, uint8_t bank, uint16_t address) {
  if (!cart) return 0;
  // RAM has to be tried first: for these addresses cart_rom_pointer returns null on a LoROM
  // cartridge, and the read would give 0.
  if (has_sram(cart) && in_lorom_sram_banks(bank, address)) return cart->sram[lorom_sram_offset(bank, address) & sram_mask(cart)];
  const uint8_t* p = cart_rom_pointer(cart, bank, address);
  return p ? *p : 0;
}

// Same order as the LoROM read. The ROM lookup goes by the cartridge's mapper type, so the DSP-1
// HiROM board can share this function.
uint8_t cart_read_hirom(CartState* cart, uint8_t bank, uint16_t address) {
  if (!cart) return 0;
  if (has_sram(cart) && in_hirom_sram_window(bank, address)) return cart->sram[hirom_sram_offset(bank, address) & sram_mask(cart)];
  const uint8_t* p = cart_rom_pointer(cart, bank, address);
  return p ? *p : 0;
}

// Writes outside the RAM window, or with no RAM fitted, are dropped without a sign; ROM is never
// changed.
void cart_write_lorom_sram(CartState* cart, uint8_t bank, uint16_t address, uint8_t value) {
  if (cart && has_sram(cart) && in_lorom_sram_banks(bank, address))
    cart->sram[lorom_sram_offset(bank, address) & sram_mask(cart)] = value;
}

void cart_write_hirom_sram(CartState* cart, uint8_t bank, uint16_t address, uint8_t value) {
  if (cart && has_sram(cart) && in_hirom_sram_window(bank, address))
    cart->sram[hirom_sram_offset(bank, address) & sram_mask(cart)] = value;
}

//-----------------------------------------------------------------------------
// [SECTION] Cartridge read and write
//-----------------------------------------------------------------------------

namespace {

uint8_t superfx_read(CartState* cart, uint8_t bank, uint16_t address) {
  if (snes_is_system_bank(bank) && snes_in_range(address, 0x3000, 0x32FF)) return cart_chip_read(cart, kCartChipSuperFx, snes_address24(bank, address), 0);
  // Must come before the bit 6 test, since $70 and $71 have that bit set and would read as ROM.
  // The two banks form 128 KiB: $71:$2000 is RAM offset $12000.
  if (bank == 0x70 || bank == 0x71) return gsu_ram_read(cart, (static_cast<uint32_t>(bank & 1) << 16) | address);
  // A view of the first 8 KiB of the RAM that banks $70-$71 show in full.
  if (snes_is_system_bank(bank) && snes_in_range(address, 0x6000, 0x7FFF)) return gsu_ram_read(cart, address & 0x1FFF);
  // Banks with bit 6 set show the image linearly, 64 KiB a bank.
  if (bank & 0x40) return chip_rom_read(cart, kCartChipSuperFx, (static_cast<uint32_t>((bank & 0x7F) - 0x40) << 16) | address);
  // Bit 6 is clear by now, so this is the LoROM style view: $02:$8123 gives $10123. The lower half
  // that no test above claimed reads 0.
  if (address >= 0x8000) return chip_rom_read(cart, kCartChipSuperFx, (static_cast<uint32_t>(bank & 0x7F) << 15) | (address & 0x7FFF));
  return 0;
}

// Decodes the registers and the two RAM views in the same order as superfx_read. ROM addresses
// match no branch, so writes to them vanish.
void superfx_write(CartState* cart, uint8_t bank, uint16_t address, uint8_t value) {
  if (snes_is_system_bank(bank) && snes_in_range(address, 0x3000, 0x32FF))
    chip_write(cart, kCartChipSuperFx, snes_address24(bank, address), value);
  else if (bank == 0x70 || bank == 0x71)
    gsu_ram_write(cart, (static_cast<uint32_t>(bank & 1) << 16) | address, value);
  else if (snes_is_system_bank(bank) && snes_in_range(address, 0x6000, 0x7FFF))
    gsu_ram_write(cart, address & 0x1FFF, value);
}

uint8_t cx4_read(CartState* cart, uint8_t bank, uint16_t address) {
  // The chip has to reach the present clock before its RAM or vectors are looked at, or the CPU
  // would see results from an earlier moment.
  cart_catch_up_now(cart);
  if (snes_is_system_bank(bank) && snes_in_range(address, 0x6000, 0x7FFF)) return cart_chip_read(cart, kCartChipCx4, snes_address24(bank, address), 0);
  // While the chip works the main CPU's vectors come from its registers.
  uint8_t vector = 0;
  // If the chip declines, the read goes on to the ordinary ROM byte at the same address.
  if ((bank == 0x00 || bank == 0x80) && address >= 0xFFC0 &&
      chip_override_read(cart, kCartChipCx4, snes_address24(bank, address), &vector))
    return vector;
  // Usable on this board because cart_rom_pointer chooses the layout by mapper type; the function
  // itself adds only the LoROM battery RAM.
  return cart_read_lorom(cart, bank, address);
}

uint8_t dsp1_cart_read(CartState* cart, uint8_t bank, uint16_t address) {
  cart_catch_up_now(cart);
  if (in_dsp1_window(bank, address)) return cart_chip_read(cart, kCartChipDsp1, snes_address24(bank, address), 0);
  // The same offset rule as snes_sram_offset uses, so both routes reach the same byte.
  if (has_sram(cart) && in_dsp1_sram_window(bank, address)) return cart->sram[address & 0x1FFF & sram_mask(cart)];
  return cart->mapper_type == kMapperDsp1LoRom ? cart_read_lorom(cart, bank, address) : cart_read_hirom(cart, bank, address);
}

void dsp1_cart_write(CartState* cart, uint8_t bank, uint16_t address, uint8_t value) {
  // Running the chip first means it finishes the work due before this write without seeing the new
  // value.
  cart_catch_up_now(cart);
  if (in_dsp1_window(bank, address))
    chip_write(cart, kCartChipDsp1, snes_address24(bank, address), value);
  else if (has_sram(cart) && in_dsp1_sram_window(bank, address))
    cart->sram[address & 0x1FFF & sram_mask(cart)] = value;
  else if (cart->mapper_type == kMapperDsp1LoRom)
    cart_write_lorom_sram(cart, bank, address, value);
  else
    cart_write_hirom_sram(cart, bank, address, value);
}

uint8_t sdd1_cart_read(CartState* cart, uint8_t bank, uint16_t address) {
  cart_catch_up_now(cart);
  if (in_sdd1_registers(bank, address)) return cart_chip_read(cart, kCartChipSdd1, snes_address24(bank, address), 0);
  if (bank >= 0xC0 && cart->sdd1) {
    uint8_t decompressed = 0;
    // Only the upper half can be overridden. When the chip declines, the next line reads the byte
    // its mapping gives.
    if (address >= 0x8000 && chip_override_read(cart, kCartChipSdd1, snes_address24(bank, address), &decompressed)) return decompressed;
    return chip_rom_read(cart, kCartChipSdd1, snes_address24(bank, address));
  }
  // Reached below bank $C0, or with no chip record. Battery RAM is tried first, then
  // cart_rom_pointer, which asks the chip's mapping before the fixed layout.
  return cart_read_lorom(cart, bank, address);
}

}  // namespace

// Dispatches on the mapper type alone; an unknown type reads 0.
uint8_t cart_read(CartState* cart, uint8_t bank, uint16_t address) {
  if (!cart) return 0;
  switch (cart->mapper_type) {
    case kMapperLoRom:
      return cart_read_lorom(cart, bank, address);
    case kMapperHiRom:
      return cart_read_hirom(cart, bank, address);
    case kMapperSuperFx:
      return superfx_read(cart, bank, address);
    case kMapperCx4:
      return cx4_read(cart, bank, address);
    case kMapperDsp1LoRom:
    case kMapperDsp1HiRom:
      return dsp1_cart_read(cart, bank, address);
    case kMapperSa1:
      cart_catch_up_now(cart);
      // The $FF is the open-bus value handed to the chip table, and so the result when no SA-1 is
      // present.
      return cart_chip_read(cart, kCartChipSa1, snes_address24(bank, address), 0xFF);
    case kMapperSdd1:
      return sdd1_cart_read(cart, bank, address);
    default:
      return 0;
  }
}

// Mirrors the dispatch of cart_read. What no window claims is offered to battery RAM at most.
void cart_write(CartState* cart, uint8_t bank, uint16_t address, uint8_t value) {
  if (!cart) return;
  switch (cart->mapper_type) {
    case kMapperLoRom:
      cart_write_lorom_sram(cart, bank, address, value);
      break;
    case kMapperHiRom:
      cart_write_hirom_sram(cart, bank, address, value);
      break;
    case kMapperSuperFx:
      superfx_write(cart, bank, address, value);
      break;
    case kMapperCx4:
      // Catch up before the write lands, so the chip's earlier work still runs on the old
      // contents.
      cart_catch_up_now(cart);
      if (snes_is_system_bank(bank) && snes_in_range(address, 0x6000, 0x7FFF))
        chip_write(cart, kCartChipCx4, snes_address24(bank, address), value);
      else
        cart_write_lorom_sram(cart, bank, address, value);
      break;
    case kMapperDsp1LoRom:
    case kMapperDsp1HiRom:
      dsp1_cart_write(cart, bank, address, value);
      break;
    case kMapperSa1:
      cart_catch_up_now(cart);
      chip_write(cart, kCartChipSa1, snes_address24(bank, address), value);
      break;
    case kMapperSdd1:
      // With an SDD-1 alone this returns at once, as that chip does not count as clocked.
      cart_catch_up_now(cart);
      if (in_sdd1_registers(bank, address))
        chip_write(cart, kCartChipSdd1, snes_address24(bank, address), value);
      else
        cart_write_lorom_sram(cart, bank, address, value);
      break;
    default:
      break;
  }
}

//-----------------------------------------------------------------------------
// [SECTION] Driving the chips
//-----------------------------------------------------------------------------

namespace {

// Present chips in the order the cartridge drives them.
constexpr CartChipKind kCatchUpOrder[] = {kCartChipSuperFx, kCartChipCx4, kCartChipDsp1, kCartChipSa1};
// The catch-up order plus the SDD-1, which has state to reset but no clock to run.
constexpr CartChipKind kResetOrder[] = {kCartChipSuperFx, kCartChipCx4, kCartChipDsp1, kCartChipSa1, kCartChipSdd1};

// A missing chip puts nothing in the stream, not even a marker, so a state fits only a cartridge
// with the same chips.
void serialize_chip(CartState* cart, CartChipKind kind, StateStream* stream) {
  if (auto serialize = chip_slot(cart, kind, &CartChipOps::serialize)) serialize(cart_chip_record(cart, kind), stream);
}

}  // namespace

// The clock is an absolute master-clock value, not a number of cycles to add. A null cartridge is
// caught by the first test.
void cart_catch_up(CartState* cart, uint64_t clock) {
  if (!cart_has_clocked_chip(cart)) return;
  // The SDD-1 has no clock; the SA-1 is given the CPU's last bus address first.
  for (CartChipKind kind : kCatchUpOrder) {
    const CartChipOps* ops = cart_chip_present(cart, kind);
    if (!ops) continue;
    void* chip = cart_chip_record(cart, kind);
    // Must precede run, so the chip works with the address of the CPU's latest access and not an
    // older one.
    if (ops->set_bus_address) ops->set_bus_address(chip, cart->last_bus_address);
    if (ops->run) ops->run(chip, clock);
  }
}

// A cartridge with no clock attached asks for time 0.
void cart_catch_up_now(CartState* cart) {
  if (cart) cart_catch_up(cart, cart->clock ? *cart->clock : 0);
}

void cart_reset_chips(CartState* cart) {
  if (!cart) return;
  for (CartChipKind kind : kResetOrder) {
    if (auto reset = chip_slot(cart, kind, &CartChipOps::reset)) reset(cart_chip_record(cart, kind));
  }
}

// Needed when the master clock jumps: run takes an absolute value, so a chip left on its old clock
// would measure a false gap at the next catch-up.
void cart_rebase_chips(CartState* cart, uint64_t clock) {
  if (!cart_has_clocked_chip(cart)) return;
  for (CartChipKind kind : kCatchUpOrder) {
    if (auto rebase = chip_slot(cart, kind, &CartChipOps::rebase)) rebase(cart_chip_record(cart, kind), clock);
  }
}

// The order of these calls is the state format. Moving, adding or removing one breaks existing
// states unless it is tied to a version.
void cart_serialize_version(CartState* cart, StateStream* stream, uint32_t state_version) {
  if (!cart || !stream) return;
  // Raw bytes with no length stored, so a load needs the same SRAM size as the save.
  if (cart->sram && cart->sram_size) stream->transfer(stream, cart->sram, cart->sram_size);
  // A state below version 9 holds no such block; reading one would shift every block after it.
  if (state_version >= 9) serialize_chip(cart, kCartChipSuperFx, stream);
  serialize_chip(cart, kCartChipCx4, stream);
  serialize_chip(cart, kCartChipDsp1, stream);
  serialize_chip(cart, kCartChipSdd1, stream);
  // The address is stored only with an SA-1 and goes ahead of the chip's own block; loading must
  // keep that order.
  if (cart->sa1) {
    state_transfer(stream, &cart->last_bus_address);
    serialize_chip(cart, kCartChipSa1, stream);
  }
}

void cart_serialize(CartState* cart, StateStream* stream) {
  cart_serialize_version(cart, stream, snes_state_version());
}
