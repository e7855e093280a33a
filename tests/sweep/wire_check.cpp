#include "tests/sweep/wire_check.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>

#include "sim/cpu_timing.h"

namespace sweep {

namespace {

std::string at(double ns) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f us", ns / 1000);
  return text;
}

std::string hex2(unsigned v) {
  char text[8];
  std::snprintf(text, sizeof text, "%02Xh", v);
  return text;
}

}  // namespace

void WireWatch::changed(sim::Signal signal, int unit, uint32_t value) {
  const sim::Nanos now = bench_.clock().now();
  switch (signal) {
    case sim::Signal::kUartIntr:
      if (value != 0) intr_rises[unit].push_back(now);
      break;
    case sim::Signal::kCardIrq:
      if (value != 0) irq_rises.push_back(now);
      break;
    case sim::Signal::kHandler:
      // (The level as the watch begins is no fall.)
      if (value != 0) {
        handler_rises.push_back(now);
      } else if (handler_falls.size() < handler_rises.size()) {
        handler_falls.push_back(now);
      }
      break;
    default:
      break;
  }
}

void WireWatch::received(int com, const sim::SerialFrame &f) {
  const double hz = f.clock_hz;
  rx[com].push_back({f.start_ns, static_cast<double>(f.start_ns) + f.start_frac / hz,
                     static_cast<double>(f.bit_scaled) / hz, f.data, f.data_bits, f.parity});
}

namespace {

// The bits a frame puts on the line before its stop bits: start (low), data LSB first, and the
// parity bit when enabled (even, odd or stick, as the line control's bits say).
int slots_of(const WireWatch::Frame &f) {
  return 1 + f.data_bits + ((f.parity & 0x08) ? 1 : 0);
}
bool bit_of(const WireWatch::Frame &f, int slot) {
  if (slot == 0) return false;
  if (slot <= f.data_bits) return (f.data >> (slot - 1)) & 1;
  if (f.parity & 0x20) return !(f.parity & 0x10);  // stick
  int ones = 0;
  for (int b = 0; b < f.data_bits; ++b)
    ones += (f.data >> b) & 1;
  return (f.parity & 0x10) ? (ones & 1) : !(ones & 1);
}

class Line {
 public:
  explicit Line(std::vector<WireWatch::Frame> frames) : frames_(std::move(frames)) {
    std::stable_sort(frames_.begin(), frames_.end(),
                     [](const auto &a, const auto &b) { return a.start < b.start; });
    for (const auto &f : frames_)
      longest_ = std::max(longest_, f.bit * 12);
  }
  // High unless a frame holds it low at t.
  bool level(double t) const {
    auto it = std::upper_bound(frames_.begin(), frames_.end(), t,
                               [](double v, const auto &f) { return v < f.start; });
    while (it != frames_.begin()) {
      --it;
      if (it->start < t - longest_) break;
      const double slot = std::floor((t - it->start) / it->bit);
      if (slot < slots_of(*it) && !bit_of(*it, static_cast<int>(slot))) return false;
    }
    return true;
  }
  const std::vector<WireWatch::Frame> &frames() const { return frames_; }

 private:
  std::vector<WireWatch::Frame> frames_;
  double longest_ = 0;
};

}  // namespace

std::vector<Sampled> sample_frames(const std::vector<WireWatch::Frame> &frames) {
  const Line line(frames);
  // The falls of the frames, with the frame that makes each.
  std::vector<std::pair<double, size_t>> falls;
  for (size_t i = 0; i < line.frames().size(); ++i) {
    const auto &f = line.frames()[i];
    bool before = true;
    for (int slot = 0; slot < slots_of(f); ++slot) {
      const bool bit = bit_of(f, slot);
      if (before && !bit) falls.emplace_back(f.start + slot * f.bit, i);
      before = bit;
    }
  }
  std::sort(falls.begin(), falls.end());
  std::vector<Sampled> found;
  double hunt_from = -std::numeric_limits<double>::infinity();
  for (size_t k = 0; k < falls.size(); ++k) {
    double start = falls[k].first;
    if (start < hunt_from || !line.level(start - 0.5)) continue;  // not an edge of the line
    const auto &f = line.frames()[falls[k].second];
    for (;;) {
      if (line.level(start + f.bit / 2)) {  // noise
        hunt_from = start + f.bit / 2;
        break;
      }
      uint8_t data = 0;
      for (int b = 0; b < f.data_bits; ++b) {
        if (line.level(start + (1.5 + b) * f.bit)) data = static_cast<uint8_t>(data | 1u << b);
      }
      const int slots = slots_of(f);
      const double stop = start + (slots + 0.5) * f.bit;
      found.push_back({stop, start + (slots + 1) * f.bit, data});
      if (line.level(stop)) {
        hunt_from = stop;
        break;
      }
      start += slots * f.bit;  // a framing error: the low taken for the next start bit
    }
  }
  return found;
}

void check_wire(const sim::Bench &bench, const std::vector<sim::TraceEvent> &trace,
                const WireWatch &watch, std::vector<std::string> &problems) {
  const size_t before = problems.size();
  auto enough = [&] { return problems.size() > before + 4; };  // the first few say enough
  std::array<std::vector<Sampled>, 7> sampled;
  for (int com = 1; com <= 6; ++com)
    sampled[com] = sample_frames(watch.rx[com]);

  // The channels' registers as the trace shows them written, at each time.
  struct Channel {
    bool dlab = false;
    uint8_t ier = 0;
    std::vector<std::pair<sim::Nanos, uint8_t>> ier_writes;
  };
  std::array<Channel, 7> channels{};
  const uint16_t base = bench.card().base();
  const auto &handler_rises = watch.handler_rises;
  const auto &handler_falls = watch.handler_falls;
  size_t span = 0;
  std::vector<sim::Nanos> acks;  // of the card's line
  const int card_line = bench.config().irq;
  size_t taken = 0;
  for (const sim::TraceEvent &e : trace) {
    if (enough()) return;
    if (e.kind == sim::TraceEvent::kIrq) {
      if (static_cast<int>(e.a) != card_line) continue;
      acks.push_back(e.time);
      if (e.b != 0) continue;  // spurious: no edge behind it
      ++taken;
      const auto rises = static_cast<size_t>(
          std::upper_bound(watch.irq_rises.begin(), watch.irq_rises.end(), e.time) -
          watch.irq_rises.begin());
      if (rises < taken) {
        problems.push_back("at " + at(static_cast<double>(e.time)) +
                           " the CPU took an interrupt of the card's line that no rise raised");
      }
      continue;
    }
    if (!bench.card().decodes(e.a) || e.kind == sim::TraceEvent::kGetVec ||
        e.kind == sim::TraceEvent::kSetVec) {
      continue;
    }
    const auto offset = static_cast<uint16_t>(e.a - base);
    if (offset >= 0x30) continue;
    const int com = offset / 8 + 1;
    Channel &ch = channels[com];
    if (e.kind == sim::TraceEvent::kOut) {
      if (offset % 8 == 3) ch.dlab = (e.b & 0x80) != 0;
      if (offset % 8 == 1 && !ch.dlab) ch.ier_writes.emplace_back(e.time, e.b & 0x0F);
      continue;
    }
    if (offset % 8 != 0 || ch.dlab) continue;
    // An RBR read: inside a run of the handler?
    while (span < handler_falls.size() && handler_falls[span] < e.time)
      ++span;
    const bool in_handler = span < handler_rises.size() && handler_rises[span] <= e.time;
    if (!in_handler) continue;
    const auto &frames = sampled[com];
    const auto last =
        std::upper_bound(frames.begin(), frames.end(), static_cast<double>(e.time),
                         [](double t, const Sampled &s) { return t < s.stop_sample; });
    if (last == frames.begin()) continue;  // nothing arrived yet: RBR's reset value
    if ((last - 1)->data != e.b) {
      problems.push_back("at " + at(static_cast<double>(e.time)) + " COM" + std::to_string(com) +
                         "'s handler read " + hex2(e.b) +
                         " from RBR; the line's last character "
                         "was " +
                         hex2((last - 1)->data) + ", sampled at " + at((last - 1)->stop_sample));
    }
  }

  // The receive interrupts, each in the window after a stop bit of its own.
  for (int com = 1; com <= 6 && !enough(); ++com) {
    const auto &frames = sampled[com];
    const auto &ier = channels[com].ier_writes;
    size_t next = 0, w = 0;
    uint8_t ier_now = 0;
    for (const sim::Nanos t : watch.intr_rises[com]) {
      bool enabled_now = false;
      while (w < ier.size() && ier[w].first <= t) {
        ier_now = ier[w].second;
        enabled_now = ier[w].first == t;
        ++w;
      }
      if (ier_now != 0x01) continue;  // another cause may raise it
      while (next < frames.size() && frames[next].stop_end < static_cast<double>(t))
        ++next;
      if (next < frames.size() && frames[next].stop_sample <= static_cast<double>(t) + 0.5) {
        ++next;  // this character's, and once
        continue;
      }
      if (enabled_now) continue;  // a byte waiting as the interrupt is enabled
      problems.push_back("at " + at(static_cast<double>(t)) + " COM" + std::to_string(com) +
                         "'s receive interrupt rose outside the window after a character's "
                         "stop bit" +
                         (next < frames.size() ? " (the next stop bit is sampled at " +
                                                     at(frames[next].stop_sample) + ")"
                                               : std::string()));
      if (enough()) break;
    }
  }

  // Each run of the card's handler starts the interrupt's entry time after an acknowledge.
  constexpr sim::Nanos kEntry = sim::kInterruptAcknowledge + sim::kInterruptEntry;
  for (const sim::Nanos h : handler_rises) {
    if (enough()) return;
    if (!std::binary_search(acks.begin(), acks.end(), h - kEntry)) {
      problems.push_back("at " + at(static_cast<double>(h)) +
                         " the card's handler started, but no interrupt of its line was taken " +
                         std::to_string(kEntry / 1000) + " us before");
    }
  }
}

}  // namespace sweep
