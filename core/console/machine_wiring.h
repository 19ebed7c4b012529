// The machine's wiring: the one place where the records of a machine are
// linked to one another and the core's globals are set from them.
//
// The core relies on these links everywhere (WRAM shared by the machine, the
// CPU state and the core's array; the core's SRAM and ROM globals equal to the
// cartridge's; the DMA and picture-unit globals equal to the machine's; the
// cartridge's clock on the CPU's master clock; the start-state register block
// on the machine's). The machine construction, every test fixture and the
// benchmarks build their records and hand them here; nothing else sets those
// globals.
#pragma once

struct ApuState;
struct CartState;
struct DmaState;
struct DspState;
struct InterpRegs;
struct PpuState;
struct SnesState;
struct SpcState;

// Every record of one machine. The cartridge's ROM, SRAM and mapper type are
// the caller's to fill; a null cartridge, register block or sound part leaves
// its links and globals empty.
struct SnesMachineParts {
  SnesState* machine;
  InterpRegs* regs;
  CartState* cart;
  DmaState* dma;
  ApuState* apu;
  SpcState* spc;
  DspState* dsp;
  PpuState* ppu;
};

// Links the parts and installs them as the machine: `g_snes`, `g_dma`,
// `g_ppu`, `g_rom`, `g_sram`, `g_sram_size`, `g_start_regs`, the WRAM
// pointers of the machine and of `g_cpu`, and the audio throttle's view of the
// S-DSP ring; then builds the CPU bus's page table for it. The records are not
// reset.
void snes_wire_machine(const SnesMachineParts* parts);
// Clears the globals that name the machine's records (`g_snes` to
// `g_start_regs`) and rebuilds the page table without a machine. The records,
// `g_cpu`'s WRAM pointer (the core's own array) and the throttle's backlog
// source, which reads through `g_snes`, stay.
void snes_unwire_machine();
