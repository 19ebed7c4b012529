// SHA-256 against python's hashlib on random buffers around every padding
// boundary (55/56 tail bytes, whole blocks) and on large ones, and the
// published digests.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/base/file_io.h"
#include "host/base/sha256.h"
#include "tests/host/base/checksum_buffers.h"
#include "tests/support/scratch_dir.h"

namespace {

// Hashes byte buffers and compares the hex text with fixed digests and with Python's. For Python,
// the shared random buffers are written end to end into one file and their sizes go on the command
// line. The script slices the file by those sizes and prints one digest a line, which the test
// reads back in the same order.
std::string hex_of(const std::vector<uint8_t>& bytes) {
  uint8_t digest[kSha256DigestSize];
  sha256_compute(bytes.data(), bytes.size(), digest);
  // Two hex digits for each digest byte, and one place for the terminator.
  char text[2 * kSha256DigestSize + 1];
  sha256_to_hex(digest, text);
  return text;
}

TEST(Sha256, PublishedDigests) {
  EXPECT_EQ(hex_of({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex_of({'a', 'b', 'c'}), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // With the padding byte and the 8-byte length, 56 bytes become 65, one more than a block holds,
  // so a second block is needed.
  const std::string two_blocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";  // 56 bytes
  EXPECT_EQ(hex_of(std::vector<uint8_t>(two_blocks.begin(), two_blocks.end())),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(Sha256, MatchesPythonHashlibOnRandomBuffers) {
  const std::string dir = test_scratch_dir("checksum-scratch", "sha256");
  const std::vector<std::vector<uint8_t>> buffers = checksum_random_buffers();
  std::vector<uint8_t> all;
  std::string sizes;
  for (const std::vector<uint8_t>& buffer : buffers) {
    all.insert(all.end(), buffer.begin(), buffer.end());
    // Each size brings its own leading blank, so the list can follow the path directly in the
    // command.
    sizes += ' ';
    sizes += std::to_string(buffer.size());
  }
  const std::string path = dir + "/buffers.bin";
  char message[512];
  ASSERT_TRUE(file_write_all(path.c_str(), all.data(), all.size(), message, sizeof message)) << message;

  const std::string command =
      "python3 -c 'import hashlib, sys\n"
      "data = open(sys.argv[1], \"rb\").read()\n"
      "at = 0\n"
      "for size in map(int, sys.argv[2:]):\n"
      "    print(hashlib.sha256(data[at:at + size]).hexdigest())\n"
      "    at += size' " +
      path + sizes;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char line[128];
  size_t index = 0;
  while (fgets(line, sizeof line, pipe) != nullptr && index < buffers.size()) {
    // fgets keeps the line break, so the expected text needs one too.
    EXPECT_EQ(hex_of(buffers[index]) + "\n", line) << buffers[index].size() << " bytes";
    index++;
  }
  EXPECT_EQ(pclose(pipe), 0);
  EXPECT_EQ(index, buffers.size()) << "python printed too few digests";
}

}  // namespace
