// The bench's lines as they change, for whoever watches them: a waveform writer, say. The
// devices report each change as it happens; what is made of it is not theirs to know.
//
// A device with an observer reports the present level of each of its lines as it is given the
// observer, then every change, at the clock's present time. A character on a serial wire is
// reported whole, as a frame whose bits the observer lays out in time.
#pragma once

#include <cstdint>

#include "sim/clock.h"

namespace sim {

enum class Signal : uint8_t {
  // One each per UART channel (unit: COM 1 to 6): the modem-control outputs and the interrupt.
  kDtr,
  kRts,
  kOut2,
  kUartIntr,
  // One each on the bench (unit 0): the card's IRQ line, the INTR of the interrupt controllers
  // to the CPU, the span of the card's interrupt handler (from the interrupt's delivery to its
  // return), and the two interrupt masks.
  kCardIrq,
  kRkIrq,  // the RK block's request, one of the card's IRQ line's sources
  kStorm,  // the injected pulses of an interrupt storm (a fault), another
  kPicIntr,
  kHandler,
  kImrMaster,
  kImrSlave,
  // One each per RK channel (unit 1 to 3), eight lines each: the direction register, the output
  // latch, and the levels on the channel's X3 lines.
  kRkDir,
  kRkOut,
  kRkX3,
};

// One character on a serial wire, as a UART's transmitter shapes it: the start bit (0), the data
// bits LSB first and the parity bit if there is one, each one bit long, then the stop bits at
// the idle level (1) until `end`.
struct SerialFrame {
  // The start bit's leading edge, exactly: start_ns + start_frac / clock_hz nanoseconds.
  Nanos start_ns = 0;
  uint64_t start_frac = 0;
  uint32_t clock_hz = 1;
  uint64_t bit_scaled = 0;  // one bit's length in nanoseconds x clock_hz
  Nanos end = 0;            // the last stop bit's end, rounded up to the nanosecond
  uint8_t data_bits = 8;    // 5 to 8
  uint8_t parity = 0;       // the line control's parity bits: enable, even, stick
  uint8_t data = 0;

  // The bits before the stop bits: start, data and parity.
  int slots() const { return 1 + data_bits + ((parity & 0x08) ? 1 : 0); }  // 0x08: parity on
  bool level(int slot) const;
  // Where a bit starts, rounded up to the nanosecond; slot slots() is the first stop bit.
  Nanos slot_start(int slot) const;
  SerialFrame with_data(uint8_t byte) const {
    SerialFrame f = *this;
    f.data = byte;
    return f;
  }
};

class SignalObserver {
 public:
  virtual ~SignalObserver() = default;
  // A line, or a group of lines read as a number, took `value` now.
  virtual void changed(Signal signal, int unit, uint32_t value) = 0;
  // A character starts now on channel `com`'s transmit wire.
  virtual void sent(int com, const SerialFrame &frame) = 0;
  // A character put on the line into channel `com`'s receiver, reported as it is put there: as
  // it starts, or, for one that nobody sent (a fault), ahead of its start. Two at once on one
  // line give the low level wherever either is low.
  virtual void received(int com, const SerialFrame &frame) = 0;
};

}  // namespace sim
