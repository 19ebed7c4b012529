/*
 * Turns a block of 32-bit pixels into a BMP file whose name carries a given time and, when that
 * name is taken, a number. The header and the pixels are first joined in one memory buffer, so
 * each attempt hands `file_create_exclusive` the complete file. The name is built once as a stem,
 * and the loop rewrites only what follows it until a create succeeds, fails for another reason, or
 * the names run out. Failures before the loop report and return without creating a file.
 */
#include "host/video/screenshot.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/base/assert.h"
#include "host/base/file_io.h"

void screenshot_bmp_header(int width, int height, uint8_t header[kBmpHeaderBytes]) {
  BRINDLE_ASSERT(width > 0 && height > 0);
  // A positive height: the rows run bottom to top, as GL reads them back.
  bmp_header(header, width, height, 32, static_cast<size_t>(width) * 4);
}

bool screenshot_save(const char* folder, const uint8_t* pixels, int width, int height, const struct tm& when,
                     char* path, size_t path_size) {
  BRINDLE_ASSERT(pixels != nullptr && width > 0 && height > 0);
  const size_t pixel_bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
  std::vector<uint8_t> file(kBmpHeaderBytes + pixel_bytes);
  screenshot_bmp_header(width, height, file.data());
  memcpy(file.data() + kBmpHeaderBytes, pixels, pixel_bytes);

  char name[1024];
  const int stem = snprintf(name, sizeof name, "%s/screenshot_%04d%02d%02d_%02d%02d%02d", folder, when.tm_year + 1900,
                            when.tm_mon + 1, when.tm_mday, when.tm_hour, when.tm_min, when.tm_sec);
  // Keeps 16 bytes free for the suffix: the longest, "_1000.bmp", takes 9 characters and the
  // terminating zero. A folder name that would be cut off is refused here rather than used
  // shortened.
  if (stem < 0 || static_cast<size_t>(stem) + 16 > sizeof name) {
    fprintf(stderr, "Screenshot: couldn't open '%s' for writing\n", folder);
    return false;
  }
  if (mkdir(folder, 0777) != 0 && errno != EEXIST) {
    fprintf(stderr, "Screenshot: couldn't open '%s.bmp' for writing\ncannot make the folder %s: %s\n", name, folder,
            strerror(errno));
    return false;
  }
  char message[512] = "";
  char* suffix = name + stem;
  for (int number = 1; number <= kScreenshotMaxSuffix; number++) {
    if (number == 1) {
      snprintf(suffix, sizeof name - static_cast<size_t>(stem), ".bmp");
    } else {
      snprintf(suffix, sizeof name - static_cast<size_t>(stem), "_%d.bmp", number);
    }
    const FileCreateResult result = file_create_exclusive(name, file.data(), file.size(), message, sizeof message);
    if (result == FileCreateResult::kExists) continue;
    if (result == FileCreateResult::kFailed) break;
    if (path != nullptr && path_size > 0) snprintf(path, path_size, "%s", name);
    printf("Screenshot saved: %s\n", name);
    fflush(stdout);
    return true;
  }
  fprintf(stderr, "Screenshot: couldn't open '%s' for writing\n", name);
  if (message[0] != '\0') fprintf(stderr, "%s\n", message);
  return false;
}
