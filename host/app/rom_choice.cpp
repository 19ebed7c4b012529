#include "host/app/rom_choice.h"

#include <SDL3/SDL.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "game/rom_image.h"
#include "host/app/command_line.h"
#include "host/app/exe_dir.h"
#include "host/base/env_switch.h"
#include "host/base/fatal.h"
#include "host/base/file_io.h"

namespace {

// A path and its line break, with room to spare; a larger "rom.cfg" is not
// one of ours.
constexpr size_t kRomCfgMaxBytes = 4096;
constexpr size_t kRomCfgPathSize = 512;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Exactly 2 * `count` hex digits into `bytes`.
bool parse_hex(const char* text, uint8_t* bytes, size_t count) {
  if (text == nullptr || strlen(text) != 2 * count) return false;
  for (size_t i = 0; i < count; i++) {
    const int high = hex_digit(text[2 * i]);
    const int low = hex_digit(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    bytes[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return true;
}

bool has_text(const char* text) { return text != nullptr && text[0] != '\0'; }

void sdl_warn(const char* title, const char* message) {
  if (host_unattended()) return;
  SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_WARNING, title, message, nullptr);
}

// What the dialog's callback hands back, possibly from another thread: the
// path is complete before `done` is set.
struct DialogAnswer {
  char* out;
  size_t size;
  bool chosen;
  char error[256];
  std::atomic<bool> done;
};

void dialog_answered(void* userdata, const char* const* files, int) {
  DialogAnswer* answer = static_cast<DialogAnswer*>(userdata);
  if (files == nullptr) {
    // SDL's error text is per thread: copy it on the thread that has it.
    snprintf(answer->error, sizeof answer->error, "%s", SDL_GetError());
  } else if (files[0] != nullptr && strlen(files[0]) < answer->size) {
    memcpy(answer->out, files[0], strlen(files[0]) + 1);
    answer->chosen = true;
  } else if (files[0] != nullptr) {
    snprintf(answer->error, sizeof answer->error, "the chosen path is longer than %zu characters", answer->size - 1);
  }
  answer->done.store(true, std::memory_order_release);
}

}  // namespace

void rom_cfg_path(char* out, size_t size) {
  char beside[kRomCfgPathSize];
  if (host_exe_relative_path("rom.cfg", beside, sizeof beside)) {
    snprintf(out, size, "%s", beside);
  } else {
    snprintf(out, size, "rom.cfg");
  }
}

bool rom_identity_parse(const char* sha256_text, const char* crc32_text, RomIdentity* identity) {
  *identity = RomIdentity{};
  uint8_t crc[4];
  if (!parse_hex(sha256_text, identity->sha256, kSha256DigestSize) || !parse_hex(crc32_text, crc, 4)) return false;
  identity->crc32 = uint32_t{crc[0]} << 24 | uint32_t{crc[1]} << 16 | uint32_t{crc[2]} << 8 | crc[3];
  identity->parsed = true;
  return true;
}

bool rom_cfg_read(const char* path, char* out, size_t size) {
  if (size == 0) return false;
  out[0] = '\0';
  std::vector<uint8_t> bytes;
  char message[512];
  if (!file_read_regular(path, kRomCfgMaxBytes, &bytes, message, sizeof message)) {
    // A missing file is the usual first start; anything else is worth a line.
    if (access(path, F_OK) == 0) fprintf(stderr, "[Launcher] rom.cfg ignored: %s\n", message);
    return false;
  }
  size_t length = 0;
  while (length < bytes.size() && bytes[length] != '\n' && length + 1 < size) length++;
  // A cut path names another file (a line's CR LF end may be what is left).
  const bool line_end = length == bytes.size() || bytes[length] == '\n' ||
                        (bytes[length] == '\r' && (length + 1 == bytes.size() || bytes[length + 1] == '\n'));
  if (!line_end) {
    fprintf(stderr, "[Launcher] rom.cfg ignored: its path is longer than %zu bytes\n", size - 1);
    return false;
  }
  memcpy(out, bytes.data(), length);
  out[length] = '\0';
  while (length > 0 && (out[length - 1] == '\r' || out[length - 1] == '\n')) out[--length] = '\0';
  return length > 0;
}

bool rom_cfg_write(const char* path, const char* rom) {
  if (!has_text(rom) || strpbrk(rom, "\r\n") != nullptr) return false;
  const size_t length = strlen(rom);
  std::vector<char> line(rom, rom + length);
  line.push_back('\n');
  char message[512];
  if (file_replace_atomic(path, line.data(), line.size(), message, sizeof message)) return true;
  fprintf(stderr, "[Launcher] %s\n", message);
  return false;
}

bool rom_load_image(const char* path, RomFileImage* image) {
  *image = RomFileImage{};
  char message[512];
  if (!file_read_regular(path, kRomFileMaximumSize, &image->bytes, message, sizeof message)) {
    fprintf(stderr, "[Launcher] Cannot open '%s'\n[Launcher] %s\n", path, message);
    return false;
  }
  if (image->bytes.empty()) return false;
  image->start = image->bytes.size() % 1024 == kRomCopierHeaderSize ? kRomCopierHeaderSize : 0;
  image->size = image->bytes.size() - image->start;
  return true;
}

bool rom_verify(const char* path, const uint8_t* expected, const RomChoiceOps* ops) {
  if (expected == nullptr) return true;
  RomFileImage image;
  if (!rom_load_image(path, &image)) return false;
  uint8_t digest[kSha256DigestSize];
  sha256_compute(image.bytes.data() + image.start, image.size, digest);
  if (memcmp(digest, expected, kSha256DigestSize) == 0) return true;
  char want[2 * kSha256DigestSize + 1];
  char got[2 * kSha256DigestSize + 1];
  sha256_to_hex(expected, want);
  sha256_to_hex(digest, got);
  char message[512];
  snprintf(message, sizeof message,
           "ROM SHA-256 mismatch.\n\nExpected:\n%s\n\nGot:\n%s\n\nPlease select the correct ROM file.", want, got);
  fprintf(stderr, "[Launcher] %s\n", message);
  if (ops->warn != nullptr) ops->warn("Wrong ROM", message);
  return false;
}

bool rom_choose(int count, const char* const* arguments, char* out, size_t size, const uint8_t* expected,
                const char* cfg_path, const RomChoiceOps* ops) {
  if (size == 0) return false;
  out[0] = '\0';
  const char* requested = nullptr;
  for (int i = 1; i < count && requested == nullptr; i++) {
    if (has_text(arguments[i]) && arguments[i][0] != '-') requested = arguments[i];
  }
  if (requested != nullptr) {
    // A cut path would name another file: refuse it instead.
    if (!path_make_absolute(requested, out, size)) {
      if (strlen(requested) >= size) {
        fprintf(stderr, "[Launcher] ROM path too long: '%s'\n", requested);
        return false;
      }
      memcpy(out, requested, strlen(requested) + 1);
    }
    if (rom_verify(out, expected, ops)) {
      rom_cfg_write(cfg_path, out);
    } else {
      // An unreadable file fails later, when the ROM is loaded. A ROM that
      // did not pass is not remembered for the next start.
      fprintf(stderr, "[Launcher] Warning: SHA-256 mismatch for '%s' - continuing anyway\n", out);
    }
    printf("[Launcher] ROM: %s\n", out);
    return true;
  }

  rom_cfg_read(cfg_path, out, size);
  for (;;) {
    if (out[0] == '\0' && (ops->dialog == nullptr || !ops->dialog(out, size))) break;
    if (out[0] != '\0' && rom_verify(out, expected, ops)) {
      rom_cfg_write(cfg_path, out);
      printf("[Launcher] ROM: %s\n", out);
      return true;
    }
    out[0] = '\0';
  }
  fprintf(stderr, "[Launcher] No ROM selected - exiting.\n");
  out[0] = '\0';
  return false;
}

RomChoiceOps rom_choice_defaults() { return RomChoiceOps{sdl_warn, rom_dialog}; }

bool rom_dialog(char* out, size_t size) {
  if (size == 0) return false;
  out[0] = '\0';
  if (host_unattended()) return false;
  // The portal answers over D-Bus, and SDL reads D-Bus only while the video
  // driver pumps its events: events alone would never see the answer.
  if (!SDL_InitSubSystem(SDL_INIT_VIDEO)) {
    fprintf(stderr, "[Launcher] File dialog unavailable: %s\n", SDL_GetError());
    return false;
  }
  // SDL's filter syntax: extensions without "*.", ";" between them; its
  // matching is case-sensitive on Linux, so both cases are named.
  static const SDL_DialogFileFilter kFilters[] = {
      {"SNES ROMs (*.sfc;*.smc)", "sfc;smc;SFC;SMC"},
      {"All Files (*.*)", "*"},
  };
  DialogAnswer answer{out, size, false, {}, {false}};
  const SDL_PropertiesID props = SDL_CreateProperties();
  SDL_SetStringProperty(props, SDL_PROP_FILE_DIALOG_TITLE_STRING, "Select SNES ROM");
  SDL_SetPointerProperty(props, SDL_PROP_FILE_DIALOG_FILTERS_POINTER, const_cast<SDL_DialogFileFilter*>(kFilters));
  SDL_SetNumberProperty(props, SDL_PROP_FILE_DIALOG_NFILTERS_NUMBER, 2);
  SDL_SetBooleanProperty(props, SDL_PROP_FILE_DIALOG_MANY_BOOLEAN, false);
  SDL_ShowFileDialogWithProperties(SDL_FILEDIALOG_OPENFILE, dialog_answered, &answer, props);
  while (!answer.done.load(std::memory_order_acquire)) {
    SDL_PumpEvents();
    SDL_Delay(10);
  }
  SDL_DestroyProperties(props);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  if (answer.error[0] != '\0') fprintf(stderr, "[Launcher] File dialog failed: %s\n", answer.error);
  return answer.chosen;
}
