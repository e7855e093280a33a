// The virtual clock of the simulated bench and its event queue.
//
// Time is kept in integer nanoseconds and moves only when the bench moves it: a port access, a
// millisecond wait of the program, or a wait for the next scripted key. Device events (a
// character finishing on a line, a timed key press) fire when the clock passes their time, in
// time order, and in the order they were scheduled when two fall on the same nanosecond.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>

namespace sim {

using Nanos = int64_t;

constexpr Nanos kMicro = 1000;
constexpr Nanos kMilli = 1000 * kMicro;
constexpr Nanos kSecond = 1000 * kMilli;

class Clock {
 public:
  using EventId = uint64_t;

  Nanos now() const { return now_; }

  EventId schedule_at(Nanos when, std::function<void()> action);
  EventId schedule_in(Nanos delay, std::function<void()> action) {
    return schedule_at(now_ + delay, std::move(action));
  }
  // Cancelling an event that already fired or was cancelled does nothing.
  void cancel(EventId id);

  std::optional<Nanos> next_event_time() const;

  // Fires the earliest event if it is due at or before `limit`, with now() set to its time.
  // Returns whether one fired; now() never goes backwards.
  bool fire_next(Nanos limit);

  // Fires every event due at or before `t`, then sets now() to `t` (if later).
  void advance_to(Nanos t);

 private:
  // Key: (time, sequence) so that equal times keep their scheduling order.
  std::map<std::pair<Nanos, uint64_t>, std::function<void()>> events_;
  std::map<EventId, std::pair<Nanos, uint64_t>> index_;
  Nanos now_ = 0;
  uint64_t next_seq_ = 1;
};

}  // namespace sim
