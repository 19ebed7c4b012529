// Save-state files on a running machine (the state_soak test ROM): a slot
// round trip, every older version the reader takes, refused files leaving the
// machine as it was, a kill or a full disk during a save keeping the old
// file, the title extension and a thumbnail block, the resume file and the
// autosave.
#include "host/saves/savestate_file.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/bus/dma.h"
#include "core/console/frame.h"
#include "core/console/machine_state.h"
#include "core/machine/machine.h"
#include "core/ppu/ppu.h"
#include "core/sound/apu.h"
#include "core/sound/sdsp.h"
#include "game/dustfall_game.h"
#include "host/base/audio_internal.h"
#include "host/base/file_io.h"
#include "host/base/game_info.h"
#include "host/base/state_stream.h"
#include "host/saves/battery_file.h"
#include "host/saves/save_dir.h"
#include "tests/game/rom_fixture.h"
#include "tests/host/saves/saves_test_support.h"

namespace {

// Offsets of the body's blocks, from the layout in machine_state.h; the
// cartridge block of a chipless cartridge is its SRAM.
constexpr size_t kSoundBlockSize = 99255;
// Offsets count from the start of the body. In a whole file or memory image the 8-byte header
// comes first, so a test that patches one adds 8.
struct BodyLayout {
  size_t ppu, timing, pad_latches, joypads, vblank, resume;
};
// Each offset is the one before it plus the sizes of the blocks between them. The SRAM size is
// read from the running machine, so this is right only after a cartridge has been built.
BodyLayout body_layout() {
  BodyLayout at{};
  at.ppu = kSnesRegsBlockSize + kSoundBlockSize + kDmaStateBlockSize;
  at.timing = at.ppu + kPpuStateBlockSize + static_cast<size_t>(g_sram_size);
  at.pad_latches = at.timing + kSnesTimingBlockSize + kWramSize + kSnesWmaddBlockSize;
  at.joypads = at.pad_latches + kSnesPadLatchBlockSize;
  at.vblank = at.joypads + 58;
  at.resume = at.vblank + kSnesVblankBlockSize;
  return at;
}

// The version is copied in the host's byte order right behind the four magic bytes. The tests use
// a literal 8 for this header's length when they cut or patch files.
Bytes header_for(uint32_t version) {
  Bytes header(kSaveStateHeaderSize);
  memcpy(header.data(), kSaveStateMagic, 4);
  memcpy(header.data() + 4, &version, 4);
  return header;
}

// The first call, with no buffer, only returns the length; the second fills the buffer. Comparing
// two of these images is how the tests tell whether the machine changed.
Bytes memory_image() {
  Bytes image(savestate_save_memory(nullptr, 0));
  EXPECT_EQ(savestate_save_memory(image.data(), image.size()), image.size());
  return image;
}

// The machine's body at `version`, as the walk writes it.
Bytes body_at(uint32_t version) {
  // The version is machine-wide and decides which blocks the walk writes, so it is set before the
  // sizing pass and put back afterwards. It goes back to the current version, not to whatever was
  // set before the call.
  snes_set_state_version(version);
  // A dry walk without a buffer: the stream only advances its position, which is then the exact
  // size for the second walk.
  StateStream sizing = state_stream_memory(nullptr, 0, kStateSave);
  snes_serialize(g_snes, &sizing);
  Bytes body(sizing.position);
  StateStream stream = state_stream_memory(body.data(), body.size(), kStateSave);
  snes_serialize(g_snes, &stream);
  snes_set_state_version(kSnesStateVersion);
  return body;
}

Bytes wram_now() { return Bytes(g_wram, g_wram + kWramSize); }

// Each test gets a scratch folder named after it and works inside it, which is why the tests can
// use relative paths such as saves/save1.sav without meeting each other's files.
class SaveStates : public testing::Test {
 protected:
  // The working folder changes first, so that the saves folder is made inside the scratch folder.
  // The game info and the state version outlive a test, and a load can leave an older version set,
  // so both are reset before the machine is built.
  void SetUp() override {
    dir_ = test_scratch_dir("savestates", testing::UnitTest::GetInstance()->current_test_info()->name());
    here_ = std::make_unique<WorkIn>(dir_);
    save_dir_ensure();
    snes_set_game_info(&kDustfallGameInfo);
    snes_set_state_version(kSnesStateVersion);
    ASSERT_TRUE(machine_.build(load_test_rom("state_soak")));
  }
  // Some tests install a game info with handlers of their own; the next test must not start with
  // them.
  void TearDown() override { snes_set_game_info(&kDustfallGameInfo); }

  void run(int frames) {
    // The input is a multiplicative hash of the frame number, cut to 24 bits: frame 0 gives 0,
    // frame 1 gives 0x9E3779, frame 2 gives 0x3C6EF3. The counter is not part of the state, so
    // after a load the run goes on with new inputs rather than repeating the old ones.
    for (int i = 0; i < frames; i++) snes_run_frame((frame_++ * 0x9E3779B1u) >> 8 & 0xFFFFFF);
  }

  std::string dir_;
  std::unique_ptr<WorkIn> here_;
  BuiltMachine machine_;
  uint32_t frame_ = 0;
};

TEST_F(SaveStates, ASlotComesBackAsItWasSaved) {
  run(40);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(savestate_slot(kSlotSave, 3));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "*** Saving slot 3: saves/save3.sav\n");
  const Bytes saved = get_bytes("saves/save3.sav");
  // The slot file holds exactly what a save to memory gives, so the other tests can use either
  // form as the reference.
  ASSERT_EQ(saved, memory_image());
  EXPECT_EQ(Bytes(saved.begin(), saved.begin() + 8), header_for(10));
  const Bytes wram = wram_now();
  run(40);
  // Guards the checks below: had WRAM not moved on, a load that did nothing would pass them.
  ASSERT_NE(wram_now(), wram);
  const uint64_t epoch = snes_state_epoch();
  testing::internal::CaptureStdout();
  ASSERT_TRUE(savestate_slot(0, 3));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "*** Loading slot 3: saves/save3.sav\n");
  // A successful load raises the epoch by exactly one; the refused loads further down must leave
  // it alone.
  EXPECT_EQ(snes_state_epoch(), epoch + 1);
  EXPECT_EQ(wram_now(), wram);
  EXPECT_EQ(memory_image(), saved);
}

// The older layouts are cut from this machine's version-10 body by the
// layout's block offsets: version 9 (and 8, the same layout for a cartridge
// without a SuperFX) ends before the vblank flag and the resume block,
// version 7 also before the joypad block, version 6 also before the pad
// latches. Each loads, and saving at its version gives its body back.
TEST_F(SaveStates, EveryOlderVersionTheReaderTakesLoads) {
  run(30);
  const Bytes body = body_at(kSnesStateVersion);
  const BodyLayout at = body_layout();
  // The offsets are added up by hand from block sizes. Finding two tags where they are expected
  // proves the sums before the body is cut at them.
  ASSERT_EQ(memcmp(body.data() + at.ppu, "PPU0", 4), 0) << "the layout moved";
  ASSERT_EQ(memcmp(body.data() + at.resume, kSnesResumeTag, 4), 0) << "the layout moved";
  const Bytes wram = wram_now();
  const struct {
    uint32_t version;
    // Where this version's layout stops, as an offset into the version-10 body.
    size_t end;
  } cases[] = {{9, at.vblank}, {8, at.vblank}, {7, at.joypads}, {6, at.pad_latches}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    Bytes file = header_for(c.version);
    file.insert(file.end(), body.begin(), body.begin() + static_cast<long>(c.end));
    const std::string path = "saves/v" + std::to_string(c.version) + ".sav";
    put_bytes(path, file);
    // Moves the machine away from the saved state, so that the match after the load can only come
    // from the file.
    run(10);
    ASSERT_NE(wram_now(), wram);
    ASSERT_TRUE(savestate_load_file(path.c_str()));
    EXPECT_EQ(wram_now(), wram);
    // A load leaves the machine at the file's version. This has to be checked before body_at,
    // which sets the current version again.
    EXPECT_EQ(snes_state_version(), c.version);
    EXPECT_EQ(body_at(c.version), Bytes(file.begin() + 8, file.end()));
    run(5);  // and it runs on
    EXPECT_EQ(snes_floor_stopped(), 0);
  }
}

// Files the reader refuses: each leaves the machine byte for byte as it was,
// the epoch and the state version unchanged.
TEST_F(SaveStates, RefusedFilesLeaveTheMachineAsItWas) {
  run(20);
  const Bytes good = memory_image();
  const Bytes body = body_at(kSnesStateVersion);
  const BodyLayout at = body_layout();
  // The machine now differs from the good image, so a refused file that had been applied in part
  // would show in the comparison.
  run(20);
  // Patches a copy of the good image. The offset counts from the start of the file, header
  // included.
  const auto with = [&good](size_t offset, std::initializer_list<uint8_t> bytes) {
    Bytes changed = good;
    std::copy(bytes.begin(), bytes.end(), changed.begin() + static_cast<long>(offset));
    return changed;
  };
  // A well-formed version 6 file, of the kind the test above loads. Only the title's minimum of 7
  // makes it refused here.
  Bytes version6 = header_for(6);
  version6.insert(version6.end(), body.begin(), body.begin() + static_cast<long>(at.pad_latches));
  static GameInfo from_version7 = kDustfallGameInfo;
  from_version7.min_state_version = 7;
  const struct Case {
    const char* name;
    Bytes file;
    // Which of the two messages to expect: the header was turned down, or the header passed and
    // reading the body failed. Eight good bytes with nothing behind them are the second kind.
    bool header_refused;
    const GameInfo* info;
  } cases[] = {
      {"empty", {}, true, &kDustfallGameInfo},
      {"seven bytes", Bytes(good.begin(), good.begin() + 7), true, &kDustfallGameInfo},
      {"the header alone", Bytes(good.begin(), good.begin() + 8), false, &kDustfallGameInfo},
      {"half the body", Bytes(good.begin(), good.begin() + static_cast<long>(good.size() / 2)), false,
       &kDustfallGameInfo},
      {"one byte short", Bytes(good.begin(), good.end() - 1), false, &kDustfallGameInfo},
      {"another magic", with(0, {'S', 'L', 'T', 'X'}), true, &kDustfallGameInfo},
      {"version 5", with(4, {5, 0, 0, 0}), true, &kDustfallGameInfo},
      {"version 11", with(4, {11, 0, 0, 0}), true, &kDustfallGameInfo},
      {"version 6 below the title's minimum", version6, true, &from_version7},
      {"the picture unit's block misplaced", with(8 + at.ppu, {'Q'}), false, &kDustfallGameInfo},
      {"a beam position outside the frame", with(8 + at.timing, {0xFF, 0x7F}), false, &kDustfallGameInfo},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    snes_set_game_info(c.info);
    put_bytes("saves/bad.sav", c.file);
    // Taken after the case's game info is installed, so that both images are made under the same
    // title.
    const Bytes before = memory_image();
    const uint64_t epoch = snes_state_epoch();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(savestate_load_file("saves/bad.sav"));
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_NE(said.find(c.header_refused ? "Save file saves/bad.sav: bad magic/version" : "Save read error: saves/bad.sav"),
              std::string::npos)
        << said;
    // The same bytes must be refused from memory as well; the image compared below has then
    // survived both attempts.
    EXPECT_FALSE(savestate_load_memory(c.file.data(), c.file.size()));
    EXPECT_EQ(memory_image(), before);
    EXPECT_EQ(snes_state_epoch(), epoch);
    EXPECT_EQ(snes_state_version(), kSnesStateVersion);
    snes_set_game_info(&kDustfallGameInfo);
  }
  EXPECT_FALSE(savestate_load_file("saves/none.sav"));
  EXPECT_FALSE(savestate_load_memory(nullptr, 100));
  // The unpatched image still loads, so the refusals came from the damage and not from a machine
  // that had stopped taking states.
  EXPECT_TRUE(savestate_load_memory(good.data(), good.size()));
}

// The names the file writer passes to its step hook, in the order it reaches them. The kill test
// relies on the rename being at index 3, so a step added in front of it changes that number too.
const char* const kReplaceSteps[] = {"temp-open", "temp-written", "temp-synced", "renamed", "folder-synced"};
const char* g_kill_at = nullptr;
// SIGKILL cannot be caught, so no cleanup runs and the files stay as they were at that step. The
// name to stop at must be set before the hook is installed, because strcmp reads it at every step.
void kill_at_step(const char* step) {
  if (strcmp(step, g_kill_at) == 0) raise(SIGKILL);
}

// A child process is killed at each step of the save in turn, and the parent looks at what is left
// on the disk: the whole old file before the rename, the whole new one from the rename on.
TEST_F(SaveStates, AKillDuringASaveLeavesTheOldFileOrTheNew) {
  run(10);
  ASSERT_TRUE(savestate_save_file("saves/save1.sav"));
  const Bytes old_file = get_bytes("saves/save1.sav");
  for (size_t step = 0; step < std::size(kReplaceSteps); step++) {
    SCOPED_TRACE(kReplaceSteps[step]);
    // The rounds after the rename leave the new file behind, so each round starts by putting the
    // old one back.
    put_bytes("saves/save1.sav", old_file);
    // Unwritten output in stdio's buffers would be copied into the child by fork and could then
    // appear twice.
    fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      run(3);
      // The parent cannot see the child's memory, so the child writes down what its save should
      // hold. That happens before the hook is set, so the kill cannot cut this file short.
      put_bytes("expected.bin", memory_image());
      g_kill_at = kReplaceSteps[step];
      g_file_write_step_hook = kill_at_step;
      savestate_save_file("saves/save1.sav");
      // Reached only when the hook never fired; the parent then sees a normal exit and fails the
      // round. It also keeps the child from running on into the parent's part of the test.
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    const Bytes now = get_bytes("saves/save1.sav");
    // Indexes 0 to 2 stop before the rename, 3 and 4 after it.
    const bool renamed = step >= 3;
    EXPECT_EQ(now, renamed ? get_bytes("expected.bin") : old_file);
    // Shows that the old and new states differ; if they were equal, the check above would pass
    // whichever file was left.
    EXPECT_NE(now, renamed ? old_file : get_bytes("expected.bin"));
    testing::internal::CaptureStdout();
    EXPECT_TRUE(savestate_load_file("saves/save1.sav"));
    testing::internal::GetCapturedStdout();
  }
}

TEST_F(SaveStates, AFailedWriteKeepsTheOldFile) {
  run(10);
  ASSERT_TRUE(savestate_save_file("saves/save2.sav"));
  const Bytes old_file = get_bytes("saves/save2.sav");
  // The block runs in a child process, so the lowered limit does not touch this one. With SIGXFSZ
  // ignored, a write past the limit returns an error instead of ending the process. The 65536
  // bytes allowed are fewer than the sound block's 99255 alone, so the save must fail, and exit
  // code 0 means it said so.
  EXPECT_EXIT(
      {
        signal(SIGXFSZ, SIG_IGN);
        run(3);
        rlimit limit;
        limit.rlim_cur = limit.rlim_max = 65536;
        setrlimit(RLIMIT_FSIZE, &limit);
        _exit(savestate_save_file("saves/save2.sav") ? 1 : 0);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_EQ(get_bytes("saves/save2.sav"), old_file);
  // The folder must hold the old file and nothing else: a failed save also removes its temporary
  // file.
  size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator("saves")) {
    EXPECT_EQ(entry.path().filename(), "save2.sav");
    entries++;
  }
  EXPECT_EQ(entries, 1u);
}

// The audio thread never waits for the disk: every step of a file's write
// comes with the audio lock released.
int32_t g_deepest_lock = 0;
// Counts the hook's calls, since a deepest lock of 0 would prove nothing if the hook had never
// run.
int g_steps_seen = 0;
void note_lock_depth(const char*) {
  g_deepest_lock = std::max(g_deepest_lock, host_audio_thread_lock()->depth);
  g_steps_seen++;
}

TEST_F(SaveStates, NoFileIsWrittenUnderTheAudioLock) {
  run(5);
  Bytes sram(8192, 1);
  BatteryFile battery{};
  ASSERT_TRUE(battery_init(&battery, kSaveDir, nullptr, sram.data(), sram.size()));
  testing::internal::CaptureStderr();
  battery_load(&battery);
  testing::internal::GetCapturedStderr();
  // Installed only after the battery has been loaded, so the steps counted are those of the three
  // saves.
  g_file_write_step_hook = note_lock_depth;
  g_deepest_lock = 0;
  g_steps_seen = 0;
  EXPECT_TRUE(savestate_save_file("saves/save4.sav"));
  EXPECT_TRUE(battery_save(&battery));
  EXPECT_TRUE(battery_save(&battery));
  // The hook is global and would go on counting in later tests.
  g_file_write_step_hook = nullptr;
  // Five steps for the state file, five for the first battery save and six for the second, which
  // finds a battery file already there.
  EXPECT_EQ(g_steps_seen, 5 + 5 + 6);
  EXPECT_EQ(g_deepest_lock, 0);
}

// ---- The title's extension and the thumbnail block ----

uint32_t g_extension_value = 0;
// Separate from the value that is saved: a load changes only this one, so a test that zeroes it
// first can see that the load handler ran.
uint32_t g_extension_loaded = 0;
// Eight bytes, the tag and then the value. The tests rely on that length when they cut the
// extension off the end of an image.
void extension_save(StateStream* stream) {
  uint8_t bytes[8] = {'E', 'X', 'T', '1'};
  memcpy(bytes + 4, &g_extension_value, 4);
  stream->transfer(stream, bytes, sizeof bytes);
}
// The same transfer call fills the buffer when the stream is loading. The bytes count only if the
// stream reports no error and the tag matches; otherwise the loaded value stays as it was.
void extension_load(StateStream* stream, int) {
  uint8_t bytes[8] = {};
  stream->transfer(stream, bytes, sizeof bytes);
  if (!stream->error && memcmp(bytes, "EXT1", 4) == 0) memcpy(&g_extension_loaded, bytes + 4, 4);
}
// Wants more than any image holds.
void extension_load_too_much(StateStream* stream, int) {
  // The saved extension is 8 bytes long, so asking for 64 runs past the end of the image and makes
  // the load fail after the body has already been read.
  uint8_t bytes[64];
  stream->transfer(stream, bytes, sizeof bytes);
}

TEST_F(SaveStates, TheExtensionFollowsTheBodyPastAThumbnail) {
  static GameInfo with_extension = kDustfallGameInfo;
  with_extension.state_ext_save = extension_save;
  with_extension.state_ext_load = extension_load;
  snes_set_game_info(&with_extension);
  run(10);
  g_extension_value = 0x12345678;
  const uint64_t length = savestate_save_memory(nullptr, 0);
  Bytes image(length);
  ASSERT_EQ(savestate_save_memory(image.data(), length), length);
  // One byte too few gives 0, not a shortened image.
  EXPECT_EQ(savestate_save_memory(image.data(), length - 1), 0u);
  EXPECT_EQ(Bytes(image.end() - 8, image.end() - 4), (Bytes{'E', 'X', 'T', '1'}));

  // A thumbnail block between the body and the extension is stepped over.
  Bytes thumb(kSaveStateThumbBlockSize, 0xAB);
  const SaveStateThumbHeader header{{'S', 'T', 'H', 'B'}, kSaveStateThumbWidth, kSaveStateThumbHeight};
  memcpy(thumb.data(), &header, sizeof header);
  // Rebuilds the image as body, thumbnail, extension; the last 8 bytes are the extension.
  Bytes with_thumb(image.begin(), image.end() - 8);
  with_thumb.insert(with_thumb.end(), thumb.begin(), thumb.end());
  with_thumb.insert(with_thumb.end(), image.end() - 8, image.end());
  run(10);
  g_extension_loaded = 0;
  ASSERT_TRUE(savestate_load_memory(with_thumb.data(), with_thumb.size()));
  EXPECT_EQ(g_extension_loaded, 0x12345678u);
  // The image made now has no thumbnail, and its extension matches because the value to save is
  // still 0x12345678.
  EXPECT_EQ(memory_image(), image);

  // An extension that fails undoes the whole load.
  with_extension.state_ext_load = extension_load_too_much;
  run(10);
  // Makes the present image differ from the one about to be loaded in its extension as well as in
  // the machine's state.
  g_extension_value = 7;
  const Bytes before = memory_image();
  const uint64_t epoch = snes_state_epoch();
  EXPECT_FALSE(savestate_load_memory(image.data(), image.size()));
  EXPECT_EQ(memory_image(), before);
  EXPECT_EQ(snes_state_epoch(), epoch);
}

TEST_F(SaveStates, AThumbnailGoesIntoTheSlotFileAndComesBackWithoutChangingTheLoad) {
  std::vector<uint32_t> picture(kSaveStateThumbPixels);
  // Opaque pixels with a scattered colour, so that a shifted or swapped row would not compare
  // equal: pixel 0 is 0xFF000000 and pixel 1 is 0xFF9E3779.
  for (int i = 0; i < kSaveStateThumbPixels; i++) picture[i] = 0xFF000000u | static_cast<uint32_t>(i * 2654435761u >> 8);
  run(20);
  const Bytes image = memory_image();
  testing::internal::CaptureStdout();
  ASSERT_TRUE(savestate_slot(kSlotSave, 4, picture.data()));
  testing::internal::GetCapturedStdout();
  const Bytes saved = get_bytes("saves/save4.sav");
  // The thumbnail exists only in the file; the image in memory is shorter by exactly that block.
  ASSERT_EQ(saved.size(), image.size() + kSaveStateThumbBlockSize);
  EXPECT_EQ(memcmp(saved.data() + image.size(), "STHB", 4), 0) << "the block follows the body";

  std::vector<uint32_t> read(kSaveStateThumbPixels, 0);
  ASSERT_TRUE(savestate_read_thumbnail("saves/save4.sav", read.data()));
  EXPECT_EQ(read, picture);
  run(20);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(savestate_slot(0, 4));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(memory_image(), image);

  // Files without a whole block: an older save, a cut block, a file a load
  // refuses, no file.
  ASSERT_TRUE(savestate_save_file("saves/plain.sav"));
  Bytes cut(saved.begin(), saved.end() - 1);
  put_bytes("saves/cut.sav", cut);
  Bytes refused = saved;
  // Byte 4 is the low byte of the version. The thumbnail itself is whole, so this file shows that
  // the header is checked before a picture is handed out.
  refused[4] = 5;
  put_bytes("saves/refused.sav", refused);
  for (const char* path : {"saves/plain.sav", "saves/cut.sav", "saves/refused.sav", "saves/none.sav"}) {
    // The fill value shows that a failed read leaves the caller's buffer untouched.
    std::vector<uint32_t> untouched(kSaveStateThumbPixels, 0x11);
    EXPECT_FALSE(savestate_read_thumbnail(path, untouched.data())) << path;
    EXPECT_EQ(untouched, std::vector<uint32_t>(kSaveStateThumbPixels, 0x11)) << path;
  }
}

// Here the block ends 8 bytes before the end of the file, so a reader that simply took the last
// bytes of the file would get the wrong pixels.
TEST_F(SaveStates, AThumbnailIsFoundInFrontOfTheTitlesExtension) {
  static GameInfo with_extension = kDustfallGameInfo;
  with_extension.state_ext_save = extension_save;
  with_extension.state_ext_load = extension_load;
  snes_set_game_info(&with_extension);
  run(10);
  g_extension_value = 0xCAFE;
  const std::vector<uint32_t> picture(kSaveStateThumbPixels, 0xFF336699);
  ASSERT_TRUE(savestate_save_file_with_thumbnail("saves/ext.sav", picture.data()));
  std::vector<uint32_t> read(kSaveStateThumbPixels, 0);
  ASSERT_TRUE(savestate_read_thumbnail("saves/ext.sav", read.data()));
  EXPECT_EQ(read, picture);
  g_extension_loaded = 0;
  ASSERT_TRUE(savestate_load_file("saves/ext.sav"));
  EXPECT_EQ(g_extension_loaded, 0xCAFEu) << "the load steps over the block to the extension";
}

// ---- The resume file and the autosave ----

TEST_F(SaveStates, OnlyTheHostsOwnResumeFileIsDeleted) {
  run(10);
  ASSERT_TRUE(savestate_save_file("saves/resume.sav"));
  const Bytes state = get_bytes("saves/resume.sav");
  put_bytes("mine.sav", state);
  // The link leads to the host's own resume file, yet loading through it must delete neither the
  // link nor the file behind it.
  ASSERT_EQ(symlink("saves/resume.sav", "link.sav"), 0);
  const std::string own = dir_ + "/saves/resume.sav";  // the command line's absolute path

  EXPECT_EQ(resume_state_load((dir_ + "/mine.sav").c_str()), ResumeStateResult::kLoadedAndKept);
  EXPECT_EQ(get_bytes("mine.sav"), state);
  EXPECT_EQ(resume_state_load("link.sav"), ResumeStateResult::kLoadedAndKept);
  EXPECT_TRUE(file_exists("link.sav"));
  EXPECT_TRUE(file_exists("saves/resume.sav"));
  // The same file named by its absolute path is recognised as the host's own and goes away once it
  // has loaded.
  EXPECT_EQ(resume_state_load(own.c_str()), ResumeStateResult::kLoadedAndDeleted);
  EXPECT_FALSE(file_exists("saves/resume.sav"));

  // The header is whole but the body is cut short, so the load fails, and a resume file that did
  // not load is kept.
  put_bytes("saves/resume.sav", Bytes(state.begin(), state.begin() + 1000));
  testing::internal::CaptureStdout();
  EXPECT_EQ(resume_state_load(own.c_str()), ResumeStateResult::kFailed);
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(file_exists("saves/resume.sav"));
}

TEST_F(SaveStates, TheAutosaveHasAFileOfItsOwn) {
  char path[kSaveStatePathSize];
  autosave_path(path, sizeof path);
  EXPECT_STREQ(path, "saves/autosave.sav");
  savestate_slot_path(0, path, sizeof path);
  EXPECT_STREQ(path, "saves/save0.sav");
  run(10);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(savestate_slot(kSlotSave, 0));
  testing::internal::GetCapturedStdout();
  const Bytes slot0 = get_bytes("saves/save0.sav");
  run(10);
  ASSERT_TRUE(autosave_save());
  // Slot 0 was saved ten frames earlier; an autosave that shared its file would have replaced it.
  EXPECT_EQ(get_bytes("saves/save0.sav"), slot0);
  EXPECT_EQ(get_bytes("saves/autosave.sav"), memory_image());
  // With no battery record given there is no battery file to weigh the autosave against, so it
  // loads.
  EXPECT_EQ(autosave_load(nullptr), AutosaveLoadResult::kLoaded);
}

// Slot paths without a prefix or without any game info.
TEST(SaveStateSlots, PathsFollowTheTitle) {
  static GameInfo named = kDustfallGameInfo;
  // A null prefix puts "dustfall_" in front of the name, while the title's unchanged info and a
  // null info both give the bare name.
  named.slot_prefix = nullptr;
  const struct {
    const GameInfo* info;
    int slot;
    const char* path;
  } cases[] = {{&kDustfallGameInfo, 3, "saves/save3.sav"},
               {&named, 0, "saves/dustfall_save0.sav"},
               {&named, -2, "saves/dustfall_save-2.sav"},
               {nullptr, 5, "saves/save5.sav"}};
  for (const auto& c : cases) {
    snes_set_game_info(c.info);
    char path[64];
    savestate_slot_path(c.slot, path, sizeof path);
    EXPECT_STREQ(path, c.path);
  }
  snes_set_game_info(&kDustfallGameInfo);
  // Room for seven characters and the terminator: a path that does not fit is cut and still ends
  // properly.
  char small[8];
  savestate_slot_path(3, small, sizeof small);
  EXPECT_STREQ(small, "saves/s");
}

// A cartridge with battery RAM: the exit writes the battery file first and
// the autosave after it, so the next start loads the autosave; a run that
// ended through the fatal exit left only a newer battery file, whose SRAM the
// older autosave must not replace.
TEST(SaveStateAutosave, NeverPutsOlderBatteryRamOverNewer) {
  const std::string dir = test_scratch_dir("savestates", "autosave-battery");
  WorkIn here(dir);
  snes_set_game_info(&kDustfallGameInfo);
  RomSpec shape;
  shape.chip_type = 0x02;  // ROM, RAM and battery
  shape.sram_size_code = 3;  // 8 KiB
  BuiltMachine machine;
  ASSERT_TRUE(machine.build(build_rom(shape)));
  ASSERT_EQ(g_sram_size, 8192);
  // The seeds make the two contents differ from the first byte on: 4 * 31 = 124 against 5 * 31 =
  // 155.
  const Bytes first = pattern_bytes(8192, 4), later = pattern_bytes(8192, 5);
  // Acts out a program start in the host's order: battery file first, then the autosave, which is
  // judged against that battery. SRAM is cleared beforehand, so whatever it holds afterwards came
  // from a file.
  const auto start = [] {
    memset(g_sram, 0, static_cast<size_t>(g_sram_size));
    battery_init(&g_host_battery, kSaveDir, nullptr, g_sram, static_cast<size_t>(g_sram_size));
    testing::internal::CaptureStderr();
    battery_load(&g_host_battery);
    const AutosaveLoadResult result = autosave_load(&g_host_battery);
    testing::internal::GetCapturedStderr();
    return result;
  };
  const auto sram = [] { return Bytes(g_sram, g_sram + g_sram_size); };

  ASSERT_EQ(start(), AutosaveLoadResult::kNoFile);
  memcpy(g_sram, first.data(), first.size());
  // Works on the host's global battery record, which the start above has set up; without that
  // start it would have no SRAM to write.
  ASSERT_TRUE(host_saves_at_exit(true));
  EXPECT_EQ(start(), AutosaveLoadResult::kLoaded);
  EXPECT_EQ(sram(), first);

  // The run ends through the fatal exit: battery RAM only.
  memcpy(g_sram, later.data(), later.size());
  // Both files are written within moments of each other here, so their times could be too close to
  // tell apart. Setting the autosave's time far back makes the battery file clearly the newer one.
  set_mtime("saves/autosave.sav", 1000000000);
  host_save_battery_on_fatal();
  EXPECT_EQ(start(), AutosaveLoadResult::kSkippedNewerBattery);
  // The newer battery contents are still in SRAM, so the skipped autosave did not write any of its
  // older copy over them.
  EXPECT_EQ(sram(), later);
}

}  // namespace
