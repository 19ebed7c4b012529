#include "game/dustfall_game.h"

#include "core/console/frame.h"
#include "game/game_descriptor.h"
#include "host/base/game_info.h"

// No translated code exists in this build: the interpreter floor runs and
// renders every frame.
const GameInfo kDustfallGameInfo = {
    "dustfall",               // short_name
    nullptr,                  // reserved
    snes_floor_run_frame,     // run_frame
    snes_floor_render_frame,  // render_frame
    nullptr,                  // reserved
    "save",                   // slot_prefix
    nullptr,                  // state_ext_save
    nullptr,                  // state_ext_load
    nullptr,                  // post_load
    nullptr,                  // reserved
    nullptr,                  // reset
    0,                        // coverage_default
    0,                        // min_state_version
    nullptr,                  // snapshot_ext_size
    nullptr,                  // snapshot_ext_write
    nullptr,                  // snapshot_ext_read
};

// The expected ROM identity is a build setting (BRINDLE_ROM_SHA256,
// BRINDLE_ROM_CRC32); empty, every ROM is taken unverified.
#ifndef BRINDLE_ROM_SHA256
#define BRINDLE_ROM_SHA256 ""
#endif
#ifndef BRINDLE_ROM_CRC32
#define BRINDLE_ROM_CRC32 ""
#endif

const GameDescriptor kDustfallDescriptor = {
    .display_name = "Dustfall",
    .window_title = "Dustfall",
    .launcher_title = nullptr,
    .region = "USA",
    .rom_file_name = "Dustfall (USA).sfc",
    .rom_sha256 = BRINDLE_ROM_SHA256,
    .rom_crc32 = BRINDLE_ROM_CRC32,
    .title_id = "dustfall-usa",
    .version = "0",
    .env_prefix = nullptr,
    .sram_path = "saves/save.srm",
    .config_text = nullptr,
    .game_info = &kDustfallGameInfo,
    .players = 2,
};
