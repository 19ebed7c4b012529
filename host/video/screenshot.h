// Screenshots: the window's picture as a BMP file in the folder
// "screenshots", named by the local time, "screenshot_YYYYMMDD_HHMMSS.bmp".
//
// The picture comes as the OpenGL output reads it back: 32-bit pixels in
// B, G, R, A byte order, rows from the bottom up, which is how an
// uncompressed BMP with a positive height stores them, so the bytes go to
// the file as they are.
//
// A second screenshot within the same second never replaces the first: the
// file is created only where no file of that name exists, and a taken name
// gets a suffix ("_2", "_3" ...). The file is written whole and checked (every
// write and the close); one that could not be written is not left behind,
// and "Screenshot saved: PATH" is printed only once the file is complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "host/diag/frame_dump.h"

inline constexpr const char kScreenshotFolder[] = "screenshots";
// Tried names for one second before giving up.
inline constexpr int kScreenshotMaxSuffix = 1000;

// The BMP header of a `width` x `height` picture of 32-bit pixels stored
// bottom-up, into `header`.
void screenshot_bmp_header(int width, int height, uint8_t header[kBmpHeaderBytes]);

// Writes the picture (`width` x `height` pixels, rows bottom-up, B G R A)
// into `folder` (created when missing) under the name for `when`, with a
// suffix when that name is taken. Prints "Screenshot saved: %s" to standard
// output and puts the path into `path` (when not null) on success; false,
// after "Screenshot: couldn't open '%s' for writing" and the reason on
// standard error, when no file could be completed.
bool screenshot_save(const char* folder, const uint8_t* pixels, int width, int height, const struct tm& when,
                     char* path, size_t path_size);
