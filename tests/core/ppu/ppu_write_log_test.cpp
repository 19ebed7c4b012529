// The PPU write log: which writes are logged, their line tags and sources,
// collecting one frame, the ring's truncation flag; and the mid-frame write
// capture.

#include <gtest/gtest.h>

#include <vector>

#include "core/machine/machine.h"
#include "core/ppu/ppu_write_log.h"
#include "tests/core/ppu/ppu_fixture.h"

namespace {

// The log is process-wide: each test works in frames of its own.
struct FrameScope {
  // The initializer runs before the constructor body, so the caller's counter is kept before the
  // new frame number replaces it.
  uint32_t saved = g_frame_counter;
  explicit FrameScope(uint32_t frame) { g_frame_counter = frame; }
  ~FrameScope() {
    // Restoring the counter and the CPU context here lets a test end with another context set, as
    // DataPortsAreNotLogged does, without later writes being logged under that source.
    g_frame_counter = saved;
    g_dma_bus_context = kDmaBusCpu;
  }
};

// The vector is sized to the capacity first, because ppu_write_log_collect fills plain memory, and
// then cut to the number of entries returned.
std::vector<PpuWriteLogEntry> collect(uint32_t frame, int32_t capacity = 65536, uint8_t* truncated = nullptr) {
  std::vector<PpuWriteLogEntry> entries(static_cast<size_t>(capacity));
  const int32_t n = ppu_write_log_collect(frame, entries.data(), capacity, truncated);
  entries.resize(static_cast<size_t>(n));
  return entries;
}

TEST(PpuWriteLog, HdmaWritesCarryTheLineTheyPrecede) {
  PpuFixture f;
  FrameScope scope(1000);
  for (int line = 0; line <= 224; line++) {
    g_dma_bus_context = kDmaBusHdma;
    f.write(0x00, static_cast<uint8_t>(line & 0x0F));
    g_dma_bus_context = kDmaBusCpu;
    ppu_render_line(f.get(), line);
  }
  const auto entries = collect(1000);
  // The write before line 0 was made while an earlier frame was being drawn.
  ASSERT_EQ(entries.size(), 225u);
  EXPECT_EQ(entries[0].line, 0);
  for (int n = 1; n <= 224; n++) {
    EXPECT_EQ(entries[n].line, n);
    EXPECT_EQ(entries[n].address, 0x2100);
    EXPECT_EQ(entries[n].source, kDmaBusHdma);
    EXPECT_EQ(entries[n].frame, 1000);
  }
}

TEST(PpuWriteLog, DataPortsAreNotLogged) {
  PpuFixture f;
  FrameScope scope(2000);
  // The count is process-wide and includes other tests' writes, so only the difference across the
  // port writes means anything.
  const uint32_t before = ppu_write_log_count();
  f.write(0x04, 1);
  f.write(0x18, 1);
  f.write(0x19, 1);
  f.write(0x22, 1);
  ppu_write_vram_word(f.get(), 0x1234);
  EXPECT_EQ(ppu_write_log_count(), before);
  // The next two writes must be logged, which shows that the count stood still because of the
  // ports chosen and not because the log was idle.
  g_dma_bus_context = kDmaBusGeneralDma;
  f.write(0x15, 0x80);
  ppu_write_log_hdmaen(0x420C, 0x03);
  const auto entries = collect(2000);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].address, 0x2115);
  EXPECT_EQ(entries[0].value, 0x80);
  EXPECT_EQ(entries[0].source, kDmaBusGeneralDma);
  EXPECT_EQ(entries[1].address, 0x420C);
  EXPECT_EQ(entries[1].value, 0x03);
}

TEST(PpuWriteLog, WritesAfterTheLastLineOpenTheNextFrame) {
  PpuFixture f;
  {
    FrameScope scope(3000);
    for (int line = 0; line <= 224; line++) ppu_render_line(f.get(), line);
    f.write(0x2C, 0x11);  // the game's next frame, before the counter moves on
  }
  {
    FrameScope scope(3001);
    f.write(0x2D, 0x01);  // not being drawn: line 0
    const auto entries = collect(3001);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].address, 0x212C);
    EXPECT_EQ(entries[0].frame, 3001);
    EXPECT_EQ(entries[0].line, -1);
    EXPECT_EQ(entries[1].address, 0x212D);
    EXPECT_EQ(entries[1].line, 0);
    // A log tagged with the raw counter would list the 0x212C write here.
    EXPECT_TRUE(collect(3000).empty());
  }
}

TEST(PpuWriteLog, CapacityKeepsTheOldest) {
  PpuFixture f;
  FrameScope scope(4000);
  for (int i = 0; i < 30; i++) f.write(0x2C, static_cast<uint8_t>(i));
  const auto entries = collect(4000, 10);
  ASSERT_EQ(entries.size(), 10u);
  for (int i = 0; i < 10; i++) EXPECT_EQ(entries[i].value, i);
  // Without a destination the collector returns 0, even though the frame has entries to give.
  EXPECT_EQ(ppu_write_log_collect(4000, nullptr, 10, nullptr), 0);
}

TEST(PpuWriteLog, FullRingReportsTruncation) {
  PpuFixture f;
  {
    FrameScope scope(5000);
    for (int i = 0; i < 200000; i++) f.write(0x2C, static_cast<uint8_t>(i));
  }
  // The start value 9 is neither result, so a 1 afterwards must have been written by the
  // collector.
  uint8_t truncated = 9;
  const auto entries = collect(5000, 200000, &truncated);
  EXPECT_EQ(truncated, 1);
  EXPECT_EQ(entries.size(), kPpuWriteLogCapacity);
  // Write i carries the low byte of i. An overflowing ring loses its oldest writes, so the first
  // one left is number 200000 minus the capacity.
  EXPECT_EQ(entries.front().value, static_cast<uint8_t>(200000 - kPpuWriteLogCapacity));
  // Frame 5001 has no writes, and the flag must be put back to 0 rather than keep the 1 from the
  // call before.
  collect(5001, 1, &truncated);
  EXPECT_EQ(truncated, 0);
  EXPECT_GE(ppu_write_log_count(), 200000u);
}

struct CaptureScope {
  CaptureScope() { g_ppu_line_capture = PpuLineCapture{}; }
  ~CaptureScope() { g_ppu_line_capture = PpuLineCapture{}; }
};

TEST(PpuLineCapture, OffUnlessEnabled) {
  CaptureScope scope;
  ppu_capture_line_write(0x2100, 10, 0x0F);
  EXPECT_EQ(g_ppu_line_capture.count, 0);
}

TEST(PpuLineCapture, VisibleLinesListOtherLinesSetStartValues) {
  CaptureScope scope;
  g_ppu_line_capture.enabled = 1;
  ppu_capture_line_write(0x2100, 10, 0x0F);
  ppu_capture_line_write(0x2105, 10, 0x01);  // not a captured register
  ppu_capture_line_write(0x420C, 224, 0x02);
  ppu_capture_line_write(0x2100, 0, 0x80);
  ppu_capture_line_write(0x212C, 225, 0x13);
  ppu_capture_line_write(0x212E, 261, 0x01);
  ppu_capture_line_write(0x2131, 240, 0x41);
  ppu_capture_line_write(0x420C, 230, 0x04);
  ASSERT_EQ(g_ppu_line_capture.count, 2);
  EXPECT_EQ(g_ppu_line_capture.writes[0].scanline, 10);
  EXPECT_EQ(g_ppu_line_capture.writes[0].address, 0x2100);
  EXPECT_EQ(g_ppu_line_capture.writes[1].address, 0x420C);
  EXPECT_EQ(g_ppu_line_capture.inidisp, 0x80);
  EXPECT_EQ(g_ppu_line_capture.tm, 0x13);
  EXPECT_EQ(g_ppu_line_capture.tmw, 0x01);
  EXPECT_EQ(g_ppu_line_capture.cgadsub, 0x41);
  EXPECT_EQ(g_ppu_line_capture.hdmaen, 0x04);
}

// A scroll value is the new byte shifted up over the previously written one: 0x34 then 0x01 gives
// 0x0134. The latch is shared between registers, so the first write to 0x210E combines with the
// 0x01 left by 0x210D.
TEST(PpuLineCapture, ScrollStartValuesUseTheLatch) {
  CaptureScope scope;
  g_ppu_line_capture.enabled = 1;
  ppu_capture_line_write(0x210D, 250, 0x34);
  ppu_capture_line_write(0x210D, 250, 0x01);
  EXPECT_EQ(g_ppu_line_capture.bg1_hofs, 0x0100 | 0x34);
  EXPECT_EQ(g_ppu_line_capture.hscroll_latch, 0x01);
  ppu_capture_line_write(0x210E, 250, 0x02);
  EXPECT_EQ(g_ppu_line_capture.bg1_vofs, 0x0200 | 0x01);
}

TEST(PpuLineCapture, ListHoldsAtMost256) {
  CaptureScope scope;
  g_ppu_line_capture.enabled = 1;
  // The line runs from 1 to 224 and wraps, so each of the 300 writes qualifies for the list. Slot
  // 255 must keep write 255; if later writes replaced the last slot it would hold 299 mod 256 =
  // 43.
  for (int i = 0; i < 300; i++) ppu_capture_line_write(0x2100, static_cast<uint16_t>(1 + i % 224), static_cast<uint8_t>(i));
  EXPECT_EQ(g_ppu_line_capture.count, kPpuLineCaptureCapacity);
  EXPECT_EQ(g_ppu_line_capture.writes[255].value, 255);
}

}  // namespace
