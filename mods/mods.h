// The mod system's plain-function entry points, as the host and the core call
// them, and the runtime hook registries.
//
// The mod manager itself (packages, manifests, archives, the play plan) is not
// built yet: `mods_init` reports it unavailable, there is no operations table,
// and a play plan without a manager always holds. The hook registries are
// real: the core offers every sound-port write and every frame to them.
#pragma once

#include <cstdint>
#include <vector>

struct ModOps;

using ModApuPortHook = int32_t (*)(uint16_t address, uint8_t value);
using ModFrameHook = void (*)();

int mods_init(const char* mods_root, const char* game_id, const char* expected_rom_sha256);
const char* mods_last_error();
const ModOps* mods_get_ops();
int mods_prepare_play(const char* rom_path);
void mods_start_runtime();
// 1 when a hook consumed the write (it never reaches the sound unit).
int mods_on_apu_port_write(uint16_t address, uint8_t value);
void mods_on_frame();

std::vector<ModApuPortHook>& mods_apu_port_write_hooks();
std::vector<ModFrameHook>& mods_frame_hooks();
std::vector<ModFrameHook>& mods_start_hooks();
