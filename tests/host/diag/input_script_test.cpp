// The input script: what each line loads as, the frames its entries take,
// what reaches WRAM and the host's hooks, and the report of every line that
// is dropped.
#include "host/diag/input_script.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// 131072 is 0x20000, so the last valid address is 1FFFF. The tests below use that edge for writes
// that just fit and for ones that run over it.
constexpr size_t kWram = 131072;

// The calls are kept as text in the order they arrive, so one comparison checks both what was
// called and when. Tests clear dump_complete to make the dump hook answer that something is
// missing.
struct HookLog {
  std::vector<std::string> calls;
  bool dump_complete = true;
};

// The lambdas capture nothing and find the log through the context pointer, so the log must live
// as long as the script that holds these hooks.
ScriptHooks hooks_into(HookLog* log) {
  ScriptHooks hooks{};
  hooks.context = log;
  hooks.load_slot = [](void* context, int slot) {
    static_cast<HookLog*>(context)->calls.push_back("load " + std::to_string(slot));
  };
  hooks.reset = [](void* context) { static_cast<HookLog*>(context)->calls.push_back("reset"); };
  hooks.set_turbo = [](void* context, bool on) {
    static_cast<HookLog*>(context)->calls.push_back(on ? "turbo on" : "turbo off");
  };
  hooks.dump = [](void* context, const char* name) {
    auto* log = static_cast<HookLog*>(context);
    log->calls.push_back(std::string("dump ") + name);
    return log->dump_complete;
  };
  return hooks;
}

// The script's hooks point at this object's own log. A copied ScriptRun would go on writing into
// the log of the one it was copied from, so use it in place.
struct ScriptRun {
  InputScript script{};
  HookLog log;
  std::vector<uint8_t> wram = std::vector<uint8_t>(kWram);
  std::string messages;

  explicit ScriptRun(const std::string& text) {
    // The hooks go in before the text is loaded and are called later by the steps, so loading has
    // to leave them alone.
    script.hooks = hooks_into(&log);
    testing::internal::CaptureStderr();
    script_load_text(&script, text, "test.script");
    messages = testing::internal::GetCapturedStderr();
  }
  // The pad words of `frames` steps, from frame 1 on.
  std::vector<uint32_t> steps(int frames) {
    std::vector<uint32_t> words;
    testing::internal::CaptureStderr();
    // Frames count from 1 again on every call, which is why a message from a second call can say
    // f=1. The quit flag is tested before a step, so the word of the step that quits is still in
    // the result.
    for (int f = 1; f <= frames && !script.quit; f++)
      words.push_back(script_step(&script, static_cast<uint32_t>(f), wram.data()));
    messages += testing::internal::GetCapturedStderr();
    return words;
  }
};

TEST(InputScript, ButtonListsAsPadWords) {
  struct Case {
    const char* text;
    uint32_t word;
  };
  // The first pad uses the low 12 bits and the second the 12 above: start is 0x8, so p2:start is
  // 0x8 << 12 = 0x8000. A trailing separator is harmless, but a leading or doubled one makes the
  // whole list 0, as does an element of 32 characters even with a good one after it.
  const Case cases[] = {
      {"a", 0x100},
      {"a+b", 0x101},
      {"up,down|left+right", 0xF0},
      {"p2:start", 0x8000},
      {"p1:x+p2:x", 0x200200},
      {"select+", 0x4},
      {"a++b", 0},
      {"+a", 0},
      {"", 0},
      {"A", 0},
      {"l+r+y", 0xC02},
      {"p3:a", 0},
      {"abcdefghijklmnopqrstuvwxyz012345+a", 0},  // an element of 32 characters
  };
  testing::internal::CaptureStderr();
  for (const Case& c : cases) EXPECT_EQ(script_parse_buttons(c.text), c.word) << c.text;
  const std::string messages = testing::internal::GetCapturedStderr();
  EXPECT_NE(messages.find("script: unknown button 'A'\n"), std::string::npos) << messages;
}

// The frames of each kind of entry, as the pad words the steps return.
TEST(InputScript, EntriesTakeTheirFramesInOrder) {
  struct Case {
    const char* text;
    std::vector<uint32_t> words;  // until the script runs out (then zeros)
    uint32_t pad_mask;
  };
  // A press holds its word for its count, one frame by default, and then takes one frame of zeros
  // as the release. Consecutive waits add up, so the two single waits after "press a" give 1
  // release + 2 = 3 zeros. A press of 0 frames still costs its release frame, and an unreadable
  // button list is a press of nothing that keeps its time.
  const Case cases[] = {
      {"press a+b 3\npress p2:start\n", {0x101, 0x101, 0x101, 0, 0x8000, 0, 0}, 3},
      {"press a++b\npress b\n", {0, 0, 1, 0}, 1},
      {"wait 2\npress a\nwait 1\nwait 1\npress b 2\n", {0, 0, 0x100, 0, 0, 0, 1, 1, 0}, 1},
      {"press a 0\npress b\n", {0, 1, 0}, 1},
      {"# only a comment\n\n   \npress x # held\n", {0x200, 0, 0}, 1},
      {"press a\r\npress b\r\n", {0x100, 0, 1, 0}, 1},
      {"", {0, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    ScriptRun run(c.text);
    EXPECT_EQ(run.steps(static_cast<int>(c.words.size())), c.words) << c.text;
    // One bit for each pad the script presses: bit 0 for the first, bit 1 for the second, so a
    // script that uses both has 3.
    EXPECT_EQ(run.script.pad_mask, c.pad_mask) << c.text;
  }
  ScriptRun empty("");
  EXPECT_EQ(empty.messages, "") << "an empty script loads nothing and says nothing";
}

TEST(InputScript, ImmediateCommandsRunInTheFrameTheyStart) {
  ScriptRun run("wait 3\nturbo on\ndump first\nturbo off\npress a\nquit\n");
  // Ten steps are asked for and six come back. Frames 1 to 3 wait; turbo, dump and turbo share
  // frame 4 with the press; frame 5 is the release; frame 6 quits.
  EXPECT_EQ(run.steps(10), (std::vector<uint32_t>{0, 0, 0, 0x100, 0, 0}));
  EXPECT_EQ(run.log.calls, (std::vector<std::string>{"turbo on", "dump first", "turbo off"}));
  EXPECT_TRUE(run.script.quit);
  EXPECT_FALSE(run.script.failed);
  EXPECT_NE(run.messages.find("script f=4 turbo on\nscript f=4 dump first ok\nscript f=4 turbo off\n"),
            std::string::npos)
      << run.messages;
  EXPECT_NE(run.messages.find("script f=6 quit\n"), std::string::npos) << run.messages;

  ScriptRun thirty("wait 30\nquit\n");
  const std::vector<uint32_t> words = thirty.steps(100);
  EXPECT_EQ(words.size(), 31u) << "30 frames run, the 31st step ends the run";
  EXPECT_TRUE(thirty.script.quit);

  ScriptRun partial("dump broken\n");
  // The dump hook runs inside a step and not while loading, so changing the answer here is early
  // enough.
  partial.log.dump_complete = false;
  partial.steps(1);
  EXPECT_NE(partial.messages.find("script f=1 dump broken partial\n"), std::string::npos) << partial.messages;
}

TEST(InputScript, LoadsResetsAndWramWrites) {
  // Addresses and bytes are hexadecimal, and the bytes land in the order written. 1FFFE with two
  // bytes is the highest place where they fit. Slot 18 is expected to reach the hook as 2, so the
  // number is reduced before the call.
  ScriptRun run("loadstate 18\nreset\npoke 10 AABB\npokefor 1FFFE 0102 2\nforcepoke 100 ff\npress a\n");
  run.wram[0x10] = 0x11;
  // Load, reset, poke and forcepoke take 2 frames apiece and the pokefor 3, so 11 zeros come
  // before the press on step 12.
  const std::vector<uint32_t> words = run.steps(12);
  EXPECT_EQ(run.log.calls, (std::vector<std::string>{"load 2", "reset"}));
  EXPECT_EQ(run.wram[0x10], 0xAA);
  EXPECT_EQ(run.wram[0x11], 0xBB);
  EXPECT_EQ(run.wram[0x1FFFE], 0x01);
  EXPECT_EQ(run.wram[0x1FFFF], 0x02);
  EXPECT_EQ(run.wram[0x100], 0xFF);
  // Each one-frame entry, then the frame that ends it: load, reset, poke,
  // pokefor twice, forcepoke, then the press.
  EXPECT_EQ(words, (std::vector<uint32_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x100}));

  // The force-poke holds from then on, before every step.
  run.wram[0x100] = 0;
  script_apply_forcepokes(&run.script, run.wram.data());
  EXPECT_EQ(run.wram[0x100], 0xFF);
  run.wram[0x100] = 0;
  // No separate call to script_apply_forcepokes this time: script_step has to write the held bytes
  // itself, even after the last entry has started.
  run.steps(1);
  EXPECT_EQ(run.wram[0x100], 0xFF);
}

TEST(InputScript, UntilWaitsForWramAndGivesUp) {
  // The first until has no limit and would wait on; the trailing 2 gives the second one two frames
  // before the run fails.
  ScriptRun run("until 10 == 5\nuntil16 20 != 1234 2\npress a\n");
  EXPECT_EQ(run.steps(3), (std::vector<uint32_t>{0, 0, 0}));
  run.wram[0x10] = 5;
  // Words are stored low byte first, so 34 12 reads as 1234 and the != condition stays false. The
  // first until ends on step 1 of the next call, the second begins in that same step and gives up
  // on step 3, and the press never happens.
  run.wram[0x20] = 0x34;
  run.wram[0x21] = 0x12;
  EXPECT_EQ(run.steps(3), (std::vector<uint32_t>{0, 0, 0}));
  EXPECT_TRUE(run.script.quit);
  EXPECT_TRUE(run.script.failed);
  EXPECT_NE(run.messages.find("script f=1 until 00010 ok after 3 frames\n"), std::string::npos) << run.messages;
  EXPECT_NE(run.messages.find("until 00020 timed out after 2 frames\n"), std::string::npos) << run.messages;

  // A value above FF never matches a byte; a word compares both bytes.
  ScriptRun high("until 0 == 100 1\n");
  high.wram[0] = 0;
  high.steps(5);
  EXPECT_TRUE(high.script.failed);
  ScriptRun word("until16 0 == 100\npress a\n");
  // Bytes 00 01 make the word 0100, so the condition holds at once and the press goes out in the
  // same step.
  word.wram[1] = 1;
  EXPECT_EQ(word.steps(1), (std::vector<uint32_t>{0x100}));
}

// Every line that does not read is dropped, reported with its number, and
// leaves the waits before it for the next entry.
TEST(InputScript, DroppedLinesAreReportedWithTheirNumbers) {
  struct Case {
    const char* line;
    const char* says;
  };
  // The refusals cover addresses past 1FFFF, also when only the second byte lies there, odd or
  // non-hex digits, missing or extra fields, and dump names that hold a path. Where the full
  // message is given, it ends without the trailing comment, which has been cut off first.
  const Case cases[] = {
      {"until 7E0010 == 5", "script: bad until line: until 7E0010 == 5 (line 2)"},
      {"until16 1FFFF == 1234", "script: bad until16 line: until16 1FFFF == 1234 (line 2)"},
      {"until 10 >= 5", "script: bad until line: until 10 >= 5 (line 2)"},
      {"until 10 ==", "script: bad until line"},
      {"until 10 == 5 soon", "script: bad until line"},
      {"poke 10", "script: bad poke line: poke 10 (line 2)"},
      {"poke 10 ABC", "script: bad poke line"},
      {"poke 10 GG", "script: bad poke line"},
      {"poke 1FFFF 0102", "script: bad poke line"},
      {"poke $10 01", "script: bad poke line"},
      {"pokefor 10 01 x", "script: bad pokefor line"},
      {"forcepoke 20000 01", "script: bad forcepoke line"},
      {"press", "script: bad press line"},
      {"press a -1", "script: bad press line"},
      {"press a 2x", "script: bad press line"},
      {"loadstate", "script: bad loadstate line"},
      {"loadstate one", "script: bad loadstate line"},
      {"dump", "script: bad dump line"},
      {"dump ../outside", "script: bad dump line"},
      {"dump sub/name", "script: bad dump line"},
      {"wait soon", "script: bad wait line: wait soon (line 2)"},
      {"jump 3", "script: unknown command 'jump' (line 2)"},
  };
  for (const Case& c : cases) {
    ScriptRun run(std::string("wait 2\n") + c.line + "   # a comment\npress a\n");
    EXPECT_NE(run.messages.find(c.says), std::string::npos) << c.line << "\n" << run.messages;
    // The bad line must add no entry, so the press is the only one, and it has inherited the "wait
    // 2" from the line above the dropped one. This stops the test on failure because entry 0 is
    // read next.
    ASSERT_EQ(run.script.entries.size(), 1u) << c.line;
    EXPECT_EQ(run.script.entries[0].wait, 2) << c.line;
    EXPECT_FALSE(run.script.quit) << c.line;
  }
}

TEST(InputScript, ABadTurboLineEndsTheRunAsAFailure) {
  ScriptRun run("press a\nturbo maybe\n");
  EXPECT_NE(run.messages.find("script: expected 'turbo on' or 'turbo off': turbo maybe (line 2)"), std::string::npos)
      << run.messages;
  // No step has run, so both flags come from loading. Other bad lines are skipped, but this one
  // ends the run before it begins.
  EXPECT_TRUE(run.script.quit);
  EXPECT_TRUE(run.script.failed);
}

// A line over 255 characters is one line, dropped whole: the tail of a long
// comment must not run as a command of its own.
TEST(InputScript, AnOverlongLineIsDroppedWhole) {
  // "# " and 253 letters are exactly 255 characters, so a reader that took lines in pieces of 255
  // would see "quit" as a line of its own.
  const std::string comment = "# " + std::string(253, 'x') + "quit";
  ScriptRun run("press a\n" + comment + "\npress b\n");
  EXPECT_NE(run.messages.find("script: line 2 is longer than 255 characters; dropped"), std::string::npos)
      << run.messages;
  EXPECT_EQ(run.script.entries.size(), 2u);
  EXPECT_EQ(run.steps(4), (std::vector<uint32_t>{0x100, 0, 1, 0}));
  EXPECT_FALSE(run.script.quit);

  // "press a #" is 9 characters, and 9 + 246 = 255: the longest line that is accepted, its newline
  // not counted.
  ScriptRun fits("press a #" + std::string(246, 'x') + "\n");
  EXPECT_EQ(fits.script.entries.size(), 1u) << "255 characters still read";
}

TEST(InputScript, AFileThatCannotBeReadLeavesTheScriptEmpty) {
  InputScript script{};
  // An entry is put in beforehand so that the emptiness checked below shows a clearing and not
  // just a fresh script.
  script.entries.push_back(ScriptEntry{});
  testing::internal::CaptureStderr();
  script_load(&script, "/nonexistent/script.txt");
  const std::string messages = testing::internal::GetCapturedStderr();
  EXPECT_NE(messages.find("script: cannot open '/nonexistent/script.txt'\n"), std::string::npos) << messages;
  EXPECT_TRUE(script.entries.empty());
  std::vector<uint8_t> wram(kWram);
  EXPECT_EQ(script_step(&script, 1, wram.data()), 0u);
}

}  // namespace
