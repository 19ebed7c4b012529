// The fatal exit: the report hook sees the message, standard error gets it,
// the exit code is 1, and a message box is shown only where someone can close
// it.
#include "host/base/fatal.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

// Puts a variable back as it was when the test began.
struct SavedVariable {
  const char* name;
  std::optional<std::string> value;
  explicit SavedVariable(const char* variable) : name(variable) {
    if (const char* current = getenv(name)) value = current;
  }
  ~SavedVariable() {
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
};

void print_for_report(const char* message) { fprintf(stderr, "report got: %s\n", message); }

void hook_that_fails_again(const char* message) {
  fprintf(stderr, "report got: %s\n", message);
  host_fatal("report failed");
}

TEST(HostFatalDeathTest, PrintsTheMessageAndExitsWithCodeOne) {
  setenv("BRINDLE_NO_MESSAGE_BOX", "1", 1);
  EXPECT_EXIT(host_fatal("No mutex"), testing::ExitedWithCode(1), "^Error: No mutex\n$");
  EXPECT_EXIT(host_fatal(nullptr), testing::ExitedWithCode(1), "^Error: \\(null\\)\n$");
}

TEST(HostFatalDeathTest, TheReportHookRecordsTheMessage) {
  setenv("BRINDLE_NO_MESSAGE_BOX", "1", 1);
  EXPECT_EXIT(
      {
        host_fatal_set_report_hook(print_for_report);
        host_fatal("unable to load rom");
      },
      testing::ExitedWithCode(1), "^Error: unable to load rom\nreport got: unable to load rom\n$");
  // A hook that ends fatally itself ends the process, without a loop.
  EXPECT_EXIT(
      {
        host_fatal_set_report_hook(hook_that_fails_again);
        host_fatal("first");
      },
      testing::ExitedWithCode(1), "^Error: first\nreport got: first\nError: report failed\n$");
}

// An unattended run, with a display (the suite runs under a virtual one):
// the box would wait for a click for ever; the run ends after the message.
void save_for_player() { fprintf(stderr, "saved\n"); }

// The save hook runs once, after the report has the message, and a fatal
// error inside it ends the process without a second save.
TEST(HostFatalDeathTest, TheSaveHookRunsOnceAfterTheReport) {
  setenv("BRINDLE_NO_MESSAGE_BOX", "1", 1);
  EXPECT_EXIT(
      {
        host_fatal_set_report_hook(print_for_report);
        host_fatal_set_save_hook(save_for_player);
        host_fatal("boom");
      },
      testing::ExitedWithCode(1), "^Error: boom\nreport got: boom\nsaved\n$");
  EXPECT_EXIT(
      {
        host_fatal_set_save_hook([] {
          save_for_player();
          host_fatal("save failed");
        });
        host_fatal("boom");
      },
      testing::ExitedWithCode(1), "^Error: boom\nsaved\nError: save failed\n$");
}

TEST(HostFatalDeathTest, AnUnattendedRunShowsNoBox) {
  const SavedVariable display("DISPLAY"), driver("SDL_VIDEO_DRIVER"), no_box("BRINDLE_NO_MESSAGE_BOX");
  setenv("DISPLAY", ":0", 1);
  setenv("BRINDLE_NO_MESSAGE_BOX", "1", 1);
  EXPECT_EXIT(host_fatal("boxless"), testing::ExitedWithCode(1), "^Error: boxless\n$");
  setenv("BRINDLE_NO_MESSAGE_BOX", "0", 1);
  setenv("SDL_VIDEO_DRIVER", "dummy", 1);
  EXPECT_EXIT(host_fatal("boxless"), testing::ExitedWithCode(1), "^Error: boxless\n$");
}

struct BoxCase {
  const char* what;
  const char* display;
  const char* wayland;
  const char* video_driver;      // SDL 3
  const char* old_video_driver;  // SDL 2 spelling
  const char* no_box_switch;
  bool allowed;
};

void set_or_unset(const char* name, const char* value) {
  if (value) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

TEST(HostMessageBox, IsShownOnlyWhereSomeoneCanCloseIt) {
  const SavedVariable display("DISPLAY"), wayland("WAYLAND_DISPLAY"), driver("SDL_VIDEO_DRIVER"),
      old_driver("SDL_VIDEODRIVER"), no_box("BRINDLE_NO_MESSAGE_BOX");
  const BoxCase cases[] = {
      {"X display", ":0", nullptr, nullptr, nullptr, nullptr, true},
      {"Wayland display", nullptr, "wayland-0", nullptr, nullptr, nullptr, true},
      {"no display", nullptr, nullptr, nullptr, nullptr, nullptr, false},
      {"empty display names", "", "", nullptr, nullptr, nullptr, false},
      {"dummy driver", ":0", nullptr, "dummy", nullptr, nullptr, false},
      {"dummy driver, any case", ":0", nullptr, "DUMMY", nullptr, nullptr, false},
      {"dummy first in a list", ":0", nullptr, "dummy,x11", nullptr, nullptr, false},
      {"dummy after a real driver", ":0", nullptr, "x11,dummy", nullptr, nullptr, true},
      {"offscreen driver", ":0", nullptr, "offscreen", nullptr, nullptr, false},
      {"older variable names offscreen", ":0", nullptr, nullptr, "Offscreen,x11", nullptr, false},
      {"older variable names dummy", ":0", nullptr, nullptr, "dummy", nullptr, false},
      {"a real driver", ":0", nullptr, "x11", "wayland", nullptr, true},
      {"a driver name that only begins with dummy", ":0", nullptr, "dummyx", nullptr, nullptr, true},
      {"switch on", ":0", nullptr, nullptr, nullptr, "1", false},
      {"switch 0 is off", ":0", nullptr, nullptr, nullptr, "0", true},
      {"switch empty is off", ":0", nullptr, nullptr, nullptr, "", true},
  };
  for (const BoxCase& c : cases) {
    SCOPED_TRACE(c.what);
    set_or_unset("DISPLAY", c.display);
    set_or_unset("WAYLAND_DISPLAY", c.wayland);
    set_or_unset("SDL_VIDEO_DRIVER", c.video_driver);
    set_or_unset("SDL_VIDEODRIVER", c.old_video_driver);
    set_or_unset("BRINDLE_NO_MESSAGE_BOX", c.no_box_switch);
    EXPECT_EQ(host_message_box_allowed(), c.allowed);
  }
}

}  // namespace
