// The bench as a whole: what it refuses to be, a reset that fails, and who hears its trace.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "sim/bench.h"
#include "tests/trace_recorder.h"

namespace {

using sim::BenchConfig;
using sim::SerialFault;

struct BadConfig {
  const char *name;
  BenchConfig config;
};

void PrintTo(const BadConfig &c, std::ostream *os) {
  *os << c.name;
}

BenchConfig with_irq(int irq) {
  BenchConfig config;
  config.irq = irq;
  return config;
}

BenchConfig with_fault_on(int com) {
  BenchConfig config;
  config.serial.faults.push_back({SerialFault::kDead, com});
  return config;
}

class BenchRefuses : public ::testing::TestWithParam<BadConfig> {};

// A reset that throws leaves the bench holding no hardware, to be reset again or destroyed (the
// sanitizers see a second destruction of what the reset took down).
TEST_P(BenchRefuses, AConfigurationNoBenchCanHaveAndAResetToItLeavesItToBeResetAgain) {
  EXPECT_THROW(sim::Bench{GetParam().config}, std::invalid_argument);

  BenchConfig good;
  good.serial.faults.push_back({SerialFault::kCorrupt, 2, 3});
  sim::Bench dropped(good);
  dropped.clock().schedule_in(10, [] {});
  EXPECT_THROW(dropped.reset(GetParam().config), std::invalid_argument);

  sim::Bench again(good);
  EXPECT_THROW(again.reset(GetParam().config), std::invalid_argument);
  again.reset(good);
  EXPECT_EQ(again.clock().now(), 0);
  EXPECT_FALSE(again.clock().next_event_time().has_value());
  again.port_out(0x303, 0x03);
  EXPECT_EQ(again.port_in(0x303), 0x03);
  EXPECT_EQ(again.card().uart(1).lcr(), 0x03);
}

INSTANTIATE_TEST_SUITE_P(Configs, BenchRefuses,
                         ::testing::Values(BadConfig{"Irq16", with_irq(16)},
                                           BadConfig{"IrqMinus1", with_irq(-1)},
                                           BadConfig{"FaultOnCom0", with_fault_on(0)},
                                           BadConfig{"FaultOnCom7", with_fault_on(7)}),
                         [](const auto &info) { return std::string(info.param.name); });

// Each observer hears every event from its adding to its removal, once however often it was
// added; a reset drops them all.
TEST(BenchTrace, EachObserverHearsEveryEventWhileItListens) {
  sim::Bench bench{BenchConfig{}};
  testing_bench::TraceRecorder a, b, c;
  bench.add_trace_observer(&a);
  bench.add_trace_observer(&b);
  bench.add_trace_observer(&a);
  bench.port_in(0x300);
  bench.remove_trace_observer(&a);
  bench.remove_trace_observer(&c);  // never added
  bench.add_trace_observer(&c);
  bench.port_out(0x301, 0x01);
  EXPECT_EQ(a.events.size(), 1u);
  EXPECT_EQ(b.events.size(), 2u);
  ASSERT_EQ(c.events.size(), 1u);
  EXPECT_EQ(c.events[0].kind, sim::TraceEvent::kOut);
  EXPECT_EQ(c.events[0].a, 0x301);

  testing_bench::TraceRecorder more[2];
  bench.add_trace_observer(&more[0]);
  bench.add_trace_observer(&more[1]);
  EXPECT_THROW(bench.add_trace_observer(&a), std::length_error);

  bench.reset(BenchConfig{});
  bench.port_in(0x300);
  EXPECT_EQ(b.events.size(), 2u);
  EXPECT_TRUE(more[1].events.empty());
}

}  // namespace
