#include "game/dustfall_game.h"

#include "core/console/frame.h"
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
