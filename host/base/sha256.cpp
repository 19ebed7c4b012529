/*
 * Computes SHA-256 digests of a buffer held whole in memory and writes them as hexadecimal text.
 * The digest routine starts from a fixed state, feeds full 64-byte blocks to the compression
 * routine straight from the input, then pads the rest in a local buffer and compresses that. The
 * state is all that is carried from block to block, so the blocks must go in order.
 */
#include "host/base/sha256.h"

#include <cstring>

namespace {

constexpr uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr uint32_t kInitialState[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// `bits` must be 1 to 31, since a shift by 32 is undefined; the callers here use 2 to 25.
constexpr uint32_t rotate_right(uint32_t value, int bits) { return (value >> bits) | (value << (32 - bits)); }

// Built from shifts, so the result depends on neither the host's byte order nor alignment: bytes
// 61 62 63 80 become 0x61626380.
uint32_t load_big_endian(const uint8_t* bytes) {
  return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
}

void store_big_endian(uint32_t value, uint8_t* bytes) {
  bytes[0] = static_cast<uint8_t>(value >> 24);
  bytes[1] = static_cast<uint8_t>(value >> 16);
  bytes[2] = static_cast<uint8_t>(value >> 8);
  bytes[3] = static_cast<uint8_t>(value);
}

}  // namespace

void sha256_block(uint32_t state[8], const uint8_t block[kSha256BlockSize]) {
  uint32_t schedule[64];
  for (int i = 0; i < 16; i++) schedule[i] = load_big_endian(block + 4 * i);
  // Each word needs those 16, 15, 7 and 2 places earlier, so the schedule must be filled upward;
  // the unsigned sums wrap modulo 2^32, as the algorithm demands.
  for (int i = 16; i < 64; i++) {
    const uint32_t w15 = schedule[i - 15];
    const uint32_t w2 = schedule[i - 2];
    const uint32_t s0 = rotate_right(w15, 7) ^ rotate_right(w15, 18) ^ (w15 >> 3);
    const uint32_t s1 = rotate_right(w2, 17) ^ rotate_right(w2, 19) ^ (w2 >> 10);
    schedule[i] = schedule[i - 16] + s0 + schedule[i - 7] + s1;
  }
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
  for (int i = 0; i < 64; i++) {
    const uint32_t sum1 = rotate_right(e, 6) ^ rotate_right(e, 11) ^ rotate_right(e, 25);
    const uint32_t choose = (e & f) ^ (~e & g);
    const uint32_t t1 = h + sum1 + choose + kRoundConstants[i] + schedule[i];
    const uint32_t sum0 = rotate_right(a, 2) ^ rotate_right(a, 13) ^ rotate_right(a, 22);
    const uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
    const uint32_t t2 = sum0 + majority;
    // The shift runs from h down to a so that each variable receives its neighbour's old value; e
    // takes d before d is overwritten.
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  // Added to the old state rather than stored over it, which chains this block to those before it.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  state[5] += f;
  state[6] += g;
  state[7] += h;
}

void sha256_compute(const void* bytes, size_t length, uint8_t digest[kSha256DigestSize]) {
  uint32_t state[8];
  memcpy(state, kInitialState, sizeof state);
  const uint8_t* next = static_cast<const uint8_t*>(bytes);
  size_t left = length;
  for (; left >= kSha256BlockSize; left -= kSha256BlockSize, next += kSha256BlockSize) sha256_block(state, next);

  // The tail, the 0x80 marker and the 64-bit length in bits: one block when
  // at most 55 tail bytes remain, two otherwise.
  uint8_t work[2 * kSha256BlockSize] = {};
  // The guard keeps a null `bytes` with zero length out of memcpy.
  if (left > 0) memcpy(work, next, left);
  work[left] = 0x80;
  const size_t blocks = left <= 55 ? 1 : 2;
  const uint64_t bit_length = static_cast<uint64_t>(length) * 8;
  // The length ends the last block used, at offset 56 or 120; the gap after the marker is still
  // zero from the initialiser. For 3 input bytes the field holds 24.
  uint8_t* length_field = work + blocks * kSha256BlockSize - 8;
  for (int i = 0; i < 8; i++) length_field[i] = static_cast<uint8_t>(bit_length >> (56 - 8 * i));
  for (size_t i = 0; i < blocks; i++) sha256_block(state, work + i * kSha256BlockSize);
  for (int i = 0; i < 8; i++) store_big_endian(state[i], digest + 4 * i);
}

void sha256_to_hex(const uint8_t digest[kSha256DigestSize], char text[2 * kSha256DigestSize + 1]) {
  static const char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < kSha256DigestSize; i++) {
    text[2 * i] = kDigits[digest[i] >> 4];
    text[2 * i + 1] = kDigits[digest[i] & 15];
  }
  text[2 * kSha256DigestSize] = '\0';
}
