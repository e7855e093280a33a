#include "sim/serial_line.h"

namespace sim {

void SerialLine::clear() {
  tracks_ = {};
  count_live();
}

void SerialLine::count_live() {
  live_ = 0;
  alone_ = nullptr;
  for (int d = 0; d < kDrivers; ++d) {
    live_ += tracks_[d].count;
    if (tracks_[d].count != 0) {
      alone_ = &tracks_[d].entries[0].frame;
      alone_track_ = d;
    }
  }
}

void SerialLine::put(Driver driver, const SerialFrame &frame) {
  Track &track = tracks_[driver];
  if (track.count == kKept) {  // the oldest gives way
    for (int i = 1; i < kKept; ++i)
      track.entries[i - 1] = track.entries[i];
    --track.count;
  }
  Entry &e = track.entries[track.count++];
  e.frame = frame;
  e.slots = static_cast<int8_t>(frame.slots());
  e.bit = frame.bit_scaled;
  e.start = start_of(frame);
  e.stop = e.start + static_cast<LineTime>(e.slots) * e.bit;
  // The start bit low, the data bits LSB first, the parity bit if there is one.
  e.levels = static_cast<uint16_t>((frame.data & (0xFFu >> (8 - frame.data_bits))) << 1);
  if (e.slots > 1 + frame.data_bits && frame.level(1 + frame.data_bits)) {
    e.levels = static_cast<uint16_t>(e.levels | 1u << (1 + frame.data_bits));
  }
  if (live_ == 0) {  // the usual case: a character on an idle line
    live_ = 1;
    alone_ = &e.frame;
    alone_track_ = driver;
    return;
  }
  count_live();
}

void SerialLine::forget_before(LineTime t) {
  if (live_ == 1 && tracks_[alone_track_].entries[0].stop <= t) {  // the usual case
    tracks_[alone_track_].count = 0;
    live_ = 0;
    alone_ = nullptr;
    return;
  }
  for (Track &track : tracks_) {
    int kept = 0;
    for (int i = 0; i < track.count; ++i) {
      if (track.entries[i].stop > t) track.entries[kept++] = track.entries[i];
    }
    track.count = kept;
  }
  count_live();
}

bool SerialLine::driver_level(const Track &track, LineTime t) {
  // A driver's characters do not overlap: the one whose bits before the stop bits cover t
  // decides; elsewhere the driver is idle, high.
  for (int i = 0; i < track.count; ++i) {
    const Entry &e = track.entries[i];
    if (t < e.start || t >= e.stop) continue;
    // Within a character the offset is small: 64 bits hold it.
    const auto slot = static_cast<uint64_t>(t - e.start) / e.bit;
    return (e.levels >> slot) & 1;
  }
  return true;
}

bool SerialLine::level(LineTime t) const {
  for (const Track &track : tracks_) {
    if (track.count != 0 && !driver_level(track, t)) return false;
  }
  return true;
}

std::optional<LineTime> SerialLine::next_fall(LineTime from) const {
  std::optional<LineTime> best;
  for (int d = 0; d < kDrivers; ++d) {
    const Track &track = tracks_[d];
    for (int i = 0; i < track.count; ++i) {
      const Entry &e = track.entries[i];
      if (e.stop <= from || (best && e.start >= *best)) continue;
      // The falls: a low slot after a high one (before slot 0, the idle line or the stop bits
      // of the driver's character before).
      const auto falls =
          static_cast<uint16_t>(~e.levels & (e.levels << 1 | 1) & ((1u << e.slots) - 1));
      for (int slot = 0; slot < e.slots; ++slot) {
        if (!((falls >> slot) & 1)) continue;
        const LineTime edge = e.start + static_cast<LineTime>(slot) * e.bit;
        if (best && edge >= *best) break;  // later edges of this frame are later still
        if (edge < from) continue;
        // An edge of the line only where the other drivers held it high just before.
        bool high = true;
        for (int other = 0; other < kDrivers && high; ++other) {
          if (other != d && tracks_[other].count != 0 && edge != 0) {
            high = driver_level(tracks_[other], edge - 1);
          }
        }
        if (high) {
          best = edge;
          break;
        }
      }
    }
  }
  return best;
}

}  // namespace sim
