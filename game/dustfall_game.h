// This game's runtime record.
#pragma once

struct GameInfo;

extern const GameInfo kDustfallGameInfo;
