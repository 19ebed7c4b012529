// The running executable's own path, as Linux names it in /proc/self/exe.
//
// When the binary is deleted or replaced on disk while it runs (an update
// under a running game), the kernel appends " (deleted)" to that name; the
// suffix is dropped, so the folder is still the one the program started
// from. A file whose real name ends in " (deleted)" keeps it: the suffix is
// taken off only when the name with it does not exist.
#pragma once

#include <cstddef>

// True with the absolute path in `out` when it was read and fits strictly
// inside `size`; false with `out` emptied (when `size` allows) otherwise.
bool platform_exe_path(char* out, size_t size);

// The name with a trailing " (deleted)" removed when `exists` says the name
// as given does not exist; `path` is changed in place. Split out of
// `platform_exe_path` so the rule can be checked on any text.
void platform_exe_path_strip_deleted(char* path, bool (*exists)(const char* path));
