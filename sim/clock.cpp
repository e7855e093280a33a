#include "sim/clock.h"

namespace sim {

Clock::EventId Clock::schedule_at(Nanos when, std::function<void()> action) {
  if (when < now_) when = now_;
  const uint64_t seq = next_seq_++;
  events_.emplace(std::make_pair(when, seq), std::move(action));
  index_.emplace(seq, std::make_pair(when, seq));
  return seq;
}

void Clock::cancel(EventId id) {
  auto it = index_.find(id);
  if (it == index_.end()) return;
  events_.erase(it->second);
  index_.erase(it);
}

std::optional<Nanos> Clock::next_event_time() const {
  if (events_.empty()) return std::nullopt;
  return events_.begin()->first.first;
}

bool Clock::fire_next(Nanos limit) {
  if (events_.empty()) return false;
  auto it = events_.begin();
  if (it->first.first > limit) return false;
  if (it->first.first > now_) now_ = it->first.first;
  auto action = std::move(it->second);
  index_.erase(it->first.second);
  events_.erase(it);
  action();
  return true;
}

void Clock::advance_to(Nanos t) {
  while (fire_next(t)) {
  }
  if (t > now_) now_ = t;
}

}  // namespace sim
