// The bench's clock: its event heap against a plain sorted list, and the scripted keys that wait
// on it.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <tuple>
#include <vector>

#include "sim/bench.h"
#include "sim/clock.h"

namespace {

using sim::Clock;
using sim::Nanos;

// Random schedules, cancels and firings with many equal times, and enough events far ahead to
// grow the heap past its reserved room: the clock must fire exactly what a sorted list of
// (time, order) fires.
TEST(Clock, FiresInTimeOrderAndInSchedulingOrderWithinANanosecond) {
  std::mt19937 rng(7);
  Clock clock;
  struct Pending {
    Nanos when;
    uint64_t id;
    int tag;
  };
  std::vector<Pending> model;  // what should be pending
  size_t most_pending = 0;
  std::vector<int> fired, expected;
  int next_tag = 0;
  auto sort_model = [&] {
    std::sort(model.begin(), model.end(), [](const Pending &a, const Pending &b) {
      return std::tie(a.when, a.id) < std::tie(b.when, b.id);
    });
  };
  struct Fire {
    std::vector<int> *fired;
    int tag;
    void operator()() const { fired->push_back(tag); }
  };
  for (int step = 0; step < 20000; ++step) {
    const int what = static_cast<int>(rng() % 8);
    if (what < 4) {
      // Mostly soon (many ties), one in four far ahead, where they pile up.
      const Nanos ahead =
          what == 3 ? 100 + static_cast<Nanos>(rng() % 1000) : static_cast<Nanos>(rng() % 5);
      const Nanos when = clock.now() + ahead;
      const int tag = next_tag++;
      const uint64_t id = clock.schedule_at(when, Fire{&fired, tag});
      model.push_back({when, id, tag});
      most_pending = std::max(most_pending, model.size());
    } else if (what == 4 && !model.empty()) {
      const size_t i = rng() % model.size();
      clock.cancel(model[i].id);
      model.erase(model.begin() + static_cast<long>(i));
    } else {
      const Nanos limit = clock.now() + static_cast<Nanos>(rng() % 3);
      clock.advance_to(limit);
      sort_model();
      while (!model.empty() && model.front().when <= limit) {
        expected.push_back(model.front().tag);
        model.erase(model.begin());
      }
      ASSERT_EQ(fired, expected) << "at step " << step;
      ASSERT_EQ(clock.now(), limit);
    }
  }
  EXPECT_GT(most_pending, Clock::kReserved);
}

TEST(Clock, AResetClockIsANewOneAndCancelsAnUnknownIdQuietly) {
  Clock clock;
  std::vector<int> order;
  struct Push {
    std::vector<int> *order;
    int n;
    void operator()() const { order->push_back(n); }
  };
  for (int i = 0; i < 100; ++i)
    clock.schedule_at(10 + i, Push{&order, -1});
  clock.advance_to(50);
  clock.reset();
  EXPECT_EQ(clock.now(), 0);
  EXPECT_FALSE(clock.next_event_time().has_value());
  EXPECT_EQ(clock.schedule_at(5, Push{&order, 2}), Clock::EventId{1});  // ids start again
  clock.schedule_at(5, Push{&order, 3});
  clock.cancel(0);
  clock.cancel(1'000'000);
  clock.advance_to(1000);
  std::vector<int> expected(41, -1);  // those at 10 to 50 fired before the reset
  expected.insert(expected.end(), {2, 3});
  EXPECT_EQ(order, expected);
}

// Every scripted key waits on the clock: in time order whatever order they came in, those of one
// millisecond in the order given, and far more of them than the clock has room for at first.
TEST(Clock, ScriptedKeysArePressedInTimeOrderWhateverOrderTheyCameIn) {
  sim::Bench bench{sim::BenchConfig{}};
  using Key = sim::Bench::ScriptedKey;
  // Latest first, the even milliseconds in one script and the odd ones in another.
  std::vector<Key> even, odd;
  for (int ms = 200; ms >= 1; --ms) {
    const auto letter = static_cast<uint8_t>('a' + ms % 26);
    std::vector<Key> &keys = ms % 2 == 0 ? even : odd;
    keys.push_back(Key{ms * sim::kMilli, {letter}});
    keys.push_back(Key{ms * sim::kMilli, {'-', letter}});
  }
  odd.push_back(Key{0, {'0'}});  // typed ahead
  bench.schedule_keys(even);
  bench.schedule_keys(odd);
  std::vector<uint8_t> expected = {'0'};
  for (int ms = 1; ms <= 200; ++ms) {
    const auto letter = static_cast<uint8_t>('a' + ms % 26);
    expected.insert(expected.end(), {letter, '-', letter});
  }
  EXPECT_EQ(bench.keys_to_come(), 400);
  std::vector<uint8_t> taken;
  for (Nanos t = 0; t <= 200 * sim::kMilli; t += sim::kMilli) {
    bench.clock().advance_to(t);
    while (bench.keyboard().waiting())
      taken.push_back(bench.keyboard().take());
    EXPECT_EQ(taken.size(), static_cast<size_t>(1 + 3 * (t / sim::kMilli))) << "at " << t;
  }
  EXPECT_EQ(taken, expected);
  EXPECT_EQ(bench.keys_to_come(), 0);
}

}  // namespace
