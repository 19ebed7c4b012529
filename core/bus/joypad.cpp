/*
 * Turns the pad words of up to eight seats into the two forms the CPU reads: single bits on the
 * serial ports and bit-reversed words in the auto-read registers. Live words are copied into a
 * latch by a strobe write or the automatic read, and the serial positions then walk over that
 * latch. `joypad_pad_index` picks the seat behind a data line from the multitap flags and IOBits,
 * for both forms. The state is one global block, with some of it mirrored into the machine, so a
 * strobe or an automatic read has to come before serial reads that expect fresh buttons.
 */
#include "core/bus/joypad.h"

#include <bit>
#include <cstdio>
#include <cstring>

#include "core/machine/machine.h"
#include "host/base/env_switch.h"
#include "host/base/flag.h"
#include "host/base/state_stream.h"

// The block is saved as it lies in memory, words little-endian.
static_assert(std::endian::native == std::endian::little);

JoypadState g_joypad = {};

namespace {

constexpr uint8_t kPort2FixedBits = 0x1C;

bool any_multitap() { return g_joypad.multitap[0] || g_joypad.multitap[1]; }

// The multitap's second seat pair shows while the port's IOBit is 0.
int active_pair(int port) { return g_joypad.multitap[port] && g_joypad.iobit[port] == 0 ? 1 : 0; }

// Bit n moves to bit 15 - n: B (bit 0) becomes $8000 and R (bit 11) becomes $0010, so a 12-bit pad
// word leaves the low four bits 0.
uint16_t reverse16(uint16_t word) {
  uint16_t reversed = 0;
  for (int bit = 0; bit < 16; ++bit)
    if (word & (1u << bit)) reversed |= static_cast<uint16_t>(1u << (15 - bit));
  return reversed;
}

void mark_seats_present() {
  const int seats = joypad_seat_count();
  for (int seat = 0; seat < seats; ++seat) g_joypad.seat_present[seat] = 1;
}

void latch_pads(SnesState* machine) {
  // Without a multitap the machine's two words replace seats 0 and 1 here, so a word stored there
  // by `joypad_set_pad` lasts only until the next latch.
  if (!any_multitap() && machine) {
    g_joypad.pad_words[0] = machine->pad1_word & 0xFFF;
    g_joypad.pad_words[1] = machine->pad2_word & 0xFFF;
  }
  memcpy(g_joypad.latched_words, g_joypad.pad_words, sizeof(g_joypad.latched_words));
  memset(g_joypad.serial_position, 0, sizeof(g_joypad.serial_position));
  if (machine) {
    machine->latched_word[0] = g_joypad.latched_words[0];
    machine->latched_word[1] = g_joypad.latched_words[1];
    machine->serial_count[0] = 0;
    machine->serial_count[1] = 0;
  }
}

}  // namespace

void joypad_set_pad(int index, uint16_t word) {
  if (index >= 0 && index < kJoypadSeats) g_joypad.pad_words[index] = word & 0xFFF;
}

void joypad_set_multitap(int port, bool on) {
  if (port < 0 || port > 1 || (g_joypad.multitap[port] != 0) == on) return;
  g_joypad.multitap[port] = flag_byte(on);
  mark_seats_present();
}

int joypad_multitap_on(int port) { return port >= 0 && port <= 1 && g_joypad.multitap[port] ? 1 : 0; }

int joypad_seat_count() { return 2 + 3 * (joypad_multitap_on(0) + joypad_multitap_on(1)); }

int joypad_pad_index(int port, int line) {
  if (port < 0 || port > 1 || line < 0 || line > 1) return -1;
  // A plain pad on port 2 is seat 1, or seat 4 when port 1's multitap already takes seats 0-3.
  if (!g_joypad.multitap[port]) return line == 0 ? (port == 0 ? 0 : 1 + 3 * g_joypad.multitap[0]) : -1;
  // Port 1's multitap holds seats 0-3. Port 2's follows port 1's seats: 1-4
  // after a plain pad, 4-7 after a multitap.
  const int first = port == 0 ? 0 : (g_joypad.multitap[0] ? 4 : 1);
  // With two multitaps, port 2 at IOBit 0 gives 4 + 2 + 1 = seat 7 on D1.
  return first + (g_joypad.iobit[port] ? 0 : 2) + line;
}

void joypad_write_strobe(SnesState* machine, uint8_t value) {
  if (!machine) return;
  const uint8_t strobe = value & 1;
  // The old strobe must be compared before it is overwritten below. Writing 1 then 0 latches
  // twice, while repeated zeros leave the serial positions where they are.
  if (strobe || strobe != machine->strobe) latch_pads(machine);
  machine->strobe = strobe;
}

uint8_t joypad_line_bit(SnesState* machine, int port, int line, int position) {
  const int pad = joypad_pad_index(port, line);
  if (pad < 0 || !machine) return 0;
  if (machine->strobe) {
    // A multitap answers a high strobe with its signature: D1 high, D0 low.
    if (g_joypad.multitap[port]) return static_cast<uint8_t>(line);
    if (!any_multitap() && pad <= 1) return (pad == 0 ? machine->pad1_word : machine->pad2_word) & 1;
    return g_joypad.pad_words[pad] & 1;
  }
  // Past the 16 data bits a line reads 1, except that position 16 of a multitap reports whether
  // the seat is present. Returning here also keeps the shift below within the word.
  if (position > 15) return position == 16 && g_joypad.multitap[port] ? g_joypad.seat_present[pad] : 1;
  return (g_joypad.latched_words[pad] >> position) & 1;
}

uint8_t joypad_serial_read(SnesState* machine, int port) {
  if (!machine || port < 0 || port > 1) return 1;
  // Each pair has its own position, so switching the IOBit in mid-read resumes the other pair
  // where it stopped.
  uint8_t& position = g_joypad.serial_position[port * 2 + active_pair(port)];
  uint8_t result = static_cast<uint8_t>(joypad_line_bit(machine, port, 0, position) |
                                        (joypad_line_bit(machine, port, 1, position) << 1));
  if (!machine->strobe) {
    // Stops at 255, since wrapping to 0 would shift the buttons out again.
    if (position < 255) ++position;
    if (!g_joypad.multitap[port] && machine->serial_count[port] < 16) ++machine->serial_count[port];
  }
  if (port == 1) result |= kPort2FixedBits;
  return result;
}

void joypad_write_wrio(uint8_t value) {
  g_joypad.iobit[0] = (value >> 6) & 1;
  g_joypad.iobit[1] = (value >> 7) & 1;
}

uint8_t joypad_read_rdio() { return static_cast<uint8_t>((g_joypad.iobit[1] << 7) | (g_joypad.iobit[0] << 6)); }

void joypad_auto_read(SnesState* machine) {
  latch_pads(machine);
  for (int line = 0; line < 2; ++line) {
    for (int port = 0; port < 2; ++port) {
      const int pad = joypad_pad_index(port, line);
      // The index gives the order port 1 D0, port 2 D0, port 1 D1, port 2 D1. An undriven line
      // stores 0.
      g_joypad.autoread_words[line * 2 + port] = pad >= 0 ? reverse16(g_joypad.latched_words[pad]) : 0;
    }
  }
  // The read clocks all 16 bits out of each port's active pair.
  for (int port = 0; port < 2; ++port) g_joypad.serial_position[port * 2 + active_pair(port)] = 16;
  if (machine) {
    machine->serial_count[0] = 16;
    machine->serial_count[1] = 16;
  }
  g_joypad.autoread_valid = 1;
}

uint8_t joypad_reverse_bits(uint16_t word, bool odd) {
  const uint16_t reversed = reverse16(word);
  return static_cast<uint8_t>(odd ? reversed >> 8 : reversed);
}

uint8_t joypad_read_autoread(SnesState* machine, uint16_t address) {
  if (address < 0x4218 || address > 0x421F) return 0;
  const int word = (address - 0x4218) / 2;
  const bool odd = address & 1;
  if (!any_multitap()) {
    // Without a multitap the registers follow the host's live words.
    if (!machine || word > 1) return 0;
    // With only B held on pad 1, $4219 reads $80 and $4218 reads 0.
    return joypad_reverse_bits((word == 0 ? machine->pad1_word : machine->pad2_word) & 0xFFF, odd);
  }
  if (!g_joypad.autoread_valid) return 0;
  const uint16_t value = g_joypad.autoread_words[word];
  return static_cast<uint8_t>(odd ? value >> 8 : value);
}

void joypad_reset() {
  memset(g_joypad.pad_words, 0, sizeof(g_joypad.pad_words));
  memset(g_joypad.seat_present, 0, sizeof(g_joypad.seat_present));
  // Clearing from `iobit` to the end skips the multitap flags, which lie just before it; this
  // depends on the field order.
  const size_t from = offsetof(JoypadState, iobit);
  memset(reinterpret_cast<uint8_t*>(&g_joypad) + from, 0, sizeof(JoypadState) - from);
  // WRIO is $FF after reset, so a multitap shows its first seat pair until the
  // game writes WRIO: player 2 stays on port 2's first seat.
  g_joypad.iobit[0] = 1;
  g_joypad.iobit[1] = 1;
  mark_seats_present();
}

void joypad_serialize(StateStream* stream) {
  if (stream) stream->transfer(stream, &g_joypad, sizeof(JoypadState));
}

bool joypad_configure_multitap(const char* value) {
  if (!value || !*value) return true;
  bool port1 = false;
  bool port2 = false;
  auto is = [value](const char* a, const char* b) { return strcmp(value, a) == 0 || strcmp(value, b) == 0; };
  if (is("off", "none") || strcmp(value, "0") == 0) {
  } else if (is("port1", "1")) {
    port1 = true;
  } else if (is("port2", "2")) {
    port2 = true;
  } else if (is("both", "8")) {
    port1 = port2 = true;
  } else {
    printf("SNES_MULTITAP=%s not understood (expected port1, port2, both, or off) — ignoring\n", value);
    return false;
  }
  // Both ports are set each time, so "port1" also removes a multitap from port 2, and "off"
  // removes both.
  joypad_set_multitap(0, port1);
  joypad_set_multitap(1, port2);
  printf("brindle: multitap port1=%d port2=%d (%d seats)\n", joypad_multitap_on(0), joypad_multitap_on(1),
         joypad_seat_count());
  return true;
}

void joypad_configure_from_env() {
  static bool configured = false;
  if (configured) return;
  configured = true;
  joypad_configure_multitap(env_text("SNES_MULTITAP"));
}
