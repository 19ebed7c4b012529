#include "core/bus/io_regs.h"

#include <algorithm>
#include <cstdio>

#include "core/bus/beam.h"
#include "core/bus/dma.h"
#include "core/bus/joypad.h"
#include "core/machine/machine.h"
#include "core/ppu/ppu.h"
#include "core/ppu/ppu_write_log.h"
#include "host/base/env_switch.h"

SnesDmaClockHook g_dma_clock_hook = nullptr;

namespace {

int g_nmitimen_traces = 0;
int g_dma_trigger_traces = 0;

// HVBJOY polling loops of translated code would never see the beam move, so
// outside the interpreter each read nudges it by 64 clocks. The machine clock
// does not move and nothing else is evaluated.
void hvbjoy_nudge(SnesState* machine) {
  uint32_t h = machine->h_pos;
  uint32_t v = machine->scanline;
  uint32_t n = 64;
  while (n > 0) {
    if (machine->auto_joypad_enable && v == kVblankLine && h == 0) {
      machine->auto_joypad_busy = kAutoJoypadBusyClocks;
      joypad_auto_read(machine);
    }
    uint32_t step = std::min(kClocksPerLine - h, n);
    machine->auto_joypad_busy = static_cast<uint16_t>(machine->auto_joypad_busy > step ? machine->auto_joypad_busy - step : 0);
    h += step;
    n -= step;
    if (h >= kClocksPerLine) {
      h = 0;
      v++;
      if (v == kVblankLine) machine->vblank_flag = 1;
      if (v == kLinesPerFrame) {
        v = 0;
        machine->vblank_flag = 0;
        machine->irq_fired_this_frame = 0;
      }
    }
  }
  machine->h_pos = static_cast<uint16_t>(h);
  machine->scanline = static_cast<uint16_t>(v);
}

// The read and the peek both take the status registers' values from here.
// RDNMI's bits 4-6 are undriven and read as open bus, which a BIT of RDNMI
// sees in V.
uint8_t rdnmi_value(const SnesState* machine, uint8_t open_bus) {
  const uint8_t driven = machine->vblank_flag || machine->nmi_latched ? 0x82 : 0x02;  // CPU version 2
  return static_cast<uint8_t>(driven | (open_bus & 0x70));
}
// TIMEUP and HVBJOY give their undriven bits as 0, as the register table
// has them.
uint8_t timeup_value(const SnesState* machine) { return static_cast<uint8_t>(machine->irq_line ? 0x80 : 0); }
uint8_t hvbjoy_value(const SnesState* machine) {
  uint8_t value = 0;
  if (machine->in_vblank || machine->scanline > kLastVisibleLine) value |= 0x80;
  if (machine->h_pos >= kHdmaPoint) value |= 0x40;
  if (machine->auto_joypad_busy) value |= 0x01;
  return value;
}

uint8_t dma_reg(SnesState* machine, int channel, int reg) {
  return dma_read_register(machine->dma, static_cast<uint16_t>(0x4300 | (channel << 4) | reg));
}

uint32_t dma_channel_count(SnesState* machine, int channel) {
  uint32_t count = dma_reg(machine, channel, 5) | (dma_reg(machine, channel, 6) << 8);
  return count ? count : 65536;
}

// HDMA takes its channels over at the frame's start (line 0), where it loads
// their tables: a general DMA on an HDMA channel that has not begun by then
// does not run, and one under way stops there, its count keeping the bytes
// it did not move. The channels that run; `unmoved` gets each cut channel's
// rest, with its count set to the bytes it moves.
uint8_t yield_to_hdma_start(SnesState* machine, uint8_t channels, uint32_t unmoved[8]) {
  DmaState* dma = machine->dma;
  if (!dma) return channels;
  uint32_t to_start = snes_clocks_to_line(machine, 0);
  if (!to_start) to_start = kClocksPerFrame;
  uint32_t elapsed = 12;
  for (int ch = 0; ch < 8; ch++) {
    const uint8_t bit = static_cast<uint8_t>(1 << ch);
    if (!(channels & bit)) continue;
    DmaChannel& channel = dma->channels[ch];
    const uint32_t count = dma_channel_count(machine, ch);
    const uint32_t first_byte = elapsed + 8;
    if (channel.hdma_enabled && first_byte + 8 * count > to_start) {
      if (first_byte >= to_start) {
        channels &= static_cast<uint8_t>(~bit);
        continue;
      }
      const uint32_t moved = (to_start - first_byte + 7) / 8;
      unmoved[ch] = count - moved;
      channel.byte_count = static_cast<uint16_t>(moved);
      elapsed = first_byte + 8 * moved;
      continue;
    }
    elapsed = first_byte + 8 * count;
  }
  return channels;
}

void start_general_dma(SnesState* machine, uint8_t channels) {
  DmaState* dma = machine->dma;
  // The CPU stands still while a transfer runs, so a start from inside one (a
  // hook writing $420B, the clock hook included) is no start at all.
  if (dma && dma->in_general_dma) return;
  if (dma) dma->in_general_dma = 1;
  if (channels && snes_reg_trace_enabled() && g_dma_trigger_traces < 30) {
    g_dma_trigger_traces++;
    for (int ch = 0; ch < 8; ch++) {
      if (!(channels & (1 << ch))) continue;
      fprintf(stderr, "[DMA_TRIG] ch%d bAdr=$%02X src=%02X:%04X size=$%04X\n", ch, dma_reg(machine, ch, 1),
              dma_reg(machine, ch, 4), dma_reg(machine, ch, 2) | (dma_reg(machine, ch, 3) << 8),
              dma_reg(machine, ch, 5) | (dma_reg(machine, ch, 6) << 8));
    }
  }
  uint32_t unmoved[8] = {};
  channels = yield_to_hdma_start(machine, channels, unmoved);
  uint32_t dma_time = snes_dma_time(machine, channels);
  if (g_dma_clock_hook) {
    g_dma_clock_hook(machine, dma_time, channels, 65536);
  } else {
    machine->machine_clock += snes_advance_beam(machine, dma_time, true);
  }
  dma_enable_write(dma, channels, 0);
  while (dma_step_unit(dma)) {
  }
  for (int ch = 0; dma && ch < 8; ch++)
    if (unmoved[ch]) dma->channels[ch].byte_count = static_cast<uint16_t>(unmoved[ch]);
  if (dma) dma->in_general_dma = 0;
}

}  // namespace

int snes_reg_trace_enabled() {
  static int cached = -1;
  if (cached < 0) cached = env_value_switch("BRINDLE_REG_TRACE") ? 1 : 0;
  return cached;
}

uint32_t snes_dma_time(SnesState* machine, uint8_t channels) {
  uint32_t time = 12;
  for (int ch = 0; ch < 8; ch++)
    if (channels & (1 << ch)) time += 8 + 8 * dma_channel_count(machine, ch);
  return time;
}

uint8_t snes_io_reg_read(SnesState* machine, uint16_t address, uint8_t open_bus) {
  switch (address) {
    case 0x4016:
    case 0x4017:
      return joypad_serial_read(machine, address - 0x4016);
    case 0x4210: {
      uint8_t value = rdnmi_value(machine, open_bus);
      machine->vblank_flag = 0;
      machine->nmi_latched = 0;
      return value;
    }
    case 0x4211: {
      uint8_t value = timeup_value(machine);
      machine->irq_line = 0;
      return value;
    }
    case 0x4212:
      if (!g_bridge_interp_running) hvbjoy_nudge(machine);
      return hvbjoy_value(machine);
    case 0x4213:
      return joypad_read_rdio();
    case 0x4214:
      return static_cast<uint8_t>(machine->rddiv);
    case 0x4215:
      return static_cast<uint8_t>(machine->rddiv >> 8);
    case 0x4216:
      return static_cast<uint8_t>(machine->rdmpy);
    case 0x4217:
      return static_cast<uint8_t>(machine->rdmpy >> 8);
    default:
      if (address >= 0x4218 && address <= 0x421F) return joypad_read_autoread(machine, address);
      return 0;
  }
}

uint8_t snes_io_reg_peek(SnesState* machine, uint16_t address, uint8_t open_bus) {
  if (!machine || address < 0x4210 || address > 0x421F) return open_bus;
  switch (address) {
    case 0x4210:
      return rdnmi_value(machine, open_bus);
    case 0x4211:
      return timeup_value(machine);
    case 0x4212:
      return hvbjoy_value(machine);
    default:
      return snes_io_reg_read(machine, address, open_bus);  // $4213-$421F read without side effects
  }
}

void snes_io_reg_write(SnesState* machine, uint16_t address, uint8_t value) {
  switch (address) {
    case 0x4016:
      joypad_write_strobe(machine, value);
      break;
    case 0x4200:
      machine->auto_joypad_enable = value & 1;
      if (!machine->auto_joypad_enable) machine->auto_joypad_busy = 0;
      machine->h_irq_enable = (value >> 4) & 1;
      machine->v_irq_enable = (value >> 5) & 1;
      machine->nmi_enable = (value >> 7) & 1;
      if (!machine->h_irq_enable && !machine->v_irq_enable) machine->irq_line = 0;
      if (snes_reg_trace_enabled() && g_nmitimen_traces < 20) {
        g_nmitimen_traces++;
        fprintf(stderr, "[CPU_W] $4200=$%02X (NMI=%d IRQ_h=%d IRQ_v=%d AJR=%d)\n", value, (value >> 7) & 1,
                (value >> 4) & 1, (value >> 5) & 1, value & 1);
      }
      break;
    case 0x4201:
      // A falling bit 7 latches the H/V counters, as a read of SLHV does.
      if (machine->wrio_bit7 && !(value & 0x80)) ppu_read(machine->ppu, 0x37);
      machine->wrio_bit7 = (value >> 7) & 1;
      joypad_write_wrio(value);
      break;
    case 0x4202:
      machine->wrmpya = value;
      break;
    case 0x4203:
      machine->rdmpy = static_cast<uint16_t>(machine->wrmpya * value);
      break;
    case 0x4204:
      machine->wrdiv = static_cast<uint16_t>((machine->wrdiv & 0xFF00) | value);
      break;
    case 0x4205:
      machine->wrdiv = static_cast<uint16_t>((machine->wrdiv & 0x00FF) | (value << 8));
      break;
    case 0x4206:
      if (value) {
        machine->rddiv = static_cast<uint16_t>(machine->wrdiv / value);
        machine->rdmpy = static_cast<uint16_t>(machine->wrdiv % value);
      } else {
        machine->rddiv = 0xFFFF;
        machine->rdmpy = machine->wrdiv;
      }
      break;
    case 0x4207:
      machine->htime = static_cast<uint16_t>((machine->htime & 0x100) | value);
      break;
    case 0x4208:
      machine->htime = static_cast<uint16_t>((machine->htime & 0xFF) | ((value & 1) << 8));
      break;
    case 0x4209: {
      machine->vtime = static_cast<uint16_t>((machine->vtime & 0x100) | value);
      if (machine->v_irq_enable && machine->scanline <= kLastVisibleLine && machine->vtime < machine->scanline) {
        machine->vtime_behind_count++;
        machine->vtime_behind_value = machine->vtime;
        machine->vtime_behind_line = machine->scanline;
      }
      break;
    }
    case 0x420A:
      machine->vtime = static_cast<uint16_t>((machine->vtime & 0xFF) | ((value & 1) << 8));
      break;
    case 0x420B:
      start_general_dma(machine, value);
      break;
    case 0x420C:
      g_last_hdmaen = value;
      ppu_write_log_hdmaen(address, value);
      dma_enable_write(machine->dma, value, 1);
      break;
    default:
      break;
  }
}
