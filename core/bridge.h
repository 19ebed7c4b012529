// The interpreter bridge: runs the game's code on the interpreter against the
// master clock and bounces into translated bodies where they exist.
//
// The scheduler runs the game in slices up to a deadline (`bridge_run_slice`);
// translated bodies call `interp_bridge` for code they do not cover. A run
// reports where it stopped (`bridge_stop_pc`) and whether it ended in WAI or
// in a detected spin (taken and cleared by `bridge_take_wai`/`bridge_take_spin`).
#pragma once

#include <cstdint>

struct CpuState;

// 1 while the 65816 interpreter runs, 0 while a translated body runs.
extern uint8_t g_bridge_interp_running;

// The scheduler's slice: runs from `pc` until the deadline, an IRQ, WAI, a
// spin or the step cap. 1 when it ended normally, 0 when it stopped.
int32_t bridge_run_slice(CpuState* cpu, uint32_t pc);
void bridge_set_deadline(uint64_t clock);
uint32_t bridge_stop_pc();
uint32_t bridge_take_wai();
uint32_t bridge_take_spin();
