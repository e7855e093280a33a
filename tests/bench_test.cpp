// The bench as a whole: what it refuses to be, and a reset that fails.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "sim/bench.h"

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

}  // namespace
