// Run-ahead on running machines (the demo cartridge, the state_soak test ROM):
// a run with run-ahead leaves every frame's WRAM, and makes the host audio
// path put out every sample, exactly as the same run without it; the picture
// shown is the one the frames ahead reach; a rollback that is refused leaves
// the machine as it was and switches run-ahead off; the snapshot buffer grows
// with the state; and the settings.
#include "host/saves/runahead.h"

#include <SDL3/SDL_audio.h>
#include <SDL3/SDL_hints.h>
#include <SDL3/SDL_init.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/bus/dma.h"
#include "core/console/frame.h"
#include "core/machine/machine.h"
#include "core/ppu/ppu.h"
#include "core/ppu/ppu_render.h"
#include "core/sound/apu.h"
#include "core/sound/audio_output.h"
#include "core/sound/sdsp.h"
#include "game/dustfall_game.h"
#include "host/audio/audio_device.h"
#include "host/base/crc32.h"
#include "host/base/game_info.h"
#include "host/base/state_stream.h"
#include "host/saves/savestate_file.h"
#include "tests/game/rom_fixture.h"
#include "tests/host/audio/audio_test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kPadUp = 1u << 4, kPadDown = 1u << 5, kPadLeft = 1u << 6, kPadRight = 1u << 7;
constexpr uint32_t kPadA = 1u << 8;
constexpr uint32_t kPlayer1Present = 1u << 30;
constexpr int kHeldFrames = 24;
// A frame costs some twenty times as much under the sanitizers: their runs
// are shorter, still long enough for every path to run many times.
#ifdef BRINDLE_SANITIZE_BUILD
constexpr int kRunDivisor = 6;
#else
constexpr int kRunDivisor = 1;
#endif

// The player's input, held for a while and then changed, as a player does.
uint32_t input_for(int frame) {
  static const uint32_t kWords[] = {0,      kPadRight, kPadRight | kPadDown, kPadLeft | kPadA,
                                    kPadUp, kPadDown,  kPadLeft | kPadUp,    kPadA};
  return kWords[(frame / kHeldFrames) % 8] | kPlayer1Present;
}

Bytes rom_named(const std::string& name) {
  if (name == "demo") {
    Bytes bytes;
    char message[512] = "";
    EXPECT_TRUE(rom_image_read_file(BRINDLE_DEMO_ROM, &bytes, message, sizeof message)) << message;
    return bytes;
  }
  return load_test_rom(name);
}

// A looping tone of the sound-effect mixer, which the output path mixes over
// the machine's sound.
int16_t g_tone[64];

void start_tone() {
  for (int i = 0; i < 64; i++) g_tone[i] = static_cast<int16_t>((i < 32 ? i : 64 - i) * 300 - 4800);
  g_sfx_samples[1] = SfxSample{g_tone, 64, 32040, 1};
  g_sfx_voices[0] = SfxVoice{1, 0, 40, 1024, 1, 0, 64};
}

Bytes machine_image() {
  Bytes image(savestate_save_memory(nullptr, 0));
  EXPECT_EQ(savestate_save_memory(image.data(), image.size()), image.size());
  return image;
}

Bytes runtime_now() {
  RuntimeSnapshot runtime;
  runtime_snapshot_capture(&runtime);
  return Bytes(reinterpret_cast<const uint8_t*>(&runtime), reinterpret_cast<const uint8_t*>(&runtime + 1));
}

// What one run left, frame by frame.
struct Played {
  std::vector<uint32_t> wram;      // WRAM's CRC after each frame
  std::vector<uint32_t> pictures;  // the CRC of the picture shown for each frame
  std::vector<uint32_t> counters;  // the frame counter each shown picture was drawn at
  std::vector<int16_t> heard;      // what the audio callback handed SDL
};

// A machine from a ROM, its frames rendered as the host renders them, and the
// host audio path pulled as the audio callback is: between frames, and in the
// middle of run-ahead's work, where the audio thread may drain the ring too
// (after the frames run ahead, and while the rollback refreshes).
class RunAheadTest : public testing::Test {
 protected:
  void SetUp() override {
    SDL_SetHint(SDL_HINT_AUDIO_DRIVER, "dummy");
    ASSERT_TRUE(SDL_Init(SDL_INIT_AUDIO)) << SDL_GetError();
    const SDL_AudioSpec format = {SDL_AUDIO_S16LE, 2, 32040};
    stream_ = SDL_CreateAudioStream(&format, &format);
    ASSERT_NE(stream_, nullptr) << SDL_GetError();
    int32_t volume = 100;
    host_audio_update_volume(&volume);
    cycle_clock_ = g_apu_pacing.cycle_clock;
    info_ = kDustfallGameInfo;
    info_.post_load = [](int) { g_test->pull(1); };
    g_test = this;
  }
  void TearDown() override {
    runahead_set_frames(0);
    runahead_set_capture(nullptr, nullptr);
    runahead_free();
    g_runahead.warned = g_runahead.snapshot_warned = false;
    g_apu_pacing.cycle_clock = cycle_clock_;
    for (SfxVoice& voice : g_sfx_voices) voice = SfxVoice{};
    snes_set_game_info(&kDustfallGameInfo);
    g_test = nullptr;
    SDL_DestroyAudioStream(stream_);
    host_audio_close();
    SDL_Quit();
  }

  // The machine of `rom` as the host starts it, with run-ahead at `depth`.
  void start(const Bytes& rom, int depth) {
    machine_ = std::make_unique<BuiltMachine>();
    snes_set_game_info(&info_);
    ASSERT_TRUE(machine_->build(rom));
    apu_use_cycle_clock();
    g_audio_resampler = AudioResampler{1, -1.0, 0.0, 0, 0, 0, {0, 0}};
    ASSERT_TRUE(host_audio_prepare_chunk(32040));
    SDL_ClearAudioStream(stream_);
    start_tone();
    played_ = Played{};
    frame_ = 0;
    runahead_set_frames(depth);
    runahead_set_capture(capture, this);
  }

  // One frame as the main loop runs it.
  void frame() {
    const uint32_t input = input_for(frame_);
    if (runahead_frame(input) == 0) {
      snes_run_frame(input);
      render();
      pull(0);
      pull(1);
    }
    played_.wram.push_back(crc32_compute(g_wram, kWramSize));
    frame_++;
  }

  void play(int frames) {
    for (int i = 0; i < frames; i++) frame();
  }

  // Through the optimized line renderer, the faster one: which renderer
  // draws makes no difference to what run-ahead must keep.
  void render() {
    ppu_begin_frame(g_snes->ppu, picture_, 256 * sizeof(uint32_t), kPpuRenderOptimized);
    ppu_set_extra_margin(g_snes->ppu, 0);
    g_game_info->render_frame();
    played_.pictures.push_back(crc32_compute(picture_, sizeof picture_));
    played_.counters.push_back(g_frame_counter);
  }

  // The audio callback's pulls of one frame: two of varying lengths, about a
  // frame's worth of sound between them.
  void pull(int which) {
    const int frames = which == 0 ? 150 + (frame_ * 37) % 200 : 534 - 150 - (frame_ * 53) % 180;
    const int bytes = frames * 4;
    host_audio_callback(nullptr, stream_, bytes, bytes);
    SDL_FlushAudioStream(stream_);
    std::vector<int16_t> samples(static_cast<size_t>(bytes) / 2);
    const int got = SDL_GetAudioStreamData(stream_, samples.data(), bytes);
    ASSERT_EQ(got, bytes);
    played_.heard.insert(played_.heard.end(), samples.begin(), samples.end());
  }

  static void capture(void* context, int32_t phase) {
    auto* test = static_cast<RunAheadTest*>(context);
    if (phase == kRunAheadRenderReal) {
      g_game_info->render_frame();
      return;
    }
    test->render();
    test->pull(0);
    if (test->on_show_) test->on_show_();
  }

  static inline RunAheadTest* g_test = nullptr;
  SDL_AudioStream* stream_ = nullptr;
  uint8_t cycle_clock_ = 0;
  GameInfo info_{};
  std::unique_ptr<BuiltMachine> machine_;
  uint32_t picture_[256 * kLastVisibleLine] = {};
  Played played_;
  int frame_ = 0;
  void (*on_show_)() = nullptr;
};

// Each ROM with the input changing every 24 frames: with run-ahead 1 and 2
// every frame's WRAM and every sample heard are the plain run's, and the
// picture shown for frame i is the one the plain run drew for frame i + depth
// wherever the input was the same over those frames. The demo plays its
// tune; state_soak ends its frames in WAI, in an IRQ or in the middle of its
// work, with sound-port traffic and DMA.
TEST_F(RunAheadTest, ARunAheadRunIsThePlainRunSeenEarlier) {
  static const struct {
    const char* rom;
    int frames;
  } kRuns[] = {{"demo", 600 / kRunDivisor}, {"state_soak", 240 / kRunDivisor}};
  for (const auto& run : kRuns) {
    SCOPED_TRACE(run.rom);
    const Bytes rom = rom_named(run.rom);
    start(rom, 0);
    play(run.frames);
    const Played plain = played_;
    ASSERT_GT(std::count_if(plain.heard.begin(), plain.heard.end(), [](int16_t s) { return s != 0; }),
              static_cast<long>(plain.heard.size() / 2))
        << "the run is mostly silent";
    for (int depth : {1, 2}) {
      SCOPED_TRACE(depth);
      start(rom, depth);
      play(run.frames);
      ASSERT_EQ(g_runahead.depth, depth) << "run-ahead gave up";
      int diverged = -1;
      for (int i = 0; i < run.frames && diverged < 0; i++)
        if (played_.wram[i] != plain.wram[i]) diverged = i;
      EXPECT_EQ(diverged, -1) << "WRAM differs from frame " << diverged;
      ASSERT_EQ(played_.heard.size(), plain.heard.size());
      size_t first = 0;
      while (first < plain.heard.size() && played_.heard[first] == plain.heard[first]) first++;
      EXPECT_EQ(first, plain.heard.size()) << "the sound differs from sample " << first;
      for (int i = 0; i + depth < run.frames; i++) {
        if (input_for(i) != input_for(i + depth)) continue;
        ASSERT_EQ(played_.counters[i], plain.counters[i + depth]) << "frame " << i;
        ASSERT_EQ(played_.pictures[i], plain.pictures[i + depth]) << "frame " << i;
      }
    }
  }
}

// The title's snapshot extension, which a test may have refused.
struct TitleBlock {
  static inline bool accept = true;
  static inline int reads = 0;
  static size_t size() { return 16; }
  static size_t write(uint8_t* buffer, size_t capacity) {
    if (capacity < 16) return 0;
    memset(buffer, 0x5A, 16);
    return 16;
  }
  static int read(const uint8_t*, size_t length) {
    reads++;
    return accept && length == 16;
  }
};

GameInfo info_for_blocks() {
  GameInfo info = kDustfallGameInfo;
  info.snapshot_ext_size = TitleBlock::size;
  info.snapshot_ext_write = TitleBlock::write;
  info.snapshot_ext_read = TitleBlock::read;
  return info;
}

// The picture unit's tag in the image: after the header, the register block,
// the sound unit and DMA (the layout in core/console/machine_state.h).
constexpr size_t kPpuTag = kSaveStateHeaderSize + 24 + 99255 + kDmaStateBlockSize;

// The size word of the snapshot taken this frame; the runtime block follows.
uint8_t* spoiled_trailer() { return g_runahead.buffer + g_runahead.length - kRunAheadTrailerSize; }

// Snapshots spoiled between the frames run ahead and the rollback: each
// rollback is refused, the machine stays exactly where the frames ahead left
// it (its image and its runtime block), run-ahead switches off with its
// message, and the next frame runs without it.
TEST_F(RunAheadTest, ARefusedRollbackLeavesTheMachineAndSwitchesRunAheadOff) {
  static const struct Case {
    const char* name;
    void (*spoil)();
  } kCases[] = {
      {"the image's magic", [] { g_runahead.buffer[0] = 'X'; }},
      {"the picture unit's block in the body", [] { g_runahead.buffer[kPpuTag] = 'Q'; }},
      {"a version the reader does not take", [] { g_runahead.buffer[4] = 11; }},
      {"the runtime block's magic", [] { spoiled_trailer()[4] = 'X'; }},
      {"the runtime block's version", [] { spoiled_trailer()[8] = 5; }},
      {"a size word past the image", [] { memset(spoiled_trailer(), 0x7F, 4); }},
      {"the title's block, refused by its reader", [] { TitleBlock::accept = false; }},
  };
  static GameInfo with_block = info_for_blocks();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const bool title = std::string(c.name).find("title") != std::string::npos;
    info_ = title ? with_block : kDustfallGameInfo;
    TitleBlock::accept = true;
    start(rom_named("state_soak"), 1);
    play(10);
    ASSERT_EQ(g_runahead.depth, 1);
    static Bytes image_before, runtime_before;
    static const Case* spoiling;
    spoiling = &c;
    on_show_ = [] {
      spoiling->spoil();
      image_before = machine_image();
      runtime_before = runtime_now();
    };
    testing::internal::CaptureStderr();
    const uint32_t counter = g_frame_counter;
    EXPECT_EQ(runahead_frame(input_for(10)), 1);
    const std::string said = testing::internal::GetCapturedStderr();
    on_show_ = nullptr;
    EXPECT_NE(said.find("[runahead] rollback load FAILED; disabling run-ahead (the guest has advanced 1 extra "
                        "frame(s))\n"),
              std::string::npos)
        << said;
    EXPECT_EQ(g_runahead.depth, 0);
    EXPECT_EQ(g_frame_counter, counter + 2) << "the frame ahead stays run";
    EXPECT_TRUE(machine_image() == image_before) << "the machine's image changed";
    EXPECT_TRUE(runtime_now() == runtime_before) << "the runtime block changed";
    if (title) {
      EXPECT_GT(TitleBlock::reads, 0);
    }
    EXPECT_EQ(runahead_frame(input_for(11)), 0) << "run-ahead stays off";
    snes_run_frame(input_for(11));
    EXPECT_EQ(snes_floor_stopped(), 0);
  }
}

// The run-ahead lines of what was said.
std::string runahead_lines(const std::string& said) {
  std::string lines;
  for (size_t at = 0; at < said.size();) {
    const size_t end = std::min(said.find('\n', at), said.size() - 1) + 1;
    if (said.compare(at, 10, "[runahead]") == 0) lines += said.substr(at, end - at);
    at = end;
  }
  return lines;
}

// The title's state extension, of a size the test sets: the state grows and
// shrinks with it.
struct GrowingExtension {
  static inline Bytes bytes;
  static void save(StateStream* stream) {
    uint32_t length = static_cast<uint32_t>(bytes.size());
    stream->transfer(stream, &length, sizeof length);
    stream->transfer(stream, bytes.data(), bytes.size());
  }
  static void load(StateStream* stream, int) {
    uint32_t length = 0;
    stream->transfer(stream, &length, sizeof length);
    if (length != bytes.size()) {
      stream->error = 1;
      return;
    }
    stream->transfer(stream, bytes.data(), bytes.size());
  }
};

// The buffer fits the machine's state and grows with it, also past the
// megabyte a fixed buffer of the machine's size would hold; a state larger
// than the host can keep is said once and the frames run without run-ahead,
// until the state fits again.
TEST_F(RunAheadTest, TheSnapshotBufferGrowsWithTheState) {
  info_ = kDustfallGameInfo;
  info_.state_ext_save = GrowingExtension::save;
  info_.state_ext_load = GrowingExtension::load;
  GrowingExtension::bytes.assign(16, 0x11);
  start(rom_named("state_soak"), 1);
  testing::internal::CaptureStderr();
  play(3);
  std::string said = runahead_lines(testing::internal::GetCapturedStderr());
  const size_t first = g_runahead.capacity;
  EXPECT_EQ(first, runahead_snapshot_size());
  EXPECT_EQ(said, "[runahead] snapshot buffer is " + std::to_string(first) + " bytes\n");
  const auto ran_ahead = [this] { return played_.counters.back() == g_frame_counter + 1; };
  EXPECT_TRUE(ran_ahead());

  GrowingExtension::bytes.assign(3u << 20, 0x22);
  testing::internal::CaptureStderr();
  play(2);
  said = runahead_lines(testing::internal::GetCapturedStderr());
  EXPECT_EQ(g_runahead.capacity, first + (3u << 20) - 16);
  EXPECT_EQ(said, "[runahead] snapshot buffer is " + std::to_string(g_runahead.capacity) + " bytes\n");
  EXPECT_TRUE(ran_ahead());

  GrowingExtension::bytes.assign(kSaveStateMaxFileBytes + 1, 0x33);
  testing::internal::CaptureStderr();
  play(3);
  said = runahead_lines(testing::internal::GetCapturedStderr());
  EXPECT_EQ(said, "[runahead] no snapshot buffer; running normally\n");
  EXPECT_FALSE(ran_ahead());
  EXPECT_EQ(played_.pictures.size(), played_.wram.size()) << "every frame was shown";
  EXPECT_EQ(g_runahead.depth, 1);

  GrowingExtension::bytes.assign(64, 0x44);
  testing::internal::CaptureStderr();
  play(2);
  EXPECT_EQ(runahead_lines(testing::internal::GetCapturedStderr()), "");
  EXPECT_TRUE(ran_ahead());
}

// The depth from the setting and from BRINDLE_RUNAHEAD, each change said.
TEST(RunAheadSettings, TheDepthIsClampedAndEachChangeSaid) {
  static const struct {
    const char* name;
    int32_t setting;
    const char* env;  // null: unset
    int32_t depth;
    const char* said;
  } kCases[] = {
      {"the setting", 2, nullptr, 2, "[runahead] 2 frame(s)\n"},
      {"a setting past the most", 7, nullptr, 4, "[runahead] 4 frame(s)\n"},
      {"the environment over the setting", 1, "3", 3, "[runahead] 1 frame(s)\n[runahead] 3 frame(s)\n"},
      {"nine frames from the environment", 0, "9", 4, "[runahead] 4 frame(s)\n"},
      {"a negative number", 2, "-1", 0, "[runahead] 2 frame(s)\n[runahead] 0 frame(s) (off)\n"},
      {"the same depth twice", 1, "1", 1, "[runahead] 1 frame(s)\n"},
      {"an empty value", 1, "", 1, "[runahead] 1 frame(s)\n"},
      {"no number", 1, "two", 1,
       "[runahead] 1 frame(s)\n[runahead] BRINDLE_RUNAHEAD: \"two\" is no whole number; ignored\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    g_runahead.depth = 0;
    if (c.env)
      setenv("BRINDLE_RUNAHEAD", c.env, 1);
    else
      unsetenv("BRINDLE_RUNAHEAD");
    testing::internal::CaptureStderr();
    runahead_set_frames(c.setting);
    runahead_read_env();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.said);
    EXPECT_EQ(g_runahead.depth, c.depth);
  }
  unsetenv("BRINDLE_RUNAHEAD");
  g_runahead.depth = 0;
}

// Without the host's capture run-ahead gives up for good, said once; a title
// that refuses snapshots 120 frames in a row makes it give up too, each of
// those frames still shown.
TEST_F(RunAheadTest, RunAheadGivesUpWithoutACaptureOrWhenTheTitleRefuses) {
  start(rom_named("state_soak"), 1);
  runahead_set_capture(nullptr, nullptr);
  testing::internal::CaptureStderr();
  EXPECT_EQ(runahead_frame(0), 0);
  runahead_set_frames(1);
  EXPECT_EQ(runahead_frame(0), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[runahead] host provided no frame capture; disabling run-ahead\n[runahead] 1 frame(s)\n");
  EXPECT_EQ(g_runahead.depth, 0);

  info_ = kDustfallGameInfo;
  info_.snapshot_ext_size = [] { return size_t{0}; };
  start(rom_named("boot_nmi"), 1);
  testing::internal::CaptureStderr();
  play(kRunAheadMaxRefusals - 1);
  EXPECT_EQ(g_runahead.depth, 1);
  play(1);
  EXPECT_EQ(runahead_lines(testing::internal::GetCapturedStderr()),
            "[runahead] this build cannot rewind the game's execution position; disabling run-ahead\n");
  EXPECT_EQ(g_runahead.depth, 0);
  EXPECT_EQ(played_.pictures.size(), static_cast<size_t>(kRunAheadMaxRefusals));
  EXPECT_EQ(played_.counters.back(), g_frame_counter) << "no frame ran ahead";
}

}  // namespace
