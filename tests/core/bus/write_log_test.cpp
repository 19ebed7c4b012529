// Write logs on the CPU bus: the address log's lines, range, cap and halt,
// its state suffix read without touching the machine, the per-call log's
// calls, and the diagnostic call stack they name functions by.
#include "core/bus/write_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/bus/bus.h"
#include "core/machine/machine.h"
#include "core/ppu/ppu.h"
#include "host/base/callstack.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

// Switches the logs on through environment variables, makes CPU bus writes, and compares the log
// file's text or the program's error output. The fixture clears the log state and the call stack
// around each test, so variables have to be set after SetUp and before the first write or push
// they should affect. Names pushed on the call stack label the lines of the address log and mark
// where a logged call begins and ends in the per-call log. Files are read back while the log is
// still on, so finished lines must already have reached the disk.
std::string read_text(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

class WriteLogTest : public testing::Test {
 protected:
  void SetUp() override {
    wlog_reset_for_tests();
    report_callstack_clear();
    dir_ = test_scratch_dir("write-log", testing::UnitTest::GetInstance()->current_test_info()->name());
    // A log left by an earlier run would otherwise mix with the text this test compares.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // The variables go before the log is reset, so nothing from this test can switch a log on in
    // the next one.
    for (const std::string& name : set_) unsetenv(name.c_str());
    wlog_reset_for_tests();
    report_callstack_clear();
    // Other tests expect f0 at the start of their lines, so the frame number must not carry over.
    g_frame_counter = 0;
  }
  void set(const std::string& name, const std::string& value) {
    setenv(name.c_str(), value.c_str(), 1);
    // Remembered so that TearDown can unset it; a plain setenv in a test would outlast that test.
    set_.push_back(name);
  }
  // The address log over `range` into a file of the test's folder.
  std::string address_log(const std::string& range) {
    const std::string path = dir_ + "/addr.log";
    set("BRINDLE_WLOG_ADDR", range + ":" + path);
    return path;
  }

  MachineFixture machine_;
  std::string dir_;

 private:
  std::vector<std::string> set_;
};

TEST_F(WriteLogTest, AddressLogLinesForWritesInItsRange) {
  const std::string path = address_log("0100:01FF");
  g_frame_counter = 5;
  report_callstack_push("F");
  snes_cpu_write8(&g_cpu, 0x7E, 0x0123, 0x42);
  report_callstack_pop();
  // With F popped the line names no function. The range covers offsets within a bank, so bank 00
  // matches as bank 7E did.
  snes_cpu_write16(&g_cpu, 0x00, 0x01FE, 0xBEEF);
  snes_cpu_write8(&g_cpu, 0x7E, 0x0200, 0x11);     // outside the range
  snes_cpu_write16(&g_cpu, 0x00, 0x00FF, 0x1234);  // the range is tested on the first address only
  EXPECT_EQ(g_wram[0x123], 0x42) << "the write itself still happens";
  EXPECT_EQ(read_text(path), "f5      7E:0123=42 w1 F\nf5      00:01FE=BEEF w2 (none)\n");
}

TEST_F(WriteLogTest, TheCapEndsTheLogAndItsHalts) {
  const std::string path = address_log("0100:01FF");
  set("BRINDLE_WLOG_ADDR_CAP", "0x2");
  set("BRINDLE_WLOG_ADDR_HALT", "0123:80");
  // The halt setting is an offset and a threshold, both in hex. 0x7F at 0123 is one below 80, so
  // the program goes on and the write uses the first of the two lines allowed.
  snes_cpu_write8(&g_cpu, 0x7E, 0x0123, 0x7F);  // below the halt value
  snes_cpu_write8(&g_cpu, 0x7E, 0x0100, 0x01);
  snes_cpu_write8(&g_cpu, 0x7E, 0x0123, 0xFF);  // beyond the cap: neither logged nor halting
  EXPECT_EQ(read_text(path), "f0      7E:0123=7F w1 (none)\nf0      7E:0100=01 w1 (none)\n");
}

TEST_F(WriteLogTest, AWordWhoseHighByteReachesTheHaltOffsetStopsTheProgram) {
  address_log("0100:01FF");
  set("BRINDLE_WLOG_ADDR_HALT", "0123:80");
  // The word puts 00 at 0122 and 80 at 0123, so the halt check has to look at each byte and not
  // just the first address. EXPECT_EXIT runs the write in a child process, which leaves the test
  // program alive after the exit with code 42.
  EXPECT_EXIT(snes_cpu_write16(&g_cpu, 0x7E, 0x0122, 0x8000), testing::ExitedWithCode(42),
              "HALT: write of 80 to g_ram\\[0123\\] at frame=0 func=\\(none\\)");
}

// The suffix's direct-page values come from memory without side effects: with
// D in the I/O page a bus read would move the PPU's read addresses.
TEST_F(WriteLogTest, TheStateSuffixLeavesTheMachineAlone) {
  const std::string path = address_log("0000:FFFF");
  set("BRINDLE_WLOG_STATE", "");
  g_cpu.D = 0x2100;
  g_cpu.A = 0x1234;
  // With a step of zero, a stray read of the VRAM data port would leave the address unchanged and
  // go unnoticed.
  g_ppu->vram_step = 1;
  const PpuState before = *g_ppu;
  snes_cpu_write8(&g_cpu, 0x7E, 0x0010, 0x01);
  EXPECT_EQ(g_ppu->vram_address, before.vram_address);
  EXPECT_EQ(g_ppu->oam_address, before.oam_address);
  EXPECT_EQ(g_ppu->oam_flip, before.oam_flip);
  EXPECT_EQ(g_ppu->ophct_flip, before.ophct_flip);
  const std::string line = read_text(path);
  // A search limited to position 0 tests how the line starts. The values of S and IPC are left out
  // of the comparison.
  EXPECT_EQ(line.rfind("f0      7E:0010=01 w1 (none) A=1234 X=0000 Y=0000 S=", 0), 0u) << line;
  EXPECT_NE(line.find(" D=2100 DB=00 M=0 Xf=0 IPC="), std::string::npos) << line;
  EXPECT_EQ(line.back(), '\n');
}

TEST_F(WriteLogTest, ALogThatCannotBeOpenedSaysSoAndStaysOff) {
  set("BRINDLE_WLOG_ADDR", "0000:FFFF:/nonexistent-folder/addr.log");
  testing::internal::CaptureStderr();
  snes_cpu_write8(&g_cpu, 0x7E, 0x0010, 0x01);
  // A second write shows that the failed open is neither tried nor reported again.
  snes_cpu_write8(&g_cpu, 0x7E, 0x0011, 0x01);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("BRINDLE_WLOG_ADDR: cannot open '/nonexistent-folder/addr.log'"), std::string::npos) << said;
  // Searches on from one character past the first message, so a repeat would be found.
  EXPECT_EQ(said.find("cannot open", said.find("cannot open") + 1), std::string::npos) << "said once";
  EXPECT_EQ(g_wlog_active, 0) << "both logs off: a write costs one test";
}

TEST_F(WriteLogTest, PerCallLogRecordsTheFirstCallsThatWrite) {
  const std::string path = dir_ + "/calls.log";
  set("BRINDLE_WLOG", path);
  set("BRINDLE_WLOG_MAXCALLS", "2");
  set("BRINDLE_WLOG_FUNC_PREFIX", "handler_");
  // Makes one call: its own byte writes from 0x20 upwards, then a word written by a nested
  // function whose name lacks the prefix.
  const auto call = [](const char* name, int writes) {
    report_callstack_push(name);
    for (int i = 0; i < writes; i++) snes_cpu_write8(&g_cpu, 0x7E, static_cast<uint16_t>(0x20 + i), 0xA0);
    report_callstack_push("inner");  // nested calls are part of the logged one
    snes_cpu_write16(&g_cpu, 0x7E, 0x0030, 0x1234);
    report_callstack_pop();
    report_callstack_pop();
  };
  g_cpu.A = 0x0102;
  call("other", 1);      // not a logged function
  // The nested word alone is enough to make this CALL 0, leaving one more call before the limit of
  // two.
  call("handler_a", 0);  // writes only in its nested call
  call("handler_b", 2);
  call("handler_c", 1);                         // beyond MAXCALLS
  snes_cpu_write8(&g_cpu, 0x7E, 0x0040, 0x01);  // outside any call
  EXPECT_EQ(read_text(path),
            "# CALL 0 handler_a A=0102 X=0000 Y=0000 M=0 Xf=0 DB=00 PB=00\n"
            "7E:0030=1234 w2\n"
            "# EXIT 0 A=0102 X=0000 Y=0000 M=0 Xf=0 DB=00\n"
            "# CALL 1 handler_b A=0102 X=0000 Y=0000 M=0 Xf=0 DB=00 PB=00\n"
            "7E:0020=A0 w1\n7E:0021=A0 w1\n7E:0030=1234 w2\n"
            "# EXIT 1 A=0102 X=0000 Y=0000 M=0 Xf=0 DB=00\n");
}

TEST_F(WriteLogTest, ACallWithoutWritesLeavesNoLinesAndIsNotCounted) {
  const std::string path = dir_ + "/quiet.log";
  set("BRINDLE_WLOG", path);
  set("BRINDLE_WLOG_MAXCALLS", "1");
  set("BRINDLE_WLOG_FUNC_PREFIX", "h");
  // If this silent call were counted, it would use up the single call allowed and h2 would not be
  // logged. Instead h2 gets number 0.
  report_callstack_push("h1");
  report_callstack_pop();
  report_callstack_push("h2");
  snes_cpu_write8(&g_cpu, 0x7E, 0x0050, 0x05);
  report_callstack_pop();
  EXPECT_EQ(read_text(path),
            "# CALL 0 h2 A=0000 X=0000 Y=0000 M=0 Xf=0 DB=00 PB=00\n7E:0050=05 w1\n"
            "# EXIT 0 A=0000 X=0000 Y=0000 M=0 Xf=0 DB=00\n");
}

TEST_F(WriteLogTest, AFullCallStackKeepsItsDepthOrAbortsWhenAsked) {
  static const char* const kName = "deep";
  for (int i = 0; i < kCallstackCapacity; i++) report_callstack_push(kName);
  // On a full stack the new name takes over the top entry while the depth stays the same, which is
  // why one pop then leaves capacity - 1.
  report_callstack_push("one too many");
  EXPECT_EQ(report_callstack_depth(), kCallstackCapacity);
  EXPECT_STREQ(report_callstack_current(), "one too many");
  report_callstack_pop();
  EXPECT_EQ(report_callstack_depth(), kCallstackCapacity - 1) << "its pop still removes an entry";
  // Fills the stack to capacity again, so that the next push overflows.
  report_callstack_push(kName);
  set("BRINDLE_STACK_CAP_ABORT", "1");
  // The earlier overflow ran without the variable, so the setting has to be looked up when a push
  // overflows and not kept from the first time.
  EXPECT_DEATH(report_callstack_push("over"), "\\[kestrel-stack-cap\\] next=over depth=64");
}

}  // namespace
