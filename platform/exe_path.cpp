/*
 * Reads the link to the running binary into the caller's buffer, terminates it, then applies the
 * suffix rule with `lstat` as the existence test.
 */
#include "platform/exe_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace {

constexpr char kDeletedSuffix[] = " (deleted)";

bool path_exists(const char* path) {
  struct stat info;
  return lstat(path, &info) == 0;
}

}  // namespace

void platform_exe_path_strip_deleted(char* path, bool (*exists)(const char* path)) {
  const size_t length = strlen(path);
  const size_t suffix = sizeof kDeletedSuffix - 1;
  // The suffix is 10 characters, so only a path of 11 or more goes on: the subtraction cannot wrap
  // and the shortened name is not empty.
  if (length <= suffix || strcmp(path + length - suffix, kDeletedSuffix) != 0) return;
  if (exists(path)) return;
  path[length - suffix] = '\0';
}

bool platform_exe_path(char* out, size_t size) {
  if (out == nullptr || size == 0) return false;
  out[0] = '\0';
  // readlink does not terminate and truncates silently: a result that fills
  // the buffer may have been cut.
  const ssize_t length = readlink("/proc/self/exe", out, size);
  if (length <= 0 || static_cast<size_t>(length) >= size) {
    out[0] = '\0';
    return false;
  }
  out[length] = '\0';
  platform_exe_path_strip_deleted(out, path_exists);
  return true;
}
