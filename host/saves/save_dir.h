// The save folder: where battery RAM and the save-state files live.
//
// "saves", relative to the working directory, which the start-up anchors
// beside the executable; every save path of the host is built from it.
#pragma once

inline constexpr char kSaveDir[] = "saves";

// Creates the save folder (and "saves" first when the folder lies under it);
// a folder that exists already is no failure, and nothing is reported: a
// folder that cannot be made shows itself when a file in it cannot be
// written.
void save_dir_ensure();

// Flushes the folder's entries to the disk, so that a rename in it lasts; a
// folder that cannot be opened is skipped.
void save_dir_sync(const char* folder);
