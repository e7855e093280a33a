// The 8254 programmable interval timer of the PC, at ports 0x40..0x43, clocked at 1193182 Hz.
//
// The counters are not stepped: each one keeps the clock edge at which its count was loaded, and
// a read works out the value from the virtual clock (edge k falls at k x 10^9 / 1193182 ns,
// computed in integers so that nothing drifts). The timer schedules no events.
//
// - At start the channels are as a PC BIOS leaves them, loaded at the moment the timer is
//   built: channel 0 (the system tick) in mode 3, low-then-high, binary, count 0 (= 65536, 18.2
//   Hz); channel 1 (DRAM refresh) in mode 2, low byte only, count 18; channel 2 (the speaker)
//   in mode 3, low-then-high, count 1331 (896 Hz), as the power-on beep leaves it.
// - The OUT lines are computed (read-back status shows them) but wired to nothing: no IRQ 0,
//   so no BIOS tick, and no speaker. Every GATE input is high, as channels 0 and 1 have it on
//   a PC; the gate of channel 2 (port 0x61 bit 0) is not modelled.
// - A count is in the counting element as soon as its last byte is written; the chip takes it
//   in on the next clock edge, 838 ns at most later. The first decrement is at the next edge.
// - Modes 0 and 4 count down by 1 from N and wrap past 0 (to 0xFFFF, or 9999 in BCD); mode 0's
//   OUT goes high at 0 and stays there, mode 4's OUT is low for the one clock at 0. In mode 0,
//   writing the first byte of a two-byte count stops the counter (OUT low) until the second.
// - Mode 2 counts N, N-1 .. 1, and reloads N where it would reach 0; OUT is low while at 1.
// - Mode 3 with an even N counts N, N-2 .. 2 for each half of the square wave and reloads N
//   where it would reach 0. With an odd N, as the datasheet gives it: N-1, N-3 .. 2, 0 while
//   OUT is high ((N+1)/2 clocks), then N-1 .. 2 while it is low ((N-1)/2 clocks).
// - In modes 2 and 3 a count written without a new control word waits for the end of the
//   period (mode 2) or of the half period (mode 3); in modes 0 and 4 it restarts the counter.
// - Modes 1 and 5 wait for a rising edge on GATE, which never comes here: the count is kept
//   and the counter holds its value.
// - A control word resets the channel: byte order to low first, latches dropped, and the
//   counter holds its value until the new count is written. A counter latch command on a
//   channel already latched is ignored, as on the chip; the latch is released once the byte or
//   bytes of the access mode are read.
// - The read-back command (0xC0 form) is implemented, counts and status: a status latched
//   with a count is read first. The control register itself reads as 0xFF (the bus floats).
// - BCD counting takes the count's four digits as written (digits above 9 are not checked).
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "sim/clock.h"

namespace sim {

// Control word (port 0x43) fields and the read-back status byte, as in the datasheet.
namespace pit_reg {

constexpr uint8_t PIT_CONTROL = 3;  // offset of the control register

constexpr uint8_t PIT_SC_SHIFT = 6;  // select counter 0..2; 3: the read-back command
constexpr uint8_t PIT_SC_READ_BACK = 3;
constexpr uint8_t PIT_RW_SHIFT = 4;  // access: 0 latch command, 1 low, 2 high, 3 low-high
constexpr uint8_t PIT_RW_MASK = 0x30;
constexpr uint8_t PIT_MODE_SHIFT = 1;  // mode 0..5; 6 and 7 are modes 2 and 3
constexpr uint8_t PIT_MODE_MASK = 0x0E;
constexpr uint8_t PIT_BCD = 0x01;       // count in four BCD digits
constexpr uint8_t PIT_SETTINGS = 0x3F;  // what a control word leaves in the status byte

constexpr uint8_t PIT_RB_NO_COUNT = 0x20;   // read-back: do not latch the counts
constexpr uint8_t PIT_RB_NO_STATUS = 0x10;  // read-back: do not latch the status
constexpr uint8_t PIT_RB_COUNTER0 = 0x02;   // read-back: counter 0; << n for counter n

constexpr uint8_t PIT_STATUS_OUT = 0x80;         // the OUT pin
constexpr uint8_t PIT_STATUS_NULL_COUNT = 0x40;  // a count written is not yet being counted

}  // namespace pit_reg

class Pit8254 {
 public:
  static constexpr uint16_t kBasePort = 0x40;
  static constexpr int kChannels = 3;
  static constexpr int64_t kInputHz = 1193182;

  explicit Pit8254(const Clock &clock);
  Pit8254(const Pit8254 &) = delete;
  Pit8254 &operator=(const Pit8254 &) = delete;

  static bool decodes(uint16_t port) { return port >= kBasePort && port < kBasePort + 4; }
  // Whether a control word is a counter latch command (of any channel).
  static constexpr bool is_counter_latch(uint8_t cw) {
    return (cw & pit_reg::PIT_RW_MASK) == 0 &&
           cw >> pit_reg::PIT_SC_SHIFT != pit_reg::PIT_SC_READ_BACK;
  }

  // The register interface: offsets 0..2 the channels' data ports, 3 the control word.
  uint8_t read(uint8_t offset);
  void write(uint8_t offset, uint8_t value);

  // The state now, without the side effects of the ports: the counting element (as both bytes
  // of a latch would give it), the OUT pin and the channel's mode (0..5).
  uint16_t count(int channel) const;
  bool out(int channel) const;
  int mode(int channel) const;

  // The input clock's edges from time 0 up to and including `t`.
  static int64_t clocks_at(Nanos t);

 private:
  enum Access : uint8_t { kLatch = 0, kLow = 1, kHigh = 2, kLowHigh = 3 };

  // A count being counted: the count N (1..65536, or 1..10000 in BCD), the clock edge at which
  // it was loaded, and the clocks of its period already gone at that edge (a mode-3 count that
  // starts on the low half of the wave).
  //
  // `period` is the clock edge (counted as `start` and `phase` count, from the load) at which
  // the period that the last read fell in began: kept so that a read finds where in its period
  // it falls without a division while time moves on by less than a period between reads.
  struct Run {
    uint32_t n = 0;
    int64_t start = 0;
    int64_t phase = 0;
    mutable int64_t period = 0;
  };

  struct Channel {
    uint8_t settings = 0;  // the control word's bits 5..0
    int mode = 0;
    Access access = kLowHigh;
    bool bcd = false;
    bool counting = false;  // false: holding `held` (waiting for a count or for a GATE edge)
    uint32_t held = 0;
    bool null_count = false;  // a count written has not reached the counting element
    Run run;
    std::optional<Run> next;  // a count that takes over at the end of the period, modes 2, 3
    bool write_high = false;  // the next byte written is the high byte
    uint8_t low_written = 0;
    bool read_high = false;  // the next byte read is the high byte
    std::optional<uint16_t> count_latch;
    std::optional<uint8_t> status_latch;
  };

  int64_t now_clocks() const { return clocks_at(clock_.now()); }
  static const Run &active(const Channel &ch, int64_t now);
  // `e` clocks after the load, modulo the period N: the clocks since the period began.
  static int64_t into_period(const Run &r, int64_t e);
  // The counting element as a number (0..65536), and as the 16 bits that the ports give.
  static uint32_t value(const Channel &ch, int64_t now);
  static uint16_t encoded(const Channel &ch, int64_t now);
  static bool out_level(const Channel &ch, int64_t now);
  static uint8_t status(const Channel &ch, int64_t now);

  void settle(Channel &ch) const;
  void control(uint8_t cw);
  void set_mode(Channel &ch, uint8_t cw);
  void read_back(uint8_t cw);
  void latch_count(Channel &ch);
  uint8_t read_data(Channel &ch);
  void write_data(Channel &ch, uint8_t byte);
  void load(Channel &ch, uint16_t written);

  const Clock &clock_;
  std::array<Channel, kChannels> channels_;
};

}  // namespace sim
