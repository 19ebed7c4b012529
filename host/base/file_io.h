// Whole files a user names: the ROM image, a list of interpreter targets, a
// picture or memory dump written out.
//
// A name on a command line or in a variable can point anywhere: at a FIFO no
// one writes to, at /dev/zero, at a directory. `file_read_regular` therefore
// takes only a regular file, opens it so that the open itself cannot block,
// and stops once the file grows past the caller's bound, so a wrong name
// always ends in a message instead of a hang or an exhausted memory.
//
// `file_write_all` checks every write and the close, where a full disk shows
// itself. A regular file left incomplete by a failure is removed, so that
// nothing half-written stays behind under the name; anything else (a device,
// a pipe) is left as it is.
//
// Both report a failure with false and a one-line message naming the path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Reads the regular file at `path`, at most `max_bytes` long, into `bytes`.
// False, with `bytes` empty and a message, when the file cannot be opened or
// read, is not a regular file, or is longer than `max_bytes`.
bool file_read_regular(const char* path, size_t max_bytes, std::vector<uint8_t>* bytes, char* message,
                       size_t message_size);

// Writes `size` bytes to `path`, created or truncated. False, with a message,
// when the file cannot be opened, a write or the close fails; a regular file
// is then removed (the message says so).
bool file_write_all(const char* path, const void* data, size_t size, char* message, size_t message_size);

// Reads the regular file at `path`, at most `max_bytes` long, into a new
// malloc'd block of its length + 1 bytes ending in a NUL (the text helpers of
// ini_text.h work on it in place); the length goes to `*length` unless that
// is null. Null, with a message, whenever file_read_regular refuses; running
// out of memory is fatal ("malloc failed"). The caller frees the block.
char* file_read_all(const char* path, size_t max_bytes, size_t* length, char* message, size_t message_size);
