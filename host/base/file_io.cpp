#include "host/base/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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
