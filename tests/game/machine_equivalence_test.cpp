// The machine runs as it ran when its digests were recorded: every shared
// test ROM, our own test ROMs and the soak ROM with scripted pads (its sound
// unit paced both ways) run a fixed number of frames, and each frame's digest
// (machine_digest.h: picture, memories, CPU, beam, master clock, samples) must
// equal the recorded one in machine_equivalence_digests.txt. A change that
// makes the machine faster must leave every digest as it was; a change that
// alters behaviour on purpose re-records them:
//
//   BRINDLE_RECORD_EQUIVALENCE=1 build/tests/tests_game --gtest_filter='Roms/MachineEquivalence*'
//
// and adds a line "# reason: <date> <why>" to the file's head, which a
// recording keeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "game/rom_image.h"
#include "machine_digest.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFrames = 120;
const std::string kDigestFile = std::string(BRINDLE_TEST_SOURCE_DIR) + "/game/machine_equivalence_digests.txt";
const std::string kRomRoot = std::string(BRINDLE_SHARED_DIR) + "/testdata/roms";

struct EquivalenceRom {
  std::string id;    // the digest file's name for the run
  std::string path;  // empty: our test ROM `id`
  bool pad_input;
  bool cycle_clock;
};

void PrintTo(const EquivalenceRom& rom, std::ostream* os) { *os << rom.id; }

std::vector<EquivalenceRom> equivalence_roms() {
  std::vector<EquivalenceRom> roms;
  for (const char* folder : {"cpu", "ppu", "misc", "spc700"}) {
    std::vector<std::string> names;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(kRomRoot + "/" + folder, error))
      if (entry.path().extension() == ".sfc") names.push_back(entry.path().stem().string());
    std::sort(names.begin(), names.end());
    for (const std::string& name : names)
      roms.push_back({std::string(folder) + "/" + name, kRomRoot + "/" + folder + "/" + name + ".sfc", false, false});
  }
  for (const char* name : {"boot_nmi", "dma_block", "hdma_lines", "pads"}) roms.push_back({name, "", true, false});
  roms.push_back({"state_soak", "", true, false});
  roms.push_back({"state_soak/cycle_clock", "", true, true});
  return roms;
}

std::string rom_test_name(const testing::TestParamInfo<EquivalenceRom>& info) {
  std::string name = info.param.id;
  for (char& c : name)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

uint32_t input_of(const EquivalenceRom& rom, uint32_t frame) {
  return rom.pad_input ? (frame * 0x9E3779B1u) >> 8 & 0xFFFFFF : 0;
}

uint32_t fold(uint64_t h) { return static_cast<uint32_t>(h ^ (h >> 32)); }

std::string hex_words(const std::vector<uint32_t>& words) {
  std::string text;
  for (uint32_t word : words) {
    char piece[16];
    snprintf(piece, sizeof piece, " %08" PRIx32, word);
    text += piece;
  }
  return text;
}

// What a run leaves in the file, two lines: "ID frames" and one hash per frame
// (over all its parts), then "ID parts" and one hash per part chained over
// every frame, which names the parts of a departure.
struct RunDigest {
  std::vector<uint32_t> frames;
  std::vector<uint64_t> parts = std::vector<uint64_t>(kDigestParts, 1469598103934665603ull);

  void add(const FrameDigest& d) {
    frames.push_back(fold(hash_bytes(d.parts, sizeof d.parts)));
    for (int p = 0; p < kDigestParts; p++) parts[p] = hash_bytes(&d.parts[p], sizeof d.parts[p], parts[p]);
  }
  std::vector<uint32_t> folded_parts() const {
    std::vector<uint32_t> words;
    for (uint64_t h : parts) words.push_back(fold(h));
    return words;
  }
};

// The file: comment lines, then per run its frames line and its parts line.
struct DigestFile {
  std::vector<std::string> comments;
  std::map<std::string, std::vector<uint32_t>> frames, parts;
};

DigestFile read_digest_file() {
  DigestFile file;
  std::ifstream in(kDigestFile);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    if (line[0] == '#') {
      file.comments.push_back(line);
      continue;
    }
    std::istringstream words(line);
    std::string id, kind, word;
    words >> id >> kind;
    std::vector<uint32_t>& values = kind == "frames" ? file.frames[id] : file.parts[id];
    values.clear();
    while (words >> word) values.push_back(static_cast<uint32_t>(std::stoul(word, nullptr, 16)));
  }
  return file;
}

void write_digest_file(const DigestFile& file) {
  std::ofstream out(kDigestFile, std::ios::trunc);
  for (const std::string& line : file.comments) out << line << "\n";
  for (const auto& [id, frames] : file.frames) {
    out << id << " frames" << hex_words(frames) << "\n";
    auto parts = file.parts.find(id);
    if (parts != file.parts.end()) out << id << " parts" << hex_words(parts->second) << "\n";
  }
  ASSERT_TRUE(out.good()) << "cannot write " << kDigestFile;
}

class MachineEquivalence : public testing::TestWithParam<EquivalenceRom> {};

TEST_P(MachineEquivalence, EveryFrameMatchesItsRecordedDigest) {
  const EquivalenceRom& rom = GetParam();
  std::vector<uint8_t> bytes;
  if (rom.path.empty()) {
    bytes = load_test_rom(rom.id.substr(0, rom.id.find('/')));
  } else {
    char message[256];
    ASSERT_TRUE(rom_image_read_file(rom.path.c_str(), &bytes, message, sizeof message)) << message;
  }
  ASSERT_FALSE(bytes.empty());

  RunDigest run;
  {
    DigestMachine machine;
    ASSERT_TRUE(machine.build(bytes, rom.cycle_clock));
    for (int frame = 0; frame < kFrames; frame++) run.add(machine.run_frame(input_of(rom, frame)));
  }

  const char* record = std::getenv("BRINDLE_RECORD_EQUIVALENCE");
  DigestFile file = read_digest_file();
  if (record && *record && *record != '0') {
    file.frames[rom.id] = run.frames;
    file.parts[rom.id] = run.folded_parts();
    write_digest_file(file);
    return;
  }
  const std::vector<uint32_t>& frames = file.frames[rom.id];
  const std::vector<uint32_t>& parts = file.parts[rom.id];
  ASSERT_EQ(frames.size(), run.frames.size()) << rom.id << " has no recorded digests in " << kDigestFile;
  ASSERT_EQ(parts.size(), static_cast<size_t>(kDigestParts)) << rom.id << ": the recorded parts line is malformed";
  const auto departure = std::mismatch(run.frames.begin(), run.frames.end(), frames.begin());
  if (departure.first == run.frames.end()) return;
  std::string names;
  const std::vector<uint32_t> got = run.folded_parts();
  for (int p = 0; p < kDigestParts; p++) {
    if (got[p] == parts[p]) continue;
    if (!names.empty()) names += ", ";
    names += kDigestPartNames[p];
  }
  ADD_FAILURE() << rom.id << " departs from its recorded run in frame " << (departure.first - run.frames.begin())
                << "; over the run these parts differ: " << names;
}

INSTANTIATE_TEST_SUITE_P(Roms, MachineEquivalence, testing::ValuesIn(equivalence_roms()), rom_test_name);

}  // namespace
