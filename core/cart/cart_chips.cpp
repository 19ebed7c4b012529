/*
 * Forwards the core's calls to whichever enhancement chips a cartridge carries. Each call pairs
 * two lookups by kind: the chip's record, held by the cartridge, and its operations table, held in
 * one array shared by all cartridges. A missing record, table or slot is skipped, so callers need
 * no checks of their own. Tables must be installed before the calls that depend on them.
 */
#include "core/cart/cart_chips.h"

#include "core/cart/cart.h"

const CartChipOps* g_cart_chip_ops[kCartChipCount] = {};

void cart_install_chip(CartChipKind kind, const CartChipOps* ops) {
  // Only the pointer is kept, so the table must outlive its installation.
  if (kind < kCartChipCount) g_cart_chip_ops[kind] = ops;
}

void* cart_chip_record(const CartState* cart, CartChipKind kind) {
  if (!cart) return nullptr;
  switch (kind) {
    case kCartChipSuperFx: return cart->superfx;
    case kCartChipCx4: return cart->cx4;
    case kCartChipDsp1: return cart->dsp1;
    case kCartChipSa1: return cart->sa1;
    case kCartChipSdd1: return cart->sdd1;
    default: return nullptr;
  }
}

const CartChipOps* cart_chip_present(const CartState* cart, CartChipKind kind) {
  // The range test comes first, so kCartChipCount or above never indexes the array; a null cart
  // ends in the record lookup.
  return kind < kCartChipCount && cart_chip_record(cart, kind) ? g_cart_chip_ops[kind] : nullptr;
}

uint8_t cart_chip_read(CartState* cart, CartChipKind kind, uint32_t address, uint8_t open_bus) {
  const CartChipOps* ops = cart_chip_present(cart, kind);
  return ops && ops->read ? ops->read(cart_chip_record(cart, kind), address, open_bus) : open_bus;
}

namespace {

// Only these three drive the line; the DSP-1 and SDD-1 have no IRQ output.
constexpr CartChipKind kIrqSources[] = {kCartChipSuperFx, kCartChipCx4, kCartChipSa1};

}  // namespace

bool cart_chip_irq_asserted(const CartState* cart) {
  if (!cart) return false;
  for (CartChipKind kind : kIrqSources) {
    const CartChipOps* ops = cart_chip_present(cart, kind);
    if (ops && ops->irq_line && ops->irq_line(cart_chip_record(cart, kind))) return true;
  }
  return false;
}

namespace {

// Calls `call` (record, slot) for each present chip that fills `slot`, in
// kind order, until one returns true; true when one did.
template <typename Slot, typename Call>
bool each_chip_with(const CartState* cart, Slot CartChipOps::*slot, Call call) {
  if (!cart) return false;
  for (int kind = 0; kind < kCartChipCount; kind++) {
    const CartChipOps* ops = cart_chip_present(cart, static_cast<CartChipKind>(kind));
    if (ops && ops->*slot && call(cart_chip_record(cart, static_cast<CartChipKind>(kind)), ops->*slot)) return true;
  }
  return false;
}

}  // namespace

void cart_chips_dma_register_written(CartState* cart, uint16_t address, uint8_t value) {
  each_chip_with(cart, &CartChipOps::dma_register_written, [&](void* chip, auto written) {
    written(chip, address, value);
    // False keeps the walk going, so a second chip with this slot also hears the write.
    return false;
  });
}

bool cart_chips_dma_start(CartState* cart, uint8_t channel, uint32_t source, uint16_t byte_count) {
  return each_chip_with(cart, &CartChipOps::dma_start,
                        [&](void* chip, auto start) { return start(chip, channel, source, byte_count); });
}

bool cart_chips_dma_read(CartState* cart, uint8_t channel, uint8_t* value) {
  // Nothing here remembers which chip accepted the channel at its start, so a chip must return
  // false for a channel it does not stream, or it answers ahead of later kinds.
  return each_chip_with(cart, &CartChipOps::dma_read, [&](void* chip, auto read) { return read(chip, channel, value); });
}

void cart_chips_state_loaded(CartState* cart) {
  each_chip_with(cart, &CartChipOps::state_loaded, [](void* chip, auto loaded) {
    loaded(chip);
    return false;
  });
}

uint64_t cart_chip_clocks_to_irq(CartState* cart, uint64_t clock, uint64_t limit) {
  if (!cart) return limit;
  for (CartChipKind kind : kIrqSources) {
    const CartChipOps* ops = cart_chip_present(cart, kind);
    // Each answer becomes the next chip's limit: from 1000, answers of 400 and then 150 give 150.
    if (ops && ops->clocks_to_irq) limit = ops->clocks_to_irq(cart_chip_record(cart, kind), clock, limit);
  }
  return limit;
}
