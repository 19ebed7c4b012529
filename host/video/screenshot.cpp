#include "host/video/screenshot.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/base/assert.h"
#include "host/base/file_io.h"

namespace {

void put_u16(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

void put_u32(uint8_t* at, uint32_t value) {
  put_u16(at, value);
  put_u16(at + 2, value >> 16);
}

}  // namespace

void screenshot_bmp_header(int width, int height, uint8_t header[kBmpHeaderBytes]) {
  BRINDLE_ASSERT(width > 0 && height > 0);
  const uint32_t pixel_bytes = static_cast<uint32_t>(width) * static_cast<uint32_t>(height) * 4u;
  memset(header, 0, kBmpHeaderBytes);
  header[0] = 'B';
  header[1] = 'M';
  put_u32(header + 2, pixel_bytes + static_cast<uint32_t>(kBmpHeaderBytes));
  put_u32(header + 10, static_cast<uint32_t>(kBmpHeaderBytes));
  uint8_t* info = header + kBmpFileHeaderBytes;
  put_u32(info + 0, static_cast<uint32_t>(kBmpInfoHeaderBytes));
  put_u32(info + 4, static_cast<uint32_t>(width));
  put_u32(info + 8, static_cast<uint32_t>(height));  // positive: rows run bottom to top
  put_u16(info + 12, 1);                              // planes
  put_u16(info + 14, 32);                             // bits per pixel
  put_u32(info + 20, pixel_bytes);                    // compression 0 at +16, then the image size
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
