#include "sim/clock.h"

#include <stdexcept>
#include <utility>

namespace sim {

Clock::EventId Clock::schedule_at(Nanos when, EventAction action) {
  return schedule_at(when, next_seq_++, action);
}

Clock::EventId Clock::schedule_at(Nanos when, EventId id, EventAction action) {
  if (size_ == kCapacity) throw std::length_error("the bench's clock holds too many events");
  if (when < now_) when = now_;
  heap_[size_] = Event{when, id, action};
  sift_up(size_++);
  return id;
}

void Clock::cancel(EventId id) {
  for (size_t i = 0; i < size_; ++i) {
    if (heap_[i].seq == id) {
      remove_at(i);
      return;
    }
  }
}

void Clock::fire_first() {
  if (heap_[0].when > now_) now_ = heap_[0].when;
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
  for (;;) {
    const size_t left = 2 * i + 1, right = left + 1;
    size_t least = i;
    if (left < size_ && before(heap_[left], heap_[least])) least = left;
    if (right < size_ && before(heap_[right], heap_[least])) least = right;
    if (least == i) return;
    std::swap(heap_[i], heap_[least]);
    i = least;
  }
}

void Clock::remove_at(size_t i) {
  --size_;
  if (i == size_) return;
  heap_[i] = heap_[size_];
  sift_up(i);
  sift_down(i);
}

}  // namespace sim
