// The interpreter bridge's bus: the four callbacks of its `InterpCpu`, the
// flush of owed sound-unit clocks, and the I/O observation cache.
//
// Every access goes on to the CPU bus of `CpuState` (core/bus.h). On the way
// the callbacks
// - count the accesses of the instruction being executed and their timing
//   (`snes_access_cycles`), so the bridge can turn an instruction into master
//   clocks;
// - bring the sound unit up to date before a sound-port access ($2140-$217F
//   of a system bank), and after a port write let it see the write;
// - count every write as progress, and keep the last value read at each
//   observed I/O address in a 64-entry cache, whose changes count as progress
//   too: a loop that neither writes nor sees a new value is waiting.
// Word accesses are served as words only inside the I/O area of a system
// bank; elsewhere the callbacks decline and the interpreter uses byte
// accesses. The context of every callback is the `CpuState`. The byte
// callbacks' paths through the page table are inline in
// core/bridge/bridge_bus_inline.h.
#pragma once

#include <cstdint>

struct CpuState;

uint8_t bridge_read8(void* cpu, uint32_t address);
bool bridge_read16(void* cpu, uint32_t low_address, uint32_t high_address, uint16_t* value);
void bridge_write8(void* cpu, uint32_t address, uint8_t value);
bool bridge_write16(void* cpu, uint32_t low_address, uint32_t high_address, uint16_t value, bool high_first);

// Addresses whose reads are observed: offsets $0000-$1FFF, $2134-$217F,
// $3000-$32FF, $4016-$4017 and $4212 of the system banks; with an SDD-1
// cartridge also every address of the other banks; with an SA-1 also the
// chip's registers, I-RAM and BW-RAM ($2200-$23FF, $3000-$37FF and
// $6000-$7FFF of the system banks, banks $40-$4F).
bool bridge_observed_io(uint32_t address);

// Moves the owed sound-unit clocks into the sound unit under the audio lock:
// by clock (the sound unit's last touch = the master clock) when the frame
// clock runs on the cycle clock or on an SA-1 cartridge, else as owed cycles
// at 17088 per 357368 master clocks; then the sound unit syncs for the port.
void bridge_flush_apu(CpuState* cpu);

// Bridge counters, for the snapshot, the diagnostics and tests.
uint64_t bridge_owed_apu_clocks();
// A state load puts back the owed clocks of the machine it saved.
void bridge_set_owed_apu_clocks(uint64_t clocks);
uint64_t bridge_progress_counter();
uint64_t bridge_io_read_counter();
uint64_t bridge_observation_changes();
