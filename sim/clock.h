// The virtual clock of the simulated bench and its event queue.
//
// Time is kept in integer nanoseconds and moves only when the bench moves it: a port access, a
// millisecond wait of the program, or a wait for the next scripted key. Device events (a
// character finishing on a line, a timed key press) fire when the clock passes their time, in
// time order, and in the order they were scheduled when two fall on the same nanosecond.
//
// The queue is a binary heap in a vector that holds room for kReserved events from the start: a
// run mostly has a few pending (one per shifting UART, the fault generators) and then allocates
// nothing to schedule or fire them; a longer key script, whose keys all wait on the clock, grows
// it. An event's action is a small callable stored in the event itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <optional>
#include <type_traits>
#include <vector>

namespace sim {

using Nanos = int64_t;

constexpr Nanos kMicro = 1000;
constexpr Nanos kMilli = 1000 * kMicro;
constexpr Nanos kSecond = 1000 * kMilli;

// What an event does: any callable that is trivially copyable and at most kCapacity bytes (a
// lambda capturing a pointer and a few numbers), kept inside the event.
class EventAction {
 public:
  static constexpr size_t kCapacity = 24;

  EventAction() = default;
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, EventAction>>>
  EventAction(F f) {  // NOLINT: implicit, so that a lambda passes as an action
    static_assert(sizeof(F) <= kCapacity && alignof(F) <= alignof(std::max_align_t),
                  "an event's action must fit in the event");
    static_assert(std::is_trivially_copyable_v<F>,
                  "an event's action must be trivially copyable (capture pointers and numbers)");
    ::new (static_cast<void *>(storage_)) F(f);
    call_ = [](void *storage) { (*std::launder(static_cast<F *>(storage)))(); };
  }
  void operator()() { call_(storage_); }

 private:
  alignas(std::max_align_t) unsigned char storage_[kCapacity] = {};
  void (*call_)(void *) = nullptr;
};

class Clock {
 public:
  using EventId = uint64_t;
  static constexpr size_t kReserved = 64;  // events the heap has room for before it grows

  Clock() { heap_.reserve(kReserved); }

  Nanos now() const { return now_; }

  EventId schedule_at(Nanos when, EventAction action);
  EventId schedule_in(Nanos delay, EventAction action) { return schedule_at(now_ + delay, action); }
  // Cancelling an event that already fired or was cancelled does nothing.
  void cancel(EventId id);
  // Back to time 0 with nothing pending, as a new clock; the heap keeps its room.
  void reset();

  std::optional<Nanos> next_event_time() const {
    if (heap_.empty()) return std::nullopt;
    return heap_.front().when;
  }
  // Whether an event is due at or before `t`.
  bool due(Nanos t) const { return !heap_.empty() && heap_.front().when <= t; }

  // Fires the earliest event if it is due at or before `limit`, with now() set to its time.
  // Returns whether one fired; now() never goes backwards.
  bool fire_next(Nanos limit) {
    if (!due(limit)) return false;
    fire_first();
    return true;
  }

  // Fires every event due at or before `t`, then sets now() to `t` (if later).
  void advance_to(Nanos t) {
    while (fire_next(t)) {
    }
    if (t > now_) now_ = t;
  }

 private:
  struct Event {
    Nanos when;
    EventId seq;
    EventAction action;
  };
  static bool before(const Event &a, const Event &b) {
    return a.when < b.when || (a.when == b.when && a.seq < b.seq);
  }
  void fire_first();
  void sift_up(size_t i);
  void sift_down(size_t i);
  void remove_at(size_t i);

  std::vector<Event> heap_;
  Nanos now_ = 0;
  uint64_t next_seq_ = 1;
};

}  // namespace sim
