// The configuration writer: what it changes in an existing file, what it
// leaves, where a change made while playing goes, and that the file is
// always the old or the new one.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "host/config/host_config.h"
#include "tests/host/config/config_test_support.h"

namespace {

// Loads a configuration, changes fields in memory, calls config_write and compares the files byte
// for byte or by the lines that matter. make_files lays out a scratch folder with config.ini and,
// if wanted, config.local.ini, and load reads the pair, after which config_write can tell a
// changed value from one that was only read. It is given just the main path, yet it also updates
// the overlay or included file a changed value came from. The later tests cover links, unreadable
// files, a process killed during the replace, a failed write and the creation of the default file.
struct Files {
  std::string dir, config, overlay;
};

// A null overlay_text writes no overlay, but the path is filled in all the same, so load passes
// the name of an absent file.
Files make_files(const std::string& name, const std::string& config_text, const char* overlay_text) {
  Files files{config_scratch(name), "", ""};
  files.config = files.dir + "/config.ini";
  files.overlay = files.dir + "/config.local.ini";
  put_file(files.config, config_text);
  if (overlay_text) put_file(files.overlay, overlay_text);
  return files;
}

// Warnings are captured and dropped, since these tests look at the files. Loading comes before
// changing a field: a value that still equals the loaded one is not treated as the player's
// change.
HostConfig load(const Files& files) {
  HostConfig config{};
  testing::internal::CaptureStderr();
  config_load(&config, files.config.c_str(), files.overlay.c_str(), nullptr);
  testing::internal::GetCapturedStderr();
  return config;
}

TEST(ConfigWrite, AFileWithoutSoundGetsTheSectionAndKeepsWhatItDoesNotOwn) {
  const std::string original =
      "[General]\n# a comment\nAutosave = 1\nMyOwnKey = kept\n\n[Graphics]\nWindowScale = 4\nFullscreen = 0\n"
      "DisplayAspect = 4:3\nOutputMethod = SDL\nLinearFiltering = 0\nShader = \nWidescreen = 0\nFrameBlend = 0\n"
      "VSync = 1\nRenderer = auto\n[GamepadMap]\nEnableGamepad1 = true\nEnableGamepad2 = true\nGamepadDeadzone = 3277\n"
      "[General]\nSkipLauncher = 0\nRunAhead = 0\n[Netplay]\nPlayerName = \n[Controller]\nSourceP1 = 1\nSourceP2 = 0\n";
  const Files files = make_files("no-sound", original, nullptr);
  HostConfig config = load(files);
  ASSERT_TRUE(config_write(&config, files.config.c_str()));
  // The original comes back as an exact prefix, with its second [General] section, its comment and
  // MyOwnKey. The missing section follows after a blank line. AudioFreq is written as 32040 here,
  // while loading the built-in text gives 32000, so the two numbers are not interchangeable.
  EXPECT_EQ(file_text(files.config), original + "\n[Sound]\nEnableAudio = 1\nAudioFreq = 32040\nVolume = 100\n");
}

TEST(ConfigWrite, ChangesOnlyWhatChangedOnTheLineTheReaderUses) {
  const std::string original =
      "[Sound]\r\nVolume = 20 # first\r\nMsu1Enabled = 1\r\nUnknown = x\r\n[Graphics]\r\nFullscreen = 0\r\n"
      "[Sound]\r\nvolume=30   # the one that counts\r\n" +
      std::string(3000, 'L') + "\r\n";
  // The line of 3000 characters has no equals sign and would not fit a small line buffer, so it
  // shows that text the reader cannot use is neither cut nor dropped.
  const Files files = make_files("duplicates", original, nullptr);
  HostConfig config = load(files);
  ASSERT_EQ(config.volume, 30);
  config.volume = 45;
  config.fullscreen = 1;
  ASSERT_TRUE(config_write(&config, files.config.c_str()));
  const std::string written = file_text(files.config);
  // The second Volume line is the one read: it changes, with its spelling and
  // comment; the first stays; the long line survives; Msu1 lines go; every
  // line ends in a bare newline.
  EXPECT_EQ(written.find("[Sound]\nVolume = 20 # first\nUnknown = x\n"), 0u);
  EXPECT_NE(written.find("[Graphics]\nFullscreen = 1\n"), std::string::npos);
  // The changed line is rebuilt as key, " = ", value and comment, so the spacing of "volume=30
  // #" is evened out while the lower-case key stays as the player wrote it.
  EXPECT_NE(written.find("[Sound]\nvolume = 45 # the one that counts\n" + std::string(3000, 'L') + "\n"),
            std::string::npos);
  EXPECT_EQ(written.find("Msu1"), std::string::npos);
  EXPECT_EQ(written.find('\r'), std::string::npos);
  // Loading again confirms that the edited line is the one the reader uses: a change to the first
  // Volume line would still read back as 30.
  EXPECT_EQ(load(files).volume, 45);
  EXPECT_EQ(load(files).fullscreen, 1);
}

TEST(ConfigWrite, ValuesFromTheOverlayOrADefaultNeverOverwriteThePlayers) {
  const Files files = make_files("overlay-kept", "[Sound]\nVolume = 30\n[Graphics]\nFullscreen = 0\n",
                                 "[Sound]\nVolume = 70\n[Graphics]\nFullscreen = 2\nWindowScale = 5\n");
  HostConfig config = load(files);
  ASSERT_EQ(config.volume, 70);
  // The overlay's Volume 70 and Fullscreen 2 are in effect but unchanged since the load, so the 30
  // and 0 in config.ini have to stay. This change makes sure that the write has something to do.
  config.enable_audio = false;  // one real change
  ASSERT_TRUE(config_write(&config, files.config.c_str()));
  const std::string written = file_text(files.config);
  EXPECT_NE(written.find("Volume = 30\n"), std::string::npos) << written;
  EXPECT_NE(written.find("Fullscreen = 0\n"), std::string::npos) << written;
  EXPECT_EQ(written.find("WindowScale"), std::string::npos) << written;  // the overlay's, not copied
  EXPECT_NE(written.find("EnableAudio = 0\n"), std::string::npos) << written;
  // EnableAudio did not come from the overlay, so changing it leaves that file as it was, to the
  // byte.
  EXPECT_EQ(file_text(files.overlay), "[Sound]\nVolume = 70\n[Graphics]\nFullscreen = 2\nWindowScale = 5\n");
}

// The player turns the volume up while playing; Volume came from the
// overlay. The change goes to config.ini, and the overlay's line takes it
// too, so the next start does not bring back the old value.
TEST(ConfigWrite, AChangeToAnOverlayKeyLastsAcrossTheNextStart) {
  const Files files = make_files("overlay-change", "[Sound]\nVolume = 30\n",
                                 "# local\n[Sound]\nVolume = 70 # mine\n[Graphics]\nFullscreen = 1\n");
  HostConfig config = load(files);
  config.volume = 75;
  ASSERT_TRUE(config_write(&config, files.config.c_str()));
  EXPECT_EQ(file_text(files.config).find("[Sound]\nVolume = 75\n"), 0u);
  // In the overlay only the number changes. The comments and the Fullscreen line, which holds a
  // value nobody changed, stay as they were.
  EXPECT_EQ(file_text(files.overlay), "# local\n[Sound]\nVolume = 75 # mine\n[Graphics]\nFullscreen = 1\n");
  const HostConfig next = load(files);
  EXPECT_EQ(next.volume, 75);
  EXPECT_EQ(next.fullscreen, 1);
}

// The shutdown may write after the launcher did: the second write finds the
// file the first one replaced and changes only what changed since.
TEST(ConfigWrite, ASecondWriteInOneRunTakesTheFirstOnesFile) {
  const Files files = make_files("twice", "[Sound]\nVolume = 30\n", "[Graphics]\nFullscreen = 1\n");
  HostConfig config = load(files);
  config.volume = 35;
  ASSERT_TRUE(config_write(&config, files.config.c_str()));
  const std::string first = file_text(files.config);
  // Nothing has changed since the first write, so this one has to succeed and leave the same text,
  // without adding a section or key again.
  ASSERT_TRUE(config_write(&config, files.config.c_str()));
  EXPECT_EQ(file_text(files.config), first);
  config.volume = 40;
  // Fullscreen came from the overlay, so this change has to reach config.local.ini, while the new
  // Volume belongs to config.ini alone.
  config.fullscreen = 0;
  ASSERT_TRUE(config_write(&config, files.config.c_str()));
  const std::string third = file_text(files.config);
  EXPECT_EQ(third.find("[Sound]\nVolume = 40\n"), 0u) << third;
  // The value of the first write has to be replaced in its line. A comparison with the file as it
  // was at load time would look for 30 and miss the 35 that stands there now.
  EXPECT_EQ(third.find("Volume = 35"), std::string::npos) << third;
  EXPECT_EQ(file_text(files.overlay), "[Graphics]\nFullscreen = 0\n");
  const HostConfig next = load(files);
  EXPECT_EQ(next.volume, 40);
  EXPECT_EQ(next.fullscreen, 0);
}

TEST(ConfigWrite, AChangeToAnIncludedKeyIsWrittenWhereItWasRead) {
  // The include comes after Volume = 10, so the included 60 wins. Changing only the 10 would have
  // no effect at the next start, which is why sound.ini itself has to take the 65.
  const Files files = make_files("include-change", "[Sound]\nVolume = 10\n!include sound.ini\n", nullptr);
  put_file(files.dir + "/sound.ini", "[Sound]\nVolume = 60\n");
  HostConfig config = load(files);
  ASSERT_EQ(config.volume, 60);
  config.volume = 65;
  ASSERT_TRUE(config_write(&config, files.config.c_str()));
  EXPECT_EQ(file_text(files.dir + "/sound.ini"), "[Sound]\nVolume = 65\n");
  EXPECT_EQ(load(files).volume, 65);
}

TEST(ConfigWrite, MigrationsAndOwnedRewindKeys) {
  const Files files = make_files("migrations",
                                 "[GamepadMap]\nGamepadDeadzone = 10000\n[KeyMap]\nVolumeUp = Shift+=\n"
                                 "VolumeDown = Shift+-\n[Rewind]\nDepth = 90\n",
                                 nullptr);
  HostConfig config = load(files);
  ASSERT_TRUE(config.deadzone_migrated);
  // The key map does not run in this test, so its flag is set by hand. It has to be set before the
  // write, which then turns Shift+= and Shift+- into the keypad keys.
  config.volume_keys_migrated = true;  // as the key map reports it
  config_note_loaded(&config);
  ASSERT_TRUE(config_write(&config, files.config.c_str()));
  std::string written = file_text(files.config);
  EXPECT_NE(written.find("GamepadDeadzone = 3277\n"), std::string::npos) << written;
  EXPECT_NE(written.find("VolumeUp = Keypad +\nVolumeDown = Keypad -\n"), std::string::npos) << written;
  EXPECT_NE(written.find("[Rewind]\nDepth = 90\n"), std::string::npos) << written;
  // Without rewind_keys_owned the section is left to the player: Depth stays at 90 and the missing
  // Enabled and Interval are not added.
  EXPECT_EQ(written.find("Enabled"), std::string::npos) << written;  // not owned: not written

  HostConfig owned = load(files);
  // Once the keys are owned, the same section gets the changed Depth and also the two missing keys
  // with their current values, 1 and 6.
  owned.rewind_keys_owned = true;
  owned.rewind_depth = 30;
  ASSERT_TRUE(config_write(&owned, files.config.c_str()));
  written = file_text(files.config);
  EXPECT_NE(written.find("[Rewind]\nDepth = 30\nEnabled = 1\nInterval = 6\n"), std::string::npos) << written;
}

TEST(ConfigWrite, ASymlinkIsWrittenThroughKeepingTheTargetsModeAndOwner) {
  const std::string dir = config_scratch("symlink");
  ASSERT_EQ(mkdir((dir + "/real").c_str(), 0755), 0);
  const std::string target = dir + "/real/settings.ini";
  put_file(target, "[Sound]\nVolume = 30\n");
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  // A player's file rewritten by root stays the player's.
  const bool can_give_away = geteuid() == 0;
  // Only root can give a file to another user, so the owner is checked only then. Other users
  // still run the rest of the test.
  if (can_give_away) {
    ASSERT_EQ(chown(target.c_str(), 4321, 4321), 0);
  }
  // The link is relative, so it has to be resolved from the folder it lies in and not from the
  // working folder of the process.
  ASSERT_EQ(symlink("real/settings.ini", (dir + "/config.ini").c_str()), 0);
  const Files files{dir, dir + "/config.ini", dir + "/config.local.ini"};
  HostConfig config = load(files);
  config.volume = 55;
  ASSERT_TRUE(config_write(&config, files.config.c_str()));
  struct stat info;
  // lstat looks at the link itself and stat, further down, at the file behind it. Renaming a new
  // file onto the link's own path would have turned config.ini into a regular file.
  ASSERT_EQ(lstat(files.config.c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  ASSERT_EQ(stat(target.c_str(), &info), 0);
  // The mask drops the file-type bits and keeps the permissions. A replacement file starts with a
  // mode of its own, so 0640 has to be carried over.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  if (can_give_away) {
    EXPECT_EQ(info.st_uid, 4321u);
  }
  EXPECT_EQ(load(files).volume, 55);
}

TEST(ConfigWrite, AFileThatCannotBeReadIsNeverReplaced) {
  const std::string dir = config_scratch("unreadable");
  HostConfig config{};
  // This configuration is not loaded from any file. The defaults with Volume 5 give the writer
  // something to write, so a refusal comes from the path and not from a lack of changes.
  config_set_defaults(&config);
  config.volume = 5;
  // Too large to be read whole: writing it would lose its text.
  const std::string big = dir + "/big.ini";
  put_file(big, "[Sound]\nVolume = 30\n");
  // Extends the short text with zero bytes to ten over the limit. The size is checked again at the
  // end, so a replacement or a truncation would show.
  ASSERT_EQ(truncate(big.c_str(), kConfigMaxFileBytes + 10), 0);
  ASSERT_EQ(mkfifo((dir + "/fifo.ini").c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/zero", (dir + "/device.ini").c_str()), 0);
  // A file over the limit, a FIFO, a link to an endless device and a folder. Each has to be
  // refused with a warning, without blocking or reading on forever.
  for (const std::string& path : {big, dir + "/fifo.ini", dir + "/device.ini", dir}) {
    SCOPED_TRACE(path);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(config_write(&config, path.c_str()));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("Warning: unable to write config file " + path), std::string::npos) << said;
  }
  // Without read permission (root reads it anyway, so only for others).
  const std::string locked = dir + "/locked.ini";
  put_file(locked, "[Sound]\nVolume = 30\n");
  // Write permission without read permission: the old text cannot be fetched, so what the writer
  // must keep is unknown and it has to refuse.
  ASSERT_EQ(chmod(locked.c_str(), 0200), 0);
  if (geteuid() != 0) {
    testing::internal::CaptureStderr();
    EXPECT_FALSE(config_write(&config, locked.c_str()));
    testing::internal::GetCapturedStderr();
  }
  // Read permission comes back only so that file_text can compare the content.
  ASSERT_EQ(chmod(locked.c_str(), 0600), 0);
  EXPECT_EQ(file_text(locked), "[Sound]\nVolume = 30\n");
  struct stat info;
  ASSERT_EQ(stat(big.c_str(), &info), 0);
  EXPECT_EQ(static_cast<size_t>(info.st_size), kConfigMaxFileBytes + 10);
  ASSERT_EQ(lstat((dir + "/fifo.ini").c_str(), &info), 0);
  // A rename onto the path would have put a regular file where the FIFO was.
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

// The kill points of a replace, in order; from "renamed" on the new text is
// in place.
const char* const kSteps[] = {"temp-open", "temp-written", "temp-synced", "renamed", "folder-synced"};
// Set only in the forked child, before the hook is installed. The hook hands it to strcmp, so it
// must not be null by then.
const char* g_kill_at = nullptr;

// The writer calls this with the name of the step it has reached. SIGKILL cannot be caught, so no
// cleanup runs, much as when the process is ended from outside.
void kill_at_step(const char* step) {
  if (strcmp(step, g_kill_at) == 0) raise(SIGKILL);
}

TEST(ConfigWrite, AKillAtAnyStepLeavesTheOldOrTheNewFile) {
  // Large enough that a torn write would show.
  const std::string old_text = "[Sound]\nVolume = 30\n# " + std::string(100000, 'x') + "\n";
  // An undisturbed write of the same change supplies the new text, so the test does not have to
  // repeat the writer's formatting.
  const Files reference = make_files("kill-reference", old_text, nullptr);
  HostConfig reference_config = load(reference);
  reference_config.volume = 80;
  ASSERT_TRUE(config_write(&reference_config, reference.config.c_str()));
  const std::string new_text = file_text(reference.config);
  // If both texts were equal, the comparison after each kill would prove nothing.
  ASSERT_NE(new_text, old_text);
  for (size_t step = 0; step < std::size(kSteps); step++) {
    SCOPED_TRACE(kSteps[step]);
    const Files files = make_files(std::string("kill-") + kSteps[step], old_text, nullptr);
    HostConfig config = load(files);
    config.volume = 80;
    // Output still in the buffers would be copied into the child by fork and could be printed
    // twice.
    fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      g_kill_at = kSteps[step];
      // The hook is set in the child's copy of the memory, so the parent and the later rounds
      // write without it.
      g_file_write_step_hook = kill_at_step;
      config_write(&config, files.config.c_str());
      _exit(0);  // the step was never reached
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child that gets past config_write exits normally and fails here, so a step renamed or
    // removed in the writer does not pass unnoticed.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    const std::string now = file_text(files.config);
    // Steps 0 to 2 come before the rename and must leave the old text; steps 3 and 4 must show the
    // new one. The whole content is compared, but a failure prints only its first 200 characters.
    EXPECT_TRUE(now == (step < 3 ? old_text : new_text)) << now.substr(0, 200);
  }
}

TEST(ConfigWriteDeathTest, AFailedWriteLeavesTheOldFile) {
  const Files files = make_files("full", "[Sound]\nVolume = 30\n", nullptr);
  HostConfig config = load(files);
  config.volume = 80;
  config.shader = std::string(200000, 's');  // too long for the file-size limit below
  // The statement runs in a child process, so the 4096-byte limit and the ignored signal do not
  // reach the other tests. Ignoring SIGXFSZ turns the overrun into a write error instead of a
  // fatal signal. Exit code 0 means that config_write returned false and the old text was still
  // there, and the pattern is matched against the child's stderr.
  EXPECT_EXIT(
      {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit;
        limit.rlim_cur = limit.rlim_max = 4096;
        setrlimit(RLIMIT_FSIZE, &limit);
        const bool written = config_write(&config, files.config.c_str());
        _exit(!written && file_text(files.config) == "[Sound]\nVolume = 30\n" ? 0 : 1);
      },
      testing::ExitedWithCode(0), "Warning: unable to write config file");
}

TEST(ConfigWriteDefault, CreatesOnlyWhereNothingOfThatNameExists) {
  const std::string dir = config_scratch("default");
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  // config_write_default works in the working folder, which belongs to the whole process, so the
  // test goes back to the previous one at the end.
  ASSERT_EQ(chdir(dir.c_str()), 0);
  const std::string text = config_default_text(nullptr, false);
  testing::internal::CaptureStdout();
  config_write_default(text.c_str(), "brindle");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[config.ini] Generated config.ini in the anchored directory\n");
  EXPECT_EQ(file_text("config.ini"), text);

  // An existing file, even one that cannot be read or a dangling link, stays.
  put_file("config.ini", "[Sound]\nVolume = 1\n");
  config_write_default(text.c_str(), "brindle");
  EXPECT_EQ(file_text("config.ini"), "[Sound]\nVolume = 1\n");
  ASSERT_EQ(unlink("config.ini"), 0);
  // A check that follows links would report a dangling one as absent. The name is taken all the
  // same, and the lstat below makes sure that the link is still there.
  ASSERT_EQ(symlink("nowhere/config.ini", "config.ini"), 0);
  config_write_default(text.c_str(), "brindle");
  struct stat info;
  ASSERT_EQ(lstat("config.ini", &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  ASSERT_EQ(unlink("config.ini"), 0);
  ASSERT_EQ(mkfifo("config.ini", 0600), 0);
  // This has to return without opening the FIFO in a way that waits for the other end, and the
  // FIFO has to remain.
  config_write_default(text.c_str(), "brindle");
  ASSERT_EQ(lstat("config.ini", &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  ASSERT_EQ(chdir(previous), 0);
}

// Where the working folder takes no file (here it was removed under the
// process), the default goes beside the program, which becomes the working
// folder.
TEST(ConfigWriteDefault, FallsBackToTheProgramsFolder) {
  const std::string dir = config_scratch("default-fallback");
  ASSERT_EQ(mkdir((dir + "/bin").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir + "/gone").c_str(), 0755), 0);
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir((dir + "/gone").c_str()), 0);
  // The process stays in a folder that no longer has a name, so creating config.ini there fails
  // for root as well, which removing write permission would not achieve.
  ASSERT_EQ(rmdir((dir + "/gone").c_str()), 0);
  // No such program is created: only the folder part of the path matters, and that one exists.
  const std::string program = dir + "/bin/brindle";
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  config_write_default("[Sound]\nVolume = 1\n", program.c_str());
  const std::string out = testing::internal::GetCapturedStdout();
  // The capture has to be ended, but whatever was said about the first attempt is not part of the
  // check.
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "[config.ini] Generated " + dir + "/bin/config.ini\n");
  EXPECT_EQ(file_text(dir + "/bin/config.ini"), "[Sound]\nVolume = 1\n");
  char now[4096];
  ASSERT_NE(getcwd(now, sizeof now), nullptr);
  // The working folder has moved along with the file, so a later relative "config.ini" finds the
  // one just generated.
  EXPECT_EQ(std::string(now), dir + "/bin");
  // Later tests must not inherit the changed working folder.
  ASSERT_EQ(chdir(previous), 0);
}

TEST(ConfigDefaultText, TheDescriptorsTextOrTheBuiltInOneWithItsHotkeyVariant) {
  // A descriptor text that is not empty is returned as it stands, even with the hotkey variant
  // asked for. An empty or null one selects the built-in text.
  EXPECT_EQ(config_default_text("[Sound]\nVolume = 50\n", true), "[Sound]\nVolume = 50\n");
  const std::string plain = config_default_text("", false);
  EXPECT_EQ(plain.substr(0, 10), "[General]\n");
  EXPECT_NE(plain.find("SaveStateMenu = F11\nRewind = F12\nLoad =      F1,"), std::string::npos);
  // The variant gives F7 and F8 to the menu and to rewind. F11 and F12 take over the seventh and
  // eighth places in the Load list, which is why it runs F6, F11, F12, F9.
  const std::string variant = config_default_text(nullptr, true);
  EXPECT_NE(variant.find("SaveStateMenu = F7\nRewind = F8\nLoad = F1,F2,F3,F4,F5,F6,F11,F12,F9,F10\nSave = Shift+F1,"),
            std::string::npos);
  // The old pair must be gone and not merely joined by the new one, or the same keys would have
  // two uses.
  EXPECT_EQ(variant.find("F11\nRewind = F12"), std::string::npos);
}

}  // namespace
