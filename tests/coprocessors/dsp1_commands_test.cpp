// The command engine through the data and status ports: every command as a
// table of inputs and results, the projection group's shared state, the busy
// model and the stop report. The expected results were worked out from the
// chip's formulas by a separate Python reading of them (big integers,
// explicit 16- and 32-bit wraps), not by this code.
#include "coprocessors/dsp1_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "coprocessors/dsp1.h"
#include "coprocessors/dsp1_maths.h"
#include "dsp1_fixture.h"

namespace {

// Bits of the status port as these tests meet them: RQM is set when the data port can take or give
// a byte, DRS between the two bytes of a word, DRC while single bytes are expected. A chip waiting
// for a command therefore shows 0x80 | 0x04 = 0x84.
constexpr uint8_t kStatusRqm = 0x80;
constexpr uint8_t kStatusDrs = 0x10;
constexpr uint8_t kStatusDrc = 0x04;

//-----------------------------------------------------------------------------
// Building blocks
//-----------------------------------------------------------------------------

TEST(Dsp1Maths, SineAndCosineEdges) {
  struct Case {
    uint16_t angle;
    int16_t sin, cos;
  };
  // A full turn is 65536, so 0x4000 is a quarter turn. +1.0 does not fit in 16 bits and is
  // expected as 32767; of these rows only the cosine of 0x8000 reaches -32768. The results are not
  // a rounded sine: 0x8001 and 0xFFFF both have a true value near -3.14, yet give -3 and -2.
  const Case cases[] = {
      {0x0000, 0, 32767},        {0x4000, 32767, 0},        {0x8000, 0, -32768},
      {0xC000, -32767, 0},       {0x1234, 0x374D, 0x7370},  {0x7FFF, 3, -32767},
      {0x8001, -3, -32767},      {0xFFFF, -2, 32767},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dsp1_sin(c.angle), c.sin) << std::hex << c.angle;
    EXPECT_EQ(dsp1_cos(c.angle), c.cos) << std::hex << c.angle;
  }
}

TEST(Dsp1Maths, InverseAndSquareRootTable) {
  struct Case {
    int16_t m, e, coefficient, exponent;
  };
  // The result times m / 32768 x 2^e should be close to 1, with the result read as coefficient /
  // 32768 x 2^exponent. 0x1234 with e = 3 is about 1.1377, whose inverse 0.879 is 0x7082 with
  // exponent 0. Zero has no inverse and is expected as the largest coefficient with exponent 47.
  const Case cases[] = {
      {0, 9, 32767, 47},         {0x4000, 0, 32767, 1},       {-0x4000, 0, static_cast<int16_t>(0xC000), 2},
      {0x1234, 3, 0x7082, 0},    {-32768, 0, static_cast<int16_t>(0xC000), 1},
      {1, 0, 32767, 15},         {0x7FFF, -2, 0x4000, 3},
  };
  for (const Case& c : cases) {
    const Dsp1Scaled r = dsp1_inverse(c.m, c.e);
    EXPECT_EQ(r.coefficient, c.coefficient) << c.m << " " << c.e;
    EXPECT_EQ(r.exponent, c.exponent) << c.m << " " << c.e;
  }
  // These entries are 32767 x sqrt(i / 64) rounded down: entry 40 comes to 25904.6 and is kept as
  // 25904.
  EXPECT_EQ(dsp1_sqrt_table(16), 16383);
  EXPECT_EQ(dsp1_sqrt_table(40), 25904);
  EXPECT_EQ(dsp1_sqrt_table(64), 32767);
}

//-----------------------------------------------------------------------------
// Every command through the ports
//-----------------------------------------------------------------------------

struct CommandCase {
  uint8_t command;
  // Words in the order the host writes them, each sent low byte first.
  std::vector<uint16_t> inputs;
  std::vector<uint16_t> outputs;  // empty with `fails`
  bool fails = false;
};

// Signs, the -32768 squares that pass 2^31 in the 32-bit sums, and the
// edges each formula names.
const CommandCase kCommands[] = {
    {0x00, {0x4000, 0x4000}, {0x2000}},
    {0x00, {0x8000, 0x8000}, {0x8000}},  // 2^30 >> 15 = 32768, kept to 16 bits
    {0x00, {0x8000, 0x7FFF}, {0x8001}},
    {0x00, {0xFFFF, 0x0001}, {0xFFFF}},  // the shift rounds down
    {0x20, {0x4000, 0x4000}, {0x2001}},
    {0x20, {0x0000, 0x1234}, {0x0001}},
    {0x04, {0x2000, 0x1000}, {0x0B50, 0x0B50}},
    {0x04, {0xC000, 0x8000}, {0x7FFF, 0x0000}},
    {0x04, {0x8000, 0x7FFF}, {0x0000, 0x8001}},
    {0x10, {0x0000, 0x0005}, {0x7FFF, 0x002F}},
    {0x10, {0x4000, 0x0000}, {0x7FFF, 0x0001}},
    {0x10, {0xC000, 0x0000}, {0xC000, 0x0002}},
    {0x10, {0x1234, 0x0003}, {0x7082, 0x0000}},
    {0x10, {0x8000, 0x0000}, {0xC000, 0x0001}},
    {0x10, {0x0001, 0xFFFE}, {0x7FFF, 0x0011}},
    {0x08, {0x8000, 0x8000, 0x8000}, {0x0000, 0x8000}},  // 3 x 2^30 wraps the 32-bit sum
    {0x08, {0x0064, 0x00C8, 0x012C}, {0x45C0, 0x0004}},
    {0x08, {0xFFFF, 0x0000, 0x0000}, {0x0002, 0x0000}},
    {0x18, {0x8000, 0x8000, 0x8000, 0x0000}, {0x8000}},
    {0x18, {0x8000, 0x8000, 0x8000, 0x8000}, {0x0000}},
    {0x18, {0x03E8, 0x07D0, 0x0000, 0x01F4}, {0x0090}},
    {0x0C, {0x4000, 0x1000, 0x2000}, {0x1FFF, 0xF001}},
    {0x0C, {0x9000, 0x8000, 0x7FFF}, {0x4546, 0x58C4}},
    {0x28, {0x0000, 0x0000, 0x0000}, {0x0000}},
    {0x28, {0x8000, 0x0000, 0x0000}, {}, true},  // exactly 2^30: the normalised value is 0
    {0x28, {0x7FFF, 0x7FFF, 0x7FFF}, {}, true},  // the sum wraps negative
    {0x28, {0x0BB8, 0x0FA0, 0x0000}, {0x131E}},
    {0x28, {0x0001, 0x0000, 0x0000}, {0x0000}},
    {0x28, {0x0100, 0x0200, 0x0300}, {0x03BD}},
    {0x80, {}, {}},
    {0x06, {0x0001, 0x0002, 0x0003}, {}, true},  // no $02 since the reset
    {0x0A, {0x0005}, {}, true},
    {0x02, {0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x3801}, {}, true},
};

TEST(Dsp1Commands, EachCommandGivesItsResults) {
  for (const CommandCase& c : kCommands) {
    // `c` is a reference into the array, so the pointer difference is the row's index. The command
    // goes through int because a uint8_t would print as a character.
    SCOPED_TRACE(testing::Message() << "command $" << std::hex << int{c.command} << " case " << std::dec
                                    << (&c - kCommands));
    // A new chip for each row keeps one row's view from reaching the next. The failing $06 and $0A
    // rows depend on this, as they need an engine that has seen no $02.
    Dsp1Host host;
    testing::internal::CaptureStderr();
    // A wait that runs out gives a shorter vector, so an engine that never gets ready fails the
    // comparison below instead of hanging the test.
    const std::vector<uint16_t> outputs = host.command(c.command, c.inputs, c.outputs.size());
    const std::string report = testing::internal::GetCapturedStderr();
    if (c.fails) {
      EXPECT_EQ(host.chip->engine.state, kDsp1EngineStopped);
      EXPECT_NE(report.find("[dsp1] HLE stopped on unsupported or invalid command"), std::string::npos);
      continue;
    }
    // Double words come back low word first: $08 with 100, 200 and 300 doubles the sum of squares
    // to 280000 = 0x445C0, read as 0x45C0, 0x0004.
    EXPECT_EQ(outputs, c.outputs);
    EXPECT_TRUE(report.empty()) << report;
    // The engine can still be busy after the last byte, so RQM must be waited for before the whole
    // status is compared.
    EXPECT_TRUE(host.wait_ready());
    EXPECT_EQ(host.status(), kStatusRqm | kStatusDrc) << "back to waiting for a command";
  }
}

TEST(Dsp1Commands, TheProjectionGroupSharesTheParametersOfTheLastTwo) {
  // One host serves the whole test, because $02 stores the view that the later $06 and $0A calls
  // use. The expected words depend on this order of calls.
  Dsp1Host host;
  EXPECT_EQ(host.command(0x02, {0x0100, 0xFF00, 0x0040, 0x0300, 0x0200, 0x1000, 0x3800}, 4),
            (std::vector<uint16_t>{0x0000, 0xFF9B, 0x0178, 0xFDDB}))
      << "angle z = $3800 is the largest accepted";
  EXPECT_EQ(host.command(0x06, {0x0180, 0x0000, 0x0020}, 3), (std::vector<uint16_t>{0x00BB, 0x003B, 0x00DE}));
  EXPECT_EQ(host.command(0x06, {0x8000, 0x7FFF, 0x8000}, 3), (std::vector<uint16_t>{0x0104, 0xFDB0, 0xFFFC}));

  // A raster the host only reads goes on with the next line after 121 cycles.
  EXPECT_EQ(host.command(0x0A, {0x0010}, 4), (std::vector<uint16_t>{0x01B9, 0xFC55, 0x00B6, 0x08D9}));
  // Reading the eighth byte of line $10 made the engine begin line $11 with no new command byte.
  // DRC stays clear, since it is not waiting for a command.
  EXPECT_EQ(host.status(), 0x00) << "busy with line $11, results pending";
  EXPECT_EQ(host.chip->engine.busy, 121u);
  host.elapse(120);
  EXPECT_EQ(host.status() & kStatusRqm, 0);
  host.elapse(1);
  EXPECT_EQ(host.status(), kStatusRqm);
  std::vector<uint16_t> next;
  for (int i = 0; i < 4; i++) {
    ASSERT_TRUE(host.wait_ready());
    // The low byte is fetched in a statement of its own: C++ does not fix the order in which the
    // operands of | are evaluated, so two reads in one expression could swap the bytes.
    const uint8_t low = host.read();
    next.push_back(static_cast<uint16_t>(low | host.read() << 8));
  }
  EXPECT_EQ(next, (std::vector<uint16_t>{0x01B5, 0xFC5E, 0x00B5, 0x08C4}));

  // A write during the results ends the raster after its last byte.
  ASSERT_TRUE(host.wait_ready());
  host.write(0x00);
  // The count starts at 1 because the write above took the place of the first of the line's eight
  // bytes.
  for (int i = 1; i < 8; i++) {
    ASSERT_TRUE(host.wait_ready());
    host.read();
  }
  EXPECT_EQ(host.chip->engine.state, kDsp1EngineIdle);
  EXPECT_TRUE(host.wait_ready());
  EXPECT_EQ(host.status(), kStatusRqm | kStatusDrc);

  // A second view replaces the first.
  EXPECT_EQ(host.command(0x02, {0x0000, 0x0000, 0x0000, 0x0100, 0x0400, 0xC000, 0xE000}, 4),
            (std::vector<uint16_t>{0x0000, 0x03FF, 0xFFFE, 0x0000}));
  EXPECT_EQ(host.command(0x06, {0x0040, 0xFF80, 0x0000}, 3), (std::vector<uint16_t>{0x01B3, 0x0099, 0x0366}));
  EXPECT_EQ(host.command(0x0A, {0xFF00}, 4), (std::vector<uint16_t>{0x0000, 0x0047, 0xFFCD, 0x0000}));
}

//-----------------------------------------------------------------------------
// Busy model and status bits
//-----------------------------------------------------------------------------

TEST(Dsp1Commands, StatusAndBusyCountdownThroughAMultiply) {
  Dsp1Host host;
  EXPECT_EQ(host.status(), 0x84) << "RQM and DRC after reset";
  EXPECT_EQ(host.read(), 0) << "no results to read";

  // Command $00 takes words, so DRC drops together with RQM. Two cycles must pass before the first
  // parameter byte.
  host.write(0x00);
  EXPECT_EQ(host.status(), 0x00) << "16-bit parameters, busy";
  host.elapse(1);
  EXPECT_EQ(host.status(), 0x00);
  host.elapse(1);
  EXPECT_EQ(host.status(), kStatusRqm);
  host.write(0x00);
  EXPECT_EQ(host.status(), kStatusRqm | kStatusDrs) << "a low byte in";
  host.write(0x40);
  EXPECT_EQ(host.status(), 0x00) << "a word in: busy for 2";
  host.elapse(2);
  // The first word cost 2 cycles, but the last one starts the multiply, and the command's own 4
  // cycles are counted instead.
  host.write_word(0x4000);
  EXPECT_EQ(host.chip->engine.busy, 4u) << "the multiply's time";
  // One master clock is about 0.354 of a DSP cycle. The clock stands at 12 for 4 cycles, and 13
  // still gives 4 (4.6 rounded down). Later targets are absolute, so the extra clock does not
  // upset the elapse calls below.
  dsp1_run(host.chip, host.clock() + 1);  // a catch-up of no whole cycle: the next access is free
  EXPECT_EQ(host.read(), 0) << "reading before RQM gives 0";
  // The low byte of the result 0x2000 is 0 too, so the value read cannot tell a refused read from
  // a real one; the byte position can.
  EXPECT_EQ(host.chip->engine.output_byte, 0) << "and does not advance";
  host.elapse(3);
  EXPECT_EQ(host.status(), 0x00);
  host.elapse(1);
  EXPECT_EQ(host.status(), kStatusRqm);
  // 0x4000 x 0x4000 = 2^28, and shifted right by 15 that is 0x2000: 0x00 comes first, then 0x20.
  EXPECT_EQ(host.read(), 0x00);
  EXPECT_EQ(host.status(), kStatusRqm | kStatusDrs);
  EXPECT_EQ(host.read(), 0x20);
  EXPECT_EQ(host.status(), kStatusDrc) << "the last byte: busy for 3";
  host.elapse(2);
  EXPECT_EQ(host.status(), kStatusDrc);
  host.elapse(1);
  EXPECT_EQ(host.status(), kStatusRqm | kStatusDrc);
}

TEST(Dsp1Commands, AccessesWithNoCatchUpBetweenCostSixCyclesEach) {
  // The four parameter bytes at one clock: the last one starts 4 cycles of
  // work, which the next access at the same clock pays for.
  Dsp1Host host;
  // Nothing moves the clock here, so the six cycles per access must cover the 2-cycle waits after
  // the command byte and the first word, or later bytes would be lost.
  host.write(0x00);
  host.write_word(0x4000);
  host.write_word(0x4000);
  EXPECT_EQ(host.read(), 0x00) << "6 cycles passed at the access itself";
  // The high byte shows that the read before it really advanced, which its value of 0 alone would
  // not prove.
  EXPECT_EQ(host.read(), 0x20);

  // With a catch-up in between (of no whole cycle), the access is free.
  Dsp1Host caught_up;
  caught_up.write(0x00);
  caught_up.write_word(0x4000);
  caught_up.write_word(0x4000);
  dsp1_run(caught_up.chip, caught_up.clock() + 1);
  EXPECT_EQ(caught_up.read(), 0);
  // The count tells this refused read from the successful one above, as both return 0.
  EXPECT_EQ(caught_up.chip->engine.busy, 4u);
}

TEST(Dsp1Commands, BusyTimesFollowTheCommandAndTheView) {
  const uint16_t none[7] = {};
  // A view is a block of seven words laid out like the parameters of $02, with those not listed
  // set to 0. Only the first and sixth words vary in these arrays.
  const uint16_t view_0800[7] = {0x0800};
  const uint16_t view_0ee0_c0[7] = {0x0EE0, 0, 0, 0, 0, 0x00C0};
  const uint16_t view_0ee0_8000[7] = {0x0EE0, 0, 0, 0, 0, 0x8000};
  const uint16_t view_0ee0[7] = {0x0EE0};
  struct Case {
    uint8_t command;
    std::vector<uint16_t> inputs;
    const uint16_t* view;
    uint32_t cycles;
  };
  // Several neighbouring rows sit on the two sides of a limit. Under view_0800 a second input of
  // 0x0B0F takes 336 cycles and 0x0B10 takes 334; under view_0ee0 a first input of 0x0430 takes
  // 334 and 0x0431 takes 338.
  const Case cases[] = {
      {0x00, {}, none, 4},  {0x04, {}, none, 4},  {0x0C, {}, none, 4},   {0x20, {}, none, 4},
      {0x08, {}, none, 6},  {0x18, {}, none, 6},  {0x0A, {}, none, 130}, {0x10, {}, none, 40},
      {0x28, {}, none, 65}, {0x80, {}, none, 2},
      {0x02, {0x0880}, none, 529}, {0x02, {0x0800}, none, 483}, {0x02, {0x1234}, none, 503},
      {0x02, {0x0EE0, 0, 0, 0, 0, 0x8000}, none, 505}, {0x02, {0x0EE0, 0, 0, 0, 0, 0x00C0}, none, 517},
      {0x02, {0x0EE0}, none, 521},
      {0x06, {0, 0x0B0F}, view_0800, 336}, {0x06, {0, 0x0B10}, view_0800, 334},
      {0x06, {0x0430}, view_0ee0_c0, 327}, {0x06, {0x0430}, view_0ee0_8000, 339}, {0x06, {0x0430}, view_0ee0, 334},
      {0x06, {0x0E60, 0x0080}, view_0ee0_c0, 351}, {0x06, {0x0E60, 0x0000}, view_0ee0_c0, 353},
      {0x06, {0x0E60}, view_0ee0_8000, 353}, {0x06, {0x0E60}, view_0ee0, 356},
      {0x06, {0x0EE0, 0x0BD0}, view_0ee0_c0, 346}, {0x06, {0x0EE0, 0x0B10}, view_0ee0_c0, 346},
      {0x06, {0x0EE0, 0x0A50}, view_0ee0_c0, 342}, {0x06, {0x0EE0, 0x0A51}, view_0ee0_c0, 344},
      {0x06, {0x0EE0}, view_0ee0_8000, 321}, {0x06, {0x0EE0, 0x0BD0}, view_0ee0, 298},
      {0x06, {0x0EE0, 0x0BD1}, view_0ee0, 338}, {0x06, {0x0431}, view_0ee0, 338}, {0x06, {0}, none, 338},
  };
  for (const Case& c : cases) {
    // The rows list only their leading words, and the rest must read as 0. A row may hold at most
    // seven, the size of this array.
    uint16_t inputs[7] = {};
    for (size_t i = 0; i < c.inputs.size(); i++) inputs[i] = c.inputs[i];
    EXPECT_EQ(dsp1_busy_cycles(c.command, inputs, c.view), c.cycles) << std::hex << int{c.command} << " " << inputs[0];
  }
}

//-----------------------------------------------------------------------------
// Stop
//-----------------------------------------------------------------------------

TEST(Dsp1Commands, AByteOutsideTheTableStopsTheEngineWithItsReport) {
  Dsp1Host host;
  // This multiply makes seven data-port accesses: one command byte, four parameter bytes and two
  // result bytes. The bad byte below is the eighth, and the status polls in between leave no
  // lines.
  EXPECT_EQ(host.command(0x00, {0x4000, 0x4000}, 1), (std::vector<uint16_t>{0x2000}));
  ASSERT_TRUE(host.wait_ready());
  testing::internal::CaptureStderr();
  host.write(0x01);
  const std::string report = testing::internal::GetCapturedStderr();

  EXPECT_EQ(host.status(), kStatusDrc) << "stopped: RQM never comes";
  EXPECT_EQ(host.chip->engine.stopped_command, 0x01);
  // The last accesses oldest first (here all 8 of them), then the stop line.
  const size_t first = report.find("[dsp1-host] master=");
  ASSERT_NE(first, std::string::npos) << report;
  // A write is reported with the status from before it: 84 is the idle chip. The read of 20 below
  // shows 04, the status after the last result byte, when RQM has already dropped.
  EXPECT_NE(report.find(" W=00 sr=84 phase=0 command=00 input_byte=0 output_byte=0\n"), std::string::npos) << report;
  EXPECT_NE(report.find(" R=20 sr=04 phase=0 command=00 input_byte=0 output_byte=0\n"), std::string::npos) << report;
  EXPECT_NE(report.find(" W=01 sr=84 phase=0 command=00 input_byte=0 output_byte=0\n"), std::string::npos) << report;
  int lines = 0;
  for (size_t at = report.find("[dsp1-host]"); at != std::string::npos; at = report.find("[dsp1-host]", at + 1)) lines++;
  EXPECT_EQ(lines, 8);
  const std::string stop_line =
      "[dsp1] HLE stopped on unsupported or invalid command 01; provide DSP-1 firmware to continue\n";
  // The sizes are unsigned, so with a shorter report the subtraction below would wrap and substr
  // would throw; the assertion ends the test first.
  ASSERT_GE(report.size(), stop_line.size());
  EXPECT_EQ(report.substr(report.size() - stop_line.size()), stop_line);

  host.elapse(1000);
  // $00 is a valid command and 1000 cycles is longer than any busy time tested above, so neither
  // the byte nor a countdown explains the missing RQM.
  host.write(0x00);
  EXPECT_EQ(host.read(), 0);
  EXPECT_EQ(host.status(), kStatusDrc) << "writes ignored until a reset";
  dsp1_reset(host.chip);
  EXPECT_EQ(host.status(), kStatusRqm | kStatusDrc);
}

}  // namespace
