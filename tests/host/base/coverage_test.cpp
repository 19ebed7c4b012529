// Coverage capture: the setting's order of overrides, the identity and its
// paths, the journal's rows (one per site and kind), the manifest (only with
// a ROM digest; whole, valid JSON, replaced atomically) and the records'
// bounds: sites, WRAM routines and their change checks, cost samples.
#include "host/base/coverage.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

// Settings that could leak in from the caller's shell or from an earlier test. The fixture clears
// them before and after each test, so a new variable that affects capture belongs in this list.
constexpr const char* kVariables[] = {"BRINDLE_TIER2_CAPTURE",  "BRINDLE_TIER2",        "BRINDLE_TIER2_JOURNAL",
                                      "BRINDLE_TIER2_MANIFEST", "BRINDLE_COVERAGE_DIR", "BRINDLE_TIER2_VERBOSE"};

// A file that is missing or cannot be opened reads as an empty string, so the failure shows up in
// the caller's expectations.
std::string read_text(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// A final newline adds no empty entry, so the result's size is the number of journal rows.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// Uses Python as an independent parser: exit status 0 means the text was accepted. With lines set,
// each line must be a document of its own. The path sits inside single quotes in the shell
// command, so it must not contain one. A machine without python3 gets false.
bool python_reads_json(const std::string& path, bool lines) {
  const std::string code = lines ? "import json,sys\nfor l in open(sys.argv[1]): json.loads(l)"
                                 : "import json,sys\njson.load(open(sys.argv[1]))";
  const std::string command = "python3 -c '" + code + "' '" + path + "'";
  return std::system(command.c_str()) == 0;
}

// The space and parentheses are there to be replaced in file names: the folder becomes
// Dustfall__USA_, while the JSON keeps the title as written.
const char* test_game_name() { return "Dustfall (USA)"; }

// Gives each test an empty folder named after it, zeroed WRAM and a frame counter fixed at 7.
// Capture state is global, so it is reset on both sides of a test.
class CoverageTest : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kVariables) unsetenv(name);
    dir_ = test_scratch_dir("coverage", testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    setenv("BRINDLE_COVERAGE_DIR", dir_.c_str(), 1);
    // 131072 bytes cover banks $7E and $7F: address 0x7E2000 is index 0x2000 and 0x7F0100 is index
    // 0x10100. The vector gets its size before its data pointer is handed over, as resizing could
    // move it.
    wram_.assign(131072, 0);
    coverage_attach_machine(wram_.data(), &frame_, test_game_name);
    coverage_reset_for_tests();
  }
  void TearDown() override {
    coverage_reset_for_tests();
    // Detaches the capture from the fixture's memory and frame counter before they are destroyed.
    coverage_attach_machine(nullptr, nullptr, nullptr);
    for (const char* name : kVariables) unsetenv(name);
  }
  // Turns capture on through the launch setting, which outranks the other sources, with the config
  // left unset at -1. The identity is set up here too, since the paths and journal rows carry it.
  // Messages on stderr are swallowed.
  void switch_on() {
    testing::internal::CaptureStderr();
    coverage_configure(0, -1, 1);
    coverage_init_identity(test_game_name());
    testing::internal::GetCapturedStderr();
  }

  std::string dir_;
  std::vector<uint8_t> wram_;
  uint32_t frame_ = 7;
};

// From weakest to strongest: title, mod, config, environment, launch. Each row gives the sources
// and expects both the resulting state and the label of the source that decided it.
TEST_F(CoverageTest, EachSourceOverridesTheOnesBeforeIt) {
  struct Case {
    // For config and launch, -1 means not given, which differs from 0: a given 0 switches capture
    // off against weaker sources.
    int title, mod, config, launch;
    const char* capture;  // BRINDLE_TIER2_CAPTURE
    const char* tier2;    // BRINDLE_TIER2
    const char* journal;  // BRINDLE_TIER2_JOURNAL
    int enabled;
    const char* label;
    const char* says;
  };
  // Some rows pin finer rules. BRINDLE_TIER2_CAPTURE beats BRINDLE_TIER2, as off against 1 shows.
  // An unreadable boolean falls through to the next source instead of counting as off. A journal
  // path alone switches capture on, but not when it is 0 or when a boolean variable says no.
  const Case cases[] = {
      {0, 0, -1, -1, nullptr, nullptr, nullptr, 0, "default", nullptr},
      {1, 0, -1, -1, nullptr, nullptr, nullptr, 1, "default", nullptr},
      {0, 1, -1, -1, nullptr, nullptr, nullptr, 1, "mod", nullptr},
      {1, 1, 0, -1, nullptr, nullptr, nullptr, 0, "config", nullptr},
      {0, 0, 0, -1, nullptr, "YES", nullptr, 1, "environment", nullptr},
      {0, 0, 1, -1, "off", "1", nullptr, 0, "environment", nullptr},
      {0, 0, 1, -1, nullptr, "maybe", nullptr, 1, "config", "[coverage] invalid boolean 'maybe'; override ignored"},
      {0, 0, -1, -1, nullptr, "yesyesyes", nullptr, 0, "default", nullptr},
      {0, 0, -1, -1, nullptr, nullptr, "/tmp/j.jsonl", 1, "journal environment", nullptr},
      {0, 0, -1, -1, nullptr, nullptr, "0", 0, "default", nullptr},
      {0, 0, -1, -1, nullptr, "0", "/tmp/j.jsonl", 0, "environment", nullptr},
      {1, 1, 1, 0, nullptr, "1", nullptr, 0, "launch", nullptr},
      {0, 0, -1, 1, nullptr, nullptr, nullptr, 1, "launch", nullptr},
  };
  for (const Case& c : cases) {
    coverage_reset_for_tests();
    // A null value removes the variable, so a setting from the previous row cannot carry over.
    const auto put = [](const char* name, const char* value) {
      if (value != nullptr) {
        setenv(name, value, 1);
      } else {
        unsetenv(name);
      }
    };
    put("BRINDLE_TIER2_CAPTURE", c.capture);
    put("BRINDLE_TIER2", c.tier2);
    put("BRINDLE_TIER2_JOURNAL", c.journal);
    testing::internal::CaptureStderr();
    coverage_set_title_enabled(c.title);
    coverage_set_mod_enabled(c.mod);
    coverage_configure(1, c.config, c.launch);
    const std::string said = testing::internal::GetCapturedStderr();
    const std::string row = std::string(c.label) + " " + (c.tier2 ? c.tier2 : "-");
    EXPECT_EQ(coverage_enabled(), c.enabled) << row;
    EXPECT_STREQ(coverage_source_label(), c.label) << row;
    EXPECT_EQ(coverage_mod_exposed(), 1);
    if (c.says != nullptr) {
      EXPECT_NE(said.find(c.says), std::string::npos) << row << ": " << said;
    }
  }
}

TEST_F(CoverageTest, IdentityAndPaths) {
  switch_on();
  const std::string id = coverage_capture_id();
  // Finding the text at position 0 is a prefix check. The last underscore separates the cleaned
  // title from the rest of the id.
  EXPECT_EQ(id.rfind("Dustfall__USA__", 0), 0u) << id;
  // The process id is part of the name, so two runs going on at once write to different files.
  EXPECT_NE(id.find("_p" + std::to_string(getpid()) + "_s1"), std::string::npos) << id;
  const std::string manifest = coverage_manifest_path(test_game_name());
  EXPECT_EQ(manifest, dir_ + "/Dustfall__USA_/" + id + ".json");
  EXPECT_TRUE(fs::is_directory(dir_ + "/Dustfall__USA_")) << "made while capture is on";
  EXPECT_EQ(std::string(coverage_journal_path(test_game_name())), dir_ + "/Dustfall__USA_/" + id + ".jsonl");

  struct Named {
    const char* manifest;
    const char* journal;
  };
  // The journal name is derived from the manifest name: a final .json becomes .jsonl, and any
  // other name has .jsonl appended. In a.json.bak the .json is not at the end, so it stays.
  const Named names[] = {
      {"x.json", "x.jsonl"}, {"x", "x.jsonl"}, {".json", ".jsonl"}, {"a.json.bak", "a.json.bak.jsonl"}};
  for (const Named& n : names) {
    coverage_reset_for_tests();
    setenv("BRINDLE_TIER2_MANIFEST", (dir_ + "/" + n.manifest).c_str(), 1);
    switch_on();
    EXPECT_EQ(std::string(coverage_journal_path(test_game_name())), dir_ + "/" + n.journal) << n.manifest;
  }
}

// Without a folder of its own the capture goes to the XDG data folder, not
// the working directory.
TEST_F(CoverageTest, TheCaptureFolderFollowsTheXdgDataFolder) {
  unsetenv("BRINDLE_COVERAGE_DIR");
  const char* saved = getenv("XDG_DATA_HOME");
  // Copied into a string because the pointer from getenv may not survive the setenv that follows.
  const std::string kept = saved != nullptr ? saved : "";
  setenv("XDG_DATA_HOME", (dir_ + "/data").c_str(), 1);
  switch_on();
  const std::string manifest = coverage_manifest_path(test_game_name());
  // Restored before the checks, since the fixture does not manage this variable and later tests in
  // the process would otherwise inherit the scratch path.
  if (saved != nullptr) {
    setenv("XDG_DATA_HOME", kept.c_str(), 1);
  } else {
    unsetenv("XDG_DATA_HOME");
  }
  EXPECT_EQ(manifest.rfind(dir_ + "/data/brindle-coverage/Dustfall__USA_/", 0), 0u) << manifest;
  EXPECT_TRUE(fs::is_directory(dir_ + "/data/brindle-coverage/Dustfall__USA_"));
}

TEST_F(CoverageTest, TheJournalHasOneRowPerSiteAndKind) {
  switch_on();
  // The result is the index of the site. Repeating the same values finds site 0 again and raises
  // its hits, while changing just the kind makes site 1.
  EXPECT_EQ(coverage_note_fallback(0x008123, 0x7E2000, 3, kCoverageCallGap, -1), 0);
  EXPECT_EQ(coverage_note_fallback(0x008123, 0x7E2000, 3, kCoverageCallGap, -1), 0);
  EXPECT_EQ(coverage_note_fallback(0x008123, 0x7E2000, 3, kCoverageGotoGap, -1), 1) << "another kind, another site";
  EXPECT_EQ(coverage_site(0)->pending_hits, 2u);
  EXPECT_EQ(coverage_site(0)->first_frame, 7);
  coverage_flush_journal();
  const std::string journal = coverage_journal_path(test_game_name());
  const std::vector<std::string> rows = lines_of(read_text(journal));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(
      rows[0].rfind("{\"schema\":\"brindle tier2 discovery v2\",\"capture_id\":\"" +
                        std::string(coverage_capture_id()) + "\",\"rom_title\":\"Dustfall (USA)\",\"sequence\":1,",
                    0),
      0u)
      << rows[0];
  // The row keeps the counts from the site's first sighting: one pending hit, although the site
  // itself has two by the time of the flush. The 3 passed as entry state reads M1X1, with M in bit
  // 1 and X in bit 0.
  EXPECT_NE(rows[0].find("\"row\":{\"site_pc24\":\"0x008123\",\"target_pc24\":\"0x7E2000\",\"entry_mx\":\"M1X1\","
                         "\"emulation\":0,\"site_kind\":\"call_gap\",\"fallback_reason\":\"exact_entry_unavailable\","
                         "\"observed_hits\":0,\"completed_hits\":0,\"yielded_hits\":0,\"pending_hits\":1,"),
            std::string::npos)
      << rows[0];
  EXPECT_NE(rows[1].find("\"site_kind\":\"goto_gap\""), std::string::npos);
  EXPECT_TRUE(python_reads_json(journal, true));

  // The identity block is the same in every row of a run.
  const auto identity = [](const std::string& row) {
    // Cuts from the identity key up to the row key, so it depends on the identity standing before
    // the row in the text.
    return row.substr(row.find("\"identity\":"), row.find("\"row\":") - row.find("\"identity\":"));
  };
  EXPECT_EQ(identity(rows[0]), identity(rows[1]));
  EXPECT_NE(identity(rows[0]).find("\"build_digest\":\""), std::string::npos);
  // An empty digest would match this search, so not finding it means a value was filled in.
  EXPECT_EQ(identity(rows[0]).find("\"build_digest\":\"\""), std::string::npos) << "the executable's own digest";
}

// This program never knows its ROM digest: no manifest, while the journal
// still gets the new sites. With a digest the manifest is complete JSON.
TEST_F(CoverageTest, TheManifestNeedsARomDigestAndIsWrittenWhole) {
  switch_on();
  coverage_note_fallback(0x00C000, 0x7F0100, 0, kCoverageIndirectDispatch, -1);
  // Puts a recognisable first byte at 0x7F0100. The snapshot must then start with A9 followed by
  // the zeros of the cleared WRAM.
  wram_[0x10100] = 0xA9;
  coverage_note_ram_routine(0x7F0100, 0x00C000, 0);
  // Two samples with the same key are merged into one record: two instructions and 3 + 4 = 7
  // cycles. The later call with processor 1 must appear separately, as sa1.
  coverage_note_cpu_cost(0x00C000, 2, 0, 3);
  coverage_note_cpu_cost(0x00C000, 2, 0, 4);
  coverage_note_cost(1, 0x00D000, 0, 1, 2);
  const std::string manifest = coverage_manifest_path(test_game_name());
  coverage_checkpoint(test_game_name());
  EXPECT_FALSE(fs::exists(manifest));

  coverage_set_rom_digest_for_tests("ab12");
  coverage_checkpoint(test_game_name());
  ASSERT_TRUE(fs::exists(manifest));
  // No temporary file may be left beside the finished manifest.
  EXPECT_FALSE(fs::exists(manifest + ".tmp"));
  const std::string text = read_text(manifest);
  EXPECT_TRUE(python_reads_json(manifest, false)) << text.substr(0, 400);
  EXPECT_EQ(text.rfind("{\"schema\":\"brindle tier2 coverage v2\",", 0), 0u);
  EXPECT_NE(text.find("\"rom_sha256\":\"ab12\""), std::string::npos);
  EXPECT_NE(
      text.find("\"distinct_sites\":1,\"overflowed_tuples\":0,\"journal_write_failures\":0,\"discoveries\":[\n  {"),
      std::string::npos);
  EXPECT_NE(
      text.find("\"ram_routines_overflow\":0,\"ram_routines\":[\n  {\"entry_pc24\":\"0x7F0100\",\"likely_len\":512,"
                "\"terminated\":false,"),
      std::string::npos);
  EXPECT_NE(text.find("\"bytes\":\"A900"), std::string::npos);
  EXPECT_NE(
      text.find(
          "{\"record_kind\":\"instruction\",\"site_pc24\":0,\"processor\":\"snes_cpu\",\"target_pc24\":"
          "\"0x00C000\",\"entry_mx\":\"M1X0\",\"emulation\":0,\"interpreted_instructions\":2,\"guest_cycles\":7}"),
      std::string::npos);
  EXPECT_NE(text.find("\"processor\":\"sa1\""), std::string::npos);
  // The last 28 characters are the completion mark, the closing brace and the newline. As the mark
  // is written last, a manifest cut short would lack it.
  EXPECT_EQ(text.substr(text.size() - 28), "\"checkpoint_complete\":true}\n");
}

// Fills the table with distinct sites, whose indexes must come back in order of arrival. After
// that a new site gives -1 and is counted as overflow, while known sites can still be looked up.
TEST_F(CoverageTest, SitesBeyondTheLimitAreCountedNotKept) {
  switch_on();
  setenv("BRINDLE_TIER2_JOURNAL", "0", 1);
  for (uint32_t i = 0; i < static_cast<uint32_t>(kCoverageSitesMax); i++) {
    ASSERT_EQ(coverage_note_fallback(0x800000 + i, 0xC00000 - i * 7, static_cast<uint8_t>(i & 7), 2, 0),
              static_cast<int>(i));
  }
  EXPECT_EQ(coverage_note_fallback(0x12345, 0x54321, 0, 2, 0), -1);
  EXPECT_EQ(coverage_note_fallback(0x800000, 0xC00000, 0, 2, 0), 0) << "a known site is still found";
  const CoverageCounts counts = coverage_counts();
  EXPECT_EQ(counts.distinct_sites, kCoverageSitesMax);
  EXPECT_EQ(counts.overflowed_tuples, 1u);
  // Launch 0 switches capture off. The -1 that follows therefore comes from the switch, not from
  // the full table.
  coverage_configure(0, -1, 0);
  EXPECT_EQ(coverage_note_fallback(0x1, 0x2, 0, 0, 0), -1) << "nothing is recorded while capture is off";
}

TEST_F(CoverageTest, WramRoutinesNoticeChangedBytes) {
  switch_on();
  coverage_note_ram_routine(0x002000, 0x008000, 0);
  EXPECT_EQ(coverage_ram_routine(0), nullptr) << "bank $00 is not WRAM code";

  // Changed between the 2nd and 3rd visits: marked at the 3rd.
  coverage_note_ram_routine(0x7E2000, 0x008000, 0);
  coverage_note_ram_routine(0x7E2000, 0x008000, 0);
  wram_[0x2001] = 0x55;
  // Changing a byte marks nothing by itself: the comparison happens when the routine is next
  // noted.
  EXPECT_FALSE(coverage_ram_routine(0)->nondeterministic);
  coverage_note_ram_routine(0x7E2000, 0x008000, 0);
  EXPECT_TRUE(coverage_ram_routine(0)->nondeterministic);

  // Changed after the 64th visit: not seen until the 257th.
  for (int visit = 0; visit < 64; visit++) coverage_note_ram_routine(0x7E3000, 0x008000, 1);
  wram_[0x3000] = 0x01;
  // These are visits 65 to 256, which skip the comparison; the call after the loop is the 257th.
  // Hits are still counted on the skipped visits.
  for (int visit = 65; visit <= 256; visit++) coverage_note_ram_routine(0x7E3000, 0x008000, 1);
  EXPECT_FALSE(coverage_ram_routine(1)->nondeterministic);
  coverage_note_ram_routine(0x7E3000, 0x008000, 1);
  EXPECT_TRUE(coverage_ram_routine(1)->nondeterministic);
  EXPECT_EQ(coverage_ram_routine(1)->hits, 257u);

  // A snapshot wraps within its bank.
  wram_[0x1FFFF] = 0x77;
  wram_[0x10000] = 0x88;
  // The snapshot starts at the last byte of bank $7F, index 0x1FFFF, and goes on at the start of
  // that bank, index 0x10000. Running straight on would read past the end of the WRAM buffer.
  coverage_note_ram_routine(0x7FFFFF, 0x008000, 0);
  EXPECT_EQ(coverage_ram_routine(2)->bytes[0], 0x77);
  EXPECT_EQ(coverage_ram_routine(2)->bytes[1], 0x88);

  // Three routines are already recorded, so filling starts at 3. The extra one at 0x7E8000 is new
  // only as long as the limit keeps these addresses below it. The refused bank $00 call must not
  // count as overflow.
  for (uint32_t i = 3; i < static_cast<uint32_t>(kCoverageRamRoutinesMax); i++) {
    coverage_note_ram_routine(0x7E4000 + i, 0x008000, 0);
  }
  coverage_note_ram_routine(0x7E8000, 0x008000, 0);
  EXPECT_EQ(coverage_counts().ram_routines, kCoverageRamRoutinesMax);
  EXPECT_EQ(coverage_counts().ram_routines_overflow, 1u);
}

// The cost table's slots come from products that go negative in the signed
// form of the rule; every PC keeps one sample slot.
TEST_F(CoverageTest, CostSamplesAccumulateAndDropWhenTheNeighbourhoodIsFull) {
  switch_on();
  for (uint32_t pc : {0x000000u, 0x00FFFFu, 0x7FFFFFu, 0xFFFFFFu}) {
    coverage_note_cpu_cost(pc, 3, 1, 2);
    coverage_note_cpu_cost(pc, 3, 1, 5);
  }
  uint64_t samples = 0, cycles = 0;
  // The slot of a given PC is not assumed, so the whole table is summed: four PCs with two samples
  // make 8 samples, and 4 * (2 + 5) = 28 cycles. A count of 2 in each used slot shows that both
  // samples met in one place.
  for (uint32_t slot = 0; slot < kCoverageCostSlots; slot++) {
    const CoverageCost* cost = coverage_cost(slot);
    if (cost->used) {
      samples += cost->count;
      cycles += cost->cycles;
      EXPECT_EQ(cost->count, 2u);
    }
  }
  EXPECT_EQ(samples, 8u);
  EXPECT_EQ(cycles, 28u);
  EXPECT_EQ(coverage_counts().dropped_cost_samples, 0u);
  // Keys that all start at one slot: the 33rd finds no room.
  for (uint8_t processor = 0; processor < 2; processor++) {
    // The step of 131072 changes only address bits 17 and up, and the last key, 0x5E0000, still
    // fits in 24 bits. With 40 keys per processor the 32 places run out whether or not the
    // processors share a starting slot.
    for (uint32_t n = 0; n < 40; n++) coverage_note_cost(processor, 0x100000 + n * 131072, 0, 0, 1);
  }
  EXPECT_GT(coverage_counts().dropped_cost_samples, 0u);
}

TEST(CoverageHash, FnvOneA) {
  // With no bytes to hash, the result is FNV-1a's 32-bit starting value, and the null pointer is
  // not read.
  EXPECT_EQ(coverage_fnv1a(nullptr, 0), 0x811C9DC5u);
  const uint8_t a[] = {'a'};
  // One byte tells the variant apart: FNV-1a applies the XOR before the multiplication, and the
  // opposite order gives another value.
  EXPECT_EQ(coverage_fnv1a(a, 1), 0xE40C292Cu);
  const uint8_t foobar[] = {'f', 'o', 'o', 'b', 'a', 'r'};
  EXPECT_EQ(coverage_fnv1a(foobar, 6), 0xBF9CF968u);
}

}  // namespace
