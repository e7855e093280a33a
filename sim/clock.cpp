/*
 * Keeps the pending events in a binary min-heap stored in a vector, so the first one due is at
 * index 0, where fire_first takes it, moves the time forward and runs it.
 */
#include "sim/clock.h"

#include <utility>

namespace sim {

Clock::EventId Clock::schedule_at(Nanos when, EventAction action) {
  const EventId id = next_seq_++;
  heap_.push_back(Event{when < now_ ? now_ : when, id, action});
  sift_up(heap_.size() - 1);
  return id;
}

void Clock::cancel(EventId id) {
  for (size_t i = 0; i < heap_.size(); ++i) {
    if (heap_[i].seq == id) {
      remove_at(i);
      return;
    }
  }
}

void Clock::reset() {
  heap_.clear();
  now_ = 0;
  next_seq_ = 1;
}

void Clock::fire_first() {
  if (heap_[0].when > now_) now_ = heap_[0].when;
  // Copied out and removed before it runs, because the action may itself schedule or cancel events
  // and so move the heap's elements.
  EventAction action = heap_[0].action;
  remove_at(0);
  action();
}

void Clock::sift_up(size_t i) {
  while (i > 0) {
    const size_t parent = (i - 1) / 2;
    if (!before(heap_[i], heap_[parent])) return;
    std::swap(heap_[i], heap_[parent]);
    i = parent;
  }
}

void Clock::sift_down(size_t i) {
  const size_t size = heap_.size();
  for (;;) {
    const size_t left = 2 * i + 1, right = left + 1;
    size_t least = i;
    if (left < size && before(heap_[left], heap_[least])) least = left;
    if (right < size && before(heap_[right], heap_[least])) least = right;
    if (least == i) return;
    std::swap(heap_[i], heap_[least]);
    i = least;
  }
}

void Clock::remove_at(size_t i) {
  const size_t last = heap_.size() - 1;
  if (i != last) heap_[i] = heap_[last];
  heap_.pop_back();
  if (i == last) return;
  // The event moved into the gap comes from the heap's end and may belong higher or lower; at most
  // one of the two calls moves it.
  sift_up(i);
  sift_down(i);
}

}  // namespace sim
