// This game's runtime record.
#pragma once

#include "host/base/game_info.h"

extern const GameInfo kDustfallGameInfo;
