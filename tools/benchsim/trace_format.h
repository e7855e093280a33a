// The trace's text (--trace): one line per event, "TIME_US in PORT VALUE", "TIME_US out PORT
// VALUE", "TIME_US getvec VEC SEG:OFF", "TIME_US setvec VEC SEG:OFF", "TIME_US irq LINE" (and
// " spurious"), ports and values in 0x hex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/bench.h"

namespace benchsim {

// The text of one event, without the line's end: the plain form, which the tests read.
std::string format_trace_event(const sim::TraceEvent &e);

// The same text for a stream of events, fast, as the trace writer's thread formats millions of
// lines a run: it keeps the digits of the last time, as consecutive events mostly fall in the
// same or a nearby microsecond.
class TraceFormatter {
 public:
  static constexpr size_t kLineMax = 64;
  TraceFormatter();
  // Writes the line to `out` (room for kLineMax bytes) and returns its length.
  size_t line(const sim::TraceEvent &e, char *out);

 private:
  // The text of a port access between its time and its value, for a recent port: " in 0x302 0x".
  struct Port {
    uint32_t key = ~uint32_t{0};  // the kind and the port
    uint8_t length = 0;
    char text[16];
  };
  static constexpr int kPortBits = 8;  // a multiplicative hash of the key picks the entry
  static constexpr size_t kPortEntries = size_t{1} << kPortBits;

  void set_time(int64_t us);
  int64_t us_ = 0;
  // The time's digits, as text, kept and copied out a whole word at a time: a load that covers
  // a byte stored on its own must wait until that byte has reached the cache.
  static constexpr size_t kDigitWords = 3;
  uint64_t digits_[kDigitWords] = {};
  size_t digit_count_ = 1;
  std::vector<Port> ports_;
};

}  // namespace benchsim
