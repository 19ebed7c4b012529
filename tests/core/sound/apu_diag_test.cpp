// The audio diagnostics: drop runs, port-traffic events and the statistics
// switch. Counters are never reset, so the tests compare differences.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/sound/audio_diag.h"

namespace {

// Calls the diagnostics' note functions directly, with no sound unit behind them, and checks the
// one process-wide record they all update. A test saves the counters it needs, makes a few calls
// and compares the differences, while last_event() looks at the newest entry of the event ring. An
// open drop run and the last value seen on a port carry over from call to call, so tests first
// bring that state to a known point. The statistics test also changes the environment, the working
// directory and the module's file handle, and puts them back.
AudioDiag& d = g_audio_diag;

// event_counter is one past the newest event, so at least one event must have been recorded before
// this is called.
const AudioDiagEvent& last_event() { return d.events[(d.event_counter - 1) % kAudioDiagEventCount]; }

TEST(ApuDiag, ConsecutiveDropsFormOneRunUntilAConsume) {
  audio_diag_note_sample(0, 0, 0, 100);  // ends any open run
  const uint64_t runs = d.drop_runs;
  const uint64_t dropped = d.dropped;
  const uint64_t events = d.event_counter;
  // Ten drops in a row add one event, not ten: the event opened by the first drop is updated in
  // place until its value is 10.
  for (int i = 0; i < 10; i++) audio_diag_note_sample(1000, 0, 1, 8192);
  EXPECT_EQ(d.drop_runs - runs, 1u);
  EXPECT_EQ(d.dropped - dropped, 10u);
  EXPECT_EQ(d.event_counter - events, 1u);
  EXPECT_EQ(last_event().kind, kAudioEventDropRun);
  EXPECT_EQ(last_event().value, 10u);

  audio_diag_note_consume(0, 5, 8187);
  EXPECT_EQ(last_event().kind, kAudioEventConsume);
  EXPECT_EQ(last_event().value, 8187u);
  // The consume closed the run, so this drop opens a second one whose length starts again at 1.
  audio_diag_note_sample(0, 0, 1, 8192);
  EXPECT_EQ(d.drop_runs - runs, 2u);
  EXPECT_EQ(last_event().value, 1u);
}

TEST(ApuDiag, AudibleDropsAreThoseOutsideQuietLevels) {
  const uint64_t audible = d.dropped_audible;
  // The quiet range includes both ends: 256 and -256 do not count, while 257 or -257 on either
  // channel does. Three drops therefore give two audible ones.
  audio_diag_note_sample(256, -256, 1, 8192);
  audio_diag_note_sample(0, -257, 1, 8192);
  audio_diag_note_sample(257, 0, 1, 8192);
  EXPECT_EQ(d.dropped_audible - audible, 2u);
  audio_diag_note_sample(0, 0, 0, 10);
  EXPECT_EQ(d.occupancy, 10u);
}

TEST(ApuDiag, CpuReadsRecordValuesNewToThe65816) {
  const int port = 2;
  audio_diag_note_spc_port_write(port, 0x42);
  // Reading the value once makes it known to the CPU side, so the counters saved below start with
  // nothing new on the port.
  audio_diag_note_cpu_port_read(port, 0x42);
  const uint64_t events = d.event_counter;
  const uint64_t new_reads = d.cpu_new_reads;
  audio_diag_note_cpu_port_read(port, 0x42);
  EXPECT_EQ(d.event_counter, events);  // same value, no SPC700 write in between
  audio_diag_note_spc_port_write(port, 0x42);  // the same value written again
  EXPECT_EQ(d.event_counter, events);          // an unchanged write records no event
  audio_diag_note_cpu_port_read(port, 0x42);
  EXPECT_EQ(d.event_counter, events + 1);
  EXPECT_EQ(last_event().kind, kAudioEventCpuPortRead);
  EXPECT_EQ(last_event().port, port);
  EXPECT_EQ(last_event().data, 0x42);
  EXPECT_EQ(d.cpu_new_reads - new_reads, 1u);
}

TEST(ApuDiag, SpcReadsAndOverwrittenPortValues) {
  const int port = 3;
  audio_diag_note_spc_port_read(port, 0x00);  // nothing pending afterwards
  const uint64_t overwritten = d.overwritten[port];
  // An applied value stays pending until the SPC700 reads the port. $10 is still pending when $11
  // arrives, which counts as one overwrite.
  audio_diag_note_port_applied(port, 0x10);
  EXPECT_EQ(last_event().kind, kAudioEventPortApplied);
  audio_diag_note_port_applied(port, 0x11);  // the SPC700 never saw $10
  EXPECT_EQ(d.overwritten[port] - overwritten, 1u);
  const uint64_t new_reads = d.spc_new_reads;
  audio_diag_note_spc_port_read(port, 0x11);
  audio_diag_note_spc_port_read(port, 0x11);
  EXPECT_EQ(d.spc_new_reads - new_reads, 1u);
  EXPECT_EQ(last_event().kind, kAudioEventSpcPortRead);
  audio_diag_note_port_applied(port, 0x12);
  EXPECT_EQ(d.overwritten[port] - overwritten, 1u);  // $11 was read
}

TEST(ApuDiag, DspWritesCountKeyOnsAndEndDropRuns) {
  const uint64_t key_ons = d.key_on_writes;
  audio_diag_note_dsp_write(0x4C, 0x00);
  // $81 has two bits set but is one write, so the count rises by 1; the $00 before it does not
  // count.
  audio_diag_note_dsp_write(0x4C, 0x81);
  EXPECT_EQ(d.key_on_writes - key_ons, 1u);
  EXPECT_EQ(last_event().kind, kAudioEventDspWrite);
  EXPECT_EQ(last_event().port, 0x4C);
  EXPECT_EQ(last_event().data, 0x81);
  const uint64_t runs = d.drop_runs;
  audio_diag_note_sample(0, 0, 1, 8192);
  // The write between the two drops splits them into two runs. The key-on writes above already
  // closed any run left open by an earlier test.
  audio_diag_note_dsp_write(0x00, 0x00);
  audio_diag_note_sample(0, 0, 1, 8192);
  EXPECT_EQ(d.drop_runs - runs, 2u);
}

TEST(ApuDiag, ContextIsStampedAndCounted) {
  const uint64_t in_context = d.produced_context1;
  audio_diag_set_context(1);
  audio_diag_note_sample(0, 0, 0, 1);
  audio_diag_note_cpu_port_write(0, 0x01);
  EXPECT_EQ(last_event().context, 1);
  // The context stays set until it is changed, so it must go back to 0 for the tests that follow.
  audio_diag_set_context(0);
  audio_diag_note_sample(0, 0, 0, 1);
  EXPECT_EQ(d.produced_context1 - in_context, 1u);
  EXPECT_EQ(d.produced_context2, 0u);
}

// Statistics: the switch is read with the first history row; this test
// reopens it twice and puts the module back as it was.
TEST(ApuDiag, StatisticsSwitchZeroIsOffAnythingElseIsAFile) {
  const uint8_t saved_read = d.stats_read;
  const uint8_t saved_on = d.stats_on;
  FILE* const saved_file = d.stats_file;
  const uint8_t saved_header = d.stats_header_done;
  const auto saved_cwd = std::filesystem::current_path();
  const auto dir = std::filesystem::path(BRINDLE_TEST_BINARY_DIR) / "apu_diag_stats";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  // The switch's value is used as a relative file name, so the working directory decides where the
  // file appears.
  std::filesystem::current_path(dir);

  setenv("BRINDLE_AUDIO_STATS", "0", 1);
  // Clearing stats_read makes the next history row read the environment again, and a last row tick
  // of 0 makes that row due at once.
  d.stats_read = 0;
  d.last_row_tick = 0;
  const uint64_t rows = d.row_counter;
  audio_diag_note_sample(0, 0, 0, 1);
  EXPECT_EQ(d.row_counter, rows + 1);
  EXPECT_EQ(d.stats_read, 1);
  EXPECT_EQ(d.stats_on, 0);
  audio_diag_note_sample(0, 0, 0, 1);  // rows are at least a second apart
  EXPECT_EQ(d.row_counter, rows + 1);

  // The comparison is with the text "0", not with the number: "00" switches the statistics on and
  // names the file.
  setenv("BRINDLE_AUDIO_STATS", "00", 1);
  d.stats_read = 0;
  d.stats_header_done = 0;
  d.last_row_tick = 0;
  audio_diag_note_sample(0, 0, 0, 7);
  EXPECT_EQ(d.stats_on, 1);
  ASSERT_NE(d.stats_file, nullptr);
  // Closing writes out the buffered text before the file is read below. The saved handle then
  // replaces this closed one.
  std::fclose(d.stats_file);

  d.stats_read = saved_read;
  d.stats_on = saved_on;
  d.stats_file = saved_file;
  d.stats_header_done = saved_header;
  unsetenv("BRINDLE_AUDIO_STATS");
  std::filesystem::current_path(saved_cwd);

  std::ifstream file(dir / "00");
  std::string header;
  std::string line;
  std::getline(file, header);
  std::getline(file, line);
  EXPECT_EQ(header.rfind("# ms produced consumed dropped", 0), 0u) << header;
  int fields = 0;
  // A field starts at a non-space that is first or follows a space, so padding adds nothing: "12
  // 7" has two fields.
  for (size_t i = 0; i < line.size(); i++)
    if (line[i] != ' ' && (i == 0 || line[i - 1] == ' ')) fields++;
  EXPECT_EQ(fields, 14) << line;
}

}  // namespace
