// Index of this file
// [SECTION] Tables
// [SECTION] Bit generators
// [SECTION] Context model
// [SECTION] Output

#include "coprocessors/sdd1_decompressor.h"

#include <cstdio>

#include "coprocessors/sdd1.h"

//-----------------------------------------------------------------------------
// [SECTION] Tables
//-----------------------------------------------------------------------------

const Sdd1EvolutionState kSdd1Evolution[kSdd1EvolutionStates] = {
    {0, 25, 25}, {0, 2, 1},   {0, 3, 1},   {0, 4, 2},   {0, 5, 3},   {1, 6, 4},   {1, 7, 5},   {1, 8, 6},
    {1, 9, 7},   {2, 10, 8},  {2, 11, 9},  {2, 12, 10}, {2, 13, 11}, {3, 14, 12}, {3, 15, 13}, {3, 16, 14},
    {3, 17, 15}, {4, 18, 16}, {4, 19, 17}, {5, 20, 18}, {5, 21, 19}, {6, 22, 20}, {6, 23, 21}, {7, 24, 22},
    {7, 24, 23}, {0, 26, 1},  {1, 27, 2},  {2, 28, 4},  {3, 29, 8},  {4, 30, 12}, {5, 31, 16}, {6, 32, 18},
    {7, 24, 22},
};

namespace {

// Adapts the chip's ROM read to the Sdd1ByteReader signature; `context` must be the Sdd1State that
// sdd1_decompress hands over as the read context.
uint8_t read_through_chip(void* context, uint32_t address) {
  return sdd1_read_rom(static_cast<Sdd1State*>(context), address);
}

}  // namespace

// Clearing the whole decoder first gives every context state 0 with most-probable bit 0, and every
// generator an empty run, so each generator fetches a codeword on its first use. Fields set before
// this call are lost.
void sdd1_decoder_init(Sdd1Decoder* decoder, Sdd1ByteReader read_byte, void* read_context, uint32_t source,
                       uint16_t output_length) {
  *decoder = Sdd1Decoder{};
  decoder->read_byte = read_byte;
  decoder->read_context = read_context;
  decoder->input_address = source & 0xFFFFFF;
  // The address stays on the header byte, because its low four bits already belong to the first
  // codeword.
  decoder->bit_position = 4;  // past the header
  const uint8_t header = read_byte(read_context, decoder->input_address);
  decoder->bitplane_type = header & 0xC0;
  decoder->context_bits_mode = header & 0x30;
  // The plane before the first: the first bit's plane change lands on 0.
  static constexpr uint8_t kFirstBitplane[4] = {1, 7, 3, 0};
  // Traced for the first bit: type $40 starts at 7, XOR 1 gives 6, and the step of 2 at bit 0
  // wraps to 0. Type $80 goes 3, 2, 0; type $00 goes 1, 0.
  decoder->current_bitplane = kFirstBitplane[header >> 6];
  decoder->output_length = output_length;
  decoder->debug = sdd1_debug_enabled();
}

//-----------------------------------------------------------------------------
// [SECTION] Bit generators
//-----------------------------------------------------------------------------

// The decoder's steps, compiled once with the per-bit diagnostic lines and
// once without them.
namespace {

template <bool kDebug>
uint8_t get_codeword(Sdd1Decoder* d, uint8_t code_number) {
  // Codewords can share a byte, so the reader may be asked for the same address several times in a
  // row.
  const uint8_t byte0 = d->read_byte(d->read_context, d->input_address);
  const uint8_t shift = d->bit_position;
  d->bit_position = static_cast<uint8_t>(shift + 1);
  // Moves the first unread bit up to bit 7, where a single test tells a full run from a shortened
  // one.
  uint8_t codeword = static_cast<uint8_t>(byte0 << shift);
  if constexpr (kDebug)
    fprintf(stderr, "[SDD1_GCR_DEBUG] byte_ptr=%u byte0=%02X bit_count=%u code_len=%u codeword_partial=%02X\n",
            d->input_address, byte0, shift, code_number, codeword);
  if (codeword & 0x80) {
    // A leading 1: k more bits follow, maybe from the next byte.
    const uint8_t byte1 = d->read_byte(d->read_context, (d->input_address + 1) & 0xFFFFFF);
    // Fills the low `shift` bits from the next byte: at shift 5, three bits come from byte0 and
    // five from byte1. At shift 0 the promoted byte is shifted by 8 and adds nothing. Eight bits
    // always suffice, since a codeword is at most 1 + 7 bits long.
    codeword = static_cast<uint8_t>(codeword | (byte1 >> (8 - shift)));
    d->bit_position = static_cast<uint8_t>(shift + 1 + code_number);
    if constexpr (kDebug)
      fprintf(stderr, "[SDD1_GCR] byte0=%02X byte1=%02X bit_count=%u code_len=%u codeword=%02X ESCAPE\n", byte0, byte1,
              shift, code_number, codeword);
  } else if constexpr (kDebug) {
    fprintf(stderr, "[SDD1_GCR] byte0=%02X bit_count=%u code_len=%u codeword=%02X\n", byte0, shift, code_number,
            codeword);
  }
  // The position is at most 7 + 1 + 7 = 15 here, so one step of a byte brings it back to 0-7.
  if (d->bit_position >= 8) {
    d->input_address = (d->input_address + 1) & 0xFFFFFF;
    d->bit_position = static_cast<uint8_t>(d->bit_position - 8);
  }
  return codeword;
}

// Hands out one bit of the generator's current run and fetches a codeword only when that run is
// used up. Contexts with the same code number share the run, so its leftover bits go to whichever
// of them asks next. `code_number` must be 0-7, as it indexes the per-generator arrays.
template <bool kDebug>
uint8_t get_bit(Sdd1Decoder* d, uint8_t code_number, bool* end_of_run) {
  uint8_t& mps = d->mps_count[code_number];
  uint8_t& lps = d->lps_indicator[code_number];
  // A zero count alone is not enough: with the indicator still set, the run owes its closing 1.
  const bool refill = mps == 0 && lps == 0;
  if constexpr (kDebug)
    fprintf(stderr, "[SDD1_BG_PRE] code_num=%u MPScount(BEFORE)=%u LPSind(BEFORE)=%u will_call_getRunCount=%u\n",
            code_number, mps, lps, refill ? 1u : 0u);
  if (refill) {
    const uint8_t codeword = get_codeword<kDebug>(d, code_number);
    if (codeword & 0x80) {
      lps = 1;
      // Keeps the leading 1 and the k bits after it. With k = 2 and a codeword starting 110, the
      // index is 6 and the table gives 2: two 0 bits, then a 1. With k = 0 the index is 1, so the
      // 1 comes at once.
      const uint8_t index = static_cast<uint8_t>(codeword >> (7 - code_number));
      mps = kSdd1RunCount[index];
      if constexpr (kDebug)
        fprintf(stderr, "[SDD1_GRC] code_num=%u codeword=%02X -> LPSind=1 MPScount=%u (table_idx=%u)\n", code_number,
                codeword, mps, index);
    } else {
      lps = 0;
      // A full run has no closing 1, so it ends on its last 0; k = 7 gives 128, which still fits
      // the byte.
      mps = static_cast<uint8_t>(1 << code_number);
      if constexpr (kDebug)
        fprintf(stderr, "[SDD1_GRC] code_num=%u codeword=%02X -> LPSind=0 MPScount=%u\n", code_number, codeword, mps);
    }
    if constexpr (kDebug) fprintf(stderr, "[SDD1_BG_MID] code_num=%u MPScount(AFTER)=%u LPSind(AFTER)=%u\n", code_number, mps, lps);
  }
  uint8_t bit;
  if (mps > 0) {
    mps--;
    bit = 0;
  } else {
    // Clearing the indicator with the count at zero is what marks the run as ended and makes the
    // next call refill.
    lps = 0;
    bit = 1;
  }
  *end_of_run = mps == 0 && lps == 0;
  if constexpr (kDebug) {
    fprintf(stderr, "[SDD1_BG_POST] code_num=%u MPScount=%u LPSind=%u -> bit=%u\n", code_number, mps, lps, bit);
    fprintf(stderr, "[SDD1_BG] code_num=%u MPScount=%u LPSind=%u -> bit=%u endOfRun=%u\n", code_number, mps, lps, bit,
            *end_of_run ? 1u : 0u);
  }
  return bit;
}

//-----------------------------------------------------------------------------
// [SECTION] Context model
//-----------------------------------------------------------------------------

template <bool kDebug>
uint8_t next_bit(Sdd1Decoder* d) {
  // The plane is settled before decoding, from the number of bits already produced, because it
  // selects the history that forms the context.
  switch (d->bitplane_type) {
    case 0x00:
      d->current_bitplane ^= 1;
      break;
    case 0x40:
      // Pairs 0/1, 2/3, 4/5, 6/7 in turn, 128 bits (16 bytes) each.
      d->current_bitplane ^= 1;
      // At bit 128 the plane goes from 1 to 0 to 2; after the pair 6/7 the mask wraps it back to
      // 0.
      if ((d->bit_number & 127) == 0) d->current_bitplane = (d->current_bitplane + 2) & 7;
      break;
    case 0x80:
      d->current_bitplane ^= 1;
      // Flips between the pairs 0/1 and 2/3: at bit 128 the plane goes 1, 0, 2, and at bit 256 it
      // goes 3, 2, 0.
      if ((d->bit_number & 127) == 0) d->current_bitplane ^= 2;
      break;
    default:
      d->current_bitplane = d->bit_number & 7;
      break;
  }
  const uint8_t plane = d->current_bitplane;
  const uint16_t previous = d->previous_bits[plane];
  // Even and odd planes get separate halves of the 32 contexts, 0-15 and 16-31.
  uint8_t context = static_cast<uint8_t>((plane & 1) << 4);
  switch (d->context_bits_mode) {
    // Bit 0 of the history is the plane's latest bit. The shift by 5 brings history bits 6-8 to
    // context bits 1-3; with eight pixels to a row, those are the neighbours in the row above. The
    // other modes pick different subsets of the same history.
    case 0x00: context |= (previous & 1) | ((previous >> 5) & 14); break;
    case 0x10: context |= (previous & 1) | ((previous >> 5) & 12); break;
    case 0x20: context |= (previous & 1) | ((previous >> 5) & 6); break;
    default: context |= (previous & 3) | ((previous >> 5) & 12); break;
  }

  const uint8_t state = d->context_state[context];
  const uint8_t mps = d->context_mps[context];
  const uint8_t code_number = kSdd1Evolution[state].code_number;
  bool end_of_run = false;
  const uint8_t generated = get_bit<kDebug>(d, code_number, &end_of_run);
  // The estimate moves only when a run ends; bits inside a run leave the context's state alone.
  if (end_of_run) {
    if (generated) {
      // States 0 and 1 are where the guess is weakest, so a miss there also swaps the expected
      // value. The local `mps` keeps the old value, which the current bit still needs.
      if (state < 2) d->context_mps[context] ^= 1;
      d->context_state[context] = kSdd1Evolution[state].next_if_lps;
    } else {
      d->context_state[context] = kSdd1Evolution[state].next_if_mps;
    }
  }
  if constexpr (kDebug)
    fprintf(stderr, "[SDD1_PEM] context=%u currStatus=%u code_num=%u currentMPS=%u bit=%u endOfRun=%u\n", context, state,
            code_number, mps, generated, end_of_run ? 1u : 0u);

  // The generator only says whether the guess held: with an expected value of 1, a generated 1
  // yields an output bit of 0.
  const uint8_t bit = mps ^ generated;
  d->previous_bits[plane] = static_cast<uint16_t>((previous << 1) | bit);
  if constexpr (kDebug)
    fprintf(stderr, "[SDD1_CM] bitplane_type=%02X contextBitsInfo=%02X bit_number=%u currBitplane=%u currContext=%u -> bit=%u\n",
            d->bitplane_type, d->context_bits_mode, d->bit_number, plane, context, bit);
  // Wrapping at 65536 does not disturb the plane order, since both 128 and 8 divide it.
  d->bit_number++;
  return bit;
}

//-----------------------------------------------------------------------------
// [SECTION] Output
//-----------------------------------------------------------------------------

template <bool kDebug>
void decode_bytes(Sdd1Decoder* d, uint8_t* out, uint32_t length) {
  if (d->bitplane_type == 0xC0) {
    for (uint32_t i = 0; i < length; i++) {
      uint8_t byte = 0;
      // Plane n supplies bit n, so the byte fills from its lowest bit up.
      for (int bit = 0; bit < 8; bit++) byte = static_cast<uint8_t>(byte | (next_bit<kDebug>(d) << bit));
      out[i] = byte;
    }
    return;
  }
  // Two planes interleaved: the pair's 16 bits alternate between its bytes,
  // MSB first; a transfer of odd length drops the last pair's second byte.
  for (uint32_t i = 0; i < length; i += 2) {
    uint8_t first = 0;
    uint8_t second = 0;
    for (int bit = 7; bit >= 0; bit--) {
      // Each call advances the decoder, so the two must stay separate statements in this order:
      // the even plane's bit comes first, then the odd plane's.
      first = static_cast<uint8_t>(first | (next_bit<kDebug>(d) << bit));
      second = static_cast<uint8_t>(second | (next_bit<kDebug>(d) << bit));
    }
    out[i] = first;
    // The second byte is decoded even when it is dropped, so the input address returned covers the
    // whole pair.
    if (i + 1 < length) out[i + 1] = second;
  }
}

}  // namespace

// The diagnostic choice was made once at init; both variants work on the same decoder state and
// yield the same bits.
uint8_t sdd1_get_codeword(Sdd1Decoder* d, uint8_t code_number) {
  return d->debug ? get_codeword<true>(d, code_number) : get_codeword<false>(d, code_number);
}

uint8_t sdd1_get_bit(Sdd1Decoder* d, uint8_t code_number, bool* end_of_run) {
  return d->debug ? get_bit<true>(d, code_number, end_of_run) : get_bit<false>(d, code_number, end_of_run);
}

uint8_t sdd1_next_bit(Sdd1Decoder* d) { return d->debug ? next_bit<true>(d) : next_bit<false>(d); }

uint32_t sdd1_decode(Sdd1Decoder* d, uint8_t* out) {
  const uint32_t length = d->output_length ? d->output_length : 65536u;
  if (d->debug)
    decode_bytes<true>(d, out, length);
  else
    decode_bytes<false>(d, out, length);
  // This is the byte holding the next unread bit, so it may be one the last codeword has partly
  // used.
  return d->input_address;
}

uint32_t sdd1_decompress(Sdd1State* sdd1, uint32_t source, uint8_t* out, uint32_t length) {
  Sdd1Decoder decoder;
  // A length of 65536 becomes 0 in 16 bits, which sdd1_decode turns back into 65536.
  sdd1_decoder_init(&decoder, read_through_chip, sdd1, source, static_cast<uint16_t>(length));
  // Set after init, which would have cleared it.
  decoder.sdd1 = sdd1;
  return sdd1_decode(&decoder, out);
}
