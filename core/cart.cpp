// Index of this file
// [SECTION] Helpers
// [SECTION] ROM pointer and SRAM offsets
// [SECTION] LoROM and HiROM
// [SECTION] Cartridge read and write
// [SECTION] Driving the chips

#include "core/cart.h"

#include "coprocessors/cx4.h"
#include "coprocessors/dsp1.h"
#include "coprocessors/sa1.h"
#include "coprocessors/sdd1.h"
#include "coprocessors/superfx.h"
#include "core/machine.h"
#include "core/machine_state.h"
#include "host/state_stream.h"

//-----------------------------------------------------------------------------
// [SECTION] Helpers
//-----------------------------------------------------------------------------

namespace {

// Bit 6 clear means banks $00-$3F and $80-$BF.
inline bool is_system_bank(uint8_t bank) { return (bank & 0x40) == 0; }
inline bool in_range(uint16_t address, uint16_t first, uint16_t last) { return address >= first && address <= last; }
inline bool has_sram(const CartState* cart) { return cart->sram && cart->sram_size; }
// Works as a mask only for a power-of-two size: 0x2000 gives 0x1FFF. A size of 0 would give all
// ones, so callers test has_sram first.
inline uint32_t sram_mask(const CartState* cart) { return cart->sram_size - 1; }

// Each bank holds 32 KiB and bit 7 of the bank is dropped: $81:$8000 gives 0x8000, the same as
// $01:$8000. The remainder repeats a small image over the whole space; rom_size must not be 0,
// which cart_rom_pointer checks beforehand.
inline uint32_t lorom_offset(const CartState* cart, uint8_t bank, uint16_t address) {
  return ((static_cast<uint32_t>(bank & 0x7F) << 15) | (address & 0x7FFF)) % cart->rom_size;
}
// Each bank holds 64 KiB and the top two bank bits are dropped: $C1:$2345 gives 0x12345.
inline uint32_t hirom_offset(const CartState* cart, uint8_t bank, uint16_t address) {
  return ((static_cast<uint32_t>(bank & 0x3F) << 16) | address) % cart->rom_size;
}

// LoROM battery RAM: $0000-$7FFF of banks $70-$7D and $F0-$FF, 32 KiB a bank.
inline bool in_lorom_sram_banks(uint8_t bank, uint16_t address) {
  // Banks $7E and $7F are left out because they are the console's work RAM; their counterparts $FE
  // and $FF do belong to the window here.
  return address < 0x8000 && ((bank >= 0x70 && bank <= 0x7D) || bank >= 0xF0);
}
// $71:$0010 gives 0x8010, and so does $F1:$0010. The address must be below $8000 already, or its
// top bit would run into the bank part.
inline uint32_t lorom_sram_offset(uint8_t bank, uint16_t address) {
  return address | (static_cast<uint32_t>(bank & 0x0F) << 15);
}

// HiROM battery RAM: $6000-$7FFF of the banks with bit 6 clear, 8 KiB a bank.
inline bool in_hirom_sram_window(uint8_t bank, uint16_t address) {
  return is_system_bank(bank) && in_range(address, 0x6000, 0x7FFF);
}
// $21:$6004 gives 0x42000 | 0x0004 = 0x42004. The mask keeps six bank bits, so $A1 reaches the
// same byte as $21. With 8 KiB of RAM the caller's mask cuts this to 0x0004, and every bank shows
// the same bytes.
inline uint32_t hirom_sram_offset(uint8_t bank, uint16_t address) {
  return ((static_cast<uint32_t>(bank) << 13) & 0x7FFFF) | (address & 0x1FFF);
}

// DSP-1 cartridges: the chip's two ports at $6000-$7FFF of banks $00-$1F and
// $80-$9F (address bit 12 picks status or data), battery RAM at $6000-$7FFF of
// banks $20-$3F and $A0-$BF.
inline bool in_dsp1_window(uint8_t bank, uint16_t address) {
  return (bank & 0x7F) < 0x20 && in_range(address, 0x6000, 0x7FFF);
}
inline bool in_dsp1_sram_window(uint8_t bank, uint16_t address) {
  return (bank & 0x7F) >= 0x20 && (bank & 0x7F) < 0x40 && in_range(address, 0x6000, 0x7FFF);
}
// Addresses $6000-$6FFF give 0 and $7000-$7FFF give 1.
inline uint8_t dsp1_selector(uint16_t address) { return (address >> 12) & 1; }

inline bool in_sdd1_registers(uint8_t bank, uint16_t address) {
  return is_system_bank(bank) && in_range(address, 0x4800, 0x4807);
}

inline uint32_t address24(uint8_t bank, uint16_t address) { return (static_cast<uint32_t>(bank) << 16) | address; }

// The Cx4 rule, shared by the DSP-1 LoROM and SDD-1 maps: the system banks
// show ROM only in their upper half.
const uint8_t* cx4_layout_pointer(const CartState* cart, uint8_t bank, uint16_t address) {
  if (is_system_bank(bank) && address < 0x8000) return nullptr;
  return cart->rom + lorom_offset(cart, bank, address);
}

// The lower half of a bank shows ROM only where bit 6 of the bank is set; in the system banks it
// belongs to other hardware or to battery RAM.
const uint8_t* hirom_layout_pointer(const CartState* cart, uint8_t bank, uint16_t address) {
  if (address < 0x8000 && (bank & 0x7F) < 0x40) return nullptr;
  return cart->rom + hirom_offset(cart, bank, address);
}

// A chip offset stays inside the image whatever the chip answered.
const uint8_t* rom_at_chip_offset(const CartState* cart, int32_t offset) {
  // A negative offset means that the chip maps no ROM at this address.
  if (offset < 0) return nullptr;
  return cart->rom + static_cast<uint32_t>(offset) % cart->rom_size;
}

// Brings the chips up to the machine's clock before the CPU touches them, so that a read sees
// their present state and a write does not act on time already past. A cartridge without a clock
// pointer passes 0.
void catch_up_chips(CartState* cart) { cart_catch_up(cart, cart->clock ? *cart->clock : 0); }

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] ROM pointer and SRAM offsets
//-----------------------------------------------------------------------------

const uint8_t* cart_rom_pointer(const CartState* cart, uint8_t bank, uint16_t address) {
  // Answers null wherever no ROM byte is visible, so callers must test the result. The size check
  // also protects the remainders below from a division by zero, and banks $7E and $7F are work RAM
  // whatever the mapper.
  if (!cart || !cart->rom || cart->rom_size == 0 || bank == 0x7E || bank == 0x7F) return nullptr;
  switch (cart->mapper_type) {
    case kMapperLoRom:
      // With battery RAM the window belongs to the RAM and has no ROM pointer. Without it the ROM
      // shows through.
      if (in_lorom_sram_banks(bank, address)) return has_sram(cart) ? nullptr : cart->rom + lorom_offset(cart, bank, address);
      if (is_system_bank(bank) && address < 0x8000) return nullptr;
      return cart->rom + lorom_offset(cart, bank, address);
    case kMapperCx4:
      // Makes no battery RAM test: $70:$0000 gives a ROM pointer even when RAM is fitted.
      // cart_read_lorom therefore looks at the RAM before it asks for a pointer.
      return cx4_layout_pointer(cart, bank, address);
    case kMapperDsp1LoRom:
    case kMapperDsp1HiRom:
      if (in_dsp1_window(bank, address)) return nullptr;
      if (has_sram(cart) && in_dsp1_sram_window(bank, address)) return nullptr;
      return cart->mapper_type == kMapperDsp1LoRom ? cx4_layout_pointer(cart, bank, address)
                                                   : hirom_layout_pointer(cart, bank, address);
    case kMapperHiRom:
      return hirom_layout_pointer(cart, bank, address);
    case kMapperSa1:
      return sa1_rom_pointer(cart->sa1, bank, address);
    case kMapperSdd1:
      if (in_sdd1_registers(bank, address)) return nullptr;
      // From bank $C0 up the chip's own mapping decides alone, and without a chip there is nothing
      // to show.
      if (bank >= 0xC0) return cart->sdd1 ? rom_at_chip_offset(cart, sdd1_map_hirom(cart->sdd1, address24(bank, address))) : nullptr;
      // Below bank $C0 the chip is asked first; when it gives no offset, the fixed layout decides.
      if (cart->sdd1) {
        if (const uint8_t* p = rom_at_chip_offset(cart, sdd1_map_lorom(cart->sdd1, bank, address))) return p;
      }
      return cx4_layout_pointer(cart, bank, address);
    default:
      // Super FX cartridges end here too: superfx_read gets their ROM bytes from the chip's
      // functions, not through a pointer.
      return nullptr;
  }
}

// Turns a CPU address into an index into g_sram, or -1 when the address is not battery RAM. The
// mask needs a power-of-two size: with 8 KiB, $71:$0010 on LoROM gives 0x8010 & 0x1FFF = 0x0010.
int32_t snes_sram_offset(uint8_t bank, uint16_t address) {
  if (!g_sram || g_sram_size <= 0 || !g_snes || !g_snes->cart) return -1;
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
      // The bank does not enter the offset, so each bank of the window shows the same 8 KiB.
      if (in_dsp1_sram_window(bank, address)) return static_cast<int32_t>(address & 0x1FFF & mask);
      return -1;
    case kMapperHiRom:
      if (in_hirom_sram_window(bank, address)) return static_cast<int32_t>(hirom_sram_offset(bank, address) & mask);
      return -1;
    // Super FX and SA-1 cartridges land here; cart_read and cart_write hand their accesses to the
    // chip functions.
    default:
      return -1;
  }
}

//-----------------------------------------------------------------------------
// [SECTION] LoROM and HiROM
//-----------------------------------------------------------------------------

uint8_t cart_read_lorom(CartState* cart, uint8_t bank, uint16_t address) {
  if (!cart) return 0;
  // The RAM is tested first because some mappers also give a ROM pointer for this window. What is
  // neither RAM nor ROM reads as 0.
  if (has_sram(cart) && in_lorom_sram_banks(bank, address)) return cart->sram[lorom_sram_offset(bank, address) & sram_mask(cart)];
  const uint8_t* p = cart_rom_pointer(cart, bank, address);
  return p ? *p : 0;
}

uint8_t cart_read_hirom(CartState* cart, uint8_t bank, uint16_t address) {
  if (!cart) return 0;
  // Battery RAM comes before ROM here as well; the DSP-1 HiROM path relies on this function after
  // trying its own windows.
  if (has_sram(cart) && in_hirom_sram_window(bank, address)) return cart->sram[hirom_sram_offset(bank, address) & sram_mask(cart)];
  const uint8_t* p = cart_rom_pointer(cart, bank, address);
  return p ? *p : 0;
}

// A write outside the battery RAM is dropped without notice, which is also how writes to ROM end.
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
  if (is_system_bank(bank) && in_range(address, 0x3000, 0x32FF)) return gsu_read_register(cart->superfx, address);
  // Must stand before the test of bit 6 below, since banks $70 and $71 have that bit set and would
  // otherwise read ROM. The two banks form 128 KiB: $71:$0000 is offset 0x10000.
  if (bank == 0x70 || bank == 0x71) return gsu_cpu_read_ram(cart->superfx, (static_cast<uint32_t>(bank & 1) << 16) | address, 0);
  // A window on the first 8 KiB of the same RAM that banks $70 and $71 show in full.
  if (is_system_bank(bank) && in_range(address, 0x6000, 0x7FFF)) return gsu_cpu_read_ram(cart->superfx, address & 0x1FFF, 0);
  // Banks with bit 6 set show the image linearly, 64 KiB a bank.
  if (bank & 0x40) return gsu_cpu_read_rom(cart->superfx, (static_cast<uint32_t>((bank & 0x7F) - 0x40) << 16) | address);
  // The upper halves of the system banks follow the LoROM rule: $01:$8000 is image offset 0x8000.
  if (address >= 0x8000) return gsu_cpu_read_rom(cart->superfx, (static_cast<uint32_t>(bank & 0x7F) << 15) | (address & 0x7FFF));
  return 0;
}

// Tests the same register and RAM windows as superfx_read, so both must change together. Writes
// elsewhere are dropped.
void superfx_write(CartState* cart, uint8_t bank, uint16_t address, uint8_t value) {
  if (is_system_bank(bank) && in_range(address, 0x3000, 0x32FF))
    gsu_write_register(cart->superfx, address, value);
  else if (bank == 0x70 || bank == 0x71)
    gsu_cpu_write_ram(cart->superfx, (static_cast<uint32_t>(bank & 1) << 16) | address, value);
  else if (is_system_bank(bank) && in_range(address, 0x6000, 0x7FFF))
    gsu_cpu_write_ram(cart->superfx, address & 0x1FFF, value);
}

uint8_t cx4_read(CartState* cart, uint8_t bank, uint16_t address) {
  catch_up_chips(cart);
  if (is_system_bank(bank) && in_range(address, 0x6000, 0x7FFF)) return cx4_cpu_read(cart->cx4, address);
  // While the chip works the main CPU's vectors come from its registers.
  if ((bank == 0x00 || bank == 0x80) && address >= 0xFFC0 && cx4_busy(cart->cx4)) return cx4_read_vector(cart->cx4, address);
  // Everything else follows the LoROM map, including battery RAM in banks $70-$7D and $F0-$FF.
  return cart_read_lorom(cart, bank, address);
}

uint8_t dsp1_cart_read(CartState* cart, uint8_t bank, uint16_t address) {
  catch_up_chips(cart);
  if (in_dsp1_window(bank, address)) return dsp1_read(cart->dsp1, dsp1_selector(address));
  // The bank is ignored, as in snes_sram_offset; the two must agree for the CPU to find its saves
  // at the same offset on either path.
  if (has_sram(cart) && in_dsp1_sram_window(bank, address)) return cart->sram[address & 0x1FFF & sram_mask(cart)];
  return cart->mapper_type == kMapperDsp1LoRom ? cart_read_lorom(cart, bank, address) : cart_read_hirom(cart, bank, address);
}

// The ports are tried before battery RAM, in the order dsp1_cart_read uses, and the plain LoROM or
// HiROM RAM window is the last resort.
void dsp1_cart_write(CartState* cart, uint8_t bank, uint16_t address, uint8_t value) {
  catch_up_chips(cart);
  if (in_dsp1_window(bank, address))
    dsp1_write(cart->dsp1, dsp1_selector(address), value);
  else if (has_sram(cart) && in_dsp1_sram_window(bank, address))
    cart->sram[address & 0x1FFF & sram_mask(cart)] = value;
  else if (cart->mapper_type == kMapperDsp1LoRom)
    cart_write_lorom_sram(cart, bank, address, value);
  else
    cart_write_hirom_sram(cart, bank, address, value);
}

uint8_t sdd1_cart_read(CartState* cart, uint8_t bank, uint16_t address) {
  catch_up_chips(cart);
  if (in_sdd1_registers(bank, address)) return sdd1_read_register(cart->sdd1, address);
  if (bank >= 0xC0 && cart->sdd1) {
    uint8_t decompressed = 0;
    // Only the upper half of a bank can deliver decompressed data. When the chip declines, the
    // same address is read as plain ROM instead.
    if (address >= 0x8000 && sdd1_cpu_read_decompressed(cart->sdd1, address24(bank, address), &decompressed)) return decompressed;
    return sdd1_read_rom(cart->sdd1, address24(bank, address));
  }
  // Banks below $C0 still pass through the chip's mapping, because cart_rom_pointer asks
  // sdd1_map_lorom.
  return cart_read_lorom(cart, bank, address);
}

}  // namespace

// Picks the path by mapper type. A missing cartridge or an unknown mapper reads as 0, and
// cart_write ignores writes in the same cases.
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
      catch_up_chips(cart);
      return sa1_cpu_read(cart->sa1, bank, address, 0xFF);
    case kMapperSdd1:
      return sdd1_cart_read(cart, bank, address);
    default:
      return 0;
  }
}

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
      // The chip first runs up to the present with its old registers; only then does the new value
      // take effect.
      catch_up_chips(cart);
      if (is_system_bank(bank) && in_range(address, 0x6000, 0x7FFF))
        cx4_cpu_write(cart->cx4, address, value);
      else
        cart_write_lorom_sram(cart, bank, address, value);
      break;
    case kMapperDsp1LoRom:
    case kMapperDsp1HiRom:
      dsp1_cart_write(cart, bank, address, value);
      break;
    case kMapperSa1:
      catch_up_chips(cart);
      sa1_cpu_write(cart->sa1, bank, address, value);
      break;
    case kMapperSdd1:
      catch_up_chips(cart);
      if (in_sdd1_registers(bank, address))
        sdd1_write_register(cart->sdd1, address, value);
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

void cart_set_bus_address(CartState* cart, uint8_t bank, uint16_t address) {
  // Kept for the SA-1, which receives it in cart_catch_up; it has to be set before the catch-up
  // that should see it.
  if (cart) cart->last_bus_address = address24(bank, address);
}

// Runs each fitted chip up to the given clock; a null pointer means the chip is absent. The S-DD1
// has no part in this and acts only when it is accessed.
void cart_catch_up(CartState* cart, uint64_t clock) {
  if (!cart) return;
  if (cart->superfx) gsu_run(cart->superfx, clock);
  if (cart->cx4) cx4_run(cart->cx4, clock);
  if (cart->dsp1) dsp1_run(cart->dsp1, clock);
  if (cart->sa1) {
    // The address goes in before the run, so the SA-1 does not work through this stretch with the
    // address of an earlier access.
    sa1_set_cpu_bus_address(cart->sa1, cart->last_bus_address);
    sa1_run(cart->sa1, clock);
  }
}

void cart_reset_chips(CartState* cart) {
  if (!cart) return;
  if (cart->superfx) gsu_reset(cart->superfx);
  if (cart->cx4) cx4_reset(cart->cx4);
  if (cart->dsp1) dsp1_reset(cart->dsp1);
  if (cart->sa1) sa1_reset(cart->sa1);
  if (cart->sdd1) sdd1_reset(cart->sdd1);
}

// The order of these blocks is the layout of the stream, so moving one breaks existing states.
// Neither the RAM size nor the set of chips is written, so a state fits only a cartridge set up
// the same way.
void cart_serialize_version(CartState* cart, StateStream* stream, uint32_t state_version) {
  if (!cart || !stream) return;
  if (cart->sram && cart->sram_size) stream->transfer(stream, cart->sram, cart->sram_size);
  // States before version 9 hold no block for this chip; reading one anyway would shift everything
  // behind it.
  if (cart->superfx && state_version >= 9) gsu_serialize(cart->superfx, stream);
  if (cart->cx4) cx4_serialize(cart->cx4, stream);
  if (cart->dsp1) dsp1_serialize(cart->dsp1, stream);
  if (cart->sdd1) sdd1_serialize(cart->sdd1, stream);
  if (cart->sa1) {
    // Stored only with an SA-1, the one chip that uses it.
    state_transfer(stream, &cart->last_bus_address);
    sa1_serialize(cart->sa1, stream);
  }
}

void cart_serialize(CartState* cart, StateStream* stream) {
  cart_serialize_version(cart, stream, snes_state_version());
}
