#include "sim/pit8254.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "sim/bench.h"
#include "tests/trace_recorder.h"
#include "tools/benchsim/trace_format.h"

namespace sim {
namespace {

constexpr uint8_t kControl = 3;
constexpr uint8_t kLatch0 = 0x00;       // counter latch command, counter 0
constexpr uint8_t kLowHigh = 0x30;      // access bits of a control word
constexpr uint8_t kStatus0 = 0xE2;      // read-back: status of counter 0
constexpr uint8_t kBothOf0 = 0xC2;      // read-back: status and count of counter 0
constexpr uint8_t kCountsOfAll = 0xDE;  // read-back: counts of counters 0, 1 and 2

// The first nanosecond at which the 1193182 Hz input has made `k` edges since time 0.
Nanos edge(int64_t k) {
  const __int128 ns =
      (static_cast<__int128>(k) * kSecond + Pit8254::kInputHz - 1) / Pit8254::kInputHz;
  return static_cast<Nanos>(ns);
}

// The counter and OUT some clocks after a load.
struct Point {
  int64_t clocks;
  uint16_t count;
  bool out;
};

class PitTest : public ::testing::Test {
 protected:
  static constexpr int64_t kLoadAt = 5000;  // a clock edge well after the BIOS setup

  void at_clock(int64_t k) { clock.advance_to(edge(k)); }

  uint16_t read_pair(int channel) {
    const uint8_t low = pit.read(static_cast<uint8_t>(channel));
    const uint8_t high = pit.read(static_cast<uint8_t>(channel));
    return static_cast<uint16_t>(high << 8 | low);
  }
  // A counter latch command and both bytes, as the DOS wait reads channel 0.
  uint16_t latched(int channel) {
    pit.write(kControl, static_cast<uint8_t>(channel << 6));
    return read_pair(channel);
  }
  // A control word with `settings` (access, mode, BCD) and then the count in that access mode.
  void program(int channel, uint8_t settings, uint16_t count) {
    pit.write(kControl, static_cast<uint8_t>(channel << 6 | settings));
    const uint8_t ch = static_cast<uint8_t>(channel);
    const uint8_t access = settings & kLowHigh;
    if (access != 0x20) pit.write(ch, static_cast<uint8_t>(count));
    if (access != 0x10) pit.write(ch, static_cast<uint8_t>(count >> 8));
  }

  Clock clock;
  Pit8254 pit{clock};
};

TEST_F(PitTest, ClockEdgesAreExactHoweverLongTheRun) {
  for (int64_t k :
       {int64_t{1}, int64_t{32768}, Pit8254::kInputHz, Pit8254::kInputHz * 3600 * 24 * 365 + 7}) {
    EXPECT_EQ(Pit8254::clocks_at(edge(k)), k) << k;
    EXPECT_EQ(Pit8254::clocks_at(edge(k) - 1), k - 1) << k;
  }
  EXPECT_EQ(edge(1), 839);  // 838.1 ns a clock
}

TEST_F(PitTest, Channel0CountsTheFullSquareWaveByTwos) {
  struct Case {
    Nanos t;
    uint16_t count;
    bool out;
  };
  const Case cases[] = {
      {0, 0x0000, true},  // 65536, as loaded at time 0
      {838, 0x0000, true},
      {839, 65534, true},  // the first edge
      {kMilli, 65536 - 2 * 1193, true},
      {27'462'700, 2, true},        // the last clock before 32768
      {27'462'701, 0x0000, false},  // reloaded after 27.46 ms, OUT falls
      {27'463'539, 65534, false},
      {54'925'401, 2, false},
      {54'925'402, 0x0000, true},  // one whole period, 18.2 Hz
  };
  for (const Case &c : cases) {
    clock.advance_to(c.t);
    EXPECT_EQ(pit.count(0), c.count) << c.t;
    EXPECT_EQ(latched(0), c.count) << c.t;
    EXPECT_EQ(pit.out(0), c.out) << c.t;
  }
}

TEST_F(PitTest, StartsAsTheBiosLeavesIt) {
  // Status: OUT, null count, then the control word's access, mode and BCD bits.
  const uint8_t expected[] = {0x80 | 0x36, 0x80 | 0x14, 0x80 | 0x36};
  for (int ch = 0; ch < 3; ++ch) {
    pit.write(kControl, static_cast<uint8_t>(0xE0 | 2 << ch));
    EXPECT_EQ(pit.read(static_cast<uint8_t>(ch)), expected[ch]) << ch;
  }
  EXPECT_EQ(pit.mode(0), 3);
  EXPECT_EQ(pit.mode(1), 2);
  EXPECT_EQ(pit.mode(2), 3);
  EXPECT_EQ(pit.count(1), 18);
  EXPECT_EQ(pit.count(2), 1330);  // odd count: N-1 is counted down
}

TEST_F(PitTest, ALatchHoldsWhileTimeMovesAndASecondLatchIsIgnored) {
  at_clock(1000);
  pit.write(kControl, kLatch0);  // 65536 - 2000 = 63536
  at_clock(2000);
  pit.write(kControl, kLatch0);  // ignored: nothing read yet
  EXPECT_EQ(read_pair(0), 63536);
  EXPECT_EQ(latched(0), 65536 - 4000) << "released after its two bytes";

  // Half read: the latch stays until the high byte is read.
  at_clock(3000);
  pit.write(kControl, kLatch0);  // 59536 = 0xE890
  EXPECT_EQ(pit.read(0), 0x90);
  at_clock(3500);
  pit.write(kControl, kLatch0);
  EXPECT_EQ(pit.read(0), 0xE8);
  EXPECT_EQ(read_pair(0), 65536 - 7000) << "unlatched reads are live";
}

TEST_F(PitTest, UnlatchedReadsAlternateLowAndHighOnTheLiveCount) {
  at_clock(1000);  // 63536 = 0xF830
  EXPECT_EQ(pit.read(0), 0x30);
  at_clock(1200);  // 63136 = 0xF6A0
  EXPECT_EQ(pit.read(0), 0xF6);
  EXPECT_EQ(pit.read(0), 0xA0);
}

TEST_F(PitTest, AccessModesGiveTheBytesTheyName) {
  struct Case {
    uint8_t settings;  // mode 2, so the count goes down by 1 a clock
    std::vector<uint8_t> written;
    std::vector<uint8_t> latched;     // read after a latch command at the load
    std::vector<uint8_t> next_clock;  // read one clock later, the latch released
  };
  const Case cases[] = {
      {0x34, {0x34, 0x12}, {0x34, 0x12}, {0x33, 0x12}},
      {0x14, {0x34}, {0x34}, {0x33}},  // low only: the high byte is 0
      {0x24, {0x12}, {0x12}, {0x11}},  // high only: 0x1200, then 0x11FF
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.settings);
    Clock clk;
    Pit8254 p(clk);
    clk.advance_to(edge(kLoadAt));
    p.write(kControl, static_cast<uint8_t>(0x80 | c.settings));
    for (uint8_t b : c.written)
      p.write(2, b);
    p.write(kControl, 0x80);
    std::vector<uint8_t> got;
    for (size_t i = 0; i < c.latched.size(); ++i)
      got.push_back(p.read(2));
    EXPECT_EQ(got, c.latched);
    clk.advance_to(edge(kLoadAt + 1));
    got.clear();
    for (size_t i = 0; i < c.next_clock.size(); ++i)
      got.push_back(p.read(2));
    EXPECT_EQ(got, c.next_clock);
  }
}

TEST_F(PitTest, EachModeCountsAndDrivesOutAsTheDatasheetGives) {
  struct Case {
    const char *name;
    uint8_t settings;
    uint16_t count;
    int mode;
    std::vector<Point> points;
  };
  const Case cases[] = {
      {"mode 0 wraps past 0 with OUT high",
       0x30,
       100,
       0,
       {{0, 100, false},
        {1, 99, false},
        {99, 1, false},
        {100, 0, true},
        {101, 0xFFFF, true},
        {65636, 0, true}}},
      {"mode 2 reloads at 1",
       0x34,
       1000,
       2,
       {{0, 1000, true}, {998, 2, true}, {999, 1, false}, {1000, 1000, true}, {1001, 999, true}}},
      {"mode 3 even",
       0x36,
       6,
       3,
       {{0, 6, true}, {1, 4, true}, {2, 2, true}, {3, 6, false}, {5, 2, false}, {6, 6, true}}},
      {"mode 3 odd: one clock longer high",
       0x36,
       5,
       3,
       {{0, 4, true}, {1, 2, true}, {2, 0, true}, {3, 4, false}, {4, 2, false}, {5, 4, true}}},
      {"mode 3 reprogrammed to the full count",
       0x36,
       0,
       3,
       {{0, 0, true}, {1, 65534, true}, {32768, 0, false}, {65536, 0, true}}},
      {"mode 4 strobes OUT once",
       0x38,
       10,
       4,
       {{0, 10, true}, {9, 1, true}, {10, 0, false}, {11, 0xFFFF, true}, {65546, 0, true}}},
      {"mode 6 is mode 2", 0x3C, 3, 2, {{0, 3, true}, {2, 1, false}, {3, 3, true}}},
      {"mode 7 is mode 3", 0x3E, 4, 3, {{0, 4, true}, {2, 4, false}, {4, 4, true}}},
      {"mode 0 in BCD wraps to 9999",
       0x31,
       0x0100,
       0,
       {{0, 0x0100, false}, {1, 0x0099, false}, {100, 0x0000, true}, {101, 0x9999, true}}},
      {"mode 3 in BCD: 0 is 10000",
       0x37,
       0x0000,
       3,
       {{0, 0x0000, true}, {1, 0x9998, true}, {4999, 0x0002, true}, {5000, 0x0000, false}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Clock clk;
    Pit8254 p(clk);
    clk.advance_to(edge(kLoadAt));
    p.write(kControl, static_cast<uint8_t>(c.settings));
    p.write(0, static_cast<uint8_t>(c.count));
    p.write(0, static_cast<uint8_t>(c.count >> 8));
    EXPECT_EQ(p.mode(0), c.mode);
    for (const Point &pt : c.points) {
      clk.advance_to(edge(kLoadAt + pt.clocks));
      EXPECT_EQ(p.count(0), pt.count) << pt.clocks;
      EXPECT_EQ(p.out(0), pt.out) << pt.clocks;
      clk.advance_to(edge(kLoadAt + pt.clocks + 1) - 1);  // the whole clock through
      EXPECT_EQ(p.count(0), pt.count) << pt.clocks << " at its end";
    }
  }
}

TEST_F(PitTest, Mode0StopsBetweenTheBytesOfANewCount) {
  at_clock(kLoadAt);
  program(0, 0x30, 0x0200);
  at_clock(kLoadAt + 16);
  pit.write(0, 0x50);
  EXPECT_FALSE(pit.out(0));
  at_clock(kLoadAt + 100);
  EXPECT_EQ(latched(0), 0x0200 - 16) << "held since the low byte";
  pit.write(0, 0x00);  // count 0x0050 from here
  at_clock(kLoadAt + 100 + 0x4F);
  EXPECT_EQ(pit.count(0), 1);
  EXPECT_FALSE(pit.out(0));
  at_clock(kLoadAt + 100 + 0x50);
  EXPECT_EQ(pit.count(0), 0);
  EXPECT_TRUE(pit.out(0));
}

TEST_F(PitTest, Mode2TakesANewCountAtTheEndOfThePeriod) {
  at_clock(kLoadAt);
  program(0, 0x34, 100);
  at_clock(kLoadAt + 30);
  pit.write(0, 50);
  EXPECT_EQ(pit.count(0), 70) << "the first byte does not stop mode 2";
  pit.write(0, 0);
  pit.write(kControl, kStatus0);
  EXPECT_EQ(pit.read(0), 0x80 | 0x40 | 0x34) << "null count until the reload";
  at_clock(kLoadAt + 99);
  EXPECT_EQ(pit.count(0), 1);
  at_clock(kLoadAt + 100);
  EXPECT_EQ(pit.count(0), 50);
  pit.write(kControl, kStatus0);
  EXPECT_EQ(pit.read(0), 0x80 | 0x34);
  at_clock(kLoadAt + 149);
  EXPECT_EQ(pit.count(0), 1);
  at_clock(kLoadAt + 150);
  EXPECT_EQ(pit.count(0), 50);
}

TEST_F(PitTest, Mode3TakesANewCountAtTheEndOfTheHalfPeriod) {
  at_clock(kLoadAt);
  program(0, 0x36, 10);
  at_clock(kLoadAt + 2);
  pit.write(0, 4);
  pit.write(0, 0);
  const Point expected[] = {
      {4, 2, true}, {5, 4, false}, {6, 2, false}, {7, 4, true}, {9, 4, false}};
  for (const auto &[clocks, count, out] : expected) {
    at_clock(kLoadAt + clocks);
    EXPECT_EQ(pit.count(0), count) << clocks;
    EXPECT_EQ(pit.out(0), out) << clocks;
  }
}

TEST_F(PitTest, ReadBackLatchesStatusBeforeCountAndSeveralCountersAtOnce) {
  at_clock(1000);
  pit.write(kControl, kBothOf0);
  EXPECT_EQ(pit.read(0), 0x80 | 0x36) << "status first";
  EXPECT_EQ(read_pair(0), 63536);

  pit.write(kControl, kCountsOfAll);
  at_clock(2000);
  EXPECT_EQ(read_pair(0), 63536);
  EXPECT_EQ(pit.read(1), 8) << "18 - 1000 % 18";
  EXPECT_EQ(read_pair(2), 662) << "low half of 1331: 1330 - 2 x (1000 - 666)";

  // A second status latch before the first is read is ignored, like a count latch.
  at_clock(40000);  // channel 0 in its low half now
  pit.write(kControl, kStatus0);
  at_clock(70000);  // high again
  pit.write(kControl, kStatus0);
  EXPECT_EQ(pit.read(0), 0x36);
}

TEST_F(PitTest, AControlWordDropsTheLatchAndHoldsUntilTheCount) {
  at_clock(1000);
  pit.write(kControl, kLatch0);
  at_clock(2000);
  pit.write(kControl, 0x34);  // mode 2, low-high
  at_clock(3000);
  EXPECT_EQ(read_pair(0), 65536 - 4000) << "held at the control word";
  pit.write(kControl, kStatus0);
  EXPECT_EQ(pit.read(0), 0x80 | 0x40 | 0x34) << "null count: no count yet";
  pit.write(0, 0x10);
  pit.write(0, 0x00);
  at_clock(3005);
  EXPECT_EQ(pit.count(0), 0x10 - 5);
  EXPECT_EQ(pit.read(kControl), 0xFF) << "the control register cannot be read";
}

TEST_F(PitTest, GateTriggeredModesNeverStartWithoutAGateEdge) {
  for (uint8_t settings : {0x32, 0x3A}) {  // modes 1 and 5
    at_clock(clock.now() ? Pit8254::clocks_at(clock.now()) + 100 : kLoadAt);
    const uint16_t before = pit.count(0);
    program(0, settings, 50);
    at_clock(Pit8254::clocks_at(clock.now()) + 200);
    EXPECT_EQ(pit.count(0), before) << int{settings};
    EXPECT_TRUE(pit.out(0));
    pit.write(kControl, kStatus0);
    EXPECT_EQ(pit.read(0), 0x80 | 0x40 | settings);
  }
}

// A read finds where in its period it falls from the period of the read before (no division
// while time moves on by less than a period): it must give what a timer read for the first time
// at that moment gives, however far apart the reads fall.
TEST(PitPeriods, ReadsCloseTogetherGiveWhatAFirstReadGives) {
  auto load = [](Pit8254 &pit, uint8_t settings, uint16_t n) {
    pit.write(kControl, static_cast<uint8_t>(0x70 | settings));  // counter 1, low-high
    pit.write(1, static_cast<uint8_t>(n));
    pit.write(1, static_cast<uint8_t>(n >> 8));
  };
  uint64_t random = 1;
  for (const uint8_t settings : {0x04, 0x06, 0x00, 0x05, 0x07}) {  // modes 2, 3, 0; 2, 3 in BCD
    for (const uint16_t n : {0x0000, 0x0002, 0x0003, 0x0018, 0x1331, 0x9999}) {
      Clock clock;
      Pit8254 pit(clock);
      load(pit, settings, n);
      Nanos t = 0;
      for (int i = 0; i < 300; ++i) {
        random = random * 6364136223846793005ull + 1442695040888963407ull;
        const uint64_t r = random >> 33;
        t += static_cast<Nanos>(r % 4 == 0 ? r % (70 * kMilli) : r % (300 * kMicro));
        clock.advance_to(t);
        Clock first_clock;
        Pit8254 first(first_clock);
        load(first, settings, n);
        first_clock.advance_to(t);
        ASSERT_EQ(pit.count(1), first.count(1)) << int{settings} << " " << n << " at " << t;
        ASSERT_EQ(pit.out(1), first.out(1)) << int{settings} << " " << n << " at " << t;
      }
    }
  }
}

// Through the bench's port bus.
TEST(PitBench, TimerPortsCostABusCycleEachAndStayOutOfTheTrace) {
  Bench bench{BenchConfig{}};
  testing_bench::TraceRecorder trace;
  bench.add_trace_observer(&trace);
  bench.clock().advance_to(10 * kMilli);  // 11931 clocks: 65536 - 23862 = 41674 = 0xA2CA
  bench.port_out(0x43, 0x00);
  EXPECT_EQ(bench.port_in(0x40), 0xCA);
  EXPECT_EQ(bench.port_in(0x40), 0xA2);
  EXPECT_EQ(bench.port_in(0x43), 0xFF);
  bench.port_out(0x42, 0x00);  // low byte for channel 2
  bench.port_in(0x41);
  EXPECT_EQ(bench.clock().now(), 10 * kMilli + 6 * Bench::kBusCycle);
  EXPECT_TRUE(trace.events.empty());
  EXPECT_EQ(bench.pit().count(0), 65536 - 2 * Pit8254::clocks_at(bench.clock().now()));

  // Neighbouring ports are not the timer's, and go into the trace.
  EXPECT_EQ(bench.port_in(0x44), 0xFF);
  bench.port_out(0x3F, 0x00);
  ASSERT_EQ(trace.events.size(), 2u);
  EXPECT_EQ(benchsim::format_trace_event(trace.events[0]), "10006 in 0x44 0xFF");
  EXPECT_EQ(benchsim::format_trace_event(trace.events[1]), "10007 out 0x3F 0x00");
}

// A program's millisecond wait: poll latched counts of channel 0 and add up the clocks gone
// by, half the fall of the count each time (mode 3 counts by two). Returns the time it took.
// `busy_wait`: through the ports as the targets' waits use them (Bench::timer_in), with no
// interrupt request to take.
Nanos poll_wait(Bench &bench, uint32_t ms, bool busy_wait = false) {
  auto read = [&bench, busy_wait] {
    if (busy_wait) {
      bench.timer_out(0x43, 0x00, false);
      const uint8_t low = bench.timer_in(0x40, false);
      return static_cast<uint16_t>(bench.timer_in(0x40, false) << 8 | low);
    }
    bench.port_out(0x43, 0x00);
    const uint8_t low = bench.port_in(0x40);
    return static_cast<uint16_t>(bench.port_in(0x40) << 8 | low);
  };
  const Nanos start = bench.clock().now();
  const uint32_t clocks = ms * 1193u + (ms * 182u + 999u) / 1000u + 1u;
  uint32_t elapsed = 0;
  uint16_t last = read();
  while (elapsed < clocks) {
    const uint16_t now = read();
    elapsed += static_cast<uint16_t>(last - now) / 2u;
    last = now;
  }
  return bench.clock().now() - start;
}

TEST(PitBench, APolledWaitTakesTheMillisecondsItAsksFor) {
  Bench bench(BenchConfig{});
  bench.clock().advance_to(3 * kMilli + 17);
  for (uint32_t ms : {1u, 10u, 27u, 28u, 55u, 100u, 1000u}) {
    const Nanos took = poll_wait(bench, ms);
    EXPECT_GE(took, ms * kMilli) << ms;
    EXPECT_LT(took, ms * kMilli + 10 * kMicro) << ms;
  }
}

// The busy wait's ports: a latch command that finds no event due within its bus cycle runs on
// to the next event or by Bench::kIdlePoll, whichever comes first; reads take a bus cycle.
TEST(PitBench, AnIdlePollRunsOnTowardsTheNextEventAndNeverPastIt) {
  struct Case {
    const char *name;
    std::optional<Nanos> event;  // after the start, if any
    Nanos after_latch, after_read;
  };
  const Case cases[] = {
      {"no event", std::nullopt, Bench::kIdlePoll, Bench::kIdlePoll + Bench::kBusCycle},
      {"an event past the idle poll", 3 * Bench::kIdlePoll, Bench::kIdlePoll,
       Bench::kIdlePoll + Bench::kBusCycle},
      {"an event before it", 40 * kMicro + 7, 40 * kMicro + 7, 41 * kMicro + 7},
      {"an event within the bus cycle", 600, Bench::kBusCycle, 2 * Bench::kBusCycle},
  };
  for (const Case &c : cases) {
    Bench bench(BenchConfig{});
    const Nanos start = bench.clock().now();
    Nanos fired = -1;
    if (c.event) bench.clock().schedule_at(start + *c.event, [&] { fired = bench.clock().now(); });
    bench.timer_out(0x43, 0x00, false);
    EXPECT_EQ(bench.clock().now() - start, c.after_latch) << c.name;
    bench.timer_in(0x40, false);
    EXPECT_EQ(bench.clock().now() - start, c.after_read) << c.name;
    if (c.event && *c.event <= c.after_read) {
      EXPECT_EQ(fired, start + *c.event) << c.name;
    }
  }

  // Other control words are no poll; and the reference keeps every access at one bus cycle.
  Bench bench(BenchConfig{});
  bench.timer_out(0x43, 0x36, false);
  EXPECT_EQ(bench.clock().now(), Bench::kBusCycle);
  BenchConfig reference;
  reference.reference_wait = true;
  Bench old(reference);
  old.timer_out(0x43, 0x00, false);
  EXPECT_EQ(old.clock().now(), Bench::kBusCycle);
}

// While a request is up that the CPU takes next, an access costs nothing; an event that raises
// INTR ends the access's cycle at its own moment, idle poll or not.
TEST(PitBench, ABusyWaitAccessStopsWhereAnInterruptRequestComesUp) {
  BenchConfig config;
  config.master_imr = 0x00;
  Bench bench(config);
  const Nanos at = 30 * kMicro + 5;
  bench.clock().schedule_at(at, [&bench] { bench.pic().set_irq(5, true); });
  bench.timer_out(0x43, 0x00, false);
  EXPECT_EQ(bench.clock().now(), at);
  ASSERT_TRUE(bench.intr());
  bench.timer_in(0x40, true);
  bench.timer_in(0x40, true);
  EXPECT_EQ(bench.clock().now(), at);
}

TEST(PitBench, AWaitThroughTheBusyWaitPortsEndsWithinTwoIdlePollsOfItsDeadline) {
  Bench bench(BenchConfig{});
  bench.clock().advance_to(3 * kMilli + 17);
  for (uint32_t ms : {1u, 10u, 27u, 28u, 55u, 100u, 1000u}) {
    const Nanos took = poll_wait(bench, ms, true);
    EXPECT_GE(took, ms * kMilli) << ms;
    EXPECT_LE(took, ms * kMilli + 2 * Bench::kIdlePoll + 4 * Bench::kBusCycle) << ms;
  }
}

}  // namespace
}  // namespace sim
