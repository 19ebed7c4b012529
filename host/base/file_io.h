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

// Replaces the file at `path` with `size` bytes so that, whatever happens
// part-way (a crash, a kill, a full disk), the name holds either the old
// contents or the new ones, never a mixture: the bytes go to a temporary file
// beside the target, which is flushed to the disk, renamed over the target,
// and the folder is flushed. A symbolic link is written through: its target
// is replaced and the link stays. An existing file keeps its permission bits
// (and its owner, where the process may keep it); a new one gets 0666 less
// the umask. False, with a message, on any failure;
// the old file is then untouched and the temporary file removed.
bool file_replace_atomic(const char* path, const void* data, size_t size, char* message, size_t message_size);

// What file_create_exclusive did.
enum class FileCreateResult { kCreated, kExists, kFailed };

// Creates `path` with `size` bytes only when nothing of that name exists (not
// even a dangling link or a file that cannot be read): the bytes are written
// to a temporary file and flushed, then linked to the name, which fails when
// the name is taken. kExists then; kFailed, with a message, when it could not
// be written.
FileCreateResult file_create_exclusive(const char* path, const void* data, size_t size, char* message,
                                       size_t message_size);

// Tests stop a replace or a create part-way: when set, called with the name
// of each step as it is reached ("temp-open", "temp-written", "temp-synced",
// "renamed" or "linked", "folder-synced").
extern void (*g_file_write_step_hook)(const char* step);
