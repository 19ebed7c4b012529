// Audio diagnostics: passive bookkeeping of the whole sound path.
//
// Every stage reports into one module record: port traffic between the 65816
// and the SPC700, S-DSP register writes, every produced output frame, ring
// drops and underflows, consumption by the host, and the sound-unit cycles run
// at frame ends and port synchronisations. The notes are cheap enough to stay
// on permanently. Once a second (of the millisecond tick) the produced-frame
// note appends a history row and, when `BRINDLE_AUDIO_STATS` asks for it,
// prints one statistics line ("1": standard error; any other text but "0": a
// file appended to).
//
// The event ring, the output history and the history rows stay in memory for
// inspection, for example in a debugger; nothing reads them back. No counter is
// ever reset during the process. Notes come from the emulation thread and the
// audio thread, always under the audio lock, which serialises them.
#pragma once

#include <cstdint>
#include <cstdio>

// Event kinds.
enum : uint8_t {
  kAudioEventDspWrite = 1,       // register, value written, 0
  kAudioEventDropRun = 2,        // 0, 0, frames dropped in the run so far
  kAudioEventConsume = 3,        // 0, 0, frames left after the consume
  kAudioEventCpuPortWrite = 4,   // port, value, guest frame counter
  kAudioEventSpcPortRead = 5,    // value new to the SPC700
  kAudioEventSpcPortWrite = 6,   // value changed by the SPC700
  kAudioEventCpuPortRead = 7,    // value new to the 65816
  kAudioEventPortApplied = 8,    // 65816 write applied on the sound-unit side
};

struct AudioDiagEvent {
  uint64_t produced;  // produced-frame count at the time of the event
  uint32_t value;
  uint8_t kind;
  uint8_t port;  // port or register
  uint8_t data;
  uint8_t context;
};
static_assert(sizeof(AudioDiagEvent) == 16, "AudioDiagEvent layout");

struct AudioDiagRow {
  uint64_t tick_ms;
  uint64_t produced;
  uint64_t dropped;
  uint64_t consumed;
  uint32_t occupancy;
};

inline constexpr uint32_t kAudioDiagEventCount = 16384;
inline constexpr uint32_t kAudioDiagHistoryFrames = 65536;
inline constexpr uint32_t kAudioDiagRowCount = 512;

struct AudioDiag {
  AudioDiagEvent events[kAudioDiagEventCount];
  uint64_t event_counter;  // selects the slot (mod 16384); never reset
  int16_t history[kAudioDiagHistoryFrames][2];  // by produced count mod 65536
  AudioDiagRow rows[kAudioDiagRowCount];
  uint64_t row_counter;
  uint64_t last_row_tick;
  uint8_t context;  // 1 while the sound unit is being caught up
  uint8_t drop_run_open;
  uint64_t drop_run_event;  // event index of the open drop run

  // Per port.
  uint8_t spc_seen[4];       // last value the SPC700 saw
  uint8_t cpu_seen[4];       // last value the 65816 saw
  uint8_t cpu_wrote[4];      // the 65816 wrote since the SPC700 last read
  uint8_t spc_wrote[4];      // the SPC700 wrote since the 65816 last read
  uint8_t pending[4];        // an unread nonzero 65816 value waits
  uint8_t spc_last_write[4];  // last value the SPC700 wrote
  uint64_t overwritten[4];   // 65816 values overwritten before the SPC700 read them

  uint64_t produced;
  uint64_t produced_context1;
  uint64_t produced_context2;
  uint64_t dropped;
  uint64_t dropped_audible;  // left or right outside [-256, 256]
  uint64_t drop_runs;
  uint64_t consumed;
  uint64_t consume_calls;
  uint32_t largest_consume;
  uint64_t underflows;
  uint64_t missing_frames;
  uint64_t priming_notes;
  uint32_t occupancy;  // last reported fill
  uint32_t high_water;
  uint64_t dsp_writes;
  uint64_t key_on_writes;
  uint64_t cycles_frame_end;
  uint64_t cycles_port_sync;
  uint64_t touch_accruals;
  uint64_t fallback_cycles;
  uint8_t last_touch_ring_moving;
  uint64_t cpu_port_writes;
  uint64_t cpu_new_reads;
  uint64_t spc_port_reads;
  uint64_t spc_new_reads;
  uint64_t spc_port_writes;

  uint8_t stats_read;  // `BRINDLE_AUDIO_STATS` has been looked up
  uint8_t stats_on;
  FILE* stats_file;
  uint8_t stats_header_done;
};

// The module record; everything starts at zero.
extern AudioDiag g_audio_diag;

// Sets the context stamped on events and counted on produced frames.
void audio_diag_set_context(int context);
void audio_diag_note_consume(uint32_t read_index_before, uint32_t frames, uint32_t frames_left);
void audio_diag_note_port_applied(int port, uint8_t value);
void audio_diag_note_cpu_port_read(int port, uint8_t value);
void audio_diag_note_cpu_port_write(int port, uint8_t value);
// `frame_end` 1: cycles run at a frame end; 0: at a port synchronisation.
void audio_diag_add_apu_cycles(int frame_end, uint64_t cycles);
void audio_diag_note_priming(uint32_t fill);
void audio_diag_note_underflow(uint32_t fill, uint32_t missing_frames);
void audio_diag_note_touch(int ring_moving, uint64_t fallback_cycles);
void audio_diag_note_dsp_write(uint8_t reg, uint8_t value);
// Once per S-DSP frame, with the fill of the output ring after it.
void audio_diag_note_sample(int16_t left, int16_t right, int dropped, uint32_t fill);
void audio_diag_note_spc_port_read(int port, uint8_t value);
void audio_diag_note_spc_port_write(int port, uint8_t value);
// The system's millisecond tick count.
uint64_t audio_diag_ticks_ms();
