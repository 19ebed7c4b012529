// The two re-runs of a GSU job on a copy of the chip: the capture, handed to
// the set-up's callbacks, and the widescreen replay, which runs the job again
// with two RAM variables widened by the margin and PLOT and RPIX sent to the
// wide buffers. Neither copy touches the live chip, its RAM or its clocks.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "coprocessors/superfx_internal.h"
#include "host/base/assert.h"

namespace {

// A copy runs to its own STOP; a job that never stops is cut off here.
constexpr uint32_t kGsuCopyStepGuard = 20000000;

uint16_t gsu_ram_word(const GsuState* gsu, uint16_t offset) {
  return static_cast<uint16_t>(gsu->ram[offset & gsu->ram_mask] | gsu->ram[(offset + 1u) & gsu->ram_mask] << 8);
}

void gsu_store_ram_word(uint8_t* ram, uint32_t ram_mask, uint16_t offset, uint16_t value) {
  ram[offset & ram_mask] = static_cast<uint8_t>(value);
  ram[(offset + 1u) & ram_mask] = static_cast<uint8_t>(value >> 8);
}

// Steps a copy while it runs; true when it reached STOP within the guard.
bool gsu_run_copy_to_stop(GsuState* copy) {
  for (uint32_t pass = 0; pass < kGsuCopyStepGuard && (copy->sfr & kGsuSfrG); ++pass) gsu_step(copy);
  return !(copy->sfr & kGsuSfrG);
}

void gsu_capture_trigger(GsuState* gsu) {
  GsuCapture* capture = gsu->capture;
  if (!capture || !capture->start) return;
  if (gsu->pbr != capture->trigger_bank || gsu->r[15].value != capture->trigger_pc) return;
  BRINDLE_ASSERT(capture->ram || !gsu->ram_size);
  capture->state = *gsu;
  if (gsu->ram_size) std::memcpy(capture->ram, gsu->ram, gsu->ram_size);
  GsuState* copy = &capture->state;
  copy->ram = capture->ram;
  copy->capture = nullptr;
  copy->replay_mode = kGsuReplayOff;
  copy->replay.snapshot_taken = 0;
  copy->replay.replay_requested = 0;
  copy->replay.replay_active = 0;
  copy->pc_hook_count = 0;
  capture->start_result = capture->start(capture->context, gsu, capture->ram);
  capture->run_flag = 0;
}

void gsu_widescreen_trigger(GsuState* gsu) {
  GsuReplayBlock* replay = &gsu->replay;
  if (!replay->margin || gsu->pbr != replay->trigger_bank || gsu->r[15].value != replay->trigger_pc) return;
  if (!gsu->wide_pixels || !replay->snapshot_record || !replay->snapshot_ram || !gsu->ram_size) return;
  replay->word_a = gsu_ram_word(gsu, replay->offset_a);
  replay->word_b = gsu_ram_word(gsu, replay->offset_b);
  const uint32_t width = 2u * replay->margin + replay->word_b + 1;
  if (width > kGsuWideMaxWidth || replay->word_b < replay->word_a) return;
  replay->wide_width = static_cast<uint16_t>(width);
  *replay->snapshot_record = *gsu;
  std::memcpy(replay->snapshot_ram, gsu->ram, gsu->ram_size);
  replay->snapshot_taken = 1;
}

void gsu_run_capture(GsuCapture* capture) {
  capture->run_flag = 0;
  const bool stopped = gsu_run_copy_to_stop(&capture->state);
  if (capture->finish) capture->finish(capture->context, stopped ? &capture->state : nullptr);
}

// The pre-fill: the part of the screen the job does not redraw keeps what
// the console's screen shows, moved right by the margin.
void gsu_prefill_wide(GsuState* working) {
  const GsuReplayBlock& replay = working->replay;
  if (!working->wide_pixels) return;
  for (uint32_t y = 0; y < replay.wide_height; ++y) {
    for (uint32_t x = 0; x <= replay.word_b; ++x) {
      const uint32_t index = y * replay.wide_width + replay.margin + x;
      if (index >= kGsuWideBufferSize) return;
      working->wide_pixels[index] = gsu_screen_pixel(working, static_cast<uint8_t>(x), static_cast<uint8_t>(y));
    }
  }
}

uint8_t gsu_widescreen_replay(GsuState* gsu) {
  const GsuReplayBlock& live = gsu->replay;
  if (gsu->replay_mode != kGsuReplayWidescreen || !live.snapshot_record || !live.snapshot_ram) return 0;
  const uint32_t ram_size = live.snapshot_record->ram_size;
  std::unique_ptr<uint8_t[]> working_ram(new (std::nothrow) uint8_t[ram_size ? ram_size : 1]);
  if (!working_ram) return 0;
  std::memcpy(working_ram.get(), live.snapshot_ram, ram_size);

  std::unique_ptr<GsuState> working(new (std::nothrow) GsuState(*live.snapshot_record));
  if (!working) return 0;
  working->ram = working_ram.get();
  working->wide_pixels = gsu->wide_pixels;
  working->wide_mask = gsu->wide_mask;
  working->replay.wide_width = live.wide_width;
  working->replay.wide_height = live.wide_height;
  working->replay.margin = live.margin;
  working->replay.word_a = live.word_a;
  working->replay.word_b = live.word_b;
  working->replay.snapshot_taken = 0;
  working->replay.replay_requested = 0;
  working->replay.replay_active = 1;
  working->pc_hook_count = 0;
  // The copy's STOP must not arm the live chip's capture.
  working->capture = nullptr;

  const GsuReplayBlock& replay = working->replay;
  for (uint32_t i = 0; i < replay.zero_count && i < 8; ++i) {
    const uint32_t offset = replay.zero_offsets[i];
    if (offset + 1 < ram_size) working_ram[offset] = working_ram[offset + 1] = 0;
  }
  gsu_flush_pixel_cache(working.get(), &working->secondary);
  gsu_flush_pixel_cache(working.get(), &working->primary);
  gsu_prefill_wide(working.get());
  if (ram_size) {
    gsu_store_ram_word(working_ram.get(), working->ram_mask, replay.offset_a,
                       static_cast<uint16_t>(replay.margin + replay.word_a));
    gsu_store_ram_word(working_ram.get(), working->ram_mask, replay.offset_b,
                       static_cast<uint16_t>(2 * replay.margin + replay.word_b));
  }
  const bool stopped = gsu_run_copy_to_stop(working.get());
  if (!stopped) std::fputs("[superfx] widescreen replay exceeded guard\n", stderr);
  return stopped ? 1 : 0;
}

}  // namespace

void gsu_replay_at_go(GsuState* gsu) {
  if (gsu->replay_mode == kGsuReplayCapture) gsu_capture_trigger(gsu);
  if (gsu->replay_mode == kGsuReplayWidescreen) gsu_widescreen_trigger(gsu);
}

void gsu_replay_at_stop(GsuState* gsu) {
  if (gsu->capture && gsu->capture->start_result) {
    gsu->capture->start_result = 0;
    gsu->capture->run_flag = 1;
  }
  if (gsu->replay.snapshot_taken) {
    gsu->replay.snapshot_taken = 0;
    if (gsu->replay_mode == kGsuReplayWidescreen) gsu->replay.replay_requested = 1;
  }
}

void gsu_replay_after_step(GsuState* gsu) {
  if (gsu->capture && gsu->capture->run_flag) gsu_run_capture(gsu->capture);
  if (gsu->replay.replay_requested) {
    gsu->replay.replay_requested = 0;
    if (gsu->wide_pixels) std::memset(gsu->wide_pixels, 0, kGsuWideBufferSize);
    if (gsu->wide_mask) std::memset(gsu->wide_mask, 0, kGsuWideBufferSize);
    gsu->replay.last_replay_result = gsu_widescreen_replay(gsu);
  }
}
