// The serializer stream: file and memory forms, the sizing pass, peeks, and
// the sticky error on a short file or buffer.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "host/base/state_stream.h"

namespace {

// A serializer that moves a fixed layout both ways.
struct Block {
  uint32_t a;
  uint8_t b[5];
  uint16_t c;
};

// One function serves sizing, saving and loading, because the stream's transfer pointer and mode
// decide which way the bytes go. The order of the three calls is the layout, so a new field has to
// be added both here and in kBlockBytes.
void serialize_block(StateStream* stream, Block* block) {
  state_transfer(stream, &block->a);
  stream->transfer(stream, block->b, sizeof block->b);
  state_transfer(stream, &block->c);
}

// Written as a sum of the fields, not as sizeof(Block): the fields are moved one at a time, so the
// alignment padding a compiler puts between b and c is not part of the stream.
constexpr uint64_t kBlockBytes = 4 + 5 + 2;

TEST(StateStream, SizingPassCountsWhatASaveWrites) {
  Block block{0x11223344, {1, 2, 3, 4, 5}, 0xBEEF};
  // A save stream with a null buffer is the sizing pass: position advances over the 11 bytes with
  // nothing stored and no error, although the size given is 0.
  StateStream sizing = state_stream_memory(nullptr, 0, kStateSave);
  serialize_block(&sizing, &block);
  EXPECT_EQ(sizing.error, 0);
  EXPECT_EQ(sizing.position, kBlockBytes);

  std::vector<uint8_t> exact(sizing.position);
  StateStream save = state_stream_memory(exact.data(), exact.size(), kStateSave);
  serialize_block(&save, &block);
  EXPECT_EQ(save.error, 0);
  EXPECT_EQ(save.position, kBlockBytes);

  // Ten bytes hold a and b, which take nine, but leave one byte for the two of c, so the error
  // comes from the last transfer.
  std::vector<uint8_t> short_buffer(sizing.position - 1);
  StateStream too_small = state_stream_memory(short_buffer.data(), short_buffer.size(), kStateSave);
  serialize_block(&too_small, &block);
  EXPECT_EQ(too_small.error, 1);
}

TEST(StateStream, MemoryRoundTrip) {
  Block saved{0xCAFEBABE, {9, 8, 7, 6, 5}, 0x1234};
  std::vector<uint8_t> buffer(kBlockBytes);
  StateStream save = state_stream_memory(buffer.data(), buffer.size(), kStateSave);
  serialize_block(&save, &saved);
  Block loaded{};
  StateStream load = state_stream_memory(buffer.data(), buffer.size(), kStateLoad);
  serialize_block(&load, &loaded);
  EXPECT_EQ(load.error, 0);
  EXPECT_EQ(loaded.a, saved.a);
  EXPECT_EQ(loaded.c, saved.c);
  EXPECT_EQ(0, memcmp(loaded.b, saved.b, sizeof saved.b));
  EXPECT_EQ(buffer[0], 0xBE);  // little-endian on this machine, as the files are
}

TEST(StateStream, ErrorIsStickyAndLaterTransfersDoNothing) {
  std::vector<uint8_t> buffer = {1, 2, 3};
  StateStream load = state_stream_memory(buffer.data(), buffer.size(), kStateLoad);
  uint32_t word = 0xFFFFFFFF;
  // A load that does not fit is refused whole. The three bytes present are not copied, so word
  // keeps its pattern, and position stays at 0. That is why the one-byte transfer that follows
  // fails only because of the earlier error.
  load.transfer(&load, &word, 4);  // short
  EXPECT_EQ(load.error, 1);
  EXPECT_EQ(word, 0xFFFFFFFFu);
  uint8_t byte = 0;
  load.transfer(&load, &byte, 1);  // would fit, but the stream has failed
  EXPECT_EQ(byte, 0);
  EXPECT_EQ(load.position, 0u);
  EXPECT_FALSE(load.peek(&load, 0, &byte, 1));
}

// A null buffer means counting only when saving. When loading there is nothing to read from, so
// the first transfer sets the error and leaves the destination alone.
TEST(StateStream, LoadWithoutABufferFails) {
  StateStream load = state_stream_memory(nullptr, 0, kStateLoad);
  uint8_t byte = 7;
  load.transfer(&load, &byte, 1);
  EXPECT_EQ(load.error, 1);
  EXPECT_EQ(byte, 7);
}

TEST(StateStream, MemoryPeek) {
  std::vector<uint8_t> buffer = {10, 11, 12, 13, 14};
  StateStream load = state_stream_memory(buffer.data(), buffer.size(), kStateLoad);
  uint8_t first = 0;
  load.transfer(&load, &first, 1);
  uint8_t two[2] = {};
  // The offset counts from the current position, not from the start: with one byte consumed,
  // offset 1 is buffer[2], so the two bytes are 12 and 13.
  EXPECT_TRUE(load.peek(&load, 1, two, 2));
  EXPECT_EQ(two[0], 12);
  EXPECT_EQ(two[1], 13);
  EXPECT_EQ(load.position, 1u);
  EXPECT_TRUE(load.peek(&load, 3, two, 1));   // last byte
  EXPECT_FALSE(load.peek(&load, 3, two, 2));  // one past the end
  // Position 1 plus UINT64_MAX wraps to 0, so a bounds check that simply added the two would
  // accept this offset.
  EXPECT_FALSE(load.peek(&load, UINT64_MAX, two, 1));
  // A refused peek is an answer, not a failure: the stream can still be read afterwards.
  EXPECT_EQ(load.error, 0);

  StateStream save = state_stream_memory(buffer.data(), buffer.size(), kStateSave);
  // Save streams carry no peek pointer, so shared code has to check the direction before calling
  // it. The function behind it also refuses a save stream when called directly.
  EXPECT_EQ(save.peek, nullptr);
  EXPECT_FALSE(state_mem_peek(&save, 0, two, 1));
  EXPECT_EQ(save.position, 0u);
}

TEST(StateStream, FileRoundTripPeekAndShortFile) {
  FILE* file = tmpfile();
  ASSERT_NE(file, nullptr);
  Block saved{0x01020304, {1, 1, 2, 3, 5}, 0x0708};
  StateStream save = state_stream_file(file, kStateSave);
  serialize_block(&save, &saved);
  EXPECT_EQ(save.error, 0);
  EXPECT_FALSE(state_file_peek(&save, 0, nullptr, 0));
  // The same FILE serves both directions, and C requires a repositioning between writing and
  // reading it. It also puts the load at the first byte.
  rewind(file);

  StateStream load = state_stream_file(file, kStateLoad);
  uint32_t a = 0;
  state_transfer(&load, &a);
  EXPECT_EQ(a, saved.a);
  uint8_t peeked[5] = {};
  EXPECT_TRUE(load.peek(&load, 0, peeked, 5));
  EXPECT_EQ(peeked[4], 5);
  EXPECT_EQ(ftell(file), 4);
  // The file has 11 bytes and stands at 4, so offset 3 leaves four bytes where five are asked for.
  // The file position has to be put back after a refused peek as well.
  EXPECT_FALSE(load.peek(&load, 3, peeked, 5));  // reaches past the end
  EXPECT_EQ(ftell(file), 4);
  EXPECT_FALSE(load.peek(&load, 0x7FFFFFFFull, peeked, 1));  // past 2^31 - 1
  EXPECT_EQ(ftell(file), 4);
  EXPECT_EQ(load.error, 0);

  uint8_t rest[16];
  load.transfer(&load, rest, sizeof rest);  // only 7 bytes remain
  EXPECT_EQ(load.error, 1);
  EXPECT_FALSE(load.peek(&load, 0, rest, 1));
  fclose(file);
}

}  // namespace
