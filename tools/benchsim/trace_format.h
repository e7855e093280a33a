// The trace's text (--trace): one line per event, "TIME_US in PORT VALUE", "TIME_US out PORT
// VALUE", "TIME_US getvec VEC SEG:OFF", "TIME_US setvec VEC SEG:OFF", "TIME_US irq LINE" (and
// " spurious"), ports and values in 0x hex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "sim/bench.h"

namespace benchsim {

// The text of one event, without the line's end: the plain form, which the tests read.
std::string format_trace_event(const sim::TraceEvent &e);

// The same text for a stream of events, as the trace writer's thread formats them: it keeps the
// last time's digits and steps them, as consecutive events mostly fall in the same or a nearby
// microsecond.
class TraceFormatter {
 public:
  static constexpr size_t kLineMax = 64;
  TraceFormatter();
  // Writes the line to `out` (room for kLineMax bytes) and returns its length.
  size_t line(const sim::TraceEvent &e, char *out);

 private:
  void set_time(int64_t us);
  int64_t us_ = 0;
  // The time's digits, as text, kept, stepped and copied out a whole word at a time: a load that
  // covers a byte stored on its own must wait until that byte has reached the cache.
  // BM_TraceCostNative (bench/) guards the keeping and stepping: formatting each time afresh made
  // a traced key-1 run 6% longer (0.273 s against 0.257 s, 30 interleaved rounds; the same in
  // another session); the words rather than bytes showed no difference there, and a cache of the
  // ports' texts none either (it went).
  static constexpr size_t kDigitWords = 3;
  uint64_t digits_[kDigitWords] = {};
  size_t digit_count_ = 1;
};

}  // namespace benchsim
