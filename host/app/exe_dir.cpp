/*
 * Locates the executable's folder and makes it the process's working directory if a probe file can
 * be created there; otherwise it looks for a "config.ini" from the current directory upwards.
 * Folders are handed around with their final "/", so a file name can be appended directly. An
 * unknown folder travels as "./", which `host_exe_dir` writes and `is_fallback_dir` recognises, so
 * no caller mistakes it for a real location. The working directory belongs to the whole process,
 * so a successful anchoring changes what every later relative path means.
 */
#include "host/app/exe_dir.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/exe_path.h"

namespace {

constexpr char kProbeName[] = ".brindle_write_probe";
// A probe name of ours already taken (by a run that had our pid and was
// killed, in another pid namespace sharing the folder) moves to the next.
constexpr int kProbeAttempts = 8;

// "./" and the like: the executable's folder is unknown.
bool is_fallback_dir(const char* dir) { return dir[0] == '.' && (dir[1] == '\0' || dir[1] == '/' || dir[1] == '\\'); }

// Creates and removes a probe file of this process in `dir`.
bool probe_writable(const char* dir) {
  // Process 42 tries the name ending in ".42" first, then ".42.1" up to ".42.7".
  for (int attempt = 0; attempt < kProbeAttempts; attempt++) {
    char probe[kHostExePathMax];
    const int written =
        attempt == 0
            ? snprintf(probe, sizeof probe, "%s%s.%ld", dir, kProbeName, static_cast<long>(getpid()))
            : snprintf(probe, sizeof probe, "%s%s.%ld.%d", dir, kProbeName, static_cast<long>(getpid()), attempt);
    // A cut name could fall in another folder or lose its pid, so it is never opened.
    if (written < 0 || static_cast<size_t>(written) >= sizeof probe) return false;
    // O_EXCL with O_CREAT fails on any existing name, a symlink included, so
    // nothing outside the folder is ever created or truncated.
    const int fd = open(probe, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd >= 0) {
      close(fd);
      // Reached only after the exclusive create succeeded, so the file removed is the one made
      // here.
      unlink(probe);
      return true;
    }
    // Only a taken name is worth another try; a missing permission or a read-only file system
    // would fail the same way each time.
    if (errno != EEXIST) return false;
  }
  return false;
}

bool file_opens(const char* path) {
  // `O_NONBLOCK` keeps the open from waiting for a writer if the name belongs to a FIFO.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// Cuts `dir` at its last "/", keeping "/" itself for a folder at the root.
// False when there is no parent left.
bool cut_to_parent(char* dir) {
  // Repeated calls turn "/home/u" into "/home", then "/", then return false.
  char* slash = strrchr(dir, '/');
  if (slash == nullptr || strcmp(dir, "/") == 0) return false;
  if (slash == dir) {
    dir[1] = '\0';
  } else {
    *slash = '\0';
  }
  return true;
}

}  // namespace

bool host_exe_path(char* out, size_t size) {
  if (out == nullptr || size == 0) return false;
  char path[kHostExePathMax];
  out[0] = '\0';
  if (!platform_exe_path(path, sizeof path) || strlen(path) >= size) return false;
  memcpy(out, path, strlen(path) + 1);
  return true;
}

void host_exe_dir(char* out, size_t size) {
  if (out == nullptr || size == 0) return;
  char path[kHostExePathMax];
  char* slash = nullptr;
  if (platform_exe_path(path, sizeof path) && path[0] != '\0') slash = strrchr(path, '/');
  // The count includes the slash: "/opt/g/app" gives 7, for "/opt/g/". Zero stands for an
  // unreadable path or one without a slash.
  const size_t length = slash != nullptr ? static_cast<size_t>(slash - path) + 1 : 0;
  if (length == 0 || length >= size) {
    snprintf(out, size, "./");
    return;
  }
  memcpy(out, path, length);
  out[length] = '\0';
}

bool host_exe_stem(char* out, size_t size) {
  if (out == nullptr || size == 0) return false;
  out[0] = '\0';
  char path[kHostExePathMax];
  if (!platform_exe_path(path, sizeof path)) return false;
  const char* slash = strrchr(path, '/');
  const char* name = slash != nullptr ? slash + 1 : path;
  size_t length = strlen(name);
  if (length == 0) return false;
  // "Game.EXE" becomes "Game", while a file called just ".exe" keeps its name. The suffix goes
  // before the size check, so only the stem has to fit.
  if (length > 4 && strcasecmp(name + length - 4, ".exe") == 0) length -= 4;
  if (length >= size) return false;
  memcpy(out, name, length);
  out[length] = '\0';
  return true;
}

bool host_exe_relative_path(const char* name, char* out, size_t size) {
  if (name == nullptr || out == nullptr || size == 0) return false;
  out[0] = '\0';
  char dir[kHostExePathMax];
  host_exe_dir(dir, sizeof dir);
  // Joining to "./" would give a path that changes meaning with the working directory.
  if (is_fallback_dir(dir)) return false;
  const int written = snprintf(out, size, "%s%s", dir, name);
  if (written < 0 || static_cast<size_t>(written) >= size) {
    out[0] = '\0';
    return false;
  }
  return true;
}

bool host_anchor_to_dir(const char* dir) {
  if (is_fallback_dir(dir)) return false;
  // `chdir` succeeds in a folder that can be entered but not written, so the probe has to come
  // first.
  if (!probe_writable(dir)) {
    fprintf(stderr,
            "[Launcher] Executable directory '%s' is not writable; config and saves stay in the current directory.\n",
            dir);
    return false;
  }
  if (chdir(dir) != 0) {
    fprintf(stderr, "[Launcher] Could not change directory to '%s'.\n", dir);
    return false;
  }
  fprintf(stderr, "[Launcher] Config/saves anchored to '%s'.\n", dir);
  return true;
}

bool host_anchor_to_exe_dir() {
  char dir[kHostExePathMax];
  host_exe_dir(dir, sizeof dir);
  return host_anchor_to_dir(dir);
}

bool host_anchor_to_config_dir() {
  char cwd[kHostCwdMax];
  if (getcwd(cwd, sizeof cwd) == nullptr) return false;
  char dir[kHostCwdMax];
  memcpy(dir, cwd, sizeof dir);
  // From "/a/b/c" this looks in "/a/b/c", "/a/b" and "/a", and the nearest file wins.
  for (int step = 0; step < 3; step++) {
    // The extra 16 bytes hold the separator, "config.ini" and the terminator even after the
    // longest `dir`.
    char config[kHostCwdMax + 16];
    snprintf(config, sizeof config, "%s%sconfig.ini", dir, strcmp(dir, "/") == 0 ? "" : "/");
    if (file_opens(config)) {
      if (strcmp(dir, cwd) == 0) return true;
      printf("Found config.ini in %s\n", dir);
      if (chdir(dir) == 0) return true;
      fprintf(stderr, "[Launcher] Could not change directory to '%s'.\n", dir);
      // A folder that holds the file but cannot be entered ends the search; its parents are not
      // tried.
      return false;
    }
    if (!cut_to_parent(dir)) break;
  }
  return false;
}

bool host_working_dir(char* out, size_t size) {
  if (out == nullptr || size == 0) return false;
  out[0] = '\0';
  char cwd[kHostCwdMax];
  if (getcwd(cwd, sizeof cwd) == nullptr) return false;
  size_t length = strlen(cwd);
  const bool slashed = length > 0 && cwd[length - 1] == '/';
  // Counts the slash still to be added: "/tmp" needs 6 bytes with its slash and terminator, while
  // "/" needs only 2.
  if (length + (slashed ? 0 : 1) >= size) return false;
  memcpy(out, cwd, length);
  if (!slashed) out[length++] = '/';
  out[length] = '\0';
  return true;
}

bool host_anchor_working_directory() {
  if (host_anchor_to_exe_dir()) return true;
  // The result is dropped on purpose: false tells the caller that the executable's folder was not
  // taken, whether or not a "config.ini" was found.
  host_anchor_to_config_dir();
  return false;
}
