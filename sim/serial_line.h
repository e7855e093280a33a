// A serial line as a receiver at its end sees it: what its drivers put on it, as a record of
// their characters (each frame stands for its edges: the start bit's fall, the data and parity
// bits' changes, the rise to the stop bits). The level is low wherever any driver holds it low:
// the line's drivers are open-collector in effect, a wired-AND, as two RS-485 transceivers
// driving one pair at once come to, and as a stray character over a real one.
//
// Times on the line are exact: nanoseconds x the UART clock rate, plus the fraction that the
// clock's periods leave (a frame's start_ns x clock_hz + start_frac).
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "sim/signals.h"

namespace sim {

using LineTime = unsigned __int128;

class SerialLine {
 public:
  // Who can drive a receive line: the channel's own transmitter through its RS-485 transceiver,
  // the other end of a plug, and a fault.
  enum Driver { kEcho, kPartner, kFault, kDrivers };

  void clear();
  // A character that a driver puts on the line; its start may lie ahead. A driver's characters
  // come in time order.
  void put(Driver driver, const SerialFrame &frame);
  // What lies before `t` no longer matters: the receiver has sampled it.
  void forget_before(LineTime t);
  // The level at time t: true for high (mark, idle).
  bool level(LineTime t) const;
  // The first fall of the line from high to low at or after `from`, among the recorded edges.
  std::optional<LineTime> next_fall(LineTime from) const;
  // The one character on the line, when nothing else is recorded (since the last forget): the
  // line's level is then that character's alone, and its bits are its data. Null otherwise.
  const SerialFrame *alone() const { return live_ == 1 ? alone_ : nullptr; }
  bool empty() const { return live_ == 0; }

  static LineTime start_of(const SerialFrame &f) {
    return static_cast<LineTime>(f.start_ns) * f.clock_hz + f.start_frac;
  }

 private:
  static constexpr int kKept = 4;  // characters of one driver not yet sampled past
  struct Entry {
    LineTime start = 0, stop = 0;  // the start bit's fall, and the first stop bit's start
    uint64_t bit = 1;              // the bit time
    uint16_t levels = 0;           // bit k: the level of slot k (start, data, parity)
    int8_t slots = 0;
    SerialFrame frame;
  };
  struct Track {
    std::array<Entry, kKept> entries{};
    int count = 0;  // in time order
  };
  static bool driver_level(const Track &track, LineTime t);
  void count_live();

  std::array<Track, kDrivers> tracks_{};
  int live_ = 0;  // characters recorded, over the drivers
  const SerialFrame *alone_ = nullptr;
  int alone_track_ = 0;
};

}  // namespace sim
