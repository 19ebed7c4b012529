// The SDD-1's decompressor: the chip's compressed ROM stream turned back into
// bitplane graphics.
//
// A stream opens with a 4-bit header in the top of its first byte: bits 6-7
// choose how output bits are spread over the bitplanes (the bitplane type:
// $00, $40 and $80 interleave two planes a byte pair, $C0 gives each bit of a
// byte its own plane), bits 4-5 which earlier bits of a plane form the
// context of the next one. Everything after the header is a sequence of
// Golomb codewords, MSB first, for eight bit generators (code numbers 0-7): a
// "0" is a run of 2^k most-probable bits, a "1" followed by k bits a shorter
// run ended by one least-probable bit. Each of 32 contexts walks a 33-state
// probability-estimation table that picks its generator and flips its
// most-probable bit value when the estimate crosses over.
//
// The decoder reads its input through a byte reader at a 24-bit address that
// advances as bits are used, so the chip serves it from its mapped ROM and a
// test from a plain buffer. One decoder decompresses one transfer.
#pragma once

#include <array>
#include <cstdint>

struct Sdd1State;

// The byte at a 24-bit input address.
using Sdd1ByteReader = uint8_t (*)(void* context, uint32_t address);

struct Sdd1Decoder {
  Sdd1ByteReader read_byte;
  void* read_context;
  Sdd1State* sdd1;          // the chip the bytes come from; null with another reader
  uint32_t input_address;   // 24 bits
  uint8_t bit_position;     // 0-7 within the byte at the input address, MSB first
  uint8_t mps_count[8];     // most-probable bits left in each generator's run
  uint8_t lps_indicator[8]; // the run ends with a least-probable bit
  uint8_t context_state[32];  // a state of the evolution table
  uint8_t context_mps[32];    // the context's most-probable bit value
  uint8_t bitplane_type;      // $00, $40, $80 or $C0
  uint8_t context_bits_mode;  // $00, $10, $20 or $30
  uint8_t current_bitplane;
  uint16_t previous_bits[8];  // a shift register of output bits per bitplane
  uint16_t bit_number;        // output bits so far, modulo 65536
  uint16_t output_length;     // bytes; 0 means 65536
  uint8_t debug;              // per-bit diagnostic lines (BRINDLE_SDD1_DEBUG)
};

// One state of the probability-estimation table.
struct Sdd1EvolutionState {
  uint8_t code_number;
  uint8_t next_if_mps;  // at the end of a run of most-probable bits
  uint8_t next_if_lps;  // after a least-probable bit
};

inline constexpr int kSdd1EvolutionStates = 33;
extern const Sdd1EvolutionState kSdd1Evolution[kSdd1EvolutionStates];
// Most-probable bits before the least-probable one, by the codeword's leading
// 1 and its k bits read as a number: entry i holds the bits of i below its
// highest set bit in reverse order and inverted (entries 0 and 1 are 0).
constexpr std::array<uint8_t, 256> sdd1_make_run_count() {
  std::array<uint8_t, 256> table{};
  for (int i = 2; i < 256; i++) {
    int top = 7;
    while (!(i & (1 << top))) top--;
    int value = 0;
    for (int bit = 0; bit < top; bit++)
      if (!(i & (1 << bit))) value |= 1 << (top - 1 - bit);
    table[i] = static_cast<uint8_t>(value);
  }
  return table;
}
inline constexpr std::array<uint8_t, 256> kSdd1RunCount = sdd1_make_run_count();
static_assert(kSdd1RunCount[4] == 3 && kSdd1RunCount[5] == 1 && kSdd1RunCount[6] == 2 && kSdd1RunCount[254] == 64);

// Starts a decoder on the stream at `source` (24 bits) for `output_length`
// bytes (0 means 65536).
void sdd1_decoder_init(Sdd1Decoder* decoder, Sdd1ByteReader read_byte, void* read_context, uint32_t source,
                       uint16_t output_length);
// The next codeword of generator `code_number` as 8 bits from its first bit;
// the input moves past the codeword.
uint8_t sdd1_get_codeword(Sdd1Decoder* decoder, uint8_t code_number);
// The next bit of generator `code_number` (1 = least probable); `end_of_run`
// says the generator's run ended with it.
uint8_t sdd1_get_bit(Sdd1Decoder* decoder, uint8_t code_number, bool* end_of_run);
// The next output bit through the context model.
uint8_t sdd1_next_bit(Sdd1Decoder* decoder);
// Fills `out` with the decoder's output length in bytes; returns the input
// address where the stream ended.
uint32_t sdd1_decode(Sdd1Decoder* decoder, uint8_t* out);

// Decompresses `length` bytes (1-65536) of the chip's stream at the 24-bit
// `source`, read through its bank registers, into `out`; returns the address
// where the stream ended.
uint32_t sdd1_decompress(Sdd1State* sdd1, uint32_t source, uint8_t* out, uint32_t length);
