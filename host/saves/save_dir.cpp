/*
 * Makes the save folder and flushes a folder's entries to disk; neither function returns a result,
 * so failures pass silently.
 */
#include "host/saves/save_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

void save_dir_ensure() {
  if (strncmp(kSaveDir, "saves/", 6) == 0) mkdir("saves", 0777);
  mkdir(kSaveDir, 0777);
}

void save_dir_sync(const char* folder) {
  const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}
