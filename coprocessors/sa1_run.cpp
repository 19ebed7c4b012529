// Index of this file
// [SECTION] Timer
// [SECTION] Passes
// [SECTION] DMA
// [SECTION] Character conversion

#include <cstdint>

#include "coprocessors/sa1.h"
#include "coprocessors/sa1_internal.h"
#include "core/cpu/interp.h"
#include "host/base/coverage.h"

//-----------------------------------------------------------------------------
// [SECTION] Timer
//-----------------------------------------------------------------------------
//
// The timer counts master clocks: 2048 a line and 512 lines in linear mode,
// 1364 a line and 262 lines in H/V mode. A match sets the flag on the clock
// the counter reaches it: H = the H value x 4 (with H match), line start
// (with only V match), on line V (with V match). The flag only ever rises
// here, so an advance of n clocks is one jump of the counter and one test
// whether a match falls among the n clocks.

namespace {

constexpr uint64_t kNever = UINT64_MAX;
constexpr uint32_t kHvLines = 262;

struct TimerShape {
  bool linear;
  uint32_t width;  // clocks a line
};

TimerShape timer_shape(const Sa1State* sa1) {
  const bool linear = sa1->regs[kSa1RegTimerLinear] != 0;
  return {linear, linear ? 2048u : 1364u};
}

// The line after `v`. A line number left above the H/V frame by linear mode
// starts the frame again at once.
uint16_t next_line(uint16_t v, bool linear) {
  if (linear) return static_cast<uint16_t>((v + 1) & 0x1FF);
  return v + 1u >= kHvLines ? 0 : static_cast<uint16_t>(v + 1);
}

uint16_t lines_on(uint16_t v, uint64_t lines, bool linear) {
  if (lines == 0) return v;
  if (linear) return static_cast<uint16_t>((v + lines) & 0x1FF);
  if (v >= kHvLines) {
    v = 0;
    lines--;
  }
  return static_cast<uint16_t>((v + lines) % kHvLines);
}

bool matches(const Sa1State* sa1, uint32_t h, uint16_t v) {
  const uint8_t* r = sa1->regs;
  const bool h_match = r[kSa1RegTimerHMatch], v_match = r[kSa1RegTimerVMatch];
  if (h_match) return h == uint32_t{sa1_reg16(sa1, kSa1RegTimerHValue)} * 4 && (!v_match || v == sa1_reg16(sa1, kSa1RegTimerVValue));
  return v_match && h == 0 && v == sa1_reg16(sa1, kSa1RegTimerVValue);
}

// One clock as the counter steps it; for a counter above the line's width.
void tick(Sa1State* sa1, const TimerShape& shape) {
  sa1->timer_h++;
  if (sa1->timer_h >= shape.width) {
    sa1->timer_h = 0;
    sa1->timer_v = next_line(sa1->timer_v, shape.linear);
  }
  if (matches(sa1, sa1->timer_h, sa1->timer_v)) sa1->regs[kSa1RegTimerIrqFlag] = 1;
}

// Clocks from now to the first clock that matches; the counter is inside its
// line.
uint64_t clocks_to_match(const Sa1State* sa1, const TimerShape& shape) {
  const uint8_t* r = sa1->regs;
  const bool h_match = r[kSa1RegTimerHMatch], v_match = r[kSa1RegTimerVMatch];
  if (!h_match && !v_match) return kNever;
  const uint64_t hm = h_match ? uint64_t{sa1_reg16(sa1, kSa1RegTimerHValue)} * 4 : 0;
  if (hm >= shape.width) return kNever;
  const uint32_t h = sa1->timer_h;
  const uint16_t v = sa1->timer_v;
  const uint16_t vm = sa1_reg16(sa1, kSa1RegTimerVValue);
  if (hm > h && (!v_match || v == vm)) return hm - h;
  const uint64_t to_next_line = shape.width - h;
  if (!v_match) return to_next_line + hm;
  // k >= 1: lines on to the first line numbered vm.
  uint64_t k;
  if (shape.linear) {
    if (vm > 0x1FF) return kNever;
    k = (vm - (v & 0x1FF) + 512u) % 512u;
    if (k == 0) k = 512;
  } else {
    if (vm >= kHvLines) return kNever;
    if (v >= kHvLines) {
      k = uint64_t{vm} + 1;
    } else {
      k = (vm + kHvLines - v) % kHvLines;
      if (k == 0) k = kHvLines;
    }
  }
  return to_next_line + (k - 1) * shape.width + hm;
}

void timer_advance(Sa1State* sa1, uint64_t clocks) {
  if (clocks == 0) return;
  const TimerShape shape = timer_shape(sa1);
  if (sa1->timer_h >= shape.width) {
    tick(sa1, shape);
    clocks--;
  }
  if (clocks == 0) return;
  if (clocks_to_match(sa1, shape) <= clocks) sa1->regs[kSa1RegTimerIrqFlag] = 1;
  const uint64_t h = sa1->timer_h + clocks;
  sa1->timer_v = lines_on(sa1->timer_v, h / shape.width, shape.linear);
  sa1->timer_h = static_cast<uint32_t>(h % shape.width);
}

}  // namespace

void sa1_timer_advance(Sa1State* sa1, uint32_t clocks) {
  if (sa1) timer_advance(sa1, clocks);
}

//-----------------------------------------------------------------------------
// [SECTION] Passes
//-----------------------------------------------------------------------------

namespace {

// The interrupt inputs of the SA-1 CPU at the start of a pass: the NMI on
// its input's rising edge, the IRQ pending exactly while its input is high.
void raise_interrupts(Sa1State* sa1) {
  uint8_t* r = sa1->regs;
  InterpCpu* cpu = sa1->cpu;
  sa1->interrupt_kind = 0;
  const uint8_t nmi_line = r[kSa1RegNmiEnable] && r[kSa1RegNmiFlag];
  if (nmi_line && !r[kSa1RegNmiLine]) {
    cpu->nmi_pending = 1;
    sa1->interrupt_kind = 1;
  }
  r[kSa1RegNmiLine] = nmi_line;
  const bool irq_line = (r[kSa1RegTimerIrqEnable] && r[kSa1RegTimerIrqFlag]) ||
                        (r[kSa1RegDmaIrqEnable] && r[kSa1RegDmaIrqFlag]) ||
                        (r[kSa1RegCpuIrqEnable] && r[kSa1RegCpuIrqFlag]);
  cpu->irq_pending = irq_line ? 1 : 0;
  if (irq_line && sa1->interrupt_kind == 0) sa1->interrupt_kind = 2;
}

uint64_t passes_to(const Sa1State* sa1, uint64_t target) { return (target - sa1->clock + 1) / 2; }

// Passes in which nothing runs, 2 master clocks each.
void pass_idle(Sa1State* sa1, uint64_t passes, bool counted) {
  sa1->clock += 2 * passes;
  timer_advance(sa1, 2 * passes);
  if (counted) sa1->step_count += passes;
  sa1->interrupt_kind = 0;
}

// True when the step will execute the instruction at PB:PC.
bool executes_instruction(const InterpCpu* cpu) {
  if (cpu->stopped || cpu->nmi_pending || (cpu->irq_pending && !cpu->flag_i)) return false;
  return !cpu->waiting || cpu->irq_pending;
}

void call_pc_hook(Sa1State* sa1, uint32_t pc) {
  const uint64_t count = sa1->pc_hook_count < 4 ? sa1->pc_hook_count : 4;
  for (uint64_t i = 0; i < count; i++) {
    if (sa1->pc_hook_list[i] != pc) continue;
    const Sa1HookInfo info = {pc, sa1->clock, sa1->iram, sa1->bwram, kSa1IramSize, sa1->bwram_size, sa1->cpu->X};
    sa1->pc_hook(sa1->pc_hook_context, &info);
    return;
  }
}

void step(Sa1State* sa1) {
  InterpCpu* cpu = sa1->cpu;
  sa1->dma_cycles = 0;
  const uint32_t pc = uint32_t{cpu->PB} << 16 | cpu->PC;
  if (sa1->pc_hook && executes_instruction(cpu)) call_pc_hook(sa1, pc);
  const uint8_t mode = static_cast<uint8_t>(cpu->flag_m << 1 | cpu->flag_x);
  const uint8_t emulation = cpu->flag_e;
  int32_t cycles = cpu_step(cpu);
  if (cycles < 1) cycles = 1;
  if (coverage_enabled()) [[unlikely]]
    coverage_note_cost(1, pc, mode, emulation, static_cast<uint32_t>(cycles));
  const uint64_t clocks = 2 * (static_cast<uint64_t>(cycles) + sa1->dma_cycles);
  sa1->clock += clocks;
  timer_advance(sa1, clocks);
  sa1->step_count++;
  sa1->interrupt_kind = 0;
}

// One pass toward `target`, or, where nothing can change before it, all the
// passes up to it at once: held in reset or waiting, stopped, or in WAI until
// the timer could wake it.
void run_pass(Sa1State* sa1, uint64_t target) {
  const uint8_t* r = sa1->regs;
  if (r[kSa1RegReset] || r[kSa1RegWait]) return pass_idle(sa1, passes_to(sa1, target), false);
  InterpCpu* cpu = sa1->cpu;
  raise_interrupts(sa1);
  if (cpu->stopped) return pass_idle(sa1, passes_to(sa1, target), true);
  if (cpu->waiting && !cpu->nmi_pending && !cpu->irq_pending) {
    uint64_t passes = passes_to(sa1, target);
    // The timer is the only input that can rise while the CPU waits: the pass
    // whose clocks raise its flag is the last one skipped.
    if (r[kSa1RegTimerIrqEnable]) {
      const TimerShape shape = timer_shape(sa1);
      const uint64_t to_match = sa1->timer_h >= shape.width ? 1 : clocks_to_match(sa1, shape);
      if (to_match != kNever && (to_match + 1) / 2 < passes) passes = (to_match + 1) / 2;
    }
    return pass_idle(sa1, passes, true);
  }
  step(sa1);
}

}  // namespace

void sa1_run(Sa1State* sa1, uint64_t master_clock) {
  if (!sa1_usable(sa1)) return;
  while (sa1->clock < master_clock) run_pass(sa1, master_clock);
}

uint64_t sa1_run_to_cpu_irq(Sa1State* sa1, uint64_t master_clock, uint64_t limit) {
  if (!sa1_usable(sa1)) return limit;
  if (sa1_irq_to_cpu(sa1)) return 0;
  const uint64_t end = master_clock + limit;
  while (sa1->clock < end) {
    run_pass(sa1, end);
    if (sa1_irq_to_cpu(sa1)) return sa1->clock > master_clock ? sa1->clock - master_clock : 0;
  }
  return limit;
}

//-----------------------------------------------------------------------------
// [SECTION] DMA
//-----------------------------------------------------------------------------

namespace {

inline uint32_t modulo(int64_t value, uint32_t size) {
  const int64_t rest = value % size;
  return static_cast<uint32_t>(rest < 0 ? rest + size : rest);
}

void set_address_byte(Sa1State* sa1, uint8_t offset, int byte, uint8_t value) {
  sa1->regs[offset + byte] = value;
  sa1->regs[offset + 3] = 0;
}

}  // namespace

void sa1_write_dma_register(Sa1State* sa1, uint16_t address, uint8_t value) {
  if (!sa1) return;
  uint8_t* r = sa1->regs;
  switch (address) {
    case 0x2231: {
      const uint8_t depth = value & 3;
      const uint8_t width = (value >> 2) & 7;
      r[kSa1RegCharDepth] = depth == 3 ? 2 : depth;
      r[kSa1RegCharWidth] = width > 5 ? 5 : width;
      r[kSa1RegCharEnd] = value >> 7;
      if (value & 0x80) sa1->conversion_active = 0;
      break;
    }
    case 0x2232: case 0x2233: case 0x2234:
      set_address_byte(sa1, kSa1RegDmaSourceAddress, address - 0x2232, value);
      break;
    case 0x2235:
      set_address_byte(sa1, kSa1RegDmaDestinationAddress, 0, value);
      break;
    case 0x2236:
      set_address_byte(sa1, kSa1RegDmaDestinationAddress, 1, value);
      if (!r[kSa1RegDmaEnable]) break;
      if (r[kSa1RegCharDma] && r[kSa1RegCharType]) {
        sa1->conversion_active = 1;
        r[kSa1RegCharIrqFlag] = 1;
      } else if (!r[kSa1RegCharDma] && r[kSa1RegDmaDestination] == 0) {
        sa1_normal_dma(sa1);
      }
      break;
    case 0x2237:
      set_address_byte(sa1, kSa1RegDmaDestinationAddress, 2, value);
      if (r[kSa1RegDmaEnable] && !r[kSa1RegCharDma] && r[kSa1RegDmaDestination] == 1) sa1_normal_dma(sa1);
      break;
    default:
      break;
  }
}

void sa1_normal_dma(Sa1State* sa1) {
  if (!sa1) return;
  uint8_t* r = sa1->regs;
  const uint32_t count = sa1_reg16(sa1, kSa1RegDmaCount) ? sa1_reg16(sa1, kSa1RegDmaCount) : 0x10000;
  const uint8_t source_kind = r[kSa1RegDmaSource];
  const bool to_bwram = r[kSa1RegDmaDestination] == 1;
  const uint32_t cycles_per_byte = source_kind != 0 || to_bwram ? 2 : 1;
  uint32_t source = sa1_reg24(sa1, kSa1RegDmaSourceAddress);
  uint32_t destination = sa1_reg24(sa1, kSa1RegDmaDestinationAddress);
  for (uint32_t i = 0; i < count; i++) {
    const uint32_t s = source;
    source = (source + 1) & 0xFFFFFF;
    uint8_t byte = sa1->open_bus;
    if (source_kind == 0)
      byte = sa1_mmc_rom_read(sa1, static_cast<uint8_t>(s >> 16), static_cast<uint16_t>(s), sa1->open_bus);
    else if (source_kind == 1 && sa1->bwram && sa1->bwram_size)
      byte = sa1->bwram[s % sa1->bwram_size];
    else if (source_kind == 2)
      byte = sa1->iram[s & 0x7FF];
    if (!to_bwram)
      sa1->iram[destination & 0x7FF] = byte;
    else if (sa1->bwram && sa1->bwram_size && sa1_bwram_writable(sa1, destination))
      sa1->bwram[destination % sa1->bwram_size] = byte;
    sa1->dma_cycles += cycles_per_byte;
    destination = (destination + 1) & 0xFFFFFF;
  }
  for (int i = 0; i < 3; i++) {
    r[kSa1RegDmaSourceAddress + i] = static_cast<uint8_t>(source >> (8 * i));
    r[kSa1RegDmaDestinationAddress + i] = static_cast<uint8_t>(destination >> (8 * i));
  }
  sa1_set_reg16(sa1, kSa1RegDmaCount, 0);
  r[kSa1RegDmaIrqFlag] = 1;
}

//-----------------------------------------------------------------------------
// [SECTION] Character conversion
//-----------------------------------------------------------------------------

uint8_t sa1_char_conversion_read(Sa1State* sa1, uint32_t offset) {
  if (!sa1) return 0xFF;
  const uint8_t depth = sa1->regs[kSa1RegCharDepth] > 2 ? 2 : sa1->regs[kSa1RegCharDepth];
  const uint32_t tile_bytes = 64u >> depth;
  const uint32_t destination = sa1_reg24(sa1, kSa1RegDmaDestinationAddress);
  const uint32_t k = offset & (tile_bytes - 1);
  if (k == 0) {
    const uint32_t source = sa1_reg24(sa1, kSa1RegDmaSourceAddress);
    const uint32_t bits = 8u >> depth;
    const uint32_t width = sa1->regs[kSa1RegCharWidth] > 5 ? 5 : sa1->regs[kSa1RegCharWidth];
    const uint32_t line_bytes = (8u << width) >> depth;
    const uint32_t size = sa1->bwram ? sa1->bwram_size : 0;
    const uint32_t e = size ? modulo(int64_t{offset} - source, size) : 0;
    const uint32_t n = e / tile_bytes;
    uint64_t g = uint64_t{line_bytes} * (n >> width) * 8 + source + (n & ((1u << width) - 1)) * bits;
    for (uint32_t row = 0; row < 8; row++, g += line_bytes) {
      uint64_t packed = 0;
      for (uint32_t i = 0; i < bits; i++) {
        const uint8_t byte = size ? sa1->bwram[(g + i) % size] : sa1->open_bus;
        packed |= uint64_t{byte} << (8 * i);
      }
      uint8_t planes[8] = {};
      const uint32_t pixel_mask = (1u << bits) - 1;
      for (uint32_t j = 0; j < 8; j++) {
        const uint32_t pixel = static_cast<uint32_t>(packed >> (j * bits)) & pixel_mask;
        for (uint32_t p = 0; p < bits; p++)
          if (pixel >> p & 1) planes[p] |= static_cast<uint8_t>(0x80 >> j);
      }
      for (uint32_t p = 0; p < bits; p++)
        sa1->iram[(2 * row + destination + (p & 1) + ((p >> 1) & 3) * 16) & 0x7FF] = planes[p];
    }
  }
  return sa1->iram[(destination + k) & 0x7FF];
}
