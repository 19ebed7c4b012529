// The executable's folder, and the working directory anchored to it.
//
// The runtime keeps its configuration, saves and remembered ROM beside the
// executable when it may write there, so that starting it from anywhere (a
// file manager, a shortcut, a terminal elsewhere) still finds them. These
// functions find that folder and the executable's name, join file names to
// it, and move the working directory there once a write probe has shown
// that the folder is writable.
//
// The probe is a file of this process's own (".brindle_write_probe.<pid>"),
// created exclusively and never through a symlink, then removed: two runs
// starting together do not remove each other's probe, a symlink planted
// under the name is not followed, and a probe left behind by a killed run
// neither blocks a later run nor is taken for its own.
#pragma once

#include <cstddef>

// Longest executable path taken, terminator included.
inline constexpr size_t kHostExePathMax = 1024;
// Longest working directory the start-up anchoring reads.
inline constexpr size_t kHostCwdMax = 4064;

// The executable's folder ending in "/", or "./" when the executable's path
// cannot be read, is empty, has no "/" or does not fit.
void host_exe_dir(char* out, size_t size);
// True with the executable's full path when it was read and fits strictly
// inside `size`; false (with `out` emptied when it can be) otherwise.
bool host_exe_path(char* out, size_t size);
// The executable's file name without its folder and without a final ".exe"
// (any case) when the name is longer than four characters. False, `out`
// emptied, for a null or zero-size output, an unreadable path, an empty name
// or one that does not fit strictly inside `size`.
bool host_exe_stem(char* out, size_t size);
// `out` = the executable's folder followed by `name`. False for null
// arguments, size 0, when the folder is the "./" fallback, or when the
// result does not fit.
bool host_exe_relative_path(const char* name, char* out, size_t size);

// Moves the working directory to the executable's folder when a write probe
// there succeeds. True when the working directory is now that folder.
bool host_anchor_to_exe_dir();
// The same for any folder `dir` ending in "/": what `host_anchor_to_exe_dir`
// does with the executable's. Declines a "./"-like fallback silently.
bool host_anchor_to_dir(const char* dir);

// Without a writable executable folder: the first of the working directory,
// its parent and its parent's parent that holds a readable "config.ini"
// becomes the working directory ("Found config.ini in %s" on standard output
// when it is not the working directory itself). True when one was found.
bool host_anchor_to_config_dir();

// The working directory ending in "/": after the anchoring, the folder the
// host's own files live in ("keybinds.ini" is read there). False, with `out`
// emptied when it can be, when it cannot be read or does not fit.
bool host_working_dir(char* out, size_t size);

// The start-up anchoring without "--config": `host_anchor_to_exe_dir`, and
// `host_anchor_to_config_dir` when that declines. True when the executable's
// folder was taken. Creating a default "config.ini" is the configuration's
// business, after this.
bool host_anchor_working_directory();
