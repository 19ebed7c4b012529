// The run report's pieces that need no process of their own: the JSON
// escape, the UTC time written without the C library's time-zone code, and a
// report written in place that python's json module reads.
#include "host/diag/run_report.h"

#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "host/diag/diag_internal.h"
#include "tests/host/diag/report_test_support.h"
#include "tests/support/scratch_dir.h"

namespace {

TEST(ReportJsonEscape, EscapesWhatJsonNeedsAndCopiesTheRest) {
  struct Case {
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"say \"hi\"", "say \\\"hi\\\""},
      {"C:\\path", "C:\\\\path"},
      {"a\tb\nc\rd", "a\\tb\\nc\\rd"},
      {"\x01\x1f", "\\u0001\\u001f"},
      {"caf\xC3\xA9 \x7f", "caf\xC3\xA9 \x7f"},  // UTF-8 and DEL unchanged
      {"", ""},
  };
  for (const Case& c : cases) {
    char out[128];
    report_json_escape(c.text, out, sizeof out);
    EXPECT_STREQ(out, c.want) << c.text;
  }
  char out[16];
  // A null text is allowed and gives an empty string, so the buffer still ends properly.
  report_json_escape(nullptr, out, sizeof out);
  EXPECT_STREQ(out, "");
}

TEST(ReportJsonEscape, StopsBeforeTheBufferEndsWithoutCuttingAnEscape) {
  // The fixed seed gives the same texts on each run, so a failing round can be repeated.
  std::mt19937 random(7);
  const char alphabet[] = "ab\"\\\t\x01\xC3";
  std::string all = "[";
  for (int round = 0; round < 2000; round++) {
    std::string text;
    const size_t length = random() % 40;
    // The array's closing NUL is left out of the choice; picking it would end the text early.
    for (size_t i = 0; i < length; i++) text += alphabet[random() % (sizeof alphabet - 1)];
    // The size runs from 8 to 47, always inside the 64 bytes of out, so out[size] may be read.
    // Texts reach 39 characters and an escape can take six, so many rounds have to stop short.
    const size_t size = 8 + random() % 40;
    char out[64];
    memset(out, 'Z', sizeof out);
    report_json_escape(text.c_str(), out, size);
    const size_t written = strlen(out);
    ASSERT_LT(written, size) << text;
    EXPECT_EQ(out[size], 'Z') << "wrote past the buffer";
    // A whole number of escapes: every text reads back as a JSON string.
    all += (round > 0 ? ",\"" : "\"") + std::string(out) + "\"";
  }
  // The lone lead byte of a UTF-8 pair is not text python reads back.
  for (char& c : all) c = c == '\xC3' ? 'c' : c;
  EXPECT_TRUE(report_json_valid_text(all + "]"));
}

TEST(ReportUtc, MatchesGmtimeAcrossCenturies) {
  std::mt19937_64 random(11);
  for (int round = 0; round < 2000; round++) {
    // Round 0 pins the epoch itself. The range goes past 2^32, about 4.29 billion, so seconds
    // squeezed into 32 bits would show up.
    const int64_t seconds = round == 0 ? 0 : static_cast<int64_t>(random() % 8000000000ull);  // up to 2223
    const time_t value = static_cast<time_t>(seconds);
    tm parts;
    ASSERT_NE(gmtime_r(&value, &parts), nullptr);
    char want_iso[32];
    char want_stamp[32];
    strftime(want_iso, sizeof want_iso, "%Y-%m-%dT%H:%M:%SZ", &parts);
    strftime(want_stamp, sizeof want_stamp, "%Y%m%d_%H%M%S", &parts);
    char iso[24];
    char stamp[24];
    report_format_utc(seconds, true, iso);
    report_format_utc(seconds, false, stamp);
    EXPECT_STREQ(iso, want_iso) << seconds;
    EXPECT_STREQ(stamp, want_stamp) << seconds;
  }
  // 2000 is a century year that is a leap year because 400 divides it, and the random rounds are
  // unlikely to land on this very day.
  char leap[24];
  report_format_utc(951782400, true, leap);
  EXPECT_STREQ(leap, "2000-02-29T00:00:00Z");
}

TEST(ReportNumbers, DecimalAndHexByHand) {
  ReportOut out;
  // With -1 there is no file behind the output, so the text is read straight from the buffer. It
  // has to stay short enough to fit there.
  report_out_open(&out, -1);
  report_out_u64(&out, 0);
  report_out_text(&out, " ");
  report_out_u64(&out, UINT64_MAX);
  report_out_text(&out, " ");
  // INT64_MIN has no positive counterpart in 64 signed bits, so negating it before printing the
  // digits would overflow.
  report_out_i64(&out, INT64_MIN);
  report_out_text(&out, " ");
  report_out_hex(&out, 0xBEEF, 4);
  report_out_text(&out, " ");
  report_out_hex(&out, 0x7, 2);
  EXPECT_EQ(std::string(out.buffer, out.used), "0 18446744073709551615 -9223372036854775808 BEEF 07");
}

TEST(RunReport, AReportWrittenInPlaceIsJsonWithEverySection) {
  const std::string dir = test_scratch_dir("run-report-scratch", "in-place");
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  // The report goes to a fixed name in the current folder, so the test moves into the scratch
  // folder and moves back before it checks anything.
  ASSERT_EQ(chdir(dir.c_str()), 0);
  testing::internal::CaptureStderr();
  // The line must come back through the breadcrumbs as the last event, with its quote, backslash
  // and tab escaped on the way out and restored by python.
  host_log("quote \" backslash \\ tab \t end");
  post_mortem("unit test", nullptr);
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(chdir(saved), 0);
  const std::string report = dir + "/last_run_report.json";
  ASSERT_TRUE(report_json_valid(report)) << child_read_text(report);
  EXPECT_EQ(report_json_query(report, "r['reason']"), "unit test");
  EXPECT_EQ(report_json_query(report, "r['os']['platform']"), "linux");
  EXPECT_EQ(report_json_query(report, "r['seh']"), "None");
  EXPECT_EQ(report_json_query(report, "r['breadcrumbs']['events'][-1]['msg']"), "quote \" backslash \\ tab \t end");
  // Python keeps keys in file order, so this fixes both the set of sections and their sequence. A
  // new section has to be added here at its place.
  EXPECT_EQ(report_json_query(report, "list(r)"),
            "['reason', 'timestamp', 'build', 'os', 'sdl', 'modules', 'breadcrumbs', 'seh', 'status', 'cpu', "
            "'wram', 'kestrel_stack', 'stack_balance', 'stack_balance_disabled', 'unresolved_abandons', "
            "'dispatch_log', 'ppu_frames', 'wram_probes', 'dma_events', 'trace_recent', 'dbpb_recent', "
            "'scoped_tripwire', 'px_tripwire', 'threads']");
  EXPECT_EQ(report_json_query(report, "len(r['wram']['DP_0080'])"), "32");
  // The module list must name the running program, so this depends on the test executable being
  // called tests_host.
  EXPECT_EQ(report_json_query(report, "any(m['path'].endswith('tests_host') for m in r['modules'])"), "True");
  EXPECT_EQ(report_json_query(report, "r['threads'][0]['tid'] > 0"), "True");
  EXPECT_FALSE(report_has_copy(dir)) << "no copy without a crash or a fatal message";
}

}  // namespace
