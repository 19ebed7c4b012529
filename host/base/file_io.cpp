#include "host/base/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/base/fatal.h"

namespace {

constexpr size_t kReadChunk = 65536;

const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// Drops what was read and the descriptor once the message is written.
bool read_failed(int fd, std::vector<uint8_t>* bytes) {
  bytes->clear();
  close(fd);
  return false;
}

}  // namespace

bool file_read_regular(const char* path, size_t max_bytes, std::vector<uint8_t>* bytes, char* message,
                       size_t message_size) {
  bytes->clear();
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  // It changes nothing for the regular file that is read afterwards.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    snprintf(message, message_size, "cannot open %s: %s", path, strerror(errno));
    return false;
  }
  struct stat info;
  if (fstat(fd, &info) != 0) {
    snprintf(message, message_size, "cannot read %s: %s", path, strerror(errno));
    return read_failed(fd, bytes);
  }
  if (!S_ISREG(info.st_mode)) {
    snprintf(message, message_size, "%s is %s, not a regular file", path, kind_of(info.st_mode));
    return read_failed(fd, bytes);
  }
  if (static_cast<uint64_t>(info.st_size) > max_bytes) {
    snprintf(message, message_size, "%s is larger than %zu bytes", path, max_bytes);
    return read_failed(fd, bytes);
  }
  bytes->reserve(static_cast<size_t>(info.st_size));
  // The size can change while the file is read: the bound holds for the bytes
  // actually read, one past it is enough to know.
  for (;;) {
    const size_t room = max_bytes - bytes->size();
    const size_t want = room < kReadChunk ? room + 1 : kReadChunk;
    const size_t old_size = bytes->size();
    bytes->resize(old_size + want);
    const ssize_t got = read(fd, bytes->data() + old_size, want);
    if (got < 0) {
      bytes->resize(old_size);
      if (errno == EINTR) continue;
      snprintf(message, message_size, "cannot read %s: %s", path, strerror(errno));
      return read_failed(fd, bytes);
    }
    bytes->resize(old_size + static_cast<size_t>(got));
    if (got == 0) break;
    if (bytes->size() > max_bytes) {
      snprintf(message, message_size, "%s is larger than %zu bytes", path, max_bytes);
      return read_failed(fd, bytes);
    }
  }
  close(fd);
  return true;
}

bool file_write_all(const char* path, const void* data, size_t size, char* message, size_t message_size) {
  // O_NONBLOCK keeps the open of a FIFO without a reader from waiting (it
  // fails at once); the writes then block as usual.
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) {
    snprintf(message, message_size, "cannot write %s: %s", path, strerror(errno));
    return false;
  }
  struct stat info;
  const bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  int error = 0;
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) error = errno;
  const uint8_t* next = static_cast<const uint8_t*>(data);
  size_t left = size;
  while (!error && left > 0) {
    const ssize_t put = write(fd, next, left);
    if (put < 0) {
      if (errno != EINTR) error = errno;
      continue;
    }
    if (put == 0) error = EIO;  // no progress: give up rather than spin
    next += put;
    left -= static_cast<size_t>(put);
  }
  // Some file systems report a full disk only when the file is closed.
  if (close(fd) != 0 && !error) error = errno;
  if (!error) return true;
  if (regular && unlink(path) == 0) {
    snprintf(message, message_size, "cannot write %s: %s; the partial file is removed", path, strerror(error));
  } else {
    snprintf(message, message_size, "cannot write %s: %s", path, strerror(error));
  }
  return false;
}

char* file_read_all(const char* path, size_t max_bytes, size_t* length, char* message, size_t message_size) {
  std::vector<uint8_t> bytes;
  if (!file_read_regular(path, max_bytes, &bytes, message, message_size)) return nullptr;
  char* text = static_cast<char*>(malloc(bytes.size() + 1));
  if (!text) host_fatal("malloc failed");
  if (!bytes.empty()) memcpy(text, bytes.data(), bytes.size());
  text[bytes.size()] = '\0';
  if (length) *length = bytes.size();
  return text;
}

void (*g_file_write_step_hook)(const char* step) = nullptr;

namespace {

void reached(const char* step) {
  if (g_file_write_step_hook) g_file_write_step_hook(step);
}

// Writes every byte to `fd` and flushes it to the disk; 0 or the errno.
int write_and_sync(int fd, const void* data, size_t size) {
  const uint8_t* next = static_cast<const uint8_t*>(data);
  size_t left = size;
  while (left > 0) {
    const ssize_t put = write(fd, next, left);
    if (put < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (put == 0) return EIO;
    next += put;
    left -= static_cast<size_t>(put);
  }
  reached("temp-written");
  if (fsync(fd) != 0) return errno;
  reached("temp-synced");
  return 0;
}

std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The rename or link is only lasting once the folder's entry is on the disk.
void sync_folder(const std::string& path) {
  const int fd = open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
  reached("folder-synced");
}

// A temporary file beside `target`, created exclusively; -1 with errno set.
int open_temp(const std::string& target, mode_t mode, std::string* temp) {
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 100; attempt++) {
    *temp = target + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    const int fd = open(temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

bool file_replace_atomic(const char* path, const void* data, size_t size, char* message, size_t message_size) {
  std::string target = path;
  struct stat link_info;
  if (lstat(path, &link_info) == 0 && S_ISLNK(link_info.st_mode)) {
    char resolved[PATH_MAX];
    if (!realpath(path, resolved)) {
      snprintf(message, message_size, "cannot write %s: the link leads nowhere: %s", path, strerror(errno));
      return false;
    }
    target = resolved;
  }
  struct stat info;
  const bool exists = stat(target.c_str(), &info) == 0;
  if (exists && !S_ISREG(info.st_mode)) {
    snprintf(message, message_size, "cannot write %s: %s is %s, not a regular file", path, target.c_str(),
             kind_of(info.st_mode));
    return false;
  }
  std::string temp;
  const int fd = open_temp(target, 0666, &temp);
  if (fd < 0) {
    snprintf(message, message_size, "cannot write %s: %s", path, strerror(errno));
    return false;
  }
  reached("temp-open");
  int error = 0;
  if (exists) {
    // The owner can only be kept by a process allowed to give files away;
    // for any other the new file is its own, as a rewrite in place would not
    // make it, but the permission bits still hold.
    if (info.st_uid != geteuid() || info.st_gid != getegid()) (void)!fchown(fd, info.st_uid, info.st_gid);
    if (fchmod(fd, info.st_mode & 07777) != 0) error = errno;
  }
  if (!error) error = write_and_sync(fd, data, size);
  if (close(fd) != 0 && !error) error = errno;
  if (!error && rename(temp.c_str(), target.c_str()) != 0) error = errno;
  if (error) {
    unlink(temp.c_str());
    snprintf(message, message_size, "cannot write %s: %s; the old file is kept", path, strerror(error));
    return false;
  }
  reached("renamed");
  sync_folder(target);
  return true;
}

FileCreateResult file_create_exclusive(const char* path, const void* data, size_t size, char* message,
                                       size_t message_size) {
  struct stat info;
  if (lstat(path, &info) == 0) return FileCreateResult::kExists;
  std::string temp;
  const int fd = open_temp(path, 0666, &temp);
  if (fd < 0) {
    snprintf(message, message_size, "cannot write %s: %s", path, strerror(errno));
    return FileCreateResult::kFailed;
  }
  reached("temp-open");
  int error = write_and_sync(fd, data, size);
  if (close(fd) != 0 && !error) error = errno;
  // link() fails when the name exists, so a file made meanwhile is kept.
  const bool linked = !error && link(temp.c_str(), path) == 0;
  const int link_error = linked || error ? 0 : errno;
  unlink(temp.c_str());
  if (linked) {
    reached("linked");
    sync_folder(path);
    return FileCreateResult::kCreated;
  }
  if (link_error == EEXIST) return FileCreateResult::kExists;
  if (link_error == EPERM || link_error == ENOTSUP || link_error == EOPNOTSUPP) {
    // A file system without hard links (FAT): create the name itself, still
    // only when it is free.
    const int direct = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (direct < 0 && errno == EEXIST) return FileCreateResult::kExists;
    if (direct >= 0) {
      int direct_error = write_and_sync(direct, data, size);
      if (close(direct) != 0 && !direct_error) direct_error = errno;
      if (!direct_error) {
        sync_folder(path);
        return FileCreateResult::kCreated;
      }
      unlink(path);
      snprintf(message, message_size, "cannot write %s: %s", path, strerror(direct_error));
      return FileCreateResult::kFailed;
    }
    snprintf(message, message_size, "cannot write %s: %s", path, strerror(errno));
    return FileCreateResult::kFailed;
  }
  snprintf(message, message_size, "cannot write %s: %s", path, strerror(error ? error : link_error));
  return FileCreateResult::kFailed;
}
