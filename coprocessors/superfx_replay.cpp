#include "coprocessors/superfx_internal.h"

// Not built yet: neither mechanism runs.
void gsu_replay_at_go(GsuState*) {}
void gsu_replay_at_stop(GsuState*) {}
void gsu_replay_after_step(GsuState*) {}
