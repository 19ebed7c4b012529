// The battery RAM file: whatever files a start finds and wherever a save is
// stopped, a load finds the last good SRAM; a load that could not read the
// player's file leaves nothing to write over it, on the shutdown or the
// fatal exit.
#include "host/saves/battery_file.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "host/base/fatal.h"
#include "host/base/file_io.h"
#include "tests/host/saves/saves_test_support.h"

namespace {

constexpr size_t kSram = 8192;
constexpr uint8_t kBlank = 0xEE;  // SRAM before a load

const Bytes kOld = pattern_bytes(kSram, 1);
const Bytes kStale = pattern_bytes(kSram, 2);
const Bytes kNew = pattern_bytes(kSram, 3);

struct Folder {
  std::string dir, target, temp, backup;
};

Folder folder(const std::string& name) {
  const std::string dir = test_scratch_dir("battery", name);
  return Folder{dir, dir + "/save.srm", dir + "/save.srm.tmp", dir + "/save.srm.bak"};
}

// A battery record over `sram` in the folder, loaded; the messages dropped
// unless standard error is a death test's.
BatteryLoadResult load_into(BatteryFile* battery, const Folder& f, Bytes* sram, bool capture = true) {
  sram->assign(kSram, kBlank);
  EXPECT_TRUE(battery_init(battery, f.dir.c_str(), nullptr, sram->data(), sram->size()));
  if (capture) testing::internal::CaptureStderr();
  const BatteryLoadResult result = battery_load(battery);
  if (capture) testing::internal::GetCapturedStderr();
  return result;
}

enum class Holds { kNothing, kOld, kNew };

Bytes bytes_of(Holds holds) {
  return holds == Holds::kOld ? kOld : holds == Holds::kNew ? kNew : Bytes(kSram, kBlank);
}

// The named steps of a save, in order; "" lets it run to its end.
const char* const kSteps[] = {"temp-open", "temp-written", "temp-synced", "rotated", "renamed", "folder-synced", ""};

size_t step_index(const char* step) {
  for (size_t i = 0; i < std::size(kSteps); i++)
    if (strcmp(kSteps[i], step) == 0) return i;
  ADD_FAILURE() << step;
  return 0;
}

const char* g_kill_at = nullptr;
void kill_at_step(const char* step) {
  if (strcmp(step, g_kill_at) == 0) raise(SIGKILL);
}

struct StartCase {
  const char* name;
  void (*make)(const Folder& f);
  Holds before;         // what a load finds before the save
  const char* new_from;  // the first step from which a load finds the new SRAM
};

const StartCase kStartCases[] = {
    {"none", [](const Folder&) {}, Holds::kNothing, "temp-written"},
    {"good", [](const Folder& f) { put_bytes(f.target, kOld); }, Holds::kOld, "rotated"},
    {"short beside a backup",
     [](const Folder& f) {
       put_bytes(f.target, Bytes(kOld.begin(), kOld.begin() + kSram / 2));
       put_bytes(f.backup, kOld);
     },
     Holds::kOld, "temp-written"},
    {"empty beside a backup",
     [](const Folder& f) {
       put_bytes(f.target, {});
       put_bytes(f.backup, kOld);
     },
     Holds::kOld, "temp-written"},
    {"backup only", [](const Folder& f) { put_bytes(f.backup, kOld); }, Holds::kOld, "temp-written"},
    // A save that stopped between its two renames.
    {"tmp only", [](const Folder& f) { put_bytes(f.temp, kOld); }, Holds::kOld, "rotated"},
    {"tmp older than the backup",
     [](const Folder& f) {
       put_bytes(f.temp, kStale);
       put_bytes(f.backup, kOld);
       set_mtime(f.temp, 1000000000);
       set_mtime(f.backup, 1000000100);
     },
     Holds::kOld, "temp-written"},
};

TEST(BatteryFile, AKillAtAnyStepOfASaveLeavesTheLastGoodSram) {
  for (const StartCase& start : kStartCases) {
    for (const char* step : kSteps) {
      SCOPED_TRACE(std::string(start.name) + ", killed at " + (step[0] ? step : "(not killed)"));
      {
        // What a start finds before any save, in a folder of its own: the
        // load may finish a stopped save, and the child must do that itself.
        const Folder before = folder("kill-before");
        start.make(before);
        BatteryFile battery{};
        Bytes sram;
        load_into(&battery, before, &sram);
        EXPECT_EQ(sram, bytes_of(start.before));
      }
      const Folder f = folder("kill");
      start.make(f);
      fflush(nullptr);
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        BatteryFile battery{};
        Bytes sram;
        load_into(&battery, f, &sram);
        sram = kNew;  // the game wrote its save
        g_kill_at = step;
        g_file_write_step_hook = kill_at_step;
        _exit(battery_save(&battery) ? 0 : 1);
      }
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
      // Only a save that found a whole "save.srm" rotates it.
      const bool rotates = step_index(start.new_from) == step_index("rotated");
      const bool reached = step[0] && (rotates || strcmp(step, "rotated") != 0);
      ASSERT_EQ(killed, reached) << status;
      if (!killed) {
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      }

      const bool finished = !killed || step_index(step) >= step_index(start.new_from);
      BatteryFile battery{};
      Bytes sram;
      const BatteryLoadResult result = load_into(&battery, f, &sram);
      EXPECT_NE(result, BatteryLoadResult::kFailed);
      EXPECT_TRUE(battery_may_save(&battery));
      EXPECT_EQ(sram, finished ? kNew : bytes_of(start.before));
      if (!killed) {
        // A finished save: the new file, the old one as the backup where
        // there was a whole one, nothing left over.
        EXPECT_EQ(get_bytes(f.target), kNew);
        EXPECT_FALSE(file_exists(f.temp));
        if (start.before == Holds::kOld) {
          EXPECT_EQ(get_bytes(f.backup), kOld);
        }
      }
    }
  }
}

TEST(BatteryFile, TwoSavesKeepTheNewestAndThePreviousOne) {
  const Folder f = folder("two-saves");
  BatteryFile battery{};
  Bytes sram;
  ASSERT_EQ(load_into(&battery, f, &sram), BatteryLoadResult::kNoFile);
  sram = kOld;
  ASSERT_TRUE(battery_save(&battery));
  EXPECT_FALSE(file_exists(f.backup));  // nothing to keep the first time
  sram = kNew;
  ASSERT_TRUE(battery_save(&battery));
  EXPECT_EQ(get_bytes(f.target), kNew);
  EXPECT_EQ(get_bytes(f.backup), kOld);
  EXPECT_FALSE(file_exists(f.temp));
  ASSERT_EQ(load_into(&battery, f, &sram), BatteryLoadResult::kTarget);
  EXPECT_EQ(sram, kNew);
}

// A load that read the player's file only in part, or not at all, leaves the
// file alone: the save refuses, and says so.
TEST(BatteryFile, AFileThatCouldNotBeLoadedIsNeverWrittenOver) {
  const Bytes half(kOld.begin(), kOld.begin() + kSram / 2);
  struct Case {
    const char* name;
    void (*make)(const Folder& f);
  } cases[] = {
      {"short, no backup", [](const Folder& f) { put_bytes(f.target, Bytes(kOld.begin(), kOld.begin() + 100)); }},
      {"empty, no backup", [](const Folder& f) { put_bytes(f.target, {}); }},
      {"a named pipe", [](const Folder& f) { ASSERT_EQ(mkfifo(f.target.c_str(), 0600), 0); }},
      {"a folder", [](const Folder& f) { ASSERT_EQ(mkdir(f.target.c_str(), 0700), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Folder f = folder("refused");
    c.make(f);
    BatteryFile battery{};
    Bytes sram;
    ASSERT_EQ(load_into(&battery, f, &sram), BatteryLoadResult::kFailed);
    EXPECT_FALSE(battery_may_save(&battery));
    sram = kNew;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(battery_save(&battery));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("the file is kept"), std::string::npos);
    EXPECT_FALSE(file_exists(f.temp));
    EXPECT_FALSE(file_exists(f.backup));
  }
  // The short file's bytes are in SRAM, the rest as it was.
  const Folder f = folder("short-read");
  put_bytes(f.target, half);
  BatteryFile battery{};
  Bytes sram;
  ASSERT_EQ(load_into(&battery, f, &sram), BatteryLoadResult::kFailed);
  EXPECT_TRUE(std::equal(half.begin(), half.end(), sram.begin()));
  EXPECT_EQ(sram[kSram / 2], kBlank);
  EXPECT_EQ(get_bytes(f.target), half);
}

TEST(BatteryFile, ACartridgeWithoutSramTouchesNoFile) {
  const Folder f = folder("no-sram");
  BatteryFile battery{};
  ASSERT_TRUE(battery_init(&battery, f.dir.c_str(), nullptr, nullptr, 0));
  EXPECT_EQ(battery_load(&battery), BatteryLoadResult::kNoSram);
  EXPECT_TRUE(battery_save(&battery));
  EXPECT_FALSE(file_exists(f.target));
  EXPECT_FALSE(file_exists(f.temp));
}

TEST(BatteryFile, TheOlderFileNameIsCopiedOnce) {
  const std::string dir = test_scratch_dir("battery", "legacy");
  WorkIn here(dir);
  ASSERT_EQ(mkdir("saves", 0777), 0);
  put_bytes("saves/dustfall.srm", kOld);
  Bytes sram(kSram, kBlank);
  BatteryFile battery{};
  ASSERT_TRUE(battery_init(&battery, "saves", "dustfall", sram.data(), sram.size()));
  testing::internal::CaptureStderr();
  EXPECT_EQ(battery_load(&battery), BatteryLoadResult::kMigrated);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[saves] migrated legacy saves/dustfall.srm -> saves/save.srm\n");
  EXPECT_EQ(sram, kOld);
  EXPECT_EQ(get_bytes("saves/save.srm"), kOld);
  EXPECT_EQ(get_bytes("saves/dustfall.srm"), kOld);  // left where it is
  put_bytes("saves/dustfall.srm", kStale);
  sram.assign(kSram, kBlank);
  EXPECT_EQ(battery_load(&battery), BatteryLoadResult::kTarget);
  EXPECT_EQ(sram, kOld);
}

// An older save that is there but cannot be copied, or a stranded ".tmp"
// that cannot take the target's name, is the player's only copy: the run
// plays from what it could read and saves nothing over it.
TEST(BatteryFile, AnOnlyCopyThatCannotBeMovedIsNeverWrittenOver) {
  {
    const std::string dir = test_scratch_dir("battery", "legacy-unreadable");
    WorkIn here(dir);
    ASSERT_EQ(mkdir("saves", 0777), 0);
    ASSERT_EQ(mkdir("saves/dustfall.srm", 0777), 0);
    Bytes sram(kSram, kBlank);
    BatteryFile battery{};
    ASSERT_TRUE(battery_init(&battery, "saves", "dustfall", sram.data(), sram.size()));
    testing::internal::CaptureStderr();
    EXPECT_EQ(battery_load(&battery), BatteryLoadResult::kFailed);
    EXPECT_FALSE(battery_save(&battery));
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(battery_may_save(&battery));
    EXPECT_FALSE(file_exists("saves/save.srm"));
  }
  const Folder f = folder("stranded-temp");
  ASSERT_EQ(mkdir(f.target.c_str(), 0700), 0);
  put_bytes(f.temp, kOld);
  BatteryFile battery{};
  Bytes sram;
  ASSERT_EQ(load_into(&battery, f, &sram), BatteryLoadResult::kRecoveredTemp);
  EXPECT_EQ(sram, kOld);
  EXPECT_FALSE(battery_may_save(&battery));
  sram = kNew;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(battery_save(&battery));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(get_bytes(f.temp), kOld);
}

TEST(BatteryFileDeathTest, AFailedWriteKeepsTheOldFiles) {
  const Folder f = folder("full");
  put_bytes(f.target, kStale);
  put_bytes(f.backup, kOld);
  EXPECT_EXIT(
      {
        signal(SIGXFSZ, SIG_IGN);
        BatteryFile battery{};
        Bytes sram;
        load_into(&battery, f, &sram, false);
        sram = kNew;
        rlimit limit;
        limit.rlim_cur = limit.rlim_max = 4096;  // half the SRAM
        setrlimit(RLIMIT_FSIZE, &limit);
        _exit(battery_save(&battery) ? 1 : 0);
      },
      testing::ExitedWithCode(0), "Unable to write .*save.srm.tmp");
  EXPECT_EQ(get_bytes(f.target), kStale);
  EXPECT_EQ(get_bytes(f.backup), kOld);
  EXPECT_FALSE(file_exists(f.temp));
}

// The fatal exit writes battery RAM only once it was loaded.
TEST(BatteryFileDeathTest, TheFatalExitWritesOnlyLoadedSram) {
  setenv("BRINDLE_NO_MESSAGE_BOX", "1", 1);
  struct Case {
    const char* name;
    bool short_file;
    bool load;
    bool written;
  } cases[] = {
      {"a fatal error before the load", false, false, false},
      {"a fatal error after a failed load", true, true, false},
      {"a fatal error after the load", false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Folder f = folder("fatal");
    const Bytes old = c.short_file ? Bytes(kOld.begin(), kOld.begin() + 10) : kOld;
    put_bytes(f.target, old);
    EXPECT_EXIT(
        {
          static Bytes sram(kSram, 0);  // blank, as the machine builds it
          battery_init(&g_host_battery, f.dir.c_str(), nullptr, sram.data(), sram.size());
          host_fatal_set_save_hook(host_save_battery_on_fatal);
          if (c.load) battery_load(&g_host_battery);
          sram = kNew;
          host_fatal("unable to load rom");
        },
        testing::ExitedWithCode(1), "Error: unable to load rom");
    EXPECT_EQ(get_bytes(f.target), c.written ? kNew : old);
    EXPECT_EQ(file_exists(f.backup), c.written);
    EXPECT_FALSE(file_exists(f.temp));
  }
}

}  // namespace
