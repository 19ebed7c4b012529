// The S-DSP: the sound unit's sample generator.
//
// Eight voices play BRR-compressed samples out of sound RAM with a 14-bit
// pitch, Gaussian interpolation and ADSR or GAIN envelopes; a noise generator
// can replace any voice's samples, each voice can modulate the next one's
// pitch, and an echo unit with an 8-tap FIR filter keeps its delay line in
// sound RAM. The model works one output frame at a time: the sound unit calls
// `dsp_generate_sample` once every 32 sound-unit cycles, and each call mixes
// the eight voices, applies the main volume, adds the echo and stores one
// stereo frame in an output ring of 8192 frames (about 534 per guest frame,
// a stream at a nominal 32040 Hz).
//
// The SPC700 reaches the 128 registers through $F2/$F3 (`dsp_read`,
// `dsp_write`). The host's audio path drains the ring from the audio thread
// (`dsp_ring_available`, `dsp_ring_peek`, `dsp_ring_consume`) under the audio
// lock; a full ring drops new frames and the generator never waits. The
// frames of a speculative frame (`g_speculative_frame`) are not stored at all,
// and run-ahead's rollback keeps the live ring, contents and both indices,
// across its load (`DspRingSnapshot`).
//
// An optional shadow renderer (core/sdsp_shadow.h) may replace the integer
// main mix; with a null shadow pointer the output is always the integer mix.
//
// Where the compiler targets SSE2 the generator does the arithmetic of the
// eight voices at once, one voice a lane, unless a pitch is modulated (each
// voice then waits for the previous one's output); the results are the same
// bit for bit as the portable path's (core/sdsp_internal.h keeps both forms
// of the interpolation and the FIR filter).
#pragma once

#include <cstddef>
#include <cstdint>

struct DspShadow;
struct StateStream;

inline constexpr uint32_t kDspRingFrames = 8192;
// The nominal output rate in Hz, and the frames of one guest frame: 17088
// sound-unit cycles at one frame per 32.
inline constexpr int32_t kDspOutputRate = 32040;
inline constexpr int32_t kDspFramesPerGuestFrame = 534;

enum : uint8_t {
  kDspEnvAttack = 0,
  kDspEnvDecay = 1,
  kDspEnvSustain = 2,
  kDspEnvRelease = 4,
};

struct DspVoice {
  uint16_t pitch;          // 14 bits, $x2/$x3
  uint16_t pitch_counter;  // bits 12-15 sample within the block, bits 4-11 interpolation index
  uint8_t pitch_modulation;
  uint8_t reserved0;
  int16_t buffer[19];  // 0-2: last three samples of the previous block; 3-18: the current block
  uint8_t source_number;
  uint8_t reserved1;
  uint16_t brr_address;  // next block to decode
  uint8_t block_flags;   // header bits 0-1 (end, loop) of the block being played
  uint8_t reserved2;
  int16_t previous1, previous2;  // the two newest decoded samples
  uint8_t noise_enable;
  uint8_t reserved3;
  uint16_t periods[4];  // attack, decay, sustain, GAIN; in frames, 0 = never
  uint16_t envelope_counter;
  uint8_t envelope_state;
  uint8_t reserved4;
  uint16_t sustain_boundary;  // (SL + 1) x 256
  uint8_t gain_mode;          // 1: the envelope follows GAIN (ADSR1 bit 7 clear)
  uint8_t gain_kind;          // 0 linear dec, 1 exponential dec, 2 linear inc, 3 bent inc
  uint8_t direct_gain;        // 1: GAIN bit 7 clear
  uint8_t reserved5;
  uint16_t direct_level;  // GAIN bits 0-6 x 16
  uint16_t envelope;      // 0-2047
  uint8_t key_on_pending;
  uint8_t key_off;
  int16_t output;  // sample x envelope >> 11, before volume
  int8_t volume_left, volume_right;
  uint8_t echo_enable;
  uint8_t reserved6;
};
static_assert(sizeof(DspVoice) == 86, "DspVoice layout");

struct DspFrame {
  int16_t left, right;
};

struct DspState {
  uint8_t* sound_ram;  // the sound unit's 64 KiB
  DspShadow* shadow;   // optional; null means no shadow
  // The save block starts here.
  uint8_t registers[128];
  DspVoice voices[8];
  uint16_t directory_base;  // DIR x 256
  uint8_t odd_frame;        // KON and KOFF are examined only while it is 1
  uint8_t mute;             // FLG bit 6
  uint8_t soft_reset;       // FLG bit 7
  int8_t main_volume_left, main_volume_right;
  uint8_t reserved0;
  int16_t noise_value;  // 15-bit shift register, sign-extended to 16 bits
  uint16_t noise_period;
  uint16_t noise_counter;
  uint8_t echo_write_enable;  // FLG bit 5 clear
  int8_t echo_volume_left, echo_volume_right;
  int8_t echo_feedback;
  uint16_t echo_base;       // ESA x 256
  uint16_t echo_length;     // EDL x 512 frames, 1 when EDL is 0
  uint16_t echo_countdown;  // frames left in the current pass
  uint16_t echo_offset;     // frame index in the echo buffer (4 bytes a frame)
  uint8_t fir_index;        // slot of the newest echo sample
  int8_t fir_coefficients[8];
  uint8_t reserved1;
  int16_t fir_history_left[8];
  int16_t fir_history_right[8];
  DspFrame ring[kDspRingFrames];
  uint32_t ring_write_index;  // free-running; advanced only by the generator
  uint32_t ring_read_index;   // free-running; advanced only by the consumer
  uint32_t reserved2;
};

inline constexpr size_t kDspSaveBlockSize = 33664;
#define DSP_BLOCK_OFFSET(field) (offsetof(DspState, field) - offsetof(DspState, registers))
static_assert(DSP_BLOCK_OFFSET(voices) == 128, "DspState layout");
static_assert(DSP_BLOCK_OFFSET(directory_base) == 816, "DspState layout");
static_assert(DSP_BLOCK_OFFSET(noise_value) == 824, "DspState layout");
static_assert(DSP_BLOCK_OFFSET(echo_base) == 834, "DspState layout");
static_assert(DSP_BLOCK_OFFSET(fir_index) == 842, "DspState layout");
static_assert(DSP_BLOCK_OFFSET(fir_history_left) == 852, "DspState layout");
static_assert(DSP_BLOCK_OFFSET(ring) == 884, "DspState layout");
static_assert(DSP_BLOCK_OFFSET(ring_write_index) == 33652, "DspState layout");
static_assert(DSP_BLOCK_OFFSET(ring_read_index) == 33656, "DspState layout");
static_assert(sizeof(DspState) - offsetof(DspState, registers) == kDspSaveBlockSize, "DspState layout");
#undef DSP_BLOCK_OFFSET

// The output ring and both indices, for run-ahead.
struct DspRingSnapshot {
  DspFrame ring[kDspRingFrames];
  uint32_t write_index;
  uint32_t read_index;
};
static_assert(sizeof(DspRingSnapshot) == 32776, "DspRingSnapshot layout");

// Envelope periods in frames by rate 0-31 (rate 0 never steps).
extern const uint16_t kDspRateTable[32];
// The S-DSP's 512-entry Gaussian interpolation table.
extern const uint16_t kDspGaussTable[512];

// Registers 0 except FLG = $E0 and ENDX = $FF, and every decoded field what
// those values mean (ADSR1 0: the envelope follows GAIN). Silent (mute and
// soft reset set) until the program clears FLG. The two pointers are kept.
void dsp_reset(DspState* dsp);
// The register image (ENVX and OUTX are refreshed every frame).
uint8_t dsp_read(const DspState* dsp, uint8_t reg);
// The sound unit passes only registers below $80.
void dsp_write(DspState* dsp, uint8_t reg, uint8_t value);
// Produces one stereo frame into the output ring.
void dsp_generate_sample(DspState* dsp);
// Saves or loads the 33664-byte block from the register image through the ring
// indices. A loaded block is made safe to run: indices and states outside
// their ranges are masked or clamped and flags normalised to 0 or 1.
void dsp_serialize(DspState* dsp, StateStream* stream);

// Host side of the output ring.
uint32_t dsp_ring_available(const DspState* dsp);
void dsp_ring_peek(const DspState* dsp, uint32_t offset, int16_t* left, int16_t* right);
// Advances the read index by min(n, available).
void dsp_ring_consume(DspState* dsp, uint32_t n);

// Run-ahead's ring operations; each does nothing with a null pointer.
uint32_t dsp_ring_write_index(const DspState* dsp);
// Never moves the write index below the read index.
void dsp_ring_set_write_index(DspState* dsp, uint32_t index);
void dsp_ring_capture(const DspState* dsp, DspRingSnapshot* snapshot);
void dsp_ring_restore(DspState* dsp, const DspRingSnapshot* snapshot);

// The same index operations on the machine's S-DSP, each under the audio lock;
// the first returns 0 when no machine exists.
uint32_t audio_ring_write_pos();
void audio_ring_set_write_pos(uint32_t index);
