// The interpreter step the bridge runs: `cpu_step_with` over the bridge's own
// bus (core/bridge/bridge_bus_inline.h), so that the accesses of every
// instruction are inlined instead of called through the record's callbacks.
// It behaves exactly as `cpu_step` on a record whose callbacks are the
// bridge's (`bridge_read8` ... `bridge_write16`) and whose context is the
// `CpuState`, which is how the bridge builds its records. Afterwards
// `g_bridge_bus.opcode` holds the step's opcode: the byte its fetch read, or
// for a stopped CPU, which fetches nothing, the byte at its PC.
#pragma once

#include <cstdint>

struct InterpCpu;

int32_t bridge_cpu_step(InterpCpu* cpu);
