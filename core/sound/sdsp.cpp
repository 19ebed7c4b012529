// The S-DSP, one output frame at a time.
//
// Index of this file
// [SECTION] Tables and helpers
// [SECTION] Registers
// [SECTION] BRR decoding
// [SECTION] Envelopes
// [SECTION] Voices
// [SECTION] Echo
// [SECTION] One frame
// [SECTION] Save block
// [SECTION] Output ring
#include "core/sound/sdsp.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/machine/machine.h"
#include "core/sound/apu.h"
#include "core/sound/audio_diag.h"
#include "core/sound/sdsp_internal.h"
#include "core/sound/sdsp_shadow.h"
#include "host/base/audio_lock.h"
#include "host/base/flag.h"
#include "host/base/state_stream.h"

//-----------------------------------------------------------------------------
// [SECTION] Tables and helpers
//-----------------------------------------------------------------------------

const uint16_t kDspRateTable[32] = {
    0,   2048, 1536, 1280, 1024, 768, 640, 512, 384, 320, 256, 192, 160, 128, 96, 80,
    64,  48,   40,   32,   24,   20,  16,  12,  10,  8,   6,   5,   4,   3,   2,  1,
};

namespace {

inline int clamp16(int value) { return dsp_clamp16(value); }

// Sound-RAM words wrap within the 64 KiB, including the directory entries.
inline uint16_t ram_word(const uint8_t* ram, uint16_t address) {
  return static_cast<uint16_t>(ram[address] | (ram[static_cast<uint16_t>(address + 1)] << 8));
}

inline uint16_t directory_entry(const DspState* dsp, const DspVoice& voice, int word) {
  uint16_t address = static_cast<uint16_t>(dsp->directory_base + voice.source_number * 4 + word * 2);
  return ram_word(dsp->sound_ram, address);
}

//-----------------------------------------------------------------------------
// [SECTION] Registers
//-----------------------------------------------------------------------------

void write_voice_register(DspVoice& voice, int reg, uint8_t value) {
  switch (reg) {
    case 0x0: voice.volume_left = static_cast<int8_t>(value); break;
    case 0x1: voice.volume_right = static_cast<int8_t>(value); break;
    case 0x2: voice.pitch = static_cast<uint16_t>((voice.pitch & 0x3F00) | value); break;
    case 0x3: voice.pitch = static_cast<uint16_t>(((value << 8) | (voice.pitch & 0xFF)) & 0x3FFF); break;
    case 0x4: voice.source_number = value; break;
    case 0x5:  // ADSR1
      voice.periods[0] = kDspRateTable[(value & 15) * 2 + 1];
      voice.periods[1] = kDspRateTable[((value >> 4) & 7) * 2 + 16];
      voice.gain_mode = (value & 0x80) == 0;
      break;
    case 0x6:  // ADSR2
      voice.periods[2] = kDspRateTable[value & 31];
      voice.sustain_boundary = static_cast<uint16_t>(((value >> 5) + 1) * 256);
      break;
    case 0x7:  // GAIN
      voice.direct_gain = (value & 0x80) == 0;
      if (value & 0x80) {
        voice.gain_kind = (value >> 5) & 3;
        voice.periods[3] = kDspRateTable[value & 31];
      } else {
        voice.direct_level = static_cast<uint16_t>((value & 0x7F) * 16);
      }
      break;
    default: break;  // ENVX, OUTX and the unused $xA/$xB/$xE: image only
  }
}

// Decodes a register write into the fields the frame generator reads, then
// stores the image byte.
void apply_register(DspState* dsp, uint8_t reg, uint8_t value) {
  const int low = reg & 0x0F;
  const int high = reg >> 4;
  if (low <= 0x9) {
    write_voice_register(dsp->voices[high], low, value);
  } else if (low == 0xC) {
    switch (high) {
      case 0: dsp->main_volume_left = static_cast<int8_t>(value); break;
      case 1: dsp->main_volume_right = static_cast<int8_t>(value); break;
      case 2: dsp->echo_volume_left = static_cast<int8_t>(value); break;
      case 3: dsp->echo_volume_right = static_cast<int8_t>(value); break;
      case 4:  // KON: a 0 bit cancels a pending key-on
        for (int v = 0; v < 8; v++) dsp->voices[v].key_on_pending = (value >> v) & 1;
        break;
      case 5:
        for (int v = 0; v < 8; v++) dsp->voices[v].key_off = (value >> v) & 1;
        break;
      case 6:  // FLG
        dsp->soft_reset = value >> 7;
        dsp->mute = (value >> 6) & 1;
        dsp->echo_write_enable = ((value >> 5) & 1) ^ 1;
        dsp->noise_period = kDspRateTable[value & 31];
        break;
      case 7: value = 0; break;  // ENDX: any write clears it
    }
  } else if (low == 0xD) {
    switch (high) {
      case 0: dsp->echo_feedback = static_cast<int8_t>(value); break;
      case 2:  // PMON; voice 0's bit is kept but never used
        for (int v = 0; v < 8; v++) dsp->voices[v].pitch_modulation = (value >> v) & 1;
        break;
      case 3:
        for (int v = 0; v < 8; v++) dsp->voices[v].noise_enable = (value >> v) & 1;
        break;
      case 4:
        for (int v = 0; v < 8; v++) dsp->voices[v].echo_enable = (value >> v) & 1;
        break;
      case 5: dsp->directory_base = static_cast<uint16_t>(value << 8); break;
      case 6: dsp->echo_base = static_cast<uint16_t>(value << 8); break;
      case 7: {  // EDL: the running pass keeps its length; the next one uses this
        uint16_t length = static_cast<uint16_t>((value & 15) * 512);
        dsp->echo_length = length ? length : 1;
        break;
      }
      default: break;
    }
  } else if (low == 0xF) {
    dsp->fir_coefficients[high] = static_cast<int8_t>(value);
  }
  dsp->registers[reg] = value;
}

}  // namespace

void dsp_reset(DspState* dsp) {
  uint8_t* sound_ram = dsp->sound_ram;
  DspShadow* shadow = dsp->shadow;
  std::memset(static_cast<void*>(dsp), 0, sizeof *dsp);
  dsp->sound_ram = sound_ram;
  dsp->shadow = shadow;
  // The decoded fields must be what the reset register values mean: a zero
  // ADSR1 selects GAIN, so a driver that only writes GAIN is heard. FLG
  // resets to $E0 (soft reset, mute, echo writes off), the silent start.
  for (int reg = 0; reg < 128; reg++) apply_register(dsp, static_cast<uint8_t>(reg), reg == 0x6C ? 0xE0 : 0x00);
  dsp->registers[0x7C] = 0xFF;
  dsp->noise_value = static_cast<int16_t>(0xC000);
  dsp->echo_countdown = 1;
}

void dsp_write(DspState* dsp, uint8_t reg, uint8_t value) {
  reg &= 0x7F;
  audio_diag_note_dsp_write(reg, value);
  apply_register(dsp, reg, value);
}

uint8_t dsp_read(const DspState* dsp, uint8_t reg) { return dsp->registers[reg & 0x7F]; }

namespace {

//-----------------------------------------------------------------------------
// [SECTION] BRR decoding
//-----------------------------------------------------------------------------

// The 16 samples of a block's 8 data bytes, high nibble first, through the
// block's filter over the two previous samples. A nibble s is scaled to
// (s << shift) >> 1; shifts 13-15 are out of range on the console and keep only
// the nibble's sign (0 or -2048). Samples are 15 bits wide after the clamp;
// without a filter a scaled nibble is already within them.
template <int Filter, bool OutOfRange>
[[gnu::always_inline]] inline void filter_block(const uint8_t* data, int shift, int16_t* out, int& p1, int& p2) {
  const int scale = OutOfRange ? 0 : 1 << shift;
  const auto next = [&](int nibble) {
    int s = OutOfRange ? nibble & ~0x7FF : (nibble * scale) >> 1;
    if constexpr (Filter == 1) s += p1 + (-p1 >> 4);
    if constexpr (Filter == 2) s += 2 * p1 + ((-3 * p1) >> 5) - p2 + (p2 >> 4);
    if constexpr (Filter == 3) s += 2 * p1 + ((-13 * p1) >> 6) - p2 + ((3 * p2) >> 4);
    if constexpr (Filter != 0) s = static_cast<int16_t>(clamp16(s) * 2) >> 1;
    p2 = p1;
    p1 = s;
    return static_cast<int16_t>(s);
  };
  for (int b = 0; b < 8; b++) {
    const int8_t byte = static_cast<int8_t>(data[b]);
    out[2 * b] = next(byte >> 4);
    out[2 * b + 1] = next(static_cast<int8_t>(byte << 4) >> 4);
  }
}

#if defined(__SSE2__)
// Without a filter no sample depends on another: all 16 at once, each
// nibble sign-extended from its byte and scaled in 16 bits (at most 8 << 12).
inline void scale_block(const uint8_t* data, int shift, int16_t* out, int& p1, int& p2) {
  const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(data));
  const __m128i words = _mm_unpacklo_epi8(bytes, bytes);  // each byte twice: its high nibble tops the word
  const __m128i high = _mm_srai_epi16(words, 12);
  const __m128i low = _mm_srai_epi16(_mm_slli_epi16(words, 12), 12);
  const __m128i scale = _mm_set1_epi16(static_cast<int16_t>(1 << shift));
  const __m128i first = _mm_srai_epi16(_mm_mullo_epi16(_mm_unpacklo_epi16(high, low), scale), 1);
  const __m128i second = _mm_srai_epi16(_mm_mullo_epi16(_mm_unpackhi_epi16(high, low), scale), 1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), first);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), second);
  p2 = static_cast<int16_t>(_mm_extract_epi16(second, 6));
  p1 = static_cast<int16_t>(_mm_extract_epi16(second, 7));
}
#endif

template <bool OutOfRange>
inline void filter_block(int filter, const uint8_t* data, int shift, int16_t* out, int& p1, int& p2) {
  switch (filter) {
    case 0:
#if defined(__SSE2__)
      if constexpr (!OutOfRange) {
        scale_block(data, shift, out, p1, p2);
        break;
      }
#endif
      filter_block<0, OutOfRange>(data, shift, out, p1, p2);
      break;
    case 1: filter_block<1, OutOfRange>(data, shift, out, p1, p2); break;
    case 2: filter_block<2, OutOfRange>(data, shift, out, p1, p2); break;
    default: filter_block<3, OutOfRange>(data, shift, out, p1, p2); break;
  }
}

// Decodes the next 9-byte block (header and 16 nibbles) into buffer entries
// 3-18, keeping the last three samples of the previous block in 0-2.
void decode_brr_block(DspState* dsp, int v) {
  DspVoice& voice = dsp->voices[v];
  const uint8_t* ram = dsp->sound_ram;
  voice.buffer[0] = voice.buffer[16];
  voice.buffer[1] = voice.buffer[17];
  voice.buffer[2] = voice.buffer[18];

  if (voice.block_flags & 1) {  // the finished block was the last one
    voice.brr_address = directory_entry(dsp, voice, 1);
    if (voice.block_flags == 1) {  // end without loop
      voice.envelope_state = kDspEnvRelease;
      voice.envelope = 0;
    }
    dsp->registers[0x7C] |= static_cast<uint8_t>(1 << v);
  }

  const uint16_t address = voice.brr_address;
  const uint8_t header = ram[address];
  voice.block_flags = header & 3;
  const int shift = header >> 4;
  // The data bytes, wrapping at 64 KiB.
  uint8_t data[8];
  if (address <= 0xFFF6) {
    std::memcpy(data, ram + address + 1, sizeof data);
  } else {
    for (int b = 0; b < 8; b++) data[b] = ram[static_cast<uint16_t>(address + 1 + b)];
  }
  int p1 = voice.previous1;
  int p2 = voice.previous2;
  const int filter = (header >> 2) & 3;
  if (shift <= 12) [[likely]]
    filter_block<false>(filter, data, shift, voice.buffer + 3, p1, p2);
  else
    filter_block<true>(filter, data, shift, voice.buffer + 3, p1, p2);
  voice.previous1 = static_cast<int16_t>(p1);
  voice.previous2 = static_cast<int16_t>(p2);
  voice.brr_address = static_cast<uint16_t>(address + 9);
}

//-----------------------------------------------------------------------------
// [SECTION] Envelopes
//-----------------------------------------------------------------------------

// An exponential step: e -= ((e - 1) >> 8) + 1, so 0 stays 0.
inline int exponential_decrease(int e) { return e - (((e - 1) >> 8) + 1); }

void envelope_step(DspVoice& voice) {
  int e = voice.envelope;
  if (voice.envelope_state == kDspEnvRelease) {
    voice.envelope = static_cast<uint16_t>(std::max(e - 8, 0));
    return;
  }
  if (voice.gain_mode) {
    switch (voice.gain_kind) {
      case 0: e = std::max(e - 32, 0); break;
      case 1: e = exponential_decrease(e); break;
      case 2: e = std::min(e + 32, 2047); break;
      default: e = std::min(e + (e < 1536 ? 32 : 8), 2047); break;
    }
  } else if (voice.envelope_state == kDspEnvAttack) {
    e = std::min(e + (voice.periods[0] == 1 ? 1024 : 32), 2047);
  } else {
    e = exponential_decrease(e);
  }
  if (voice.envelope_state == kDspEnvAttack) {
    if (e >= 2016) voice.envelope_state = kDspEnvDecay;
  } else if (voice.envelope_state == kDspEnvDecay) {
    if (e < voice.sustain_boundary) voice.envelope_state = kDspEnvSustain;
  }
  voice.envelope = static_cast<uint16_t>(e);
}

[[gnu::always_inline]] inline void run_envelope(DspVoice& voice) {
  if (voice.envelope_state == kDspEnvRelease) {
    // Released to silence, it stays there.
    if (voice.envelope != 0) voice.envelope = static_cast<uint16_t>(std::max(voice.envelope - 8, 0));
    return;
  }
  if (voice.gain_mode && voice.direct_gain) {
    voice.envelope = voice.direct_level;
    return;
  }
  const uint16_t* periods = voice.periods;
  const uint16_t period = periods[voice.gain_mode ? 3 : voice.envelope_state];
  if (period == 0) return;
  if (++voice.envelope_counter >= period) {
    voice.envelope_counter = 0;
    envelope_step(voice);
  }
}

//-----------------------------------------------------------------------------
// [SECTION] Voices
//-----------------------------------------------------------------------------

// What every voice of a frame reads beside its own state; no voice changes it.
struct FrameInputs {
  bool key_frame;   // the odd-frame flag: KON and KOFF are examined
  bool soft_reset;
  int noise;
};

// A voice's frame up to its sample: the pitch step and the block decode, the
// key events, the soft reset and the envelope (and ENVX unless the caller
// stores it). The four samples the frame interpolates go to `taps`, taken
// before a key-on empties the buffer; returns the interpolation index.
template <bool StoreEnvx>
[[gnu::always_inline]] inline unsigned run_voice_control(DspState* dsp, int v, unsigned step, const FrameInputs& in,
                                                         int16_t* taps) {
  DspVoice& voice = dsp->voices[v];
  const unsigned counter = voice.pitch_counter + step;
  if (counter > 0xFFFF) decode_brr_block(dsp, v);
  voice.pitch_counter = static_cast<uint16_t>(counter);
  std::memcpy(taps, &voice.buffer[(counter >> 12) & 15], 4 * sizeof(int16_t));

  if (in.key_frame && (voice.key_off | voice.key_on_pending)) [[unlikely]] {
    if (voice.key_off) {
      voice.envelope_state = kDspEnvRelease;
    } else {
      // The pitch counter and the filter history carry over from before.
      voice.key_on_pending = 0;
      voice.block_flags = 0;
      voice.brr_address = directory_entry(dsp, voice, 0);
      std::memset(voice.buffer, 0, sizeof voice.buffer);
      voice.envelope = 0;
      voice.envelope_state = kDspEnvAttack;
    }
  }
  if (in.soft_reset) [[unlikely]] {
    voice.envelope_state = kDspEnvRelease;
    voice.envelope = 0;
  }
  run_envelope(voice);
  if constexpr (StoreEnvx) dsp->registers[v * 16 + 0x8] = static_cast<uint8_t>(voice.envelope >> 4);
  return (counter >> 4) & 0xFF;
}

// Stores a voice's output (sample x envelope >> 11) and OUTX.
inline void set_voice_output(DspState* dsp, int v, int output) {
  dsp->voices[v].output = static_cast<int16_t>(output);
  dsp->registers[v * 16 + 0x9] = static_cast<uint8_t>(output >> 7);
}

// The sums of a frame's voices: the main mix and the echo input, which sums
// the same contributions of the echo-enabled voices.
struct VoiceSums {
  int left, right, echo_left, echo_right;
};

// Every addition to the sums is clamped, but the clamps can only matter once
// a partial sum leaves 16 bits: the plain sums stand unless one did.
inline VoiceSums sum_voices(const DspState* dsp, const int* voice_left, const int* voice_right) {
  VoiceSums sums{0, 0, 0, 0};
  unsigned beyond = 0;
  for (int v = 0; v < 8; v++) {
    const int echo_mask = -static_cast<int>(dsp->voices[v].echo_enable);
    sums.left += voice_left[v];
    sums.right += voice_right[v];
    sums.echo_left += voice_left[v] & echo_mask;
    sums.echo_right += voice_right[v] & echo_mask;
    beyond |= static_cast<unsigned>(sums.left + 0x8000) | static_cast<unsigned>(sums.right + 0x8000) |
              static_cast<unsigned>(sums.echo_left + 0x8000) | static_cast<unsigned>(sums.echo_right + 0x8000);
  }
  if (beyond <= 0xFFFF) [[likely]]
    return sums;
  sums = VoiceSums{0, 0, 0, 0};
  for (int v = 0; v < 8; v++) {
    sums.left = clamp16(sums.left + voice_left[v]);
    sums.right = clamp16(sums.right + voice_right[v]);
    if (dsp->voices[v].echo_enable) {
      sums.echo_left = clamp16(sums.echo_left + voice_left[v]);
      sums.echo_right = clamp16(sums.echo_right + voice_right[v]);
    }
  }
  return sums;
}

// The voices one after another, each pitch possibly modulated by the
// previous voice's output of the same frame.
VoiceSums run_voices_in_turn(DspState* dsp, const FrameInputs& in) {
  int voice_left[8], voice_right[8];
  int output = 0;
  for (int v = 0; v < 8; v++) {
    DspVoice& voice = dsp->voices[v];
    unsigned step = voice.pitch;
    if (v > 0 && voice.pitch_modulation) {
      step = static_cast<unsigned>((((output >> 4) + 1024) * static_cast<int>(step)) >> 10) & 0xFFFF;
      if (step > 0x3FFF) step = 0x3FFF;
    }
    int16_t taps[4];
    const unsigned index = run_voice_control<true>(dsp, v, step, in, taps);
    const int sample = voice.noise_enable ? in.noise : dsp_interpolate(taps, index);
    output = static_cast<int16_t>((sample * voice.envelope) >> 11);
    set_voice_output(dsp, v, output);
    voice_left[v] = (output * voice.volume_left) >> 6;
    voice_right[v] = (output * voice.volume_right) >> 6;
  }
  return sum_voices(dsp, voice_left, voice_right);
}

#if defined(__SSE2__)
// A 16-bit field of each voice, voice v in lane v.
[[gnu::always_inline]] inline __m128i gather_voice_words(const DspState* dsp, size_t offset) {
  const auto word = [dsp, offset](int v) {
    uint16_t value;
    std::memcpy(&value, reinterpret_cast<const uint8_t*>(&dsp->voices[v]) + offset, sizeof value);
    return static_cast<int>(value);
  };
  __m128i lanes = _mm_cvtsi32_si128(word(0));
  lanes = _mm_insert_epi16(lanes, word(1), 1);
  lanes = _mm_insert_epi16(lanes, word(2), 2);
  lanes = _mm_insert_epi16(lanes, word(3), 3);
  lanes = _mm_insert_epi16(lanes, word(4), 4);
  lanes = _mm_insert_epi16(lanes, word(5), 5);
  lanes = _mm_insert_epi16(lanes, word(6), 6);
  return _mm_insert_epi16(lanes, word(7), 7);
}

// Two register bytes in one store, the first byte the word's low one.
inline void store_word(uint8_t* at, int word) {
  at[0] = static_cast<uint8_t>(word);
  at[1] = static_cast<uint8_t>(word >> 8);
}

// A flag byte of each voice as a lane mask; the byte after it is not part of it.
[[gnu::always_inline]] inline __m128i gather_voice_flags(const DspState* dsp, size_t offset) {
  const __m128i bytes = _mm_and_si128(gather_voice_words(dsp, offset), _mm_set1_epi16(0xFF));
  return _mm_xor_si128(_mm_cmpeq_epi16(bytes, _mm_setzero_si128()), _mm_set1_epi16(-1));
}

// (a x b) >> shift of each lane, kept to 16 bits from the product's halves.
template <int Shift>
inline __m128i product_shifted(__m128i a, __m128i b) {
  return _mm_or_si128(_mm_slli_epi16(_mm_mulhi_epi16(a, b), 16 - Shift), _mm_srli_epi16(_mm_mullo_epi16(a, b), Shift));
}

// Running sums over the eight lanes of a pair of 32-bit vectors (voices 0-3,
// 4-7): lane v holds the sum of voices 0 to v.
inline void running_sums(__m128i& low, __m128i& high) {
  low = _mm_add_epi32(low, _mm_slli_si128(low, 4));
  low = _mm_add_epi32(low, _mm_slli_si128(low, 8));
  high = _mm_add_epi32(high, _mm_slli_si128(high, 4));
  high = _mm_add_epi32(high, _mm_slli_si128(high, 8));
  high = _mm_add_epi32(high, _mm_shuffle_epi32(low, _MM_SHUFFLE(3, 3, 3, 3)));
}

// The same with every voice's pitch its own: the control per voice, then the
// arithmetic of all eight at once, one voice a lane. The products keep 16 bits
// from their high and low halves, as the interpolation does; an output always
// fits (|sample| <= 32768, envelope <= 2047), and the contributions to the
// sums are taken at 32 bits.
VoiceSums run_voices_together(DspState* dsp, const FrameInputs& in) {
  alignas(16) int16_t taps[8][4];
  alignas(16) int16_t weights[8][4];
  for (int v = 0; v < 8; v++) {
    const unsigned index = run_voice_control<false>(dsp, v, dsp->voices[v].pitch, in, taps[v]);
    std::memcpy(weights[v], kDspGaussTaps.weights[index], sizeof weights[v]);
  }
  // Four rows of two voices' taps into four rows of one tap for all voices.
  const auto transpose = [](const int16_t (*rows)[4], __m128i* tap) {
    const __m128i* r = reinterpret_cast<const __m128i*>(rows);
    const __m128i v02 = _mm_unpacklo_epi16(r[0], r[1]), v13 = _mm_unpackhi_epi16(r[0], r[1]);
    const __m128i v46 = _mm_unpacklo_epi16(r[2], r[3]), v57 = _mm_unpackhi_epi16(r[2], r[3]);
    const __m128i low0 = _mm_unpacklo_epi16(v02, v13), high0 = _mm_unpackhi_epi16(v02, v13);
    const __m128i low4 = _mm_unpacklo_epi16(v46, v57), high4 = _mm_unpackhi_epi16(v46, v57);
    tap[0] = _mm_unpacklo_epi64(low0, low4);
    tap[1] = _mm_unpackhi_epi64(low0, low4);
    tap[2] = _mm_unpacklo_epi64(high0, high4);
    tap[3] = _mm_unpackhi_epi64(high0, high4);
  };
  __m128i s[4], w[4];
  transpose(taps, s);
  transpose(weights, w);
  __m128i sum = _mm_add_epi16(_mm_add_epi16(product_shifted<10>(s[0], w[0]), product_shifted<10>(s[1], w[1])),
                              product_shifted<10>(s[2], w[2]));
  sum = _mm_adds_epi16(sum, product_shifted<10>(s[3], w[3]));
  __m128i sample = _mm_srai_epi16(sum, 1);
  const __m128i noise = gather_voice_flags(dsp, offsetof(DspVoice, noise_enable));
  sample = _mm_or_si128(_mm_and_si128(noise, _mm_set1_epi16(static_cast<int16_t>(in.noise))),
                        _mm_andnot_si128(noise, sample));
  const __m128i envelope = gather_voice_words(dsp, offsetof(DspVoice, envelope));
  const __m128i output = product_shifted<11>(sample, envelope);
  // ENVX and OUTX are neighbours in each voice's registers: one word each.
  const __m128i envx_outx = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(envelope, 4), _mm_set1_epi16(0xFF)),
                                         _mm_slli_epi16(_mm_srai_epi16(output, 7), 8));
  [&]<int... v>(std::integer_sequence<int, v...>) {
    ((dsp->voices[v].output = static_cast<int16_t>(_mm_extract_epi16(output, v)),
      store_word(dsp->registers + v * 16 + 0x8, _mm_extract_epi16(envx_outx, v))),
     ...);
  }(std::make_integer_sequence<int, 8>{});

  // x volume >> 6; the two volumes are the bytes of one word.
  const __m128i volumes = gather_voice_words(dsp, offsetof(DspVoice, volume_left));
  const __m128i volume_left = _mm_srai_epi16(_mm_slli_epi16(volumes, 8), 8);
  const __m128i volume_right = _mm_srai_epi16(volumes, 8);
  const __m128i echo = gather_voice_flags(dsp, offsetof(DspVoice, echo_enable));
  if (_mm_movemask_epi8(noise) == 0) [[likely]] {
    // Without noise a sample has 15 bits and every contribution fits in 16
    // (at most 16376 x 128 >> 6), and a clamped addition of two 16-bit values
    // is a saturating one: the four sums go voice by voice, one a lane.
    const __m128i left = product_shifted<6>(output, volume_left);
    const __m128i right = product_shifted<6>(output, volume_right);
    const __m128i main_low = _mm_unpacklo_epi16(left, right), main_high = _mm_unpackhi_epi16(left, right);
    const __m128i echo_low = _mm_and_si128(main_low, _mm_unpacklo_epi16(echo, echo));
    const __m128i echo_high = _mm_and_si128(main_high, _mm_unpackhi_epi16(echo, echo));
    // Voice by voice: left, right, echo left, echo right; two voices a row.
    const __m128i rows[4] = {_mm_unpacklo_epi32(main_low, echo_low), _mm_unpackhi_epi32(main_low, echo_low),
                             _mm_unpacklo_epi32(main_high, echo_high), _mm_unpackhi_epi32(main_high, echo_high)};
    __m128i sums = _mm_setzero_si128();
    [&]<int... row>(std::integer_sequence<int, row...>) {
      ((sums = _mm_adds_epi16(_mm_adds_epi16(sums, rows[row]), _mm_srli_si128(rows[row], 8))), ...);
    }(std::make_integer_sequence<int, 4>{});
    return VoiceSums{static_cast<int16_t>(_mm_extract_epi16(sums, 0)), static_cast<int16_t>(_mm_extract_epi16(sums, 1)),
                     static_cast<int16_t>(_mm_extract_epi16(sums, 2)), static_cast<int16_t>(_mm_extract_epi16(sums, 3))};
  }
  // With noise, at 32 bits.
  const auto contribution = [&output](__m128i volume, __m128i& low, __m128i& high) {
    const __m128i product_low = _mm_mullo_epi16(output, volume);
    const __m128i product_high = _mm_mulhi_epi16(output, volume);
    low = _mm_srai_epi32(_mm_unpacklo_epi16(product_low, product_high), 6);
    high = _mm_srai_epi32(_mm_unpackhi_epi16(product_low, product_high), 6);
  };
  __m128i left_low, left_high, right_low, right_high;
  contribution(volume_left, left_low, left_high);
  contribution(volume_right, right_low, right_high);
  const __m128i echo_low = _mm_unpacklo_epi16(echo, echo), echo_high = _mm_unpackhi_epi16(echo, echo);
  __m128i echo_left_low = _mm_and_si128(left_low, echo_low), echo_left_high = _mm_and_si128(left_high, echo_high);
  __m128i echo_right_low = _mm_and_si128(right_low, echo_low), echo_right_high = _mm_and_si128(right_high, echo_high);

  // The plain running sums stand unless one of them left 16 bits (see
  // `sum_voices`, which redoes the sums with their clamps then).
  alignas(16) int voice_left[8], voice_right[8];
  _mm_store_si128(reinterpret_cast<__m128i*>(voice_left), left_low);
  _mm_store_si128(reinterpret_cast<__m128i*>(voice_left + 4), left_high);
  _mm_store_si128(reinterpret_cast<__m128i*>(voice_right), right_low);
  _mm_store_si128(reinterpret_cast<__m128i*>(voice_right + 4), right_high);
  running_sums(left_low, left_high);
  running_sums(right_low, right_high);
  running_sums(echo_left_low, echo_left_high);
  running_sums(echo_right_low, echo_right_high);
  const __m128i bias = _mm_set1_epi32(0x8000);
  __m128i beyond = _mm_or_si128(_mm_add_epi32(left_low, bias), _mm_add_epi32(left_high, bias));
  beyond = _mm_or_si128(beyond, _mm_or_si128(_mm_add_epi32(right_low, bias), _mm_add_epi32(right_high, bias)));
  beyond = _mm_or_si128(beyond, _mm_or_si128(_mm_add_epi32(echo_left_low, bias), _mm_add_epi32(echo_left_high, bias)));
  beyond = _mm_or_si128(beyond,
                        _mm_or_si128(_mm_add_epi32(echo_right_low, bias), _mm_add_epi32(echo_right_high, bias)));
  if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_srli_epi32(beyond, 16), _mm_setzero_si128())) != 0xFFFF) [[unlikely]]
    return sum_voices(dsp, voice_left, voice_right);
  const auto last = [](__m128i high) { return _mm_cvtsi128_si32(_mm_shuffle_epi32(high, _MM_SHUFFLE(3, 3, 3, 3))); };
  return VoiceSums{last(left_high), last(right_high), last(echo_left_high), last(echo_right_high)};
}
#endif

//-----------------------------------------------------------------------------
// [SECTION] Echo
//-----------------------------------------------------------------------------

// `in_left` / `in_right`: the echo-enabled voices' sum, built with the main mix.
void run_echo(DspState* dsp, int* left, int* right, int in_left, int in_right) {
  uint8_t* ram = dsp->sound_ram;
  const uint16_t a = static_cast<uint16_t>(dsp->echo_base + dsp->echo_offset * 4);
  // The four bytes wrap at 64 KiB only from a base ESA cannot set.
  uint8_t* frame = nullptr;
  uint8_t copy[4];
  if (a <= 0xFFFC) [[likely]] {
    frame = ram + a;
  } else {
    for (int i = 0; i < 4; i++) copy[i] = ram[static_cast<uint16_t>(a + i)];
    frame = copy;
  }
  const auto half_of = [](const uint8_t* bytes) {
    return static_cast<int16_t>(static_cast<int16_t>(bytes[0] | bytes[1] << 8) >> 1);
  };
  dsp->fir_history_left[dsp->fir_index] = half_of(frame);
  dsp->fir_history_right[dsp->fir_index] = half_of(frame + 2);

  // The filter's result only reaches the output and the feedback through
  // their volumes: with all of them 0 it cannot matter.
  int fir_left = 0;
  int fir_right = 0;
  if (dsp->echo_volume_left != 0 || dsp->echo_volume_right != 0 || dsp->echo_feedback != 0) {
    const DspFirResult fir =
        dsp_fir(dsp->fir_coefficients, dsp->fir_history_left, dsp->fir_history_right, dsp->fir_index);
    fir_left = fir.left;
    fir_right = fir.right;
  }
  *left = clamp16(*left + ((dsp->echo_volume_left * fir_left) >> 7));
  *right = clamp16(*right + ((dsp->echo_volume_right * fir_right) >> 7));

  in_left = clamp16(in_left + ((dsp->echo_feedback * fir_left) >> 7)) & ~1;
  in_right = clamp16(in_right + ((dsp->echo_feedback * fir_right) >> 7)) & ~1;

  if (dsp->echo_write_enable) {
    frame[0] = static_cast<uint8_t>(in_left);
    frame[1] = static_cast<uint8_t>(in_left >> 8);
    frame[2] = static_cast<uint8_t>(in_right);
    frame[3] = static_cast<uint8_t>(in_right >> 8);
    if (frame == copy)
      for (int i = 0; i < 4; i++) ram[static_cast<uint16_t>(a + i)] = copy[i];
  }

  dsp->fir_index = (dsp->fir_index + 1) & 7;
  dsp->echo_offset++;
  if (--dsp->echo_countdown == 0) {
    dsp->echo_countdown = dsp->echo_length;
    dsp->echo_offset = 0;
  }
}

void step_noise(DspState* dsp) {
  if (dsp->noise_period == 0) return;
  if (++dsp->noise_counter < dsp->noise_period) return;
  dsp->noise_counter = 0;
  const uint16_t old = static_cast<uint16_t>(dsp->noise_value);
  const uint16_t feedback = (old ^ (old >> 1)) & 1;
  dsp->noise_value = static_cast<int16_t>(((old >> 1) & 0x3FFF) | (feedback << 14) | (feedback << 15));
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] One frame
//-----------------------------------------------------------------------------

void dsp_generate_sample(DspState* dsp) {
  const FrameInputs in{dsp->odd_frame != 0, dsp->soft_reset != 0, dsp->noise_value};
#if defined(__SSE2__)
  const DspVoice* voices = dsp->voices;
  const unsigned modulated = [voices]<int... v>(std::integer_sequence<int, v...>) {
    return (0u | ... | voices[v + 1].pitch_modulation);
  }(std::make_integer_sequence<int, 7>{});
  const VoiceSums sums = modulated ? run_voices_in_turn(dsp, in) : run_voices_together(dsp, in);
#else
  const VoiceSums sums = run_voices_in_turn(dsp, in);
#endif
  int left = sums.left;
  int right = sums.right;
  const int echo_left = sums.echo_left;
  const int echo_right = sums.echo_right;
  left = clamp16((left * dsp->main_volume_left) >> 7);
  right = clamp16((right * dsp->main_volume_right) >> 7);

  if (dsp->shadow) {
    int32_t shadow_left;
    int32_t shadow_right;
    dsp_shadow_apply(dsp->shadow, dsp, left, right, &shadow_left, &shadow_right);
    left = shadow_left;
    right = shadow_right;
  }

  run_echo(dsp, &left, &right, echo_left, echo_right);
  if (dsp->mute) left = right = 0;
  step_noise(dsp);

  // A speculative frame's sound is never heard: kept out of the ring, the
  // host cannot drain it while the frame runs.
  if (!g_speculative_frame) {
    const bool room = dsp->ring_write_index - dsp->ring_read_index < kDspRingFrames;
    if (room) {
      dsp->ring[dsp->ring_write_index % kDspRingFrames] =
          DspFrame{static_cast<int16_t>(left), static_cast<int16_t>(right)};
      dsp->ring_write_index++;
    }
    audio_diag_note_sample(static_cast<int16_t>(left), static_cast<int16_t>(right), !room,
                           dsp->ring_write_index - dsp->ring_read_index);
  }
  dsp->odd_frame ^= 1;
}

//-----------------------------------------------------------------------------
// [SECTION] Save block
//-----------------------------------------------------------------------------

namespace {

// A loaded block is foreign data: every index that addresses an array and
// every state the step functions branch on is brought back into its range.
void make_loaded_state_safe(DspState* dsp) {
  for (DspVoice& voice : dsp->voices) {
    voice.pitch &= 0x3FFF;
    voice.pitch_modulation = flag_byte(voice.pitch_modulation);
    voice.block_flags &= 3;
    voice.noise_enable = flag_byte(voice.noise_enable);
    if (voice.envelope_state != kDspEnvAttack && voice.envelope_state != kDspEnvDecay &&
        voice.envelope_state != kDspEnvSustain && voice.envelope_state != kDspEnvRelease)
      voice.envelope_state = kDspEnvRelease;
    voice.gain_mode = flag_byte(voice.gain_mode);
    voice.gain_kind &= 3;
    voice.direct_gain = flag_byte(voice.direct_gain);
    voice.direct_level = std::min<uint16_t>(voice.direct_level, 2047);
    voice.envelope = std::min<uint16_t>(voice.envelope, 2047);
    voice.key_on_pending = flag_byte(voice.key_on_pending);
    voice.key_off = flag_byte(voice.key_off);
    voice.echo_enable = flag_byte(voice.echo_enable);
  }
  dsp->odd_frame = flag_byte(dsp->odd_frame);
  dsp->mute = flag_byte(dsp->mute);
  dsp->soft_reset = flag_byte(dsp->soft_reset);
  dsp->echo_write_enable = flag_byte(dsp->echo_write_enable);
  if (dsp->echo_length == 0) dsp->echo_length = 1;
  if (dsp->echo_countdown == 0) dsp->echo_countdown = dsp->echo_length;
  dsp->fir_index &= 7;
  if (dsp->ring_write_index - dsp->ring_read_index > kDspRingFrames)
    dsp->ring_read_index = dsp->ring_write_index - kDspRingFrames;
}

}  // namespace

void dsp_serialize(DspState* dsp, StateStream* stream) {
  stream->transfer(stream, dsp->registers, kDspSaveBlockSize);
  if (stream->direction == kStateLoad && !stream->error) make_loaded_state_safe(dsp);
}

//-----------------------------------------------------------------------------
// [SECTION] Output ring
//-----------------------------------------------------------------------------

uint32_t dsp_ring_available(const DspState* dsp) { return dsp->ring_write_index - dsp->ring_read_index; }

void dsp_ring_peek(const DspState* dsp, uint32_t offset, int16_t* left, int16_t* right) {
  const DspFrame& frame = dsp->ring[(dsp->ring_read_index + offset) % kDspRingFrames];
  *left = frame.left;
  *right = frame.right;
}

void dsp_ring_consume(DspState* dsp, uint32_t n) {
  const uint32_t before = dsp->ring_read_index;
  const uint32_t frames = std::min(n, dsp_ring_available(dsp));
  if (frames == 0) return;
  dsp->ring_read_index += frames;
  audio_diag_note_consume(before, frames, dsp_ring_available(dsp));
}

uint32_t dsp_ring_write_index(const DspState* dsp) { return dsp ? dsp->ring_write_index : 0; }

void dsp_ring_set_write_index(DspState* dsp, uint32_t index) {
  if (!dsp) return;
  if (static_cast<int32_t>(index - dsp->ring_read_index) < 0) index = dsp->ring_read_index;
  dsp->ring_write_index = index;
}

void dsp_ring_capture(const DspState* dsp, DspRingSnapshot* snapshot) {
  if (!dsp || !snapshot) return;
  std::memcpy(snapshot->ring, dsp->ring, sizeof snapshot->ring);
  snapshot->write_index = dsp->ring_write_index;
  snapshot->read_index = dsp->ring_read_index;
}

void dsp_ring_restore(DspState* dsp, const DspRingSnapshot* snapshot) {
  if (!dsp || !snapshot) return;
  std::memcpy(dsp->ring, snapshot->ring, sizeof dsp->ring);
  dsp->ring_write_index = snapshot->write_index;
  dsp->ring_read_index = snapshot->read_index;
}

namespace {
DspState* machine_dsp() { return g_snes && g_snes->apu ? g_snes->apu->dsp : nullptr; }
}  // namespace

// Both run the machine's booked cycles first: the ring holds what they produce.
uint32_t audio_ring_write_pos() {
  host_audio_lock();
  if (g_snes) apu_settle(g_snes->apu);
  const uint32_t index = dsp_ring_write_index(machine_dsp());
  host_audio_unlock();
  return index;
}

void audio_ring_set_write_pos(uint32_t index) {
  host_audio_lock();
  if (g_snes) apu_settle(g_snes->apu);
  dsp_ring_set_write_index(machine_dsp(), index);
  host_audio_unlock();
}
