// Index of this file
// [SECTION] Reset
// [SECTION] The running CPU and the register block
// [SECTION] Machine copy for refused loads
// [SECTION] The machine's own blocks
// [SECTION] Save-state body

#include "core/console/machine_state.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "core/bridge/bridge_bus.h"
#include "core/bus/bus.h"
#include "core/bus/bus_map.h"
#include "core/bus/dma.h"
#include "core/bus/joypad.h"
#include "core/cart/cart.h"
#include "core/console/frame.h"
#include "core/cpu/cpu_regs.h"
#include "core/cpu/interp.h"
#include "core/machine/address.h"
#include "core/machine/machine.h"
#include "core/ppu/ppu.h"
#include "core/sound/apu.h"
#include "core/sound/audio_output.h"
#include "core/sound/sdsp.h"
#include "core/sound/spc700.h"
#include "host/base/assert.h"
#include "host/base/audio_lock.h"
#include "host/base/flag.h"
#include "host/base/game_info.h"
#include "host/base/state_stream.h"

SnesChipClockSync g_chip_clock_sync = nullptr;
SnesSpcPlayerInit g_spc_player_init = nullptr;

static_assert(sizeof(InterpRegs) == kSnesRegsBlockSize);

namespace {

// Sizes of the parts' blocks, for a machine that lacks the part: the bytes
// still pass so that the blocks after it stay in place.
constexpr size_t kSpcBlockSize = 15;
constexpr size_t kApuBodySize = kApuSaveBlockSize + kDspSaveBlockSize + kSpcBlockSize;
constexpr size_t kDmaLegacyChannelBytes = kDmaChannels * sizeof(DmaChannel);

constexpr uint8_t kOpcodeWai = 0xCB;

bool version_loads(uint32_t version) { return version >= kSnesOldestStateVersion && version <= kSnesStateVersion; }

bool g_load_rebases_chips = true;

void chip_clock_sync(SnesState* machine) {
  if (!machine || !machine->cart) return;
  cart_rebase_chips(machine->cart, g_cpu.master_clock);
  if (g_chip_clock_sync) g_chip_clock_sync(machine->cart, g_cpu.master_clock);
}

// Moves `count` bytes that have no record behind them: zeros on save, dropped
// on load.
void pass_bytes(StateStream* stream, size_t count) {
  uint8_t scratch[4096] = {};
  while (count) {
    const size_t n = std::min(count, sizeof scratch);
    stream->transfer(stream, scratch, n);
    count -= n;
  }
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Reset
//-----------------------------------------------------------------------------

void snes_regs_power_on(InterpRegs* regs) {
  if (!regs) return;
  const uint8_t irq_pending = regs->irq_pending;
  *regs = InterpRegs{};
  regs->S = 0x0100;
  regs->flag_i = 1;
  regs->flag_x = 1;
  regs->flag_m = 1;
  regs->flag_e = 1;
  regs->irq_pending = irq_pending;
}

void snes_cpu_start_state() {
  InterpRegs* regs = g_start_regs;
  if (!regs) return;
  regs->flag_e = 0;
  regs->S = 0x01FF;
  regs->D = 0;
  regs->flag_m = 0;
  regs->flag_x = 0;
  regs->flag_d = 0;
  regs->flag_i = 1;
}

void snes_reset(SnesState* machine, uint8_t clear_wram) {
  if (!machine) return;
  cart_reset_chips(machine->cart);
  snes_regs_power_on(machine->regs);
  if (machine->apu) {
    apu_settle(machine->apu);  // cycles booked before the reset belong before it
    apu_reset(machine->apu);
  }
  dma_reset(machine->dma);
  ppu_reset(machine->ppu);
  if (clear_wram && machine->wram) memset(machine->wram, 0, kWramSize);

  machine->htime = 0x1FF;
  machine->vtime = 0x1FF;
  machine->wram_port_address = 0;
  machine->h_pos = 0;
  machine->scanline = 0;
  machine->apu_owed_cycles = 0;
  machine->h_irq_enable = 0;
  machine->v_irq_enable = 0;
  machine->nmi_enable = 0;
  machine->nmi_latched = 0;
  machine->irq_line = 0;
  machine->vblank_flag = 0;
  machine->in_vblank = 0;
  machine->auto_joypad_enable = 0;
  machine->auto_joypad_busy = 0;
  machine->strobe = 0;
  machine->serial_count[0] = machine->serial_count[1] = 0;
  machine->latched_word[0] = machine->latched_word[1] = 0;
  joypad_reset();

  // WRIO comes out of reset as $FF: the counters latch on a 1-to-0 edge of
  // bit 7, so the program's first write of 0 must find the 1.
  machine->wrio_bit7 = 1;
  machine->wrmpya = 0xFF;
  machine->rdmpy = 0xFE01;
  machine->wrdiv = 0xFFFF;
  machine->rddiv = 0x0101;
  // HDMAEN and MEMSEL are 0 after reset: the floor's render re-enables the
  // HDMA channels of the last HDMAEN write, and MEMSEL picks the ROM speed.
  g_last_hdmaen = 0;
  g_fastrom = 0;

  chip_clock_sync(machine);
}

void snes_power_cycle(uint32_t flags) {
  // The reset rewrites the S-DSP ring the audio thread drains.
  host_audio_lock();
  g_state_epoch++;
  g_frame_counter = 0;
  apu_reset_pacing();
  g_main_cycles = 0;
  sfx_stop_all();
  snes_set_refresh_state(0, g_cpu.master_clock);

  SnesState* machine = g_snes;
  InterpRegs reset_regs{};
  if (machine) {
    snes_reset(machine, 1);
    machine->machine_clock = g_cpu.master_clock;
  }
  // The floor runs the ROM's own reset code, so the CPU restarts as the reset
  // line leaves it, with the stack at the top of page 1, and running again
  // after an STP.
  if (machine) machine->cpu_stopped = 0;
  InterpRegs* regs = machine && machine->regs ? machine->regs : &reset_regs;
  if (regs == &reset_regs) snes_regs_power_on(regs);
  regs->S = 0x01FF;
  snes_cpu_from_regs(regs);
  if (machine) ppu_reset(machine->ppu);

  if (!(flags & kPowerCycleKeepSram) && g_sram && g_sram_size > 0) memset(g_sram, 0, static_cast<size_t>(g_sram_size));

  audio_resampler_reset();
  if (g_spc_player && g_spc_player_init) g_spc_player_init(g_spc_player, -1.0);
  snes_bus_map_rebuild();
  host_audio_unlock();

  if (g_game_info && g_game_info->reset) g_game_info->reset();
}

//-----------------------------------------------------------------------------
// [SECTION] The running CPU and the register block
//-----------------------------------------------------------------------------

namespace {

// The code byte at a 24-bit address, read without touching any register:
// WRAM or ROM, else -1.
int code_byte(uint32_t address) {
  const uint8_t bank = snes_bank_of(address);
  const uint16_t offset = snes_offset_of(address);
  const int32_t wram = snes_wram_offset(bank, offset);
  if (wram >= 0) return g_wram[wram];
  const uint8_t* rom = g_snes ? cart_rom_pointer(g_snes->cart, bank, offset) : nullptr;
  return rom ? *rom : -1;
}

}  // namespace

void snes_regs_from_cpu(InterpRegs* regs) {
  if (!regs) return;
  cpu_state_to_regs_block(&g_cpu, regs);
  // The floor resumes after a WAI it is still waiting in; the block has no
  // waiting flag, so it names the WAI itself.
  uint32_t pc = snes_floor_resume_pc();
  if (pc && snes_floor_idle()) {
    const uint32_t before = (pc & 0xFF0000) | ((pc - 1) & 0xFFFF);
    if (code_byte(before) == kOpcodeWai) pc = before;
  }
  regs->PC = static_cast<uint16_t>(pc);
  regs->PB = static_cast<uint8_t>(pc >> 16);
}

void snes_cpu_from_regs(const InterpRegs* regs) {
  if (!regs) return;
  regs_block_to_cpu_state(regs, &g_cpu);
  g_cpu.entry_kind = 0;
  // A stopped floor starts over from the loaded PC. A PC on a WAI is a CPU
  // waiting in it: the floor resumes after it once an interrupt comes.
  snes_floor_clear();
  uint32_t pc = static_cast<uint32_t>(regs->PB) << 16 | regs->PC;
  if (pc && code_byte(pc) == kOpcodeWai) {
    pc = (pc & 0xFF0000) | ((pc + 1) & 0xFFFF);
    snes_floor_set_idle(1);
  }
  snes_floor_set_resume_pc(pc);
}

void snes_regs_serialize(InterpRegs* regs, StateStream* stream) {
  if (!regs || !stream) return;
  stream->transfer(stream, regs, sizeof(InterpRegs));
  if (stream->direction != kStateLoad || stream->error) return;
  uint8_t* flags[] = {&regs->flag_c, &regs->flag_z, &regs->flag_v, &regs->flag_n, &regs->flag_i,
                      &regs->flag_d, &regs->flag_x, &regs->flag_m, &regs->flag_e};
  for (uint8_t* flag : flags) *flag = flag_byte(*flag);
  if (regs->flag_e) {
    regs->flag_m = regs->flag_x = 1;
    regs->S = static_cast<uint16_t>(0x0100 | (regs->S & 0xFF));
  }
  if (regs->flag_x) {
    regs->X &= 0xFF;
    regs->Y &= 0xFF;
  }
}

//-----------------------------------------------------------------------------
// [SECTION] Machine copy for refused loads
//-----------------------------------------------------------------------------

namespace {

// A copy of every byte a load can write: the records as they lie in memory,
// and the cartridge through its own block (its chips are opaque here).
class MachineCopy {
 public:
  bool take(SnesState* machine) {
    count_ = 0;
    used_ = 0;
    add(machine, sizeof(SnesState));
    add(machine->regs, sizeof(InterpRegs));
    add(machine->wram, kWramSize);
    if (machine->apu) {
      add(machine->apu, sizeof(ApuState));
      add(machine->apu->spc, sizeof(SpcState));
      add(machine->apu->dsp, sizeof(DspState));
    }
    add(machine->ppu, sizeof(PpuState));
    add(machine->dma, sizeof(DmaState));
    add(&g_joypad, sizeof(JoypadState));
    add(machine->cart, sizeof(CartState));

    cart_ = machine->cart;
    cart_size_ = 0;
    if (cart_) {
      StateStream sizing = state_stream_memory(nullptr, 0, kStateSave);
      cart_serialize_version(cart_, &sizing, kSnesStateVersion);
      cart_size_ = sizing.position;
    }
    if (!reserve(used_ + cart_size_)) return false;
    size_t at = 0;
    for (size_t i = 0; i < count_; i++) {
      memcpy(bytes_.get() + at, regions_[i].where, regions_[i].size);
      at += regions_[i].size;
    }
    if (cart_) {
      StateStream save = state_stream_memory(bytes_.get() + at, cart_size_, kStateSave);
      cart_serialize_version(cart_, &save, kSnesStateVersion);
      if (save.error) return false;
    }
    return true;
  }

  void restore() const {
    size_t at = 0;
    for (size_t i = 0; i < count_; i++) {
      memcpy(regions_[i].where, bytes_.get() + at, regions_[i].size);
      at += regions_[i].size;
    }
    if (cart_) {
      StateStream load = state_stream_memory(bytes_.get() + at, cart_size_, kStateLoad);
      cart_serialize_version(cart_, &load, kSnesStateVersion);
    }
  }

 private:
  struct Region {
    void* where;
    size_t size;
  };

  void add(void* where, size_t size) {
    if (!where || !size) return;  // a part this machine lacks
    BRINDLE_ASSERT(count_ < kMaxRegions);
    regions_[count_++] = Region{where, size};
    used_ += size;
  }

  bool reserve(size_t size) {
    if (size <= capacity_) return true;
    bytes_.reset(new (std::nothrow) uint8_t[size]);
    capacity_ = bytes_ ? size : 0;
    return bytes_ != nullptr;
  }

  static constexpr size_t kMaxRegions = 12;
  Region regions_[kMaxRegions] = {};
  size_t count_ = 0;
  size_t used_ = 0;
  CartState* cart_ = nullptr;
  size_t cart_size_ = 0;
  // Kept between loads: run-ahead loads a state every frame.
  std::unique_ptr<uint8_t[]> bytes_;
  size_t capacity_ = 0;
};

MachineCopy g_machine_copy;

//-----------------------------------------------------------------------------
// [SECTION] The machine's own blocks
//-----------------------------------------------------------------------------

// Loaded values that index tables or drive loops: beam positions outside the
// frame and owed cycles that are not a number refuse the load; the rest is
// masked to the registers' widths.
bool beam_loadable(uint16_t h_pos, uint16_t scanline, double owed) {
  return h_pos < kClocksPerLine && scanline < kLinesPerFrame && std::isfinite(owed);
}

double owed_cycles_in_range(double owed) { return std::clamp(owed, 0.0, kApuOwedCycleCap); }

// Everything from H-IRQ enable to RDDIV.
void clear_timing_fields(SnesState* m) {
  m->h_irq_enable = m->v_irq_enable = m->nmi_enable = 0;
  m->htime = m->vtime = 0;
  m->nmi_latched = m->irq_line = 0;
  m->irq_raised_count = 0;
  m->unfired_frames = 0;
  m->unfired_vtime = 0;
  m->irq_fired_this_frame = 0;
  m->irq_missed_count = m->irq_missed_position = 0;
  m->irq_missed_line = m->irq_missed_lateness = 0;
  m->vtime_behind_count = 0;
  m->vtime_behind_value = m->vtime_behind_line = 0;
  m->in_vblank = m->frame_at_once_hdma = m->auto_joypad_enable = 0;
  m->auto_joypad_busy = 0;
  m->wrio_bit7 = m->wrmpya = 0;
  m->rdmpy = m->wrdiv = m->rddiv = 0;
}

void timing_save(const SnesState* m, StateStream* stream) {
  SnesTimingBlock b{};
  b.h_pos = m->h_pos;
  b.scanline = m->scanline;
  b.apu_owed_cycles = m->apu_owed_cycles;
  b.h_irq_enable = m->h_irq_enable;
  b.v_irq_enable = m->v_irq_enable;
  b.nmi_enable = m->nmi_enable;
  b.htime = m->htime;
  b.vtime = m->vtime;
  b.nmi_latched = m->nmi_latched;
  b.irq_line = m->irq_line;
  b.irq_raised_count = m->irq_raised_count;
  b.unfired_frames = m->unfired_frames;
  b.unfired_vtime = m->unfired_vtime;
  b.irq_fired_this_frame = m->irq_fired_this_frame;
  b.irq_missed_count = m->irq_missed_count;
  b.irq_missed_position = m->irq_missed_position;
  b.irq_missed_line = m->irq_missed_line;
  b.irq_missed_lateness = m->irq_missed_lateness;
  b.vtime_behind_count = m->vtime_behind_count;
  b.vtime_behind_value = m->vtime_behind_value;
  b.vtime_behind_line = m->vtime_behind_line;
  b.in_vblank = m->in_vblank;
  b.frame_at_once_hdma = m->frame_at_once_hdma;
  b.auto_joypad_enable = m->auto_joypad_enable;
  b.auto_joypad_busy = m->auto_joypad_busy;
  b.wrio_bit7 = m->wrio_bit7;
  b.wrmpya = m->wrmpya;
  b.rdmpy = m->rdmpy;
  b.wrdiv = m->wrdiv;
  b.rddiv = m->rddiv;
  stream->transfer(stream, &b, sizeof b);
}

// The fields the current and the legacy timing block share, by name.
template <typename Block>
void timing_shared_load(SnesState* m, const Block& b) {
  m->h_pos = b.h_pos;
  m->scanline = b.scanline;
  m->apu_owed_cycles = owed_cycles_in_range(b.apu_owed_cycles);
  m->h_irq_enable = flag_byte(b.h_irq_enable);
  m->v_irq_enable = flag_byte(b.v_irq_enable);
  m->nmi_enable = flag_byte(b.nmi_enable);
  m->htime = b.htime & 0x1FF;
  m->vtime = b.vtime & 0x1FF;
  m->nmi_latched = flag_byte(b.nmi_latched);
  m->irq_line = flag_byte(b.irq_line);
  m->in_vblank = flag_byte(b.in_vblank);
  m->auto_joypad_enable = flag_byte(b.auto_joypad_enable);
  m->auto_joypad_busy = std::min<uint16_t>(b.auto_joypad_busy, kAutoJoypadBusyClocks);
  m->rdmpy = b.rdmpy;
  m->wrdiv = b.wrdiv;
  m->rddiv = b.rddiv;
}

void timing_load(SnesState* m, StateStream* stream) {
  SnesTimingBlock b{};
  stream->transfer(stream, &b, sizeof b);
  if (stream->error) return;
  if (!beam_loadable(b.h_pos, b.scanline, b.apu_owed_cycles)) {
    stream->error = 1;
    return;
  }
  timing_shared_load(m, b);
  m->irq_raised_count = b.irq_raised_count;
  m->unfired_frames = b.unfired_frames;
  m->unfired_vtime = b.unfired_vtime;
  m->irq_fired_this_frame = flag_byte(b.irq_fired_this_frame);
  m->irq_missed_count = b.irq_missed_count;
  m->irq_missed_position = b.irq_missed_position;
  m->irq_missed_line = b.irq_missed_line;
  m->irq_missed_lateness = b.irq_missed_lateness;
  m->vtime_behind_count = b.vtime_behind_count;
  m->vtime_behind_value = b.vtime_behind_value;
  m->vtime_behind_line = b.vtime_behind_line;
  m->frame_at_once_hdma = flag_byte(b.frame_at_once_hdma);
  m->wrio_bit7 = flag_byte(b.wrio_bit7);
  m->wrmpya = b.wrmpya;
}

void legacy_timing_load(SnesState* m, StateStream* stream) {
  SnesLegacyTimingBlock b{};
  stream->transfer(stream, &b, sizeof b);
  if (stream->error) return;
  if (!beam_loadable(b.h_pos, b.scanline, b.apu_owed_cycles)) {
    stream->error = 1;
    return;
  }
  clear_timing_fields(m);
  timing_shared_load(m, b);
}

// The 216-byte DMA block of legacy files.
void legacy_dma_load(DmaState* dma, StateStream* stream) {
  uint8_t block[kDmaLegacyStateBlockSize];
  stream->transfer(stream, block, sizeof block);
  if (stream->error || !dma) return;
  memcpy(dma->channels, block, kDmaLegacyChannelBytes);
  memcpy(&dma->wait_counter, block + kDmaLegacyChannelBytes, 4);
  dma->busy = flag_byte(block[kDmaLegacyChannelBytes + 4]);
  dma->hdma_pending = 0;
}

void wmadd_serialize(SnesState* m, StateStream* stream) {
  uint32_t wmadd = m->wram_port_address;
  stream->transfer(stream, &wmadd, sizeof wmadd);
  // WMADD is a 17-bit register; its value indexes WRAM.
  if (stream->direction == kStateLoad && !stream->error) m->wram_port_address = wmadd & kWramMask;
}

// Strobe, the two serial counts, the two latched words.
void pad_latch_serialize(SnesState* m, StateStream* stream) {
  uint8_t b[kSnesPadLatchBlockSize] = {m->strobe,
                                       m->serial_count[0],
                                       m->serial_count[1],
                                       static_cast<uint8_t>(m->latched_word[0]),
                                       static_cast<uint8_t>(m->latched_word[0] >> 8),
                                       static_cast<uint8_t>(m->latched_word[1]),
                                       static_cast<uint8_t>(m->latched_word[1] >> 8)};
  stream->transfer(stream, b, sizeof b);
  if (stream->direction != kStateLoad || stream->error) return;
  m->strobe = flag_byte(b[0]);
  // A serial count stops at 16.
  m->serial_count[0] = std::min<uint8_t>(b[1], 16);
  m->serial_count[1] = std::min<uint8_t>(b[2], 16);
  m->latched_word[0] = static_cast<uint16_t>(b[3] | (b[4] << 8));
  m->latched_word[1] = static_cast<uint16_t>(b[5] | (b[6] << 8));
}

// The joypad block's flag bytes pick seats and multiply seat indexes.
void joypad_make_loaded_state_safe() {
  for (uint8_t& present : g_joypad.seat_present) present = flag_byte(present);
  for (uint8_t& tap : g_joypad.multitap) tap = flag_byte(tap);
  for (uint8_t& iobit : g_joypad.iobit) iobit = flag_byte(iobit);
  g_joypad.autoread_valid = flag_byte(g_joypad.autoread_valid);
}

void vblank_serialize(SnesState* m, StateStream* stream) {
  uint8_t flag = m->vblank_flag;
  stream->transfer(stream, &flag, 1);
  if (stream->direction == kStateLoad && !stream->error) m->vblank_flag = flag_byte(flag);
}

// ---- Resume block ----

// The pending port writes of the block being saved or loaded; the emulation
// thread is the only one that walks states.
ApuResumeWrite g_resume_writes[kApuQueueSize];

// What a load read from the resume block, applied only once the whole body
// has loaded.
struct LoadedResume {
  bool present;
  SnesResumeBlock block;
};

void resume_save(const SnesState* m, StateStream* stream) {
  SnesResumeBlock b{};
  b.cpu_stopped = flag_byte(m->cpu_stopped);
  b.floor_idle = snes_floor_idle();
  b.floor_resume_pc = snes_floor_resume_pc();
  b.open_bus = g_cpu.open_bus;
  b.fastrom = g_fastrom & 1;
  b.hdma_pending = dma_hdma_active(m->dma);
  uint64_t remainder = 0, last = 0;
  snes_refresh_state(&remainder, &last);
  // A last clock ahead of the master clock accounts nothing before it is
  // reset, as one never set does.
  b.refresh_running = last && last <= g_cpu.master_clock;
  b.refresh_remainder = static_cast<uint32_t>(std::min<uint64_t>(remainder, kClocksPerLine - 1));
  b.refresh_age = b.refresh_running ? std::min(g_cpu.master_clock - last, kSnesResumeRefreshAgeBound) : 0;
  b.owed_sound_clocks = std::min(bridge_owed_apu_clocks(), kSnesResumeOwedClockBound);
  const uint32_t pending = m->apu ? apu_capture_resume(m->apu, &b.sound, g_resume_writes) : 0;
  if (m->ppu) ppu_capture_ports(m->ppu, &b.picture);

  SnesResumeHeader header{};
  memcpy(header.tag, kSnesResumeTag, sizeof header.tag);
  header.version = kSnesResumeVersion;
  header.length = static_cast<uint32_t>(sizeof b + pending * sizeof(ApuResumeWrite));
  stream->transfer(stream, &header, sizeof header);
  stream->transfer(stream, &b, sizeof b);
  stream->transfer(stream, g_resume_writes, pending * sizeof(ApuResumeWrite));
}

// Reads the block when the stream holds one next; a body without it leaves
// `out->present` false. A block that does not hold what its version says
// sets the error flag.
void resume_load(StateStream* stream, LoadedResume* out) {
  out->present = false;
  uint8_t tag[sizeof kSnesResumeTag];
  if (stream->error || !stream->peek || !stream->peek(stream, 0, tag, sizeof tag) ||
      memcmp(tag, kSnesResumeTag, sizeof tag) != 0)
    return;
  SnesResumeHeader header{};
  stream->transfer(stream, &header, sizeof header);
  if (stream->error) return;
  if (header.version == 0 || header.length < sizeof(SnesResumeBlock) || header.length > kSnesResumeMaxPayload) {
    stream->error = 1;
    return;
  }
  stream->transfer(stream, &out->block, sizeof out->block);
  if (stream->error) return;
  const uint32_t pending = out->block.sound.pending;
  const uint64_t known = sizeof(SnesResumeBlock) + uint64_t{pending} * sizeof(ApuResumeWrite);
  if (pending > kApuQueueSize || header.length < known) {
    stream->error = 1;
    return;
  }
  stream->transfer(stream, g_resume_writes, pending * sizeof(ApuResumeWrite));
  // What a later version of the block adds.
  pass_bytes(stream, header.length - known);
  out->present = !stream->error;
}

// Puts the block back into the machine once the body has loaded and the CPU
// has taken the loaded registers; without the block, the defaults.
void resume_apply(SnesState* m, const LoadedResume& loaded, const InterpRegs& regs) {
  // HDMAEN is in the DMA block already: each channel keeps its bit.
  uint8_t hdmaen = 0;
  if (m->dma)
    for (int ch = 0; ch < kDmaChannels; ch++)
      hdmaen |= static_cast<uint8_t>(flag_byte(m->dma->channels[ch].hdma_enabled) << ch);
  g_last_hdmaen = hdmaen;

  if (!loaded.present) {
    // The floor's state stays as the register block gave it.
    m->cpu_stopped = 0;
    g_cpu.open_bus = 0;
    g_fastrom = 0;
    dma_set_hdma_active(m->dma, 0);
    snes_set_refresh_state(0, g_cpu.master_clock);
    bridge_set_owed_apu_clocks(0);
    if (m->apu) apu_default_resume(m->apu);
    ppu_default_ports(m->ppu);
    return;
  }

  const SnesResumeBlock& b = loaded.block;
  m->cpu_stopped = flag_byte(b.cpu_stopped);
  // The block says exactly where the floor resumes and whether it waits; it
  // is taken when it agrees with the register block, which names the WAI a
  // waiting floor resumes after.
  const uint32_t pc = static_cast<uint32_t>(regs.PB) << 16 | regs.PC;
  const uint32_t resume = b.floor_resume_pc & 0xFFFFFF;
  const uint8_t idle = flag_byte(b.floor_idle);
  const uint32_t after_pc = (pc & 0xFF0000) | ((pc + 1) & 0xFFFF);
  if (resume == pc || (idle && resume == after_pc)) {
    snes_floor_set_resume_pc(resume);
    snes_floor_set_idle(idle);
  }
  g_cpu.open_bus = b.open_bus;
  g_fastrom = b.fastrom & 1;
  dma_set_hdma_active(m->dma, b.hdma_pending);
  if (b.refresh_running) {
    const uint64_t age = std::min(b.refresh_age, kSnesResumeRefreshAgeBound);
    snes_set_refresh_state(std::min<uint64_t>(b.refresh_remainder, kClocksPerLine - 1),
                           g_cpu.master_clock > age ? g_cpu.master_clock - age : 0);
  } else {
    snes_set_refresh_state(std::min<uint64_t>(b.refresh_remainder, kClocksPerLine - 1), 0);
  }
  bridge_set_owed_apu_clocks(std::min(b.owed_sound_clocks, kSnesResumeOwedClockBound));
  if (m->apu) apu_restore_resume(m->apu, &b.sound, g_resume_writes);
  ppu_restore_ports(m->ppu, &b.picture);
}

// The walk itself, in the stream's direction. On load it writes straight into
// the machine; the caller has copied the machine and puts it back on error.
// `regs` is the register block to move: a copy, never the live one.
void walk_machine(SnesState* m, StateStream* stream, InterpRegs* regs, uint32_t version, LoadedResume* resume) {
  const bool load = stream->direction == kStateLoad;
  snes_regs_serialize(regs, stream);

  if (m->apu)
    apu_serialize(m->apu, stream);
  else
    pass_bytes(stream, kApuBodySize);

  const bool legacy = load && version < 8 && ppu_state_block_ahead(stream, kDmaLegacyStateBlockSize);
  if (legacy)
    legacy_dma_load(m->dma, stream);
  else if (m->dma)
    dma_serialize(m->dma, stream);
  else
    pass_bytes(stream, kDmaStateBlockSize);

  // A block that does not open with the picture unit's tag means the stream
  // is not where the layout says; nothing after it can be trusted.
  if (load && stream->peek && !stream->error && !ppu_state_block_ahead(stream, 0)) stream->error = 1;
  if (m->ppu)
    ppu_serialize(m->ppu, stream);
  else
    pass_bytes(stream, kPpuStateBlockSize);

  cart_serialize(m->cart, stream);

  if (!load)
    timing_save(m, stream);
  else if (legacy)
    legacy_timing_load(m, stream);
  else
    timing_load(m, stream);

  if (m->wram)
    stream->transfer(stream, m->wram, kWramSize);
  else
    pass_bytes(stream, kWramSize);
  wmadd_serialize(m, stream);

  if (version >= 7) {
    pad_latch_serialize(m, stream);
  } else if (load) {
    m->strobe = 0;
    m->serial_count[0] = m->serial_count[1] = 0;
    m->latched_word[0] = m->latched_word[1] = 0;
  }
  if (version >= 8) {
    joypad_serialize(stream);
    if (load && !stream->error) joypad_make_loaded_state_safe();
  }
  if (version >= 10)
    vblank_serialize(m, stream);
  else if (load)
    m->vblank_flag = 0;

  if (version >= 10) {
    if (load)
      resume_load(stream, resume);
    else
      resume_save(m, stream);
  }
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Save-state body
//-----------------------------------------------------------------------------


void snes_serialize(SnesState* machine, StateStream* stream) {
  if (!stream) return;
  const uint32_t version = snes_state_version();
  if (!machine || !version_loads(version)) {
    stream->error = 1;
    return;
  }
  host_audio_lock();
  // Booked sound cycles run before the machine is copied or walked.
  apu_settle(machine->apu);
  InterpRegs regs = machine->regs ? *machine->regs : InterpRegs{};
  if (stream->direction == kStateSave) {
    // The running CPU is the truth; the live block is left as it is.
    snes_regs_from_cpu(&regs);
    walk_machine(machine, stream, &regs, version, nullptr);
    host_audio_unlock();
    return;
  }

  if (!g_machine_copy.take(machine)) {
    stream->error = 1;
    host_audio_unlock();
    return;
  }
  LoadedResume resume{};
  walk_machine(machine, stream, &regs, version, &resume);
  if (stream->error) {
    g_machine_copy.restore();
    host_audio_unlock();
    return;
  }
  if (machine->regs) *machine->regs = regs;
  snes_cpu_from_regs(&regs);
  resume_apply(machine, resume, regs);
  machine->machine_clock = g_cpu.master_clock;
  if (g_load_rebases_chips) chip_clock_sync(machine);
  snes_bus_map_rebuild();
  host_audio_unlock();
}

void snes_set_load_rebases_chips(bool on) { g_load_rebases_chips = on; }
