#include "sim/serial_line.h"

namespace sim {

void SerialLine::clear() {
  tracks_ = {};
}

void SerialLine::put(Driver driver, const SerialFrame &frame) {
  Track &track = tracks_[driver];
  track.frames[track.next] = frame;
  track.next = (track.next + 1) % kKept;
  if (track.count < kKept) ++track.count;
}

bool SerialLine::driver_level(const Track &track, LineTime t) {
  // The latest character that started by t decides; before its start and after its last bit
  // before the stop bits the driver is idle, high.
  const SerialFrame *latest = nullptr;
  LineTime latest_start = 0;
  for (int i = 0; i < track.count; ++i) {
    const SerialFrame &f = track.frames[i];
    const LineTime start = start_of(f);
    if (start <= t && (latest == nullptr || start >= latest_start)) {
      latest = &f;
      latest_start = start;
    }
  }
  if (latest == nullptr) return true;
  const LineTime slot = (t - latest_start) / latest->bit_scaled;
  if (slot >= static_cast<LineTime>(latest->slots())) return true;
  return latest->level(static_cast<int>(slot));
}

bool SerialLine::level(LineTime t) const {
  for (const Track &track : tracks_) {
    if (track.count != 0 && !driver_level(track, t)) return false;
  }
  return true;
}

std::optional<LineTime> SerialLine::next_fall(LineTime from) const {
  std::optional<LineTime> best;
  for (const Track &track : tracks_) {
    for (int i = 0; i < track.count; ++i) {
      const SerialFrame &f = track.frames[i];
      const LineTime start = start_of(f);
      const int slots = f.slots();
      bool before = true;  // the idle line, or the stop bits of the driver's character before
      for (int slot = 0; slot < slots; ++slot) {
        const bool bit = f.level(slot);
        if (before && !bit) {
          const LineTime edge = start + static_cast<LineTime>(slot) * f.bit_scaled;
          if (best && edge >= *best) break;  // later edges of this frame are later still
          // An edge of the line only where the line was high just before it.
          if (edge >= from && (edge == 0 || level(edge - 1))) best = edge;
        }
        before = bit;
      }
    }
  }
  return best;
}

}  // namespace sim
