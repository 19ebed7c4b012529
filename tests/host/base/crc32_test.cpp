// CRC-32 against zlib's crc32 on random buffers of many sizes, and the
// published values.
#include <gtest/gtest.h>
#include <zlib.h>

#include <vector>

#include "host/base/crc32.h"
#include "tests/host/base/checksum_buffers.h"

namespace {

// Compares the one-shot CRC with zlib's for each shared random buffer, then with fixed results.
// The second test also runs the raw step by hand: the state starts at all ones, passes from one
// piece to the next, and is inverted once at the end.
TEST(Crc32, MatchesZlibOnRandomBuffers) {
  for (const std::vector<uint8_t>& buffer : checksum_random_buffers()) {
    const uint32_t expected = static_cast<uint32_t>(crc32(0L, buffer.data(), static_cast<uInt>(buffer.size())));
    EXPECT_EQ(crc32_compute(buffer.data(), buffer.size()), expected) << buffer.size() << " bytes";
  }
}

TEST(Crc32, KnownValuesAndTheRawStepInPieces) {
  EXPECT_EQ(crc32_compute("abc", 3), 0x352441C2u);
  EXPECT_EQ(crc32_compute(nullptr, 0), 0u);
  const std::vector<uint8_t> zeros(131072, 0);
  EXPECT_EQ(crc32_compute(zeros.data(), zeros.size()), 0x7EE8CDCDu);

  const std::vector<uint8_t> buffer = checksum_random_buffers().back();
  // Splits 0 and buffer.size() leave one piece empty, so a zero-length step has to return the
  // state unchanged.
  for (size_t split : {size_t{0}, size_t{1}, size_t{777}, buffer.size()}) {
    uint32_t raw = crc32_update_raw(0xFFFFFFFFu, buffer.data(), split);
    raw = crc32_update_raw(raw, buffer.data() + split, buffer.size() - split);
    EXPECT_EQ(~raw, crc32_compute(buffer.data(), buffer.size())) << "split at " << split;
  }
}

}  // namespace
