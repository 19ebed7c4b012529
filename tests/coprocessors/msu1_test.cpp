/*
 * Drives the MSU-1 through its registers at $2000 to $2007 and checks what comes back: status
 * bits, data bytes, printed messages and mixed samples. Tests that need tracks first write small
 * files into a scratch folder, because a folder given as the switch is searched as soon as an
 * Msu1Session is constructed and calls msu1_init. The samples in those files follow one formula of
 * track and frame, so comparing a mix with it shows which track played and from which position.
 * The chip is global to the process, so the session's destructor switches it off before the next
 * test.
 */
#include "coprocessors/msu1.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "core/machine/machine.h"
#include "core/sound/audio_output.h"
#include "tests/support/scratch_dir.h"

namespace {

struct Frame {
  int16_t left, right;
  bool operator==(const Frame&) const = default;
};

// Frame i of a test track: distinct, signed, easy to tell apart.
Frame tone(int track, int i) { return Frame{static_cast<int16_t>(track * 1000 + i * 10), static_cast<int16_t>(-(track * 1000 + i * 10 + 1))}; }

// ASSERT_NE needs a void function and leaves only this helper: after a failed open the calling
// test goes on, with the failure recorded.
void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* file = fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr) << path;
  fwrite(bytes.data(), 1, bytes.size(), file);
  fclose(file);
}

// A track of `frames` frames of `tone`, with the "MSU1" header when a loop
// frame is given.
void write_track(const std::string& path, int track, int frames, std::optional<uint32_t> loop_frame) {
  std::vector<uint8_t> bytes;
  if (loop_frame) {
    bytes = {'M', 'S', 'U', '1'};
    // The loop frame goes out low byte first: 2 becomes 02 00 00 00, and the samples start at byte
    // 8.
    for (int i = 0; i < 4; i++) bytes.push_back(static_cast<uint8_t>(*loop_frame >> (8 * i)));
  }
  for (int i = 0; i < frames; i++) {
    const Frame f = tone(track, i);
    // Left then right, each low byte first: frame 0 of track 1 is 1000, -1001 and is stored as E8
    // 03 17 FC.
    for (int16_t sample : {f.left, f.right}) {
      bytes.push_back(static_cast<uint8_t>(sample));
      bytes.push_back(static_cast<uint8_t>(static_cast<uint16_t>(sample) >> 8));
    }
  }
  write_file(path, bytes);
}

// The MSU-1 switched on with BRINDLE_MSU1 = `value` for one test, off again
// afterwards.
struct Msu1Session {
  explicit Msu1Session(const std::string& value) {
    setenv("BRINDLE_MSU1", value.c_str(), 1);
    // Only what msu1_init prints ends up in `said`. Googletest allows one capture of a stream at a
    // time, so a test may wrap a session in a stderr capture but not in a stdout one.
    testing::internal::CaptureStdout();
    msu1_init();
    said = testing::internal::GetCapturedStdout();
  }
  ~Msu1Session() {
    // The variable has to go before msu1_init runs, since that call reads it and switches the chip
    // off when it is unset.
    unsetenv("BRINDLE_MSU1");
    msu1_init();
  }
  // A copy's destructor would switch the chip off while the first session is still in use.
  Msu1Session(const Msu1Session&) = delete;
  Msu1Session& operator=(const Msu1Session&) = delete;

  std::string said;
};

// Track 1 goes out as 1, then 0. The tests read the missing bit straight afterwards, so the track
// must have been looked up by the end of the second write.
void select_track(uint16_t track) {
  msu1_write(0x2004, static_cast<uint8_t>(track));
  msu1_write(0x2005, static_cast<uint8_t>(track >> 8));
}

uint8_t status() { return msu1_read(0x2000); }
// Bits of the status byte. The lowest bit also reads as set on an active chip, so a repeating
// track in play gives 0x01 + 0x10 + 0x20 = 0x31.
constexpr uint8_t kMissing = 0x08, kPlaying = 0x10, kRepeat = 0x20;

// `count` frames mixed onto silence at the track's own rate, so that each
// output frame is one source frame.
std::vector<Frame> mix(int count, double rate = 44100) {
  // Two samples a frame. Frames that msu1_mix leaves alone stay 0, which is how the tests see a
  // track stop. Each call goes on from where the last one ended.
  std::vector<int16_t> samples(static_cast<size_t>(count) * 2, 0);
  msu1_mix(samples.data(), count, rate);
  std::vector<Frame> frames;
  for (int i = 0; i < count; i++) frames.push_back(Frame{samples[2 * i], samples[2 * i + 1]});
  return frames;
}

// What mix should return: tones(1, 4, 2) is {1040, -1041}, {1050, -1051}.
std::vector<Frame> tones(int track, int first, int count) {
  std::vector<Frame> frames;
  for (int i = first; i < first + count; i++) frames.push_back(tone(track, i));
  return frames;
}

//-----------------------------------------------------------------------------
// Switching on and the base path
//-----------------------------------------------------------------------------

TEST(Msu1Base, OffWithoutTheSwitchAndWaitingForTheRomInRomMode) {
  // The environment the tests run in may have the variable set.
  unsetenv("BRINDLE_MSU1");
  msu1_init();
  EXPECT_FALSE(msu1_active());
  // An active chip answers 'S' here, so 0 shows that a program looking for the chip will not find
  // it.
  EXPECT_EQ(msu1_read(0x2002), 0);
  msu1_set_rom_path("/games/rom.sfc");
  EXPECT_FALSE(msu1_active());

  struct Case {
    const char* rom;
    const char* base;
  };
  // The base is the ROM path without its extension. A dot counts only in the last path component,
  // with either kind of slash as separator: "x.y" and "dust.fall" stay whole.
  const Case cases[] = {
      {"D:/games/rom.sfc", "D:/games/rom"},
      {"D:\\games\\x.y\\rom", "D:\\games\\x.y\\rom"},
      {"rom", "rom"},
      {"/games/dust.fall/rom.smc", "/games/dust.fall/rom"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rom);
    // One of the words that ask for the base to come from the ROM path; its capital letter makes
    // no difference. Nothing can be active until that path arrives.
    Msu1Session session("Auto");
    EXPECT_EQ(session.said, "[MSU-1] enabled: base='(awaiting ROM path)'\n");
    EXPECT_FALSE(msu1_active());
    msu1_set_rom_path(c.rom);
    EXPECT_TRUE(msu1_active());
    EXPECT_STREQ(msu1_base_path(), c.base);
    // The first ROM path decides.
    msu1_set_rom_path("/elsewhere/other.sfc");
    EXPECT_STREQ(msu1_base_path(), c.base);
  }
}

TEST(Msu1Base, ABasePathLongerThanItsRoomIsRefusedNotCut) {
  // One slash and 1023 letters: a single character too many.
  const std::string long_path = "/" + std::string(kMsu1BasePathMax, 'x');
  {
    // The message comes from inside the session's constructor, so the capture has to begin first.
    testing::internal::CaptureStderr();
    Msu1Session session(long_path);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("longer than 1023"), std::string::npos);
    EXPECT_FALSE(msu1_active());
  }
  {
    Msu1Session session("on");
    testing::internal::CaptureStderr();
    msu1_set_rom_path((long_path + ".sfc").c_str());
    testing::internal::GetCapturedStderr();
    // A refused path does not count as the first ROM path: the chip still waits, and the next call
    // can give it a base.
    EXPECT_FALSE(msu1_active());
    // Exactly 1023 characters fit.
    msu1_set_rom_path((long_path.substr(1) + ".sfc").c_str());
    EXPECT_TRUE(msu1_active());
    // The extension is taken off before the length is measured: 1027 characters went in and 1023
    // are kept.
    EXPECT_EQ(std::string(msu1_base_path()).size(), kMsu1BasePathMax);
  }
}

//-----------------------------------------------------------------------------
// A pack in a folder
//-----------------------------------------------------------------------------

// pack-1.pcm (10 frames, header, loop frame 2), pack-2.pcm (6 frames, no
// header), pack.msu, and files of other prefixes or none.
std::string make_pack(const std::string& test) {
  const std::string dir = test_scratch_dir("msu1", test);
  write_track(dir + "/pack-1.pcm", 1, 10, 2u);
  write_track(dir + "/pack-2.pcm", 2, 6, std::nullopt);
  // Decoys filled with track 9, whose samples near 9000 would stand out in a mix. "other" has one
  // track against two, "a-" has no number, and the last two have an empty prefix, which would tie
  // with "pack" if it counted.
  write_track(dir + "/other-1.pcm", 9, 4, std::nullopt);
  write_track(dir + "/a-.pcm", 9, 4, std::nullopt);
  write_track(dir + "/-1.pcm", 9, 4, std::nullopt);
  write_track(dir + "/-12.pcm", 9, 4, std::nullopt);
  // Nine bytes: 'F' is at offset 5, the last 'E' at 8.
  write_file(dir + "/pack.msu", {'D', 'A', 'T', 'A', ' ', 'F', 'I', 'L', 'E'});
  return dir;
}

TEST(Msu1Pack, AFolderGivesThePrefixWithTheMostTracks) {
  const std::string dir = make_pack("detect");
  // The extra slashes must not show up in the base path or in the messages.
  Msu1Session session(dir + "//");
  EXPECT_EQ(session.said, "[MSU-1] pack base auto-detected: " + dir + "/pack (2 tracks)\n[MSU-1] enabled: base='" +
                              dir + "/pack'\n");
  ASSERT_TRUE(msu1_active());
  EXPECT_EQ(msu1_base_path(), dir + "/pack");
  std::string id;
  for (uint16_t address = 0x2002; address <= 0x2007; address++) id += static_cast<char>(msu1_read(address));
  EXPECT_EQ(id, "S-MSU1");
  EXPECT_EQ(status(), 0x01);
}

TEST(Msu1Pack, TheDataPortReadsAndSeeks) {
  const std::string dir = make_pack("data");
  Msu1Session session(dir);
  EXPECT_EQ(msu1_read(0x2001), 'D');
  EXPECT_EQ(msu1_read(0x2001), 'A');
  // The offset is written low byte first. The reads above had reached offset 2, so 'F' can only
  // come from the seek to 5.
  msu1_write(0x2000, 0x05);
  msu1_write(0x2001, 0x00);
  msu1_write(0x2002, 0x00);
  msu1_write(0x2003, 0x00);
  EXPECT_EQ(msu1_read(0x2001), 'F');
  // Only the lowest and highest bytes are written: the middle two keep their zeros, and by the
  // write to $2003 the new offset 8 is in force.
  msu1_write(0x2000, 0x08);
  msu1_write(0x2003, 0x00);
  EXPECT_EQ(msu1_read(0x2001), 'E');
  EXPECT_EQ(msu1_read(0x2001), 0);  // past the end
}

TEST(Msu1Pack, ATrackPlaysThenRepeatsFromItsLoopFrame) {
  const std::string dir = make_pack("repeat");
  Msu1Session session(dir);
  msu1_write(0x2007, 0x01);  // no track yet
  EXPECT_EQ(status() & kPlaying, 0);
  select_track(1);
  EXPECT_EQ(status() & (kMissing | kPlaying), 0);
  // Bit 0 plays and bit 1 repeats.
  msu1_write(0x2007, 0x03);
  EXPECT_EQ(status(), 0x01 | kPlaying | kRepeat);
  EXPECT_EQ(mix(4), tones(1, 0, 4));
  EXPECT_EQ(mix(4), tones(1, 4, 4));
  // Frames 8 and 9, then round from the loop frame.
  std::vector<Frame> expected = tones(1, 8, 2);
  // Six frames are asked for with two left, so the mix must cross the seam within one call: 8, 9,
  // 2, 3, 4, 5.
  for (Frame f : tones(1, 2, 4)) expected.push_back(f);
  EXPECT_EQ(mix(6), expected);
  EXPECT_EQ(status() & kPlaying, kPlaying);
}

TEST(Msu1Pack, ATrackWithoutHeaderPlaysFromItsFirstByteAndStopsAtItsEnd) {
  const std::string dir = make_pack("stop");
  Msu1Session session(dir);
  select_track(2);
  msu1_write(0x2007, 0x01);
  std::vector<Frame> expected = tones(2, 0, 6);
  // The track has six frames; the last three of the nine must stay silent.
  expected.resize(9, Frame{0, 0});
  EXPECT_EQ(mix(9), expected);
  EXPECT_EQ(status() & kPlaying, 0);
  // Nothing more is mixed once stopped: the frames keep what they hold.
  std::vector<int16_t> samples = {7, 8};
  msu1_mix(samples.data(), 1, 44100);
  EXPECT_EQ(samples, (std::vector<int16_t>{7, 8}));
}

TEST(Msu1Pack, VolumeScalesAndVolumeZeroStillAdvances) {
  const std::string dir = make_pack("volume");
  Msu1Session session(dir);
  select_track(1);
  msu1_write(0x2007, 0x01);
  msu1_write(0x2006, 0x00);
  EXPECT_EQ(mix(3), std::vector<Frame>(3, Frame{0, 0}));
  msu1_write(0x2006, 0x80);
  std::vector<Frame> expected;
  // Starting at frame 3 shows that the silent frames were used up. Its left sample gives 128 *
  // 1030 / 255 = 517, and its right one, -1031, gives -517, cut towards zero.
  for (Frame f : tones(1, 3, 2))
    expected.push_back(Frame{static_cast<int16_t>(128 * f.left / 255), static_cast<int16_t>(128 * f.right / 255)});
  EXPECT_EQ(mix(2), expected);
}

TEST(Msu1Pack, AMissingTrackSetsTheMissingBitAndNeverPlays) {
  const std::string dir = make_pack("missing");
  Msu1Session session(dir);
  select_track(3);
  msu1_write(0x2007, 0x01);
  // The comparison is with the whole byte, so the playing bit must be clear although play was
  // written.
  EXPECT_EQ(status(), 0x01 | kMissing);
  EXPECT_EQ(mix(2), std::vector<Frame>(2, Frame{0, 0}));
}

// Output at 32 kHz: each output frame lies between two source frames.
TEST(Msu1Pack, OtherOutputRatesInterpolateAndCarryTheirPosition) {
  const std::string dir = make_pack("rate");
  Msu1Session session(dir);
  select_track(1);
  msu1_write(0x2007, 0x01);
  const double step = 44100.0 / 32000.0;
  // Two calls, so the fraction has to survive between them: the second starts at 3 * 1.378125 =
  // 4.134375.
  std::vector<Frame> got = mix(3, 32000);
  for (Frame f : mix(3, 32000)) got.push_back(f);
  for (int i = 0; i < 6; i++) {
    const double position = i * step;
    const int k = static_cast<int>(position);
    const double t = position - k;
    // For i = 1 the position is 1.378125, so the left sample lies between 1010 and 1020 at
    // 1013.78, cut to 1013. The last position, 6.89, is still short of the loop seam.
    const Frame a = tone(1, k), b = tone(1, k + 1);
    // The second chunk's positions are summed in another order: allow the
    // last bit.
    EXPECT_NEAR(got[i].left, static_cast<int16_t>(a.left + (b.left - a.left) * t), 1) << i;
    EXPECT_NEAR(got[i].right, static_cast<int16_t>(a.right + (b.right - a.right) * t), 1) << i;
  }
}

TEST(Msu1Pack, TheHostAudioPathMixesTheTrackAtItsOutputRate) {
  const std::string dir = make_pack("host_path");
  Msu1Session session(dir);
  select_track(2);
  msu1_write(0x2007, 0x01);
  // Both settings are global and would leak into other tests, so they are put back before the
  // checks.
  const SnesMsu1Ops* saved_ops = g_msu1_ops;
  const double saved_rate = audio_output_rate();
  g_msu1_ops = &kMsu1Ops;
  audio_set_output_rate(44100);
  // No sound unit: the resampler's part is silence, the track lies on top.
  int16_t samples[8] = {};
  // Four frames of two channels fill the eight samples.
  audio_fill_output(samples, 4, 2);
  g_msu1_ops = saved_ops;
  audio_set_output_rate(static_cast<int32_t>(saved_rate));
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(samples[2 * i], tone(2, i).left) << i;
    EXPECT_EQ(samples[2 * i + 1], tone(2, i).right) << i;
  }
}

//-----------------------------------------------------------------------------
// Names as another system spelled them
//-----------------------------------------------------------------------------

TEST(Msu1Names, TracksOpenUnderTheSpellingTheFolderGivesThem) {
  struct Case {
    const char* name;
    const char* mode;  // BRINDLE_MSU1: "folder" or a ROM word
    std::vector<const char*> files;
    const char* data;
  };
  const Case cases[] = {
      {"upper case", "folder", {"GAME-1.PCM", "GAME-2.PCM"}, "GAME.MSU"},
      {"leading zeros", "folder", {"game-01.pcm", "game-002.pcm"}, "game.msu"},
      {"beside the ROM", "auto", {"GAME-01.Pcm", "Game-2.pcm"}, "Game.MSU"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Two cases share the mode "folder"; the index keeps their files in separate folders.
    const std::string dir = test_scratch_dir("msu1", std::string("names_") + c.mode + std::to_string(&c - cases));
    for (size_t i = 0; i < c.files.size(); i++) write_track(dir + "/" + c.files[i], static_cast<int>(i + 1), 4, std::nullopt);
    write_file(dir + "/" + c.data, {'Z'});
    Msu1Session session(std::string(c.mode) == "folder" ? dir : c.mode);
    // The folder cases already have their base from the constructor; the ROM case becomes active
    // only here.
    msu1_set_rom_path((dir + "/game.sfc").c_str());
    ASSERT_TRUE(msu1_active());
    for (uint16_t track : {1, 2}) {
      select_track(track);
      EXPECT_EQ(status() & kMissing, 0) << "track " << track;
      msu1_write(0x2007, 0x01);
      EXPECT_EQ(mix(2), tones(track, 0, 2)) << "track " << track;
    }
    EXPECT_EQ(msu1_read(0x2001), 'Z');
  }
}

TEST(Msu1Names, WithoutTracksNamedAfterTheRomTheFoldersOwnPackPlays) {
  const std::string dir = make_pack("rom_fallback");
  Msu1Session session("1");
  // In ROM mode the folder is searched when the path arrives, not in msu1_init, so this message is
  // not in session.said.
  testing::internal::CaptureStdout();
  msu1_set_rom_path((dir + "/Dustfall (renamed).sfc").c_str());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[MSU-1] pack base auto-detected: " + dir + "/pack (2 tracks)\n");
  EXPECT_EQ(msu1_base_path(), dir + "/pack");
  select_track(2);
  msu1_write(0x2007, 0x01);
  EXPECT_EQ(mix(2), tones(2, 0, 2));
}

TEST(Msu1Names, TheExactSpellingWinsOverAnotherOfTheSameTrack) {
  const std::string dir = test_scratch_dir("msu1", "exact");
  // Both names mean track 1. The contents tell them apart: samples near 5000 would show that the
  // padded name was opened.
  write_track(dir + "/song-01.pcm", 5, 4, std::nullopt);
  write_track(dir + "/song-1.pcm", 1, 4, std::nullopt);
  Msu1Session session(dir);
  select_track(1);
  msu1_write(0x2007, 0x01);
  EXPECT_EQ(mix(2), tones(1, 0, 2));
}

//-----------------------------------------------------------------------------
// The loop point
//-----------------------------------------------------------------------------

TEST(Msu1Loop, ALoopFramePast4GiBOfTheFileEndsTheTrackInsteadOfWrapping) {
  const std::string dir = test_scratch_dir("msu1", "loop64");
  // 8 + $40000000 * 4 wraps to 8 in 32 bits: the start of the track.
  write_track(dir + "/far-1.pcm", 1, 4, 0x40000000u);
  Msu1Session session(dir);
  select_track(1);
  // Repeat is asked for, so a wrapped loop point would start the track over at 1000 instead of
  // leaving silence.
  msu1_write(0x2007, 0x03);
  std::vector<Frame> expected = tones(1, 0, 4);
  expected.resize(8, Frame{0, 0});
  EXPECT_EQ(mix(8), expected);
  EXPECT_EQ(status() & kPlaying, 0);
}

}  // namespace
