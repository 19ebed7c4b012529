/*
 * Steps the S-DD1 stream decoder through hand-assembled bits and through whole streams made by the
 * test encoder, checking planes, run ends and output bytes. The decoder fetches input through a
 * callback, so most tests hand it a plain vector instead of a chip. sdd1_decoder_init comes first;
 * the calls after it advance the bit position, input address and plane kept in the decoder. The
 * last test fetches the same kind of stream through the ROM mapping of a bound chip record.
 */
#include "coprocessors/sdd1_decompressor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "coprocessors/sdd1.h"
#include "tests/coprocessors/sdd1_encoder.h"

namespace {

// A decoder over a plain buffer; bytes past its end read 0.
uint8_t read_buffer(void* context, uint32_t address) {
  const auto* bytes = static_cast<const std::vector<uint8_t>*>(context);
  // The hand-built streams are as short as three bytes and the decoder may look past its last
  // codeword, so the bound turns such a fetch into a zero.
  return address < bytes->size() ? (*bytes)[address] : 0;
}

std::vector<uint8_t> decode(const std::vector<uint8_t>& stream, uint32_t length, uint32_t* end = nullptr) {
  Sdd1Decoder decoder;
  // The callback's context is an untyped, non-const pointer; read_buffer casts it back to const
  // and only reads. A length of 65536 would be cut to 0 here, which the decoder takes as 65536.
  sdd1_decoder_init(&decoder, read_buffer, const_cast<std::vector<uint8_t>*>(&stream), 0,
                    static_cast<uint16_t>(length));
  std::vector<uint8_t> out(length);
  const uint32_t end_address = sdd1_decode(&decoder, out.data());
  if (end) *end = end_address;
  return out;
}

//-----------------------------------------------------------------------------
// The header and the bit generators
//-----------------------------------------------------------------------------

TEST(Sdd1Decoder, HeaderC3IsTypeC0ContextModeZeroAndWalksPlanesZeroToSeven) {
  // The first byte, 1100 0011, splits into type 11, mode 00 and four payload bits 0011, so reading
  // goes on at bit 4 of byte 0.
  const std::vector<uint8_t> stream = {0xC3, 0x00, 0x00, 0x00};
  Sdd1Decoder decoder;
  sdd1_decoder_init(&decoder, read_buffer, const_cast<std::vector<uint8_t>*>(&stream), 0, 1);
  EXPECT_EQ(decoder.bitplane_type, 0xC0);
  EXPECT_EQ(decoder.context_bits_mode, 0x00);
  EXPECT_EQ(decoder.current_bitplane, 0);
  EXPECT_EQ(decoder.bit_position, 4);
  // Sixteen bits carry the plane through 7 and back to 0 once, which eight would not show.
  for (int byte = 0; byte < 2; byte++) {
    for (int bit = 0; bit < 8; bit++) {
      sdd1_next_bit(&decoder);
      EXPECT_EQ(decoder.current_bitplane, bit) << "byte " << byte;
    }
  }
}

TEST(Sdd1Decoder, ALeadingZeroIsARunOfTwoToTheKMostProbableBitsInOneInputBit) {
  for (uint8_t k = 0; k < 8; k++) {
    SCOPED_TRACE(static_cast<int>(k));
    const std::vector<uint8_t> stream = {0x00, 0x00, 0x00};
    // A fresh decoder for each k puts the position back just after the header, so the final
    // position shows what a single codeword used.
    Sdd1Decoder decoder;
    sdd1_decoder_init(&decoder, read_buffer, const_cast<std::vector<uint8_t>*>(&stream), 0, 1);
    bool end = false;
    // With k = 3 the one codeword gives eight zeros, and end turns true with the eighth, neither
    // earlier nor one call later.
    for (uint32_t i = 0; i < (1u << k); i++) {
      ASSERT_EQ(sdd1_get_bit(&decoder, k, &end), 0);
      EXPECT_EQ(end, i + 1 == (1u << k));
    }
    EXPECT_EQ(decoder.bit_position, 5);  // the header's 4 bits and one
    EXPECT_EQ(decoder.input_address, 0u);
  }
}

TEST(Sdd1Decoder, ALeadingOneReadsKMoreBitsAcrossTheByteAndEndsWithTheLeastProbableBit) {
  // After the header nibble: "1" and, for k = 4, the bits 1011, the last of
  // them in the second byte: 0000 1101 | 1000 0000. The index 1_1011 (27)
  // has low bits 1011, reversed 1101, inverted 0010: two MPS bits, then the
  // LPS.
  const std::vector<uint8_t> stream = {0x0D, 0x80, 0x00};
  Sdd1Decoder decoder;
  sdd1_decoder_init(&decoder, read_buffer, const_cast<std::vector<uint8_t>*>(&stream), 0, 1);
  EXPECT_EQ(kSdd1RunCount[27], 2);
  bool end = false;
  EXPECT_EQ(sdd1_get_bit(&decoder, 4, &end), 0);
  EXPECT_FALSE(end);
  EXPECT_EQ(sdd1_get_bit(&decoder, 4, &end), 0);
  EXPECT_FALSE(end);
  EXPECT_EQ(sdd1_get_bit(&decoder, 4, &end), 1);
  EXPECT_TRUE(end);
  // 4 header bits and 5 codeword bits: one byte and one bit used.
  EXPECT_EQ(decoder.input_address, 1u);
  EXPECT_EQ(decoder.bit_position, 1);
}

TEST(Sdd1Decoder, TypeFortySwitchesFromPlanesZeroOneToTwoThreeAfter128Bits) {
  const std::vector<uint8_t> stream(64, 0x40);
  Sdd1Decoder decoder;
  sdd1_decoder_init(&decoder, read_buffer, const_cast<std::vector<uint8_t>*>(&stream), 0, 32);
  // In the encoder's form of this walk the plane starts at 7: bit 0 flips it to 6 and adds 2
  // modulo 8, giving 0. Bit 128 goes from 1 to 0 and on to 2, bit 256 from 3 to 2 and on to 4.
  for (int bit = 0; bit < 128; bit++) {
    sdd1_next_bit(&decoder);
    ASSERT_EQ(decoder.current_bitplane, bit & 1) << "bit " << bit;
  }
  for (int bit = 128; bit < 256; bit++) {
    sdd1_next_bit(&decoder);
    ASSERT_EQ(decoder.current_bitplane, 2 + (bit & 1)) << "bit " << bit;
  }
  sdd1_next_bit(&decoder);
  EXPECT_EQ(decoder.current_bitplane, 4);
}

TEST(Sdd1Decoder, OutputLengthZeroMeans65536Bytes) {
  std::vector<uint8_t> plain(65536);
  // Multiplication binds tighter than ^, so i = 97 gives 37 ^ 1 = 36.
  for (size_t i = 0; i < plain.size(); i++) plain[i] = static_cast<uint8_t>((i / 96) * 37 ^ (i & 3));
  const std::vector<uint8_t> stream = sdd1_test::encode(0x10, plain);
  Sdd1Decoder decoder;
  sdd1_decoder_init(&decoder, read_buffer, const_cast<std::vector<uint8_t>*>(&stream), 0, 0);
  // The 16 spare bytes keep their $EE only if decoding stops after exactly 65536 bytes.
  std::vector<uint8_t> out(65536 + 16, 0xEE);
  sdd1_decode(&decoder, out.data());
  EXPECT_TRUE(std::equal(plain.begin(), plain.end(), out.begin()));
  for (size_t i = 65536; i < out.size(); i++) ASSERT_EQ(out[i], 0xEE) << "past the output at " << i;
}

//-----------------------------------------------------------------------------
// Round trips through the test's encoder
//-----------------------------------------------------------------------------

// Graphics-like data: runs, repeated rows and noise, so that every context
// and most of the probability table are visited.
std::vector<uint8_t> sample_data(uint32_t length, uint32_t seed, int kind) {
  std::mt19937 random(seed);
  std::vector<uint8_t> data(length);
  for (uint32_t i = 0; i < length; i++) {
    switch (kind) {
      case 0: data[i] = static_cast<uint8_t>(random()); break;
      case 1: data[i] = (random() % 16) ? 0x00 : static_cast<uint8_t>(random()); break;
      // From byte 16 on, about three bytes in four repeat the one 16 places back; the first 16
      // have nothing behind them and are random.
      case 2: data[i] = i >= 16 && random() % 4 ? data[i - 16] : static_cast<uint8_t>(random()); break;
      // Shifts of 0 to 8 give $FF, $7F and so on down to $01 and $00.
      default: data[i] = static_cast<uint8_t>(0xFF >> (random() % 9)); break;
    }
  }
  return data;
}

TEST(Sdd1Decoder, DecompressesWhatTheEncoderMadeForEveryTypeAndContextMode) {
  for (uint8_t type : {0x00, 0x40, 0x80, 0xC0}) {
    for (uint8_t mode : {0x00, 0x10, 0x20, 0x30}) {
      for (int kind = 0; kind < 4; kind++) {
        // Outside type $C0 bytes come in pairs, so an odd length makes the decoder drop the second
        // byte of the last pair. 16 bytes are 128 bits, the point where types $40 and $80 change
        // planes, and 17 goes beyond it.
        for (uint32_t length : {1u, 2u, 15u, 16u, 17u, 129u, 1000u, 4097u}) {
          const uint8_t header = type | mode;
          SCOPED_TRACE(testing::Message() << "header " << std::hex << int(header) << std::dec << " kind " << kind
                                          << " length " << length);
          const std::vector<uint8_t> plain = sample_data(length, length * 31 + header + kind, kind);
          const std::vector<uint8_t> stream = sdd1_test::encode(header, plain);
          uint32_t end = 0;
          ASSERT_EQ(decode(stream, length, &end), plain);
          // The stream ends inside what the encoder wrote (before its two
          // bytes of padding).
          EXPECT_LE(end, stream.size() - 2);
        }
      }
    }
  }
}

TEST(Sdd1Decoder, ReadsItsInputThroughTheChipsBlockRegisters) {
  const std::vector<uint8_t> plain = sample_data(300, 7, 2);
  const std::vector<uint8_t> stream = sdd1_test::encode(0x20, plain);
  // The stream at offset $123456 of a 2 MiB ROM, which bank $E2 shows with
  // $4806 = $01 ($E0-$EF: the second 1 MiB).
  std::vector<uint8_t> rom(2 * 1024 * 1024, 0xAA);
  // Block 1 starts at $100000 and $E23456 lies $23456 into its window, which gives $123456. The
  // $AA filler elsewhere would spoil the output if the mapping were off.
  std::copy(stream.begin(), stream.end(), rom.begin() + 0x123456);
  Sdd1State sdd1{};
  sdd1_reset(&sdd1);
  sdd1_bind_rom(&sdd1, rom.data(), static_cast<uint32_t>(rom.size()));
  sdd1_write_register(&sdd1, 0x4806, 0x01);
  std::vector<uint8_t> out(plain.size());
  const uint32_t end = sdd1_decompress(&sdd1, 0xE23456, out.data(), static_cast<uint32_t>(out.size()));
  EXPECT_EQ(out, plain);
  // The returned end is in bus addresses like the source, not a ROM offset.
  EXPECT_GT(end, 0xE23456u);
  EXPECT_LE(end, 0xE23456u + stream.size());
  sdd1_free_buffers(&sdd1);
}

}  // namespace
