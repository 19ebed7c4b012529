// The frame driver: the console core's entry for the desktop host, and the
// interpreter floor that runs the game when no translated code covers it.
//
// The host attaches the game's `GameInfo` once and then calls
// `snes_run_frame` once per guest frame with the frame's input word, and the
// game's render hook after it. `snes_run_frame` stores the pads, opens the
// frame for the sound unit, calls the run-frame hook inside a jump buffer and
// runs the per-frame services.
//
// The floor's hooks (`snes_floor_run_frame`, `snes_floor_render_frame`) run
// the game on the interpreter bridge from the reset vector, slice by slice up
// to the master-clock deadlines of vblank and the frame end, entering NMI and
// IRQ through their vectors and idling through WAI and spins. After the CPU
// executes STP the floor only lets time pass (the beam, DMA and HDMA, the
// chips, the sound unit and the frames go on) and enters no interrupt, until
// the power cycle starts the CPU again; that is not a floor stop. A floor
// stop is permanent for the process: later frames do nothing.
#pragma once

#include <csetjmp>
#include <cstdint>

// Game code may leave a frame early with longjmp(g_frame_jump_buffer, 1).
extern std::jmp_buf g_frame_jump_buffer;

// The mod system's frame entry (`mods_on_frame`), filled by the host; called
// once per non-speculative frame after the frame-boundary sound catch-up,
// outside the audio lock.
using SnesModsFrame = void (*)();
extern SnesModsFrame g_mods_frame;

void snes_run_frame(uint32_t input);
// Marks the frames that follow as speculative (run-ahead's, thrown away by
// its rollback): they count, but skip the per-frame callback, the sound
// unit's frame end, the mod frame hooks and the frame-rate count, and leave
// no trace outside the machine (`g_speculative_frame`, core/machine/machine.h).
void snes_set_speculative(uint8_t flag);
uint8_t snes_speculative();
uint64_t snes_state_epoch();

void snes_floor_run_frame();
void snes_floor_render_frame();

// The per-line driver: a run-frame and a render hook for the headless runner
// and the tests (the executable keeps the floor's). The run is the floor's,
// but HDMA runs on the beam, line by line, and each visible line is drawn
// when the beam reaches that line's HDMA point, just before its HDMA
// transfer: what the CPU writes during active display (an IRQ-timed CGRAM
// DMA, a scroll or mode change for a status bar) shows from the line it was
// written on. The frame buffer must be handed over (`ppu_begin_frame`, the
// margin) before the run. At its end the run brings the beam up to the CPU
// clock, drawing lines still owed, and detaches the driver from the beam; the
// render hook does the same for a run the game left early, and nothing else.
void snes_line_run_frame();
void snes_line_render_frame();
// Runs the game on the bridge, slice by slice, until the CPU master clock
// reaches `target`. Between slices it enters an IRQ the I flag lets through;
// a raised IRQ also ends a WAI while I masks it, and the CPU then goes on
// after the WAI without an entry. With the CPU stopped by STP it only moves
// the machine to `target`.
void snes_run_until(uint64_t target);
// Interrupt entry through the bank-0 vector at `vector` (the caller picks the
// emulation or native one): pushes PB, PC high, PC low and P in either mode,
// since the interpreter's RTI always pulls four bytes; sets I, clears D, and
// resumes at the vector's target with PB = 0. Does nothing while the CPU is
// stopped by STP.
void snes_floor_interrupt(uint16_t vector);
// Lets the CPU wait up to `target`, or to the clock after the next timer IRQ
// rises if that comes first, whatever I holds.
void snes_floor_idle_until(uint64_t target);

// The floor's own state: where it resumes (PB:PC, 0 = not started: the reset
// vector), whether the last run ended idle, whether it has stopped.
uint32_t snes_floor_resume_pc();
void snes_floor_set_resume_pc(uint32_t pc);
uint8_t snes_floor_idle();
// The floor then waits for the next interrupt entry before it runs again, as
// after a WAI (a state loaded in WAI).
void snes_floor_set_idle(uint8_t idle);
uint8_t snes_floor_stopped();
// Back to not started; for the machine construction and tests.
void snes_floor_clear();
