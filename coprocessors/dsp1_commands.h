// The DSP-1 command engine: the data port in command mode, when no firmware
// dump was given.
//
// The host writes a command byte, then the command's 16-bit parameters low
// byte first, and reads its 16-bit results low byte first, as with the
// chip's own firmware. RQM follows a busy model: after the parameters the
// chip stays busy for the cycles its firmware takes (`dsp1_busy_cycles`),
// each result word costs a few more, and port accesses with no catch-up in
// between cost 6 cycles each. A byte that is not one of the commands below
// stops the engine with a report on standard error (the last 32 port
// accesses, then the stop line); it stays stopped, reading 0, until a reset.
//
// Commands (inputs, outputs): $00 and $20 multiply (2, 1), $02 parameters
// (7, 4), $04 triangle (2, 2), $10 inverse (2, 2), $06 projection (3, 3),
// $08 radius (3, 2), $0C rotate (3, 2), $0A raster (1, 4; repeats with the
// next line while the host only reads), $18 range (4, 1), $28 distance
// (3, 1), $80 (0, 0). The arithmetic is coprocessors/dsp1_maths.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "coprocessors/dsp1_maths.h"

struct Dsp1State;

enum Dsp1EngineState : uint8_t {
  kDsp1EngineIdle = 0,
  kDsp1EngineParameters = 1,
  kDsp1EngineResults = 2,
  kDsp1EngineStopped = 3,
};

// The command engine block (104 bytes, saved whole with the record).
struct Dsp1Engine {
  Dsp1Math math;
  uint16_t inputs[7];
  uint16_t outputs[4];
  uint8_t state;  // Dsp1EngineState
  uint8_t command;
  uint8_t input_count;   // words
  uint8_t output_count;  // words
  uint8_t input_byte;
  uint8_t output_byte;
  uint8_t interrupted;  // a data write came during the results
  uint8_t stopped_command;
  uint32_t busy;  // DSP cycles until RQM; 0: not busy
  uint16_t parameter_inputs[7];  // the last $02's inputs, for the $06 busy model
  uint8_t spare86[2];
  uint64_t access_clock;  // the record's last master clock at the last port access
  uint8_t access_seen;
  uint8_t spare97[7];
};
static_assert(sizeof(Dsp1Engine) == 104);
static_assert(offsetof(Dsp1Engine, inputs) == 38);
static_assert(offsetof(Dsp1Engine, outputs) == 52);
static_assert(offsetof(Dsp1Engine, state) == 60);
static_assert(offsetof(Dsp1Engine, stopped_command) == 67);
static_assert(offsetof(Dsp1Engine, busy) == 68);
static_assert(offsetof(Dsp1Engine, parameter_inputs) == 72);
static_assert(offsetof(Dsp1Engine, access_clock) == 88);
static_assert(offsetof(Dsp1Engine, access_seen) == 96);

// One port access of the command engine, for the stop report.
struct Dsp1PortTraceEntry {
  uint64_t master_clock;  // the record's last master clock
  uint8_t value;
  uint8_t direction;  // 0 read, 1 write
  uint8_t status;     // RQM << 7 | DRS << 4 | DRC << 2
  uint8_t state;
  uint8_t command;
  uint8_t input_byte;
  uint8_t output_byte;
};
inline constexpr uint32_t kDsp1PortTraceSize = 32;

// The input and output word counts of a command byte; false for a byte that
// is not a command.
bool dsp1_command_counts(uint8_t command, uint8_t* inputs, uint8_t* outputs);
// The DSP cycles the chip stays busy after the parameters of `command` with
// `inputs`, given the last $02's inputs.
uint32_t dsp1_busy_cycles(uint8_t command, const uint16_t* inputs, const uint16_t* parameter_inputs);

// The data port in command mode.
uint8_t dsp1_engine_read(Dsp1State* dsp1);
void dsp1_engine_write(Dsp1State* dsp1, uint8_t value);
// The engine waiting for a command: block cleared, DRC = 1, DRS = 0, RQM = 1.
void dsp1_engine_reset(Dsp1State* dsp1);
// A loaded block made consistent: an unknown state or a command outside the
// table resets the engine, counts follow the command, indexes stay inside.
void dsp1_engine_sanitize(Dsp1State* dsp1);
// Runs the busy countdown down by `cycles`; RQM = 1 when it runs out.
void dsp1_engine_elapse(Dsp1State* dsp1, uint64_t cycles);
