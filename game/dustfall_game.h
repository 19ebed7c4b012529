// This game's runtime record; its descriptor is `kDustfallDescriptor`
// (game_descriptor.h).
#pragma once

struct GameInfo;

extern const GameInfo kDustfallGameInfo;
