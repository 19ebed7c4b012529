#include "core/cart/cart_chips.h"

#include "core/cart/cart.h"

const CartChipOps* g_cart_chip_ops[kCartChipCount] = {};

void cart_install_chip(CartChipKind kind, const CartChipOps* ops) {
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

uint64_t cart_chip_clocks_to_irq(CartState* cart, uint64_t clock, uint64_t limit) {
  if (!cart) return limit;
  for (CartChipKind kind : kIrqSources) {
    const CartChipOps* ops = cart_chip_present(cart, kind);
    if (ops && ops->clocks_to_irq) limit = ops->clocks_to_irq(cart_chip_record(cart, kind), clock, limit);
  }
  return limit;
}
