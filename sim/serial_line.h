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
  // The level at time t: true for high (mark, idle).
  bool level(LineTime t) const;
  // The first fall of the line from high to low at or after `from`, among the recorded edges.
  std::optional<LineTime> next_fall(LineTime from) const;

  static LineTime start_of(const SerialFrame &f) {
    return static_cast<LineTime>(f.start_ns) * f.clock_hz + f.start_frac;
  }

 private:
  static constexpr int kKept = 4;  // the last few characters of each driver
  struct Track {
    std::array<SerialFrame, kKept> frames{};
    int count = 0, next = 0;
  };
  static bool driver_level(const Track &track, LineTime t);

  std::array<Track, kDrivers> tracks_{};
};

}  // namespace sim
