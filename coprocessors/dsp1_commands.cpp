// Index of this file
// [SECTION] Command table and busy model
// [SECTION] Port trace and stop
// [SECTION] Running a command
// [SECTION] Data port

#include "coprocessors/dsp1_commands.h"

#include <cstdio>
#include <cstring>

#include "coprocessors/dsp1.h"

//-----------------------------------------------------------------------------
// [SECTION] Command table and busy model
//-----------------------------------------------------------------------------

bool dsp1_command_counts(uint8_t command, uint8_t* inputs, uint8_t* outputs) {
  struct Counts {
    uint8_t command, inputs, outputs;
  };
  // The $02 row, 7 in and 4 out, fills the engine's `inputs` and `outputs` arrays exactly; a row
  // with larger counts would let write_parameter index past them.
  static constexpr Counts kCommands[] = {
      {0x00, 2, 1}, {0x20, 2, 1}, {0x02, 7, 4}, {0x04, 2, 2}, {0x10, 2, 2}, {0x06, 3, 3},
      {0x08, 3, 2}, {0x0C, 3, 2}, {0x0A, 1, 4}, {0x18, 4, 1}, {0x28, 3, 1}, {0x80, 0, 0},
  };
  for (const Counts& c : kCommands) {
    if (c.command != command) continue;
    *inputs = c.inputs;
    *outputs = c.outputs;
    return true;
  }
  // For an unknown byte `*inputs` and `*outputs` stay unwritten, so a caller that uses them after
  // false must set them beforehand, as dsp1_engine_sanitize does.
  return false;
}

namespace {

// The projection's time on the chip depends on the view the last $02 set
// (its first and sixth inputs) and on the point; these are the firmware's
// measured paths.
uint32_t projection_cycles(const uint16_t* inputs, const uint16_t* parameter_inputs) {
  // Coordinates are compared as unsigned bit patterns: with p0 = $0EE0, a negative x such as $FFFF
  // is not below $0430 and takes the last return, 338. With the same p0, x = $0E60 and p5 = $00C0,
  // y = $0B80 has bit 7 set and gives 351, while y = $0B00 gives 353.
  const uint16_t x = inputs[0];
  const uint16_t y = inputs[1];
  const uint16_t p0 = parameter_inputs[0];
  const uint16_t p5 = parameter_inputs[5];
  if (p0 == 0x0800) return y < 0x0B10 ? 336 : 334;
  if (p0 != 0x0EE0) return 338;
  if (x <= 0x0430) return p5 == 0x00C0 ? 327 : p5 == 0x8000 ? 339 : 334;
  if (x == 0x0E60) {
    if (p5 == 0x00C0) return (y & 0x80) ? 351 : 353;
    return p5 == 0x8000 ? 353 : 356;
  }
  if (x == 0x0EE0) {
    if (p5 == 0x00C0) return (y == 0x0BD0 || y == 0x0B10) ? 346 : y == 0x0A50 ? 342 : 344;
    if (p5 == 0x8000) return 321;
    return y == 0x0BD0 ? 298 : 338;
  }
  return 338;
}

}  // namespace

// Meant for use after run_command has succeeded, on the parameters it left in place.
// `parameter_inputs` is read for $06 alone.
uint32_t dsp1_busy_cycles(uint8_t command, const uint16_t* inputs, const uint16_t* parameter_inputs) {
  switch (command) {
    case 0x00:
    case 0x04:
    case 0x0C:
    case 0x20:
      return 4;
    case 0x02: {
      const uint16_t x = inputs[0];
      if (x == 0x0880) return 529;
      if (x == 0x0800) return 483;
      if (x != 0x0EE0) return 503;
      return inputs[5] == 0x8000 ? 505 : inputs[5] == 0x00C0 ? 517 : 521;
    }
    case 0x06: return projection_cycles(inputs, parameter_inputs);
    case 0x08:
    case 0x18: return 6;
    case 0x0A: return 130;
    case 0x10: return 40;
    case 0x28: return 65;
    default: return 2;
  }
}

//-----------------------------------------------------------------------------
// [SECTION] Port trace and stop
//-----------------------------------------------------------------------------

namespace {

uint8_t& rqm(Dsp1State* dsp1) { return dsp1->status[kDsp1Rqm]; }
uint8_t& drs(Dsp1State* dsp1) { return dsp1->status[kDsp1Drs]; }
uint8_t& drc(Dsp1State* dsp1) { return dsp1->status[kDsp1Drc]; }

// Has to follow run_command or finish, since both raise RQM. `cycles` must not be 0:
// dsp1_engine_elapse ignores a zero countdown, so RQM would stay low.
void set_busy(Dsp1State* dsp1, uint32_t cycles) {
  rqm(dsp1) = 0;
  dsp1->engine.busy = cycles;
}

// The count keeps growing and only the slot index wraps, so stop can tell how many entries are
// filled. Writes are traced before they act and reads after, so an entry's state is the one a
// write met but the one a read left.
void trace_access(Dsp1State* dsp1, uint8_t value, uint8_t direction) {
  const Dsp1Engine& e = dsp1->engine;
  Dsp1PortTraceEntry& entry = dsp1->port_trace[dsp1->port_trace_count % kDsp1PortTraceSize];
  entry.master_clock = dsp1->last_master_clock;
  entry.value = value;
  entry.direction = direction;
  entry.status = static_cast<uint8_t>(rqm(dsp1) << 7 | drs(dsp1) << 4 | drc(dsp1) << 2);
  entry.state = e.state;
  entry.command = e.command;
  entry.input_byte = e.input_byte;
  entry.output_byte = e.output_byte;
  dsp1->port_trace_count++;
}

// The engine cannot go on: the host sees a chip that never answers again,
// and standard error gets what led there.
void stop(Dsp1State* dsp1) {
  Dsp1Engine& e = dsp1->engine;
  e.state = kDsp1EngineStopped;
  e.stopped_command = e.command;
  drc(dsp1) = 1;
  drs(dsp1) = 0;
  rqm(dsp1) = 0;
  // Prints oldest first. With 40 accesses counted, i runs from 8 to 39, which visits slots 8-31
  // and then 0-7.
  const uint64_t count = dsp1->port_trace_count;
  const uint64_t shown = count < kDsp1PortTraceSize ? count : kDsp1PortTraceSize;
  for (uint64_t i = count - shown; i < count; i++) {
    const Dsp1PortTraceEntry& t = dsp1->port_trace[i % kDsp1PortTraceSize];
    fprintf(stderr, "[dsp1-host] master=%llu %c=%02x sr=%02x phase=%u command=%02x input_byte=%u output_byte=%u\n",
            static_cast<unsigned long long>(t.master_clock), t.direction ? 'W' : 'R', t.value, t.status, t.state,
            t.command, t.input_byte, t.output_byte);
  }
  fprintf(stderr, "[dsp1] HLE stopped on unsupported or invalid command %02x; provide DSP-1 firmware to continue\n",
          e.stopped_command);
}

// Accesses with no catch-up between them (the two bytes of one 16-bit
// access) still take the chip's time.
void touch(Dsp1State* dsp1) {
  Dsp1Engine& e = dsp1->engine;
  // `access_seen` keeps the zeroed `access_clock` of a fresh block from matching a master clock of
  // 0. If the last word left the engine busy for 2 cycles, the next access at the same clock first
  // runs 6 down, so RQM is up again before dsp1_engine_read tests it.
  if (e.access_seen && e.access_clock == dsp1->last_master_clock) dsp1_engine_elapse(dsp1, 6);
  e.access_clock = dsp1->last_master_clock;
  e.access_seen = 1;
}

//-----------------------------------------------------------------------------
// [SECTION] Running a command
//-----------------------------------------------------------------------------

void go_idle(Dsp1State* dsp1) {
  // The byte indexes and the status lines are left to the callers, because run_command and finish
  // set them differently.
  Dsp1Engine& e = dsp1->engine;
  e.state = kDsp1EngineIdle;
  e.command = 0;
  e.input_count = 0;
  e.output_count = 0;
}

// False when the command failed and stopped the engine.
bool run_command(Dsp1State* dsp1) {
  Dsp1Engine& e = dsp1->engine;
  // Copied before the command is computed, so the $06 timing has the new view; both arrays hold
  // seven words.
  if (e.command == 0x02) memcpy(e.parameter_inputs, e.inputs, sizeof e.inputs);
  if (!dsp1_compute(&e.math, e.command, e.inputs, e.outputs)) {
    stop(dsp1);
    return false;
  }
  uint8_t inputs = 0;
  dsp1_command_counts(e.command, &inputs, &e.output_count);
  e.output_byte = 0;
  e.interrupted = 0;
  drs(dsp1) = 0;
  rqm(dsp1) = 1;
  // DRC is 0 while 16-bit words move and 1 while a command byte is awaited. $80 has no results, so
  // it goes straight back to idle here.
  if (e.output_count) {
    e.state = kDsp1EngineResults;
    drc(dsp1) = 0;
  } else {
    go_idle(dsp1);
    e.input_byte = 0;
    drc(dsp1) = 1;
  }
  return true;
}

// Callers charge busy time by this: 121 cycles after a continued raster, 3 when done. After
// kStopped they must not call set_busy, since the end of that countdown would raise RQM on a
// stopped engine.
enum class Finish { kDone, kContinued, kStopped };

// The results are all read: back to waiting for a command, except that a
// raster the host only read goes on with the next line.
Finish finish(Dsp1State* dsp1) {
  Dsp1Engine& e = dsp1->engine;
  // The parameters are still in `inputs`, so the next line needs no host write: after line $0010
  // the command runs again with $0011 and its results start at byte 0. The line number wraps from
  // $FFFF to 0.
  if (e.command == 0x0A && !e.interrupted) {
    e.inputs[0]++;
    return run_command(dsp1) ? Finish::kContinued : Finish::kStopped;
  }
  go_idle(dsp1);
  e.input_byte = 0;
  e.output_byte = 0;
  e.interrupted = 0;
  drc(dsp1) = 1;
  drs(dsp1) = 0;
  rqm(dsp1) = 1;
  return Finish::kDone;
}

void write_command(Dsp1State* dsp1, uint8_t value) {
  Dsp1Engine& e = dsp1->engine;
  dsp1->command_byte_counts[value]++;
  // Stored before the lookup, so that stop can report a byte the table does not know.
  e.command = value;
  if (!dsp1_command_counts(value, &e.input_count, &e.output_count)) {
    stop(dsp1);
    return;
  }
  e.input_byte = 0;
  e.interrupted = 0;
  memset(e.inputs, 0, sizeof e.inputs);
  if (e.input_count) {
    e.state = kDsp1EngineParameters;
    drc(dsp1) = 0;
    drs(dsp1) = 0;
  } else if (!run_command(dsp1)) {
    return;
  }
  set_busy(dsp1, 2);
}

// Bytes fill the words low half first: $34 then $12 leave $0034 and then $1234. DRS is 1 between
// the two halves, and only a completed word costs busy time.
void write_parameter(Dsp1State* dsp1, uint8_t value) {
  Dsp1Engine& e = dsp1->engine;
  uint16_t& word = e.inputs[e.input_byte / 2];
  const bool high = e.input_byte & 1;
  word = high ? static_cast<uint16_t>((word & 0x00FF) | value << 8) : static_cast<uint16_t>((word & 0xFF00) | value);
  e.input_byte++;
  drs(dsp1) = e.input_byte & 1;
  if (e.input_byte == 2 * e.input_count) {
    // Each table row with parameters also has results, so run_command has not cleared `command` by
    // the time the busy model reads it.
    if (run_command(dsp1)) set_busy(dsp1, dsp1_busy_cycles(e.command, e.inputs, e.parameter_inputs));
  } else if (high) {
    set_busy(dsp1, 2);
  }
}

// A write during the results: the host skips them; a raster stops repeating.
void write_during_results(Dsp1State* dsp1) {
  Dsp1Engine& e = dsp1->engine;
  // One written byte is enough. The flag holds until the results end, so finish sends a raster to
  // idle even when the host reads the remaining bytes.
  e.interrupted = 1;
  e.output_byte++;
  drs(dsp1) = e.output_byte & 1;
  if (e.output_byte == 2 * e.output_count) {
    if (finish(dsp1) != Finish::kStopped) set_busy(dsp1, 3);
  } else if (!(e.output_byte & 1)) {
    set_busy(dsp1, 2);
  }
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Data port
//-----------------------------------------------------------------------------

void dsp1_engine_elapse(Dsp1State* dsp1, uint64_t cycles) {
  Dsp1Engine& e = dsp1->engine;
  // Without the test for 0, any elapsed time would raise RQM on an engine that stop has silenced.
  if (e.busy == 0 || cycles == 0) return;
  if (cycles >= e.busy) {
    e.busy = 0;
    rqm(dsp1) = 1;
  } else {
    e.busy -= static_cast<uint32_t>(cycles);
  }
}

void dsp1_engine_reset(Dsp1State* dsp1) {
  // Zero is kDsp1EngineIdle, and clearing `math` drops parameters_valid, so $06 and $0A fail until
  // a new $02 succeeds. The port trace and the command counts lie outside this block and survive.
  memset(&dsp1->engine, 0, sizeof dsp1->engine);
  drc(dsp1) = 1;
  drs(dsp1) = 0;
  rqm(dsp1) = 1;
}

void dsp1_engine_sanitize(Dsp1State* dsp1) {
  Dsp1Engine& e = dsp1->engine;
  uint8_t inputs = 0, outputs = 0;
  const bool known = dsp1_command_counts(e.command, &inputs, &outputs);
  // Idle and stopped states are exempt from the command test, since a stopped engine may well hold
  // the unknown byte that stopped it.
  if (e.state > kDsp1EngineStopped || (e.state != kDsp1EngineStopped && e.state != kDsp1EngineIdle && !known)) {
    dsp1_engine_reset(dsp1);
    return;
  }
  // Counts and indexes never point past the words the block holds.
  if (e.state != kDsp1EngineIdle && e.state != kDsp1EngineStopped) {
    e.input_count = inputs;
    e.output_count = outputs;
  }
  if (e.input_byte > 2 * e.input_count) e.input_byte = 0;
  if (e.output_byte > 2 * e.output_count) e.output_byte = 0;
  e.math.parameters_valid = e.math.parameters_valid ? 1 : 0;
  e.access_seen = e.access_seen ? 1 : 0;
}

void dsp1_engine_write(Dsp1State* dsp1, uint8_t value) {
  // The order matters: elapsed time comes first so the trace shows the current RQM, and the trace
  // precedes the dispatch so a stop report includes the byte that caused it. A stopped engine
  // still traces writes but drops them.
  touch(dsp1);
  trace_access(dsp1, value, 1);
  switch (dsp1->engine.state) {
    case kDsp1EngineIdle: write_command(dsp1, value); break;
    case kDsp1EngineParameters: write_parameter(dsp1, value); break;
    case kDsp1EngineResults: write_during_results(dsp1); break;
    default: break;
  }
}

uint8_t dsp1_engine_read(Dsp1State* dsp1) {
  touch(dsp1);
  Dsp1Engine& e = dsp1->engine;
  uint8_t result = 0;
  // Outside the results, or while busy, a read returns 0, moves no index and leaves no trace
  // entry.
  if (e.state == kDsp1EngineResults && rqm(dsp1)) {
    const uint8_t i = e.output_byte;
    const uint16_t word = e.outputs[(i / 2) & 3];
    const bool high = i & 1;
    // Taken before finish runs, because a continuing raster overwrites `outputs` with the next
    // line.
    result = static_cast<uint8_t>(high ? word >> 8 : word);
    e.output_byte++;
    drs(dsp1) = high ? 0 : 1;
    // With 4 result words the last byte is i = 7, the high half of word 3.
    if (high && i == 2 * e.output_count - 1) {
      const Finish done = finish(dsp1);
      if (done != Finish::kStopped) set_busy(dsp1, done == Finish::kContinued ? 121 : 3);
    } else if (high) {
      set_busy(dsp1, 2);
    }
    trace_access(dsp1, result, 0);
  }
  return result;
}
