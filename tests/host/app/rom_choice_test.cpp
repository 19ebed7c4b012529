// The ROM chooser: the expected identity parsed from the descriptor's texts,
// "rom.cfg" read and written, ROM files read (copier header dropped, no hang
// on a FIFO or a device), the digest check with its messages, and the order
// command line, "rom.cfg", dialog with a dialog played by the test.
#include "host/app/rom_choice.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "host/base/file_io.h"
#include "host/base/sha256.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/self_child.h"

namespace {

namespace fs = std::filesystem;

std::string scratch_dir(const std::string& name) { return test_scratch_dir("rom-choice-scratch", name); }

// The ASSERT leaves only this helper; the calling test is marked as failed but runs on.
void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  char message[512];
  ASSERT_TRUE(file_write_all(path.c_str(), bytes.data(), bytes.size(), message, sizeof message)) << message;
}

// The bytes go out unchanged, so a CR, or a last line without a line break, reaches the file as
// the test wrote it.
void write_text(const std::string& path, const std::string& text) {
  write_bytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

std::string read_text(const std::string& path) { return child_read_text(path); }

// A ROM image of `size` bytes that differ with `seed`.
std::vector<uint8_t> rom_bytes(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  // i * 7 alone repeats every 256 bytes, so an image read 512 bytes too far along would look the
  // same. The i >> 9 term prevents that: byte 0 is `seed`, byte 512 is `seed` + 1.
  for (size_t i = 0; i < size; i++) bytes[i] = static_cast<uint8_t>(i * 7 + seed + (i >> 9));
  return bytes;
}

// Expected digests are computed from the generated image, so they follow `rom_bytes` when it
// changes.
std::vector<uint8_t> digest_of(const uint8_t* bytes, size_t size) {
  std::vector<uint8_t> digest(kSha256DigestSize);
  sha256_compute(bytes, size, digest.data());
  return digest;
}

std::string hex_of(const std::vector<uint8_t>& digest) {
  // Two hex digits for each byte and the terminator, 65 characters for a SHA-256.
  char text[2 * kSha256DigestSize + 1];
  sha256_to_hex(digest.data(), text);
  return text;
}

// What the test's box and dialog saw and answer.
std::vector<std::string> g_warnings;
std::deque<std::string> g_dialog_answers;  // "" cancels
int g_dialog_calls = 0;

// Title and text are joined with "|" so that one comparison covers both.
void fake_warn(const char* title, const char* message) { g_warnings.push_back(std::string(title) + "|" + message); }

// Plays the user's answers in order. A cancel is not removed from the queue, and an empty queue
// also cancels, so code that asks once too often gets another cancel instead of looping, and
// `g_dialog_calls` shows the extra call.
bool fake_dialog(char* out, size_t size) {
  g_dialog_calls++;
  if (g_dialog_answers.empty() || g_dialog_answers.front().empty()) return false;
  snprintf(out, size, "%s", g_dialog_answers.front().c_str());
  g_dialog_answers.pop_front();
  return true;
}

const RomChoiceOps kFakeOps = {fake_warn, fake_dialog};

// The fakes keep their state in globals because the ops are plain functions without a context
// argument. Call this before each run whose warnings or dialog calls are counted, or earlier ones
// are counted too.
void reset_fakes(std::deque<std::string> answers) {
  g_warnings.clear();
  g_dialog_answers = std::move(answers);
  g_dialog_calls = 0;
}

TEST(RomIdentity, OnlyComplete64And8DigitTextsParse) {
  const std::string sha = "0123456789abcdefABCDEF0123456789abcdef0123456789abcdef0123456789";
  struct Case {
    const char* what;
    const char* sha;
    const char* crc;
    bool parsed;
  };
  const std::string short_sha = sha.substr(1);
  std::string bad_sha = sha;
  // 'g' is the first letter past the hex digits, and the length stays at 64, so only the digit
  // check can refuse this text.
  bad_sha[0] = 'g';
  const std::string long_sha = sha + "0";
  const Case cases[] = {
      {"both, mixed case", sha.c_str(), "DEADbeef", true},
      {"63 digits", short_sha.c_str(), "deadbeef", false},
      {"65 digits", long_sha.c_str(), "deadbeef", false},
      {"a non-hex digit", bad_sha.c_str(), "deadbeef", false},
      {"crc of 7", sha.c_str(), "deadbee", false},
      {"crc with a space", sha.c_str(), "dead bee", false},
      {"empty texts (the default build)", "", "", false},
      {"null texts", nullptr, nullptr, false},
  };
  for (const Case& c : cases) {
    // A new record for each row, so that `parsed` cannot be carried over from the row before.
    RomIdentity identity;
    EXPECT_EQ(rom_identity_parse(c.sha, c.crc, &identity), c.parsed) << c.what;
    EXPECT_EQ(identity.parsed, c.parsed) << c.what;
  }
  RomIdentity identity;
  ASSERT_TRUE(rom_identity_parse(sha.c_str(), "DEADbeef", &identity));
  // The texts are read from the left, two digits to a byte: digits 0 and 1 are "01" for byte 0,
  // digits 16 and 17 are "AB" for byte 8, and the last two are "89" for byte 31. Upper and lower
  // case count alike.
  EXPECT_EQ(identity.crc32, 0xDEADBEEFu);
  EXPECT_EQ(identity.sha256[0], 0x01);
  EXPECT_EQ(identity.sha256[8], 0xAB);
  EXPECT_EQ(identity.sha256[31], 0x89);
}

TEST(RomCfg, ReadsTheFirstLineWithoutItsLineBreak) {
  const std::string dir = scratch_dir("cfg");
  const std::string cfg = dir + "/rom.cfg";
  struct Case {
    std::string text;
    bool ok;
    const char* path;
  };
  const Case cases[] = {
      {"/roms/game.sfc\n", true, "/roms/game.sfc"},
      {"/roms/game.sfc\r\n", true, "/roms/game.sfc"},
      {"/roms/game.sfc", true, "/roms/game.sfc"},
      {"/roms/a.sfc\n/roms/b.sfc\n", true, "/roms/a.sfc"},
      {"", false, ""},
      {"\r\n", false, ""},
      {std::string(5000, 'x'), false, ""},  // not a path file of ours
  };
  for (const Case& c : cases) {
    write_text(cfg, c.text);
    // Filled beforehand, so a refused read passes only if it empties the buffer; a caller must not
    // find an old path there.
    char out[256] = "junk";
    testing::internal::CaptureStderr();
    EXPECT_EQ(rom_cfg_read(cfg.c_str(), out, sizeof out), c.ok) << c.text.substr(0, 40);
    testing::internal::GetCapturedStderr();
    EXPECT_STREQ(out, c.path) << c.text.substr(0, 40);
  }
  // A path longer than the caller's room is refused, never cut: a cut path
  // names another file. One that just fits, CR LF and all, is read.
  char small[6];
  write_text(cfg, "/roms/game.sfc\n");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(rom_cfg_read(cfg.c_str(), small, sizeof small));
  testing::internal::GetCapturedStderr();
  EXPECT_STREQ(small, "");
  for (const char* text : {"/roms", "/roms\n", "/roms\r\n", "/roms\r"}) {
    write_text(cfg, text);
    EXPECT_TRUE(rom_cfg_read(cfg.c_str(), small, sizeof small)) << text;
    EXPECT_STREQ(small, "/roms") << text;
  }

  char out[64] = "junk";
  EXPECT_FALSE(rom_cfg_read((dir + "/missing.cfg").c_str(), out, sizeof out));
  EXPECT_STREQ(out, "");
  const std::string fifo = dir + "/fifo.cfg";
  // A plain blocking open of a FIFO for reading waits for a writer, and none ever comes here: a
  // reader that does not guard against this hangs the test.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(rom_cfg_read(fifo.c_str(), out, sizeof out));  // returns instead of waiting for a writer
  EXPECT_NE(testing::internal::GetCapturedStderr().find("rom.cfg ignored"), std::string::npos);
}

// The reader takes the first line and drops its line break, so a path containing one would come
// back as a different path: "/roms/a\n/etc/passwd" would be read as "/roms/a". Such a path is
// refused before the file is touched.
TEST(RomCfg, WritesOneLineAndRefusesWhatWouldNotReadBack) {
  const std::string dir = scratch_dir("cfg-write");
  const std::string cfg = dir + "/rom.cfg";
  EXPECT_TRUE(rom_cfg_write(cfg.c_str(), "/roms/My Game (USA).sfc"));
  EXPECT_EQ(read_text(cfg), "/roms/My Game (USA).sfc\n");
  EXPECT_FALSE(rom_cfg_write(cfg.c_str(), ""));
  EXPECT_FALSE(rom_cfg_write(cfg.c_str(), "/roms/a\n/etc/passwd"));
  EXPECT_FALSE(rom_cfg_write(cfg.c_str(), "/roms/a\r"));
  EXPECT_EQ(read_text(cfg), "/roms/My Game (USA).sfc\n") << "a refused write leaves the file";
  testing::internal::CaptureStderr();
  // The missing parent folders are not created; the write just fails.
  EXPECT_FALSE(rom_cfg_write((dir + "/no/such/folder/rom.cfg").c_str(), "/roms/a.sfc"));
  testing::internal::GetCapturedStderr();
}

TEST(RomLoad, DropsACopierHeaderAndRefusesWhatIsNoRomFile) {
  const std::string dir = scratch_dir("load");
  write_bytes(dir + "/headered.smc", rom_bytes(1049088, 1));  // 1 MiB + 512
  write_bytes(dir + "/plain.sfc", rom_bytes(1048576, 1));
  // 1000 bytes are more than a header's 512 but not a header plus whole KiB, so nothing is dropped
  // and the start stays 0.
  write_bytes(dir + "/odd.sfc", rom_bytes(1000, 1));
  write_bytes(dir + "/empty.sfc", {});
  fs::create_directories(dir + "/folder.sfc");
  ASSERT_EQ(mkfifo((dir + "/fifo.sfc").c_str(), 0600), 0);
  struct Case {
    std::string path;
    bool ok;
    // Where the ROM begins within the bytes read, and its length without the header: 1049088 bytes
    // with a header give 512 and 1048576.
    size_t start, size;
    const char* says;
  };
  const Case cases[] = {
      {dir + "/headered.smc", true, 512, 1048576, ""},
      {dir + "/plain.sfc", true, 0, 1048576, ""},
      {dir + "/odd.sfc", true, 0, 1000, ""},
      {dir + "/empty.sfc", false, 0, 0, ""},
      {dir + "/missing.sfc", false, 0, 0, "[Launcher] Cannot open '"},
      {dir + "/folder.sfc", false, 0, 0, "a directory"},
      {dir + "/fifo.sfc", false, 0, 0, "a named pipe"},
      {"/dev/zero", false, 0, 0, "a device"},
  };
  for (const Case& c : cases) {
    // Declared inside the loop, so a row cannot pass on what an earlier file left in the image.
    RomFileImage image;
    testing::internal::CaptureStderr();
    EXPECT_EQ(rom_load_image(c.path.c_str(), &image), c.ok) << c.path;
    const std::string err = testing::internal::GetCapturedStderr();
    // An empty `says` is found in any text, so those rows, the empty file among them, leave the
    // message unchecked.
    EXPECT_NE(err.find(c.says), std::string::npos) << c.path << ": " << err;
    if (c.ok) {
      EXPECT_EQ(image.start, c.start) << c.path;
      EXPECT_EQ(image.size, c.size) << c.path;
    }
  }
}

TEST(RomVerify, MatchMismatchAndUnreadable) {
  const std::string dir = scratch_dir("verify");
  const std::vector<uint8_t> image = rom_bytes(1048576, 3);
  // The header bytes are 0xEE, not zero or a copy of the image, and they would change the digest
  // if they were hashed. The file matches only when its first 512 bytes are skipped.
  std::vector<uint8_t> headered(512 + image.size(), 0xEE);
  memcpy(headered.data() + 512, image.data(), image.size());
  write_bytes(dir + "/good.sfc", image);
  write_bytes(dir + "/good-headered.smc", headered);
  write_bytes(dir + "/wrong.sfc", rom_bytes(1048576, 4));
  const std::vector<uint8_t> expected = digest_of(image.data(), image.size());

  reset_fakes({});
  EXPECT_TRUE(rom_verify((dir + "/good.sfc").c_str(), expected.data(), &kFakeOps));
  EXPECT_TRUE(rom_verify((dir + "/good-headered.smc").c_str(), expected.data(), &kFakeOps));
  // Without a digest the answer is true even for a file that does not exist, so true here does not
  // promise a readable ROM.
  EXPECT_TRUE(rom_verify((dir + "/missing.sfc").c_str(), nullptr, &kFakeOps)) << "nothing to check";
  EXPECT_TRUE(g_warnings.empty());

  testing::internal::CaptureStderr();
  EXPECT_FALSE(rom_verify((dir + "/wrong.sfc").c_str(), expected.data(), &kFakeOps));
  const std::string err = testing::internal::GetCapturedStderr();
  // The same size and seed as wrong.sfc, which gives the digest the message must show under "Got".
  const std::vector<uint8_t> wrong = rom_bytes(1048576, 4);
  // Appended piece by piece: GCC 12 at -O3 takes "literal" + a temporary
  // string for an overlapping copy (-Wrestrict).
  std::string message = "ROM SHA-256 mismatch.\n\nExpected:\n";
  message += hex_of(expected);
  message += "\n\nGot:\n";
  message += hex_of(digest_of(wrong.data(), wrong.size()));
  message += "\n\nPlease select the correct ROM file.";
  // Standard error and the box carry the same text; only the prefix and the final line break
  // differ.
  EXPECT_EQ(err, "[Launcher] " + message + "\n");
  ASSERT_EQ(g_warnings.size(), 1u);
  EXPECT_EQ(g_warnings[0], "Wrong ROM|" + message);

  // The mismatch above left one warning in the list, which would spoil the empty check below.
  reset_fakes({});
  testing::internal::CaptureStderr();
  EXPECT_FALSE(rom_verify((dir + "/missing.sfc").c_str(), expected.data(), &kFakeOps));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Cannot open"), std::string::npos);
  EXPECT_TRUE(g_warnings.empty()) << "no box for a file that cannot be read";
}

// Each row plays one start from the arguments, the remembered file and the dialog's answers, then
// checks the ROM chosen, what rom.cfg holds afterwards and how often the user was bothered. A
// command-line ROM is taken even when it fails the check; a ROM from rom.cfg or the dialog has to
// match.
TEST(RomChoose, CommandLineThenRomCfgThenTheDialog) {
  const std::string dir = scratch_dir("choose");
  const std::string good = dir + "/good.sfc";
  const std::string wrong = dir + "/wrong.sfc";
  const std::string cfg = dir + "/rom.cfg";
  const std::vector<uint8_t> image = rom_bytes(65536, 5);
  write_bytes(good, image);
  write_bytes(wrong, rom_bytes(65536, 6));
  const std::vector<uint8_t> expected = digest_of(image.data(), image.size());
  struct Case {
    const char* what;
    std::vector<std::string> args;  // after argv[0]
    // A name inside the scratch folder; the loop writes it out as a full path.
    const char* cfg_before;         // null: no rom.cfg
    std::deque<std::string> dialog;
    bool ok;
    std::string chosen;
    std::string cfg_after;  // "" when there is none
    int dialog_calls;
    size_t warnings;
    const char* says;  // on standard error
  };
  const Case cases[] = {
      {"command-line ROM that matches", {"--paused", good}, nullptr, {}, true, good, good + "\n", 0, 0, ""},
      {"wrong command-line ROM runs after the box",
       {wrong},
       nullptr,
       {},
       true,
       wrong,
       "",
       0,
       1,
       "Warning: SHA-256 mismatch for '"},
      {"missing command-line ROM passes the choice",
       {dir + "/missing.sfc"},
       nullptr,
       {},
       true,
       dir + "/missing.sfc",
       "",
       0,
       0,
       "Cannot open"},
      {"remembered ROM", {}, "good.sfc", {}, true, good, good + "\n", 0, 0, ""},
      {"wrong remembered ROM asks the dialog", {}, "wrong.sfc", {good}, true, good, good + "\n", 1, 1, ""},
      {"no rom.cfg, cancelled", {}, nullptr, {""}, false, "", "", 1, 0, "[Launcher] No ROM selected - exiting.\n"},
      {"wrong choices ask again", {}, nullptr, {wrong, wrong, ""}, false, "", "", 3, 2, "No ROM selected"},
      {"a lone dash is no ROM", {"-"}, nullptr, {good}, true, good, good + "\n", 1, 0, ""},
  };
  for (const Case& c : cases) {
    // An earlier row may have written rom.cfg, and a remembered ROM would then keep the dialog
    // from being asked.
    fs::remove(cfg);
    if (c.cfg_before != nullptr) write_text(cfg, dir + "/" + c.cfg_before + "\n");
    reset_fakes(c.dialog);
    // The pointers lead into `c.args`, which outlives the call.
    std::vector<const char*> args = {"brindle"};
    for (const std::string& arg : c.args) args.push_back(arg.c_str());
    char out[1024] = "junk";
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const bool ok = rom_choose(static_cast<int>(args.size()), args.data(), out, sizeof out, expected.data(),
                               cfg.c_str(), &kFakeOps);
    const std::string printed = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ok, c.ok) << c.what << ": " << err;
    // A cancelled choice has to replace "junk" with an empty path.
    EXPECT_EQ(out, c.chosen) << c.what;
    // Only a ROM that passed the check is remembered. The wrong and the missing command-line ROM
    // are both chosen, yet neither leaves a rom.cfg behind.
    EXPECT_EQ(fs::exists(cfg) ? read_text(cfg) : "", c.cfg_after) << c.what;
    EXPECT_EQ(g_dialog_calls, c.dialog_calls) << c.what;
    // One box for each mismatch, none for a cancel: the answers wrong, wrong, cancel make 3 dialog
    // calls and 2 warnings.
    EXPECT_EQ(g_warnings.size(), c.warnings) << c.what;
    EXPECT_NE(err.find(c.says), std::string::npos) << c.what << ": " << err;
    // The chosen ROM is announced on standard output, apart from the complaints on standard error,
    // and nothing is printed there when no ROM was chosen.
    EXPECT_EQ(printed, c.ok ? "[Launcher] ROM: " + c.chosen + "\n" : "") << c.what;
  }
}

TEST(RomChoose, ACommandLineRomThatDoesNotFitIsRefusedNotCut) {
  const std::string dir = scratch_dir("too-long");
  std::string rom = "/tmp/";
  // 5 + 1100 + 4 makes 1109 characters, too many for the 1024 bytes of `out`. With no digest to
  // check, the length is the only reason to refuse.
  rom.append(1100, 'r');
  rom += ".sfc";
  const char* args[] = {"brindle", rom.c_str()};
  char out[1024];
  reset_fakes({});
  testing::internal::CaptureStderr();
  EXPECT_FALSE(rom_choose(2, args, out, sizeof out, nullptr, (dir + "/rom.cfg").c_str(), &kFakeOps));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("[Launcher] ROM path too long"), std::string::npos);
  EXPECT_STREQ(out, "");
  // A refused path is not remembered either, or the next start would meet it again.
  EXPECT_FALSE(fs::exists(dir + "/rom.cfg"));
}

TEST(RomChoose, WithoutAnExpectedDigestEveryRomIsTaken) {
  const std::string dir = scratch_dir("unverified");
  write_bytes(dir + "/any.sfc", rom_bytes(4096, 9));
  const std::string rom = dir + "/any.sfc";
  const std::string cfg = dir + "/rom.cfg";
  const char* args[] = {"brindle", rom.c_str()};
  char out[1024];
  reset_fakes({});
  testing::internal::CaptureStdout();
  EXPECT_TRUE(rom_choose(2, args, out, sizeof out, nullptr, cfg.c_str(), &kFakeOps));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, rom);
  // With no digest to compare, the ROM is remembered as if it had matched.
  EXPECT_EQ(read_text(cfg), rom + "\n");
  EXPECT_TRUE(g_warnings.empty());
}

// Child: the real SDL dialog, with whatever desktop the environment gives.
TEST(RomDialogChild, DISABLED_AsksSdl) {
  // Runs in a process of its own, because SDL reads the display settings from the environment and
  // each case needs different ones. The DISABLED_ prefix keeps it out of a normal run; the test
  // below starts it by name.
  char out[1024];
  const bool chosen = rom_dialog(out, sizeof out);
  // The answer goes back to the parent as text, and a cancel is an ordinary result, so the exit
  // code stays 0.
  printf("chosen=%d\n", chosen ? 1 : 0);
}

TEST(RomDialog, NoDesktopOrAFailingDialogIsACancelInBoundedTime) {
  const std::string dir = scratch_dir("dialog");
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> env;
    const char* says;
  };
  // "env" sets, never unsets: an empty value counts as unset. Without a
  // D-Bus session or zenity on the PATH, SDL's video either does not start
  // (no X server at the display) or the dialog answers with an error (the
  // test runner's virtual display): a cancel either way.
  const char* display = getenv("DISPLAY");
  const std::string some_display = display != nullptr && display[0] != '\0' ? display : ":97";
  // Started on a display, SDL loads the X11 libraries and unloads them at
  // its quit; LeakSanitizer then finds their leftovers in no module it can
  // name, so no suppression can single them out. Leaks are not what this
  // child is for.
  const char* asan = getenv("ASAN_OPTIONS");
  // Appended, so the runner's own options stay in force and this one, coming last, decides about
  // leaks.
  const std::string no_leak_check = std::string(asan != nullptr ? asan : "") + ":detect_leaks=0";
  const Case cases[] = {
      {"no display", {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, ""},
      {"dummy video driver", {{"DISPLAY", ":97"}, {"SDL_VIDEODRIVER", "dummy"}}, ""},
      {"no portal, no zenity",
       {{"DISPLAY", some_display},
        {"WAYLAND_DISPLAY", ""},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"},
        {"PATH", "/nonexistent"},
        {"ASAN_OPTIONS", no_leak_check}},
       "[Launcher] File dialog "},
  };
  for (const Case& c : cases) {
    // A fresh run for each case, so no variable of the previous environment is carried along.
    ChildRun run;
    run.env = c.env;
    run.timeout_seconds = 60;  // a hang guard, not a timing check
    const ChildResult result = run_self_test(self_program_path(), "RomDialogChild.DISABLED_AsksSdl", run, dir);
    // Checked apart from the answer: a child that crashes after printing "chosen=0" must fail too.
    EXPECT_EQ(result.exit_code, 0) << c.what << ": " << result.err;
    EXPECT_NE(result.out.find("chosen=0\n"), std::string::npos) << c.what << ": " << result.out;
    // Only the last case demands a message. The other two have an empty text, which any output
    // satisfies.
    EXPECT_NE(result.err.find(c.says), std::string::npos) << c.what << ": " << result.err;
  }
}

}  // namespace
