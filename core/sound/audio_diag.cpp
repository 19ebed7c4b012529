/*
 * Turns the reports of the sound path's stages into counters, per-port flags and rings of recent
 * events, all in one record. The port flags work in pairs: a write on one side raises a flag that
 * the first read on the other side clears, which separates new values from repeated polling. The
 * produced-frame count ties the rings together, since it stamps each event and also selects the
 * history slot. The sample note advances that count and, from time to time, takes a history row
 * and prints the statistics.
 */
#include "core/sound/audio_diag.h"

#include <chrono>
#include <cstring>
#include <ctime>

#include "core/machine/machine.h"
#include "host/base/env_switch.h"

AudioDiag g_audio_diag{};

namespace {

AudioDiag& d = g_audio_diag;

// The counter runs freely and its remainder picks the slot, so event 16384 lands in slot 0 and
// replaces the oldest one.
void add_event(uint8_t kind, int port, uint8_t data, uint32_t value) {
  AudioDiagEvent& event = d.events[d.event_counter % kAudioDiagEventCount];
  event.produced = d.produced;
  event.value = value;
  event.kind = kind;
  event.port = static_cast<uint8_t>(port);
  event.data = data;
  event.context = d.context;
  d.event_counter++;
}

void add_port_event(uint8_t kind, int port, uint8_t value) { add_event(kind, port & 3, value, g_frame_counter); }

void read_stats_switch() {
  const char* value = env_text("BRINDLE_AUDIO_STATS");
  // Set before the outcome is known, so an absent variable or a file that fails to open is not
  // tried again with the next row.
  d.stats_read = 1;
  if (!value || !*value || std::strcmp(value, "0") == 0) return;
  if (std::strcmp(value, "1") == 0) {
    d.stats_file = stderr;
  } else {
    d.stats_file = std::fopen(value, "a");
    if (!d.stats_file) return;
  }
  d.stats_on = 1;
}

void write_stats_line(uint32_t fill) {
  if (!d.stats_header_done) {
    std::fputs(
        "# ms produced consumed dropped dropped_audible drop_runs underflows consume_calls occupancy hiwater "
        "prod_cpu prod_audio missing_frames priming\n",
        d.stats_file);
    d.stats_header_done = 1;
  }
  std::fprintf(d.stats_file, "%llu %llu %llu %llu %llu %llu %llu %llu %u %u %llu %llu %llu %llu\n",
               static_cast<unsigned long long>(audio_diag_ticks_ms()), static_cast<unsigned long long>(d.produced),
               static_cast<unsigned long long>(d.consumed), static_cast<unsigned long long>(d.dropped),
               static_cast<unsigned long long>(d.dropped_audible), static_cast<unsigned long long>(d.drop_runs),
               static_cast<unsigned long long>(d.underflows), static_cast<unsigned long long>(d.consume_calls), fill,
               d.high_water, static_cast<unsigned long long>(d.produced_context1),
               static_cast<unsigned long long>(d.produced_context2),
               static_cast<unsigned long long>(d.missing_frames), static_cast<unsigned long long>(d.priming_notes));
  std::fflush(d.stats_file);
}

}  // namespace

// Read once per produced frame, so the cheap coarse clock where there is one:
// a tick count, like the console host's, needs no better than a few ms.
uint64_t audio_diag_ticks_ms() {
#if defined(CLOCK_MONOTONIC_COARSE)
  timespec now;
  // Should this clock fail, the steady clock below answers instead. Neither follows changes to the
  // wall clock.
  if (clock_gettime(CLOCK_MONOTONIC_COARSE, &now) == 0)
    return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
#endif
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void audio_diag_set_context(int context) { d.context = static_cast<uint8_t>(context); }

void audio_diag_note_consume(uint32_t, uint32_t frames, uint32_t frames_left) {
  d.consume_calls++;
  d.consumed += frames;
  if (frames > d.largest_consume) d.largest_consume = frames;
  d.occupancy = frames_left;
  // A consume ends the open drop run, so frames dropped after it count as a new run.
  d.drop_run_open = 0;
  add_event(kAudioEventConsume, 0, 0, frames_left);
}

void audio_diag_note_port_applied(int port, uint8_t value) {
  port &= 3;
  // The flag still stands if the SPC700 has not read the previous nonzero value. Writes of 5, 0
  // and 7 without a read count one overwrite: 0 replaces 5 and clears the flag, so 7 replaces
  // nothing that counts.
  if (d.pending[port]) d.overwritten[port]++;
  d.cpu_wrote[port] = 1;
  d.pending[port] = value != 0;
  add_port_event(kAudioEventPortApplied, port, value);
}

void audio_diag_note_cpu_port_read(int port, uint8_t value) {
  port &= 3;
  // Repeated polling of an unchanged value stops here. A port the SPC700 has written since the
  // last read passes once even when the value is the same.
  if (!d.spc_wrote[port] && value == d.cpu_seen[port]) return;
  d.cpu_new_reads++;
  d.spc_wrote[port] = 0;
  d.cpu_seen[port] = value;
  add_port_event(kAudioEventCpuPortRead, port, value);
}

void audio_diag_note_cpu_port_write(int port, uint8_t value) {
  d.cpu_port_writes++;
  add_port_event(kAudioEventCpuPortWrite, port, value);
}

void audio_diag_add_apu_cycles(int frame_end, uint64_t cycles) {
  if (frame_end)
    d.cycles_frame_end += cycles;
  else
    d.cycles_port_sync += cycles;
}

void audio_diag_note_priming(uint32_t fill) {
  d.priming_notes++;
  d.occupancy = fill;
}

void audio_diag_note_underflow(uint32_t fill, uint32_t missing_frames) {
  d.underflows++;
  d.missing_frames += missing_frames;
  d.occupancy = fill;
}

void audio_diag_note_touch(int ring_moving, uint64_t fallback_cycles) {
  d.touch_accruals++;
  d.last_touch_ring_moving = ring_moving != 0;
  d.fallback_cycles += fallback_cycles;
}

void audio_diag_note_dsp_write(uint8_t reg, uint8_t value) {
  d.dsp_writes++;
  d.drop_run_open = 0;
  add_event(kAudioEventDspWrite, reg, value, 0);
  // $4C is the key-on register. One write counts once, however many voices its bits start.
  if (reg == 0x4C && value != 0) d.key_on_writes++;
}

void audio_diag_note_sample(int16_t left, int16_t right, int dropped, uint32_t fill) {
  int16_t* slot = d.history[d.produced % kAudioDiagHistoryFrames];
  slot[0] = left;
  slot[1] = right;

  if (dropped) {
    // A run's event is extended in place while its slot has not been reused.
    if (!d.drop_run_open || d.event_counter - d.drop_run_event > kAudioDiagEventCount) {
      d.drop_run_open = 1;
      // Taken before `add_event` moves the counter on, so it is the index of the event about to be
      // added.
      d.drop_run_event = d.event_counter;
      add_event(kAudioEventDropRun, 0, 0, 1);
      d.drop_runs++;
    } else {
      d.events[d.drop_run_event % kAudioDiagEventCount].value++;
    }
    d.dropped++;
    if (left < -256 || left > 256 || right < -256 || right > 256) d.dropped_audible++;
  } else {
    d.drop_run_open = 0;
  }

  // Advanced only after the history slot and any drop event are written, so both carry this
  // frame's own number, counted from 0.
  d.produced++;
  if (d.context == 1) d.produced_context1++;
  if (d.context == 2) d.produced_context2++;
  if (fill > d.high_water) d.high_water = fill;
  d.occupancy = fill;

  const uint64_t now = audio_diag_ticks_ms();
  // The first frame takes a row at once. Later rows are timed from the previous one, so a long
  // pause yields a single row and no catching up.
  if (d.row_counter == 0 || now - d.last_row_tick >= 1000) {
    d.rows[d.row_counter % kAudioDiagRowCount] = AudioDiagRow{now, d.produced, d.dropped, d.consumed, fill};
    d.row_counter++;
    d.last_row_tick = now;
    if (!d.stats_read) read_stats_switch();
    if (d.stats_on) write_stats_line(fill);
  }
}

void audio_diag_note_spc_port_read(int port, uint8_t value) {
  port &= 3;
  d.spc_port_reads++;
  // Any read clears the waiting mark, even one that the test below discards as a repeat.
  d.pending[port] = 0;
  if (!d.cpu_wrote[port] && value == d.spc_seen[port]) return;
  d.spc_new_reads++;
  d.cpu_wrote[port] = 0;
  d.spc_seen[port] = value;
  add_port_event(kAudioEventSpcPortRead, port, value);
}

void audio_diag_note_spc_port_write(int port, uint8_t value) {
  port &= 3;
  d.spc_port_writes++;
  // Raised before the comparison, so rewriting the same value adds no event here but still makes
  // the 65816's next read count as new.
  d.spc_wrote[port] = 1;
  if (value == d.spc_last_write[port]) return;
  d.spc_last_write[port] = value;
  add_port_event(kAudioEventSpcPortWrite, port, value);
}
