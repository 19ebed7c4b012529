// This game's runtime record.
#pragma once

#include "host/game_info.h"

extern const GameInfo kDustfallGameInfo;
