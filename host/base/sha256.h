// SHA-256 (FIPS 180-4) in one call: the identity of files, above all the ROM
// image the player chooses, checked against the game descriptor's digest.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t kSha256DigestSize = 32;
inline constexpr size_t kSha256BlockSize = 64;

// Writes the 32-byte digest of `length` bytes to `digest`, in the standard
// byte order.
void sha256_compute(const void* bytes, size_t length, uint8_t digest[kSha256DigestSize]);

// The compression of one 64-byte block into the eight state words; only
// `sha256_compute` needs it.
void sha256_block(uint32_t state[8], const uint8_t block[kSha256BlockSize]);

// Writes the digest as 64 lower-case hexadecimal digits and a NUL into
// `text`, which holds at least 65 characters.
void sha256_to_hex(const uint8_t digest[kSha256DigestSize], char text[2 * kSha256DigestSize + 1]);
