// The bench's clock: its event heap against a plain sorted list, and the scripted keys that wait
// on it one at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "sim/bench.h"
#include "sim/clock.h"

namespace {

using sim::Clock;
using sim::Nanos;

// Random schedules, cancels and firings with many equal times: the clock must fire exactly what a
// sorted list of (time, order) fires.
TEST(Clock, FiresInTimeOrderAndInSchedulingOrderWithinANanosecond) {
  std::mt19937 rng(7);
  Clock clock;
  struct Pending {
    Nanos when;
    uint64_t id;
    int tag;
  };
  std::vector<Pending> model;  // what should be pending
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
    if (what < 4 && model.size() < Clock::kCapacity) {
      const Nanos when = clock.now() + static_cast<Nanos>(rng() % 5);  // many ties
      const int tag = next_tag++;
      const uint64_t id = clock.schedule_at(when, Fire{&fired, tag});
      model.push_back({when, id, tag});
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
}

TEST(Clock, AnIdTakenAheadSortsWhereItWasTaken) {
  Clock clock;
  std::vector<int> order;
  struct Push {
    std::vector<int> *order;
    int n;
    void operator()() const { order->push_back(n); }
  };
  const Clock::EventId early = clock.take_ids(1);
  clock.schedule_at(100, Push{&order, 2});
  clock.schedule_at(100, early, Push{&order, 1});  // scheduled later, taken first
  clock.advance_to(100);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(Clock, RefusesMoreEventsThanItHoldsAndCancelsAnUnknownIdQuietly) {
  Clock clock;
  for (size_t i = 0; i < Clock::kCapacity; ++i)
    clock.schedule_at(10, [] {});
  EXPECT_THROW(clock.schedule_at(10, [] {}), std::length_error);
  clock.cancel(0);
  clock.cancel(1'000'000);
  clock.advance_to(10);
  EXPECT_FALSE(clock.next_event_time().has_value());
}

TEST(Clock, ScriptedKeysArePressedInTimeOrderWhateverOrderTheyCameIn) {
  sim::Bench bench{sim::BenchConfig{}};
  using Key = sim::Bench::ScriptedKey;
  bench.schedule_keys({Key{3 * sim::kMilli, {'c'}}, Key{1 * sim::kMilli, {'a'}}});
  bench.schedule_keys({Key{2 * sim::kMilli, {'b'}}, Key{0, {'0'}}});  // '0' typed ahead
  EXPECT_EQ(bench.keys_to_come(), 3);
  std::vector<uint8_t> taken;
  for (const Nanos t : {0 * sim::kMilli, 1 * sim::kMilli, 2 * sim::kMilli, 3 * sim::kMilli}) {
    bench.clock().advance_to(t);
    while (bench.keyboard().waiting())
      taken.push_back(bench.keyboard().take());
    EXPECT_EQ(taken.size(), static_cast<size_t>(t / sim::kMilli + 1)) << "at " << t;
  }
  EXPECT_EQ(taken, (std::vector<uint8_t>{'0', 'a', 'b', 'c'}));
  EXPECT_EQ(bench.keys_to_come(), 0);
}

}  // namespace
