// A compressor for the SDD-1's stream format, written for the tests apart
// from the chip's decoder: its own copy of the probability table, its own
// bitplane walk and context rule, and the Golomb codewords built from run
// lengths rather than read. decompress(encode(x)) == x holds it and the
// decoder to the same format.
//
// The decoder reads a generator's codeword when the generator's run starts,
// but only the end of the run tells what it holds; so each run reserves its
// codeword's place in the stream when it starts and fills it when it ends.
#pragma once

#include <cstdint>
#include <vector>

namespace sdd1_test {

struct EncoderState {
  uint8_t code_number, next_if_mps, next_if_lps;
};

// The chip's 33 states, typed again from the chip's description.
inline constexpr EncoderState kEncoderEvolution[33] = {
    {0, 25, 25}, {0, 2, 1},   {0, 3, 1},   {0, 4, 2},   {0, 5, 3},   {1, 6, 4},   {1, 7, 5},   {1, 8, 6},
    {1, 9, 7},   {2, 10, 8},  {2, 11, 9},  {2, 12, 10}, {2, 13, 11}, {3, 14, 12}, {3, 15, 13}, {3, 16, 14},
    {3, 17, 15}, {4, 18, 16}, {4, 19, 17}, {5, 20, 18}, {5, 21, 19}, {6, 22, 20}, {6, 23, 21}, {7, 24, 22},
    {7, 24, 23}, {0, 26, 1},  {1, 27, 2},  {2, 28, 4},  {3, 29, 8},  {4, 30, 12}, {5, 31, 16}, {6, 32, 18},
    {7, 24, 22},
};

// The k bits after a codeword's leading 1 that stand for `run` most-probable
// bits before the least-probable one: the chip reads the bits reversed and
// inverted.
inline uint32_t run_bits(uint32_t run, int k) {
  uint32_t bits = 0;
  for (int i = 0; i < k; i++)
    if (!(run & (1u << i))) bits |= 1u << (k - 1 - i);
  return bits;
}

struct Codeword {
  uint32_t bits = 0;
  int length = 0;  // 0 while its run goes on
};

class Encoder {
 public:
  // `header` is the stream's top 4 bits: bitplane type | context-bits mode.
  explicit Encoder(uint8_t header) : type_(header & 0xC0), mode_(header & 0x30) {
    static constexpr uint8_t kFirstPlane[4] = {1, 7, 3, 0};
    plane_ = kFirstPlane[header >> 6];
    for (int& slot : open_slot_) slot = -1;
  }

  std::vector<uint8_t> encode(const std::vector<uint8_t>& plain) {
    const size_t length = plain.size();
    if (type_ == 0xC0) {
      for (uint8_t byte : plain)
        for (int bit = 0; bit < 8; bit++) put_bit((byte >> bit) & 1);
    } else {
      for (size_t i = 0; i < length; i += 2) {
        const uint8_t first = plain[i];
        const uint8_t second = i + 1 < length ? plain[i + 1] : 0;  // drawn, then dropped by the decoder
        for (int bit = 7; bit >= 0; bit--) {
          put_bit((first >> bit) & 1);
          put_bit((second >> bit) & 1);
        }
      }
    }
    // Runs still open end as full runs: the decoder takes only what it needs.
    for (Codeword& codeword : codewords_)
      if (!codeword.length) codeword = Codeword{0, 1};
    return pack();
  }

 private:
  void put_bit(uint8_t bit) {
    switch (type_) {
      case 0x00: plane_ ^= 1; break;
      case 0x40:
        plane_ ^= 1;
        if (bit_number_ % 128 == 0) plane_ = (plane_ + 2) % 8;
        break;
      case 0x80:
        plane_ ^= 1;
        if (bit_number_ % 128 == 0) plane_ ^= 2;
        break;
      default: plane_ = bit_number_ % 8; break;
    }
    const uint16_t history = previous_[plane_];
    const uint32_t last = history & 1, last_two = history & 3;
    const uint32_t above = (history >> 6) & 7;  // bits 6-8 of the plane's history
    uint32_t context = (plane_ & 1) * 16;
    switch (mode_) {
      case 0x00: context += last + above * 2; break;
      case 0x10: context += last + (above & 6) * 2; break;
      case 0x20: context += last + (above & 3) * 2; break;
      default: context += last_two + (above & 6) * 2; break;
    }

    const uint8_t state = state_[context];
    const uint8_t mps = mps_[context];
    const int k = kEncoderEvolution[state].code_number;
    const bool lps = (bit ^ mps) != 0;
    if (open_slot_[k] < 0) {
      open_slot_[k] = static_cast<int>(codewords_.size());
      codewords_.push_back(Codeword{});
      run_[k] = 0;
    }
    bool run_over = false;
    if (lps) {
      codewords_[open_slot_[k]] = Codeword{(1u << k) | run_bits(run_[k], k), k + 1};
      run_over = true;
    } else if (++run_[k] == (1u << k)) {
      codewords_[open_slot_[k]] = Codeword{0, 1};
      run_over = true;
    }
    if (run_over) {
      open_slot_[k] = -1;
      if (lps) {
        if (state < 2) mps_[context] ^= 1;
        state_[context] = kEncoderEvolution[state].next_if_lps;
      } else {
        state_[context] = kEncoderEvolution[state].next_if_mps;
      }
    }
    previous_[plane_] = static_cast<uint16_t>((history << 1) | bit);
    bit_number_++;
  }

  std::vector<uint8_t> pack() const {
    std::vector<uint8_t> out;
    uint32_t filled = 0;
    const auto put = [&](uint32_t bits, int length) {
      for (int i = length - 1; i >= 0; i--) {
        if (filled % 8 == 0) out.push_back(0);
        if ((bits >> i) & 1) out.back() |= static_cast<uint8_t>(0x80 >> (filled % 8));
        filled++;
      }
    };
    put((type_ | mode_) >> 4, 4);
    for (const Codeword& codeword : codewords_) put(codeword.bits, codeword.length);
    // The decoder may look one byte past its last codeword.
    out.push_back(0);
    out.push_back(0);
    return out;
  }

  uint8_t type_, mode_, plane_;
  uint16_t bit_number_ = 0;
  uint16_t previous_[8] = {};
  uint8_t state_[32] = {};
  uint8_t mps_[32] = {};
  int open_slot_[8];
  uint32_t run_[8] = {};
  std::vector<Codeword> codewords_;
};

inline std::vector<uint8_t> encode(uint8_t header, const std::vector<uint8_t>& plain) {
  return Encoder(header).encode(plain);
}

}  // namespace sdd1_test
