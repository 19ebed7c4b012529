/*
 * Holds the globals of the one machine and does the clock arithmetic around them. The two distance
 * functions only read the beam position and answer in master clocks. The refresh functions share a
 * remainder and a last clock: an accounting folds in the clocks that ticks have merely noted,
 * charges refresh time to `g_cpu.master_clock`, then publishes in `g_refresh_due` how far later
 * ticks may run without accounting. A change to either counter must therefore end in
 * `note_refresh_due`, or ticks would judge by stale numbers.
 */
#include "core/machine/machine.h"

#include <algorithm>

#include "host/base/coverage.h"
#include "host/base/flag.h"
#include "host/base/game_info.h"

SnesState* g_snes = nullptr;
CpuState g_cpu{};
uint8_t g_wram[kWramSize];
const GameInfo* g_game_info = nullptr;
DmaState* g_dma = nullptr;
PpuState* g_ppu = nullptr;
uint8_t* g_rom = nullptr;
int32_t g_sram_size = 0;
uint8_t* g_sram = nullptr;
InterpRegs* g_start_regs = nullptr;
uint32_t g_frame_counter = 0;
SnesFrameCallback g_frame_callback = nullptr;
uint8_t g_last_hdmaen = 0;
void* g_spc_player = nullptr;
uint64_t g_state_epoch = 0;
uint8_t g_catch_up_disabled = 0;
uint8_t g_speculative_frame = 0;

namespace {
uint64_t g_refresh_remainder = 0;
uint64_t g_refresh_last_clock = 0;
}  // namespace
SnesRefreshDue g_refresh_due = {};

uint32_t g_bridge_interp_running = 0;
const SnesMsu1Ops* g_msu1_ops = nullptr;

namespace {
uint32_t g_state_version = kSnesStateVersion;
}  // namespace

void snes_set_game_info(const GameInfo* info) {
  g_game_info = info;
  coverage_attach_machine(g_wram, &g_frame_counter, snes_game_name);
  if (info != nullptr) coverage_set_title_enabled(info->coverage_default);
}

const char* snes_game_name() {
  return g_game_info && g_game_info->short_name ? g_game_info->short_name : "unknown";
}

uint32_t snes_state_version() { return g_state_version; }
void snes_set_state_version(uint32_t version) { g_state_version = version ? version : kSnesStateVersion; }


// An H-only IRQ recurs on every line. With `htime` 100 the point is clock 400, so from H 500 the
// answer is 400 + 1364 - 500 = 1264.
uint32_t snes_clocks_to_irq(const SnesState* machine) {
  if (!machine || machine->irq_line) return 0;
  if (!machine->h_irq_enable && !machine->v_irq_enable) return 0;
  uint32_t h = machine->h_pos;
  uint32_t v = machine->scanline;
  uint32_t p = 0;
  if (machine->h_irq_enable) {
    if (machine->htime > 340) return 0;
    p = machine->htime * 4u;
  }
  // The IRQ rises on the clock after its point, so a beam standing exactly on
  // the point is one clock away from it, not a line or a frame.
  if (!machine->v_irq_enable) {
    if (h == p) return 1;
    return h < p ? p - h : p + kClocksPerLine - h;
  }
  if (machine->vtime >= kLinesPerFrame) return 0;
  uint32_t vt = machine->vtime;
  uint64_t lines;
  if (vt > v)
    lines = vt - v;
  else if (vt < v)
    lines = vt + kLinesPerFrame - v;
  else if (h == p)
    return 1;
  else
    lines = h < p ? 0 : kLinesPerFrame;
  // `lines` is at least 1 whenever `h` is past `p`, so this cannot go below zero.
  uint64_t answer = lines * kClocksPerLine + p - h;
  return static_cast<uint32_t>(std::min<uint64_t>(answer, UINT32_MAX));
}

uint32_t snes_clocks_to_line(const SnesState* machine, uint32_t line) {
  if (!machine || line >= kLinesPerFrame) return 0;
  uint32_t h = machine->h_pos;
  uint32_t v = machine->scanline;
  if (v == line && h == 0) return 0;
  // On `line` itself but past H 0, the second form gives 262 lines, so the answer is the next
  // frame's start of that line.
  uint32_t lines = v < line ? line - v : line + kLinesPerFrame - v;
  return lines * kClocksPerLine - h;
}

namespace {

// The ticks since the last accounting added no line: their clocks only grow
// the remainder, as accountings of their own would have.
void fold_seen_clocks() {
  if (g_refresh_due.seen_clock == g_refresh_last_clock) return;
  g_refresh_remainder += g_refresh_due.seen_clock - g_refresh_last_clock;
  g_refresh_last_clock = g_refresh_due.seen_clock;
}

void note_refresh_due() {
  g_refresh_due.last_clock = g_refresh_last_clock;
  g_refresh_due.seen_clock = g_refresh_last_clock;
  // A gap of 0 makes the next tick account at once, which also covers a last clock of 0, meaning
  // no accounting yet.
  g_refresh_due.gap =
      g_refresh_last_clock && g_refresh_remainder < kClocksPerLine ? kClocksPerLine - g_refresh_remainder : 0;
}

}  // namespace

void snes_refresh_account() {
  fold_seen_clocks();
  uint64_t c = g_cpu.master_clock;
  if (g_refresh_last_clock && c >= g_refresh_last_clock) {
    g_refresh_remainder += c - g_refresh_last_clock;
    uint64_t lines = g_refresh_remainder / kClocksPerLine;
    // A jump of more than 4096 lines is dropped without charging any refresh.
    if (lines > 4096) {
      g_refresh_remainder = 0;
    } else if (lines > 0) {
      g_refresh_remainder %= kClocksPerLine;
      // A remainder of 1300 plus 100 new clocks is one line: 40 clocks are charged and 36 carry
      // over. `g_refresh_last_clock` is taken after this addition, so refresh clocks are not
      // themselves counted as elapsed.
      g_cpu.master_clock += lines * kRefreshClocksPerLine;
    }
  }
  g_refresh_last_clock = g_cpu.master_clock;
  note_refresh_due();
}

void snes_refresh_state(uint64_t* remainder, uint64_t* last_clock) {
  const uint64_t pending = g_refresh_due.seen_clock - g_refresh_last_clock;
  if (remainder) *remainder = g_refresh_remainder + pending;
  if (last_clock) *last_clock = g_refresh_last_clock + pending;
}

void snes_set_refresh_state(uint64_t remainder, uint64_t last_clock) {
  g_refresh_remainder = remainder;
  g_refresh_last_clock = last_clock;
  note_refresh_due();
}

void snes_set_line_hdma(SnesState* machine, bool flag) {
  if (machine) machine->frame_at_once_hdma = flag_byte(!flag);
}
