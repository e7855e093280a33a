// The two targets side by side: the same scenario on the emulated PC and on the native build
// gives the same standard-output bytes, the same screen, the same final hardware state and the
// same order of port accesses, vector operations and interrupts. The handlers' addresses differ
// by nature (the native ones are stand-ins), and the DOS platform's own vectors (divide error,
// user break) have no native counterpart; both are left out of the comparison.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/bench_fixture.h"
#include "tools/benchsim/dumps.h"

namespace {

using namespace testing_bench;

struct Outcome {
  int exit_status = -1;
  std::string stdout_bytes;
  nlohmann::ordered_json screen, state;
  std::vector<std::string> trace;
  uint64_t handler_calls = 0;
};

Outcome run_on(const std::string &target, const std::vector<std::string> &words) {
  std::vector<std::string> argv{"benchsim", target};
  argv.insert(argv.end(), words.begin(), words.end());
  benchsim::Scenario scenario = benchsim::parse_options(argv).scenario;
  scenario.bench.trace = true;  // kept in memory, to compare
  const auto r = benchsim::run_scenario(scenario);
  Outcome o;
  o.exit_status = r.exit_status;
  o.stdout_bytes = r.bench->stdout_file();
  o.screen = benchsim::screen_json(r.bench->screen());
  o.state = comparable_state(benchsim::state_json(*r.bench));
  o.trace = program_trace(*r.bench);
  o.handler_calls = r.handler_calls;
  return o;
}

struct Case {
  std::string name;
  std::vector<std::string> words;
  // The program's millisecond wait is exact on the native target and a polled timer on the
  // emulated PC, which overshoots by a few microseconds a wait, as on a real PC. Where the main
  // flow's timing decides when the run ends (a break noticed after many waits, an exchange that
  // stalls and is found out by a wait), the number of exchanges before that end may differ; the
  // outcome may not.
  bool wait_timing_decides = false;
};

void PrintTo(const Case &c, std::ostream *os) {
  *os << c.name;
}

class Targets : public ::testing::TestWithParam<Case> {};

TEST_P(Targets, GiveTheSameOutcome) {
  const Outcome dos = run_on("--dos", GetParam().words);
  const Outcome native = run_on("--native", GetParam().words);
  EXPECT_EQ(dos.exit_status, native.exit_status);
  EXPECT_EQ(dos.stdout_bytes, native.stdout_bytes);
  EXPECT_EQ(dos.screen, native.screen);
  EXPECT_EQ(dos.state, native.state);
  if (GetParam().wait_timing_decides) {
    EXPECT_NEAR(static_cast<double>(dos.handler_calls), static_cast<double>(native.handler_calls),
                0.001 * static_cast<double>(native.handler_calls));
    return;
  }
  EXPECT_EQ(dos.handler_calls, native.handler_calls);
  ASSERT_EQ(dos.trace.size(), native.trace.size());
  for (size_t i = 0; i < dos.trace.size(); ++i) {
    ASSERT_EQ(dos.trace[i], native.trace[i]) << "trace line " << i + 1;
  }
}

const Case kCases[] = {
    {"Usage", {"--keys", "", "orvane"}},
    {"RefusalRedirected", {"--stdout", "/dev/null", "orvane", "zz", "5"}},
    {"MenuAndUnlistedKeys", {"--keys", "9{f1}{alt+x}", "orvane", "300", "5"}},
    {"KeyOneFirstSecondsOnAllPairs",
     with(kAllPlugs, {"--keys", "1", "--time-limit", "3", "orvane", "300", "5"})},
    {"KeyOneDeadChannel",
     {"--plug", "rs232-12", "--fault", "dead:COM2", "--keys", "1x{esc}", "orvane", "300", "5"}},
    {"KeyOneCorruption",
     with(kAllPlugs, {"--fault", "corrupt:COM2:777", "--keys", "1", "orvane", "300", "5"})},
    {"KeyOneStrayByte",
     with(kAllPlugs, {"--fault", "stray:COM1:300", "--keys", "1", "orvane", "300", "5"}), true},
    {"KeyOneOnTheWrongIrq",
     with(kAllPlugs, {"--card", "300:7", "--keys", "1", "orvane", "300", "5"})},
    {"KeyTwoRs422",
     {"--plug", "rs422-56", "--keys", "2", "--time-limit", "3", "orvane", "300", "5"}},
    {"KeyThreeRs485StrayByte",
     {"--mode56", "rs485", "--fault", "stray:COM5:10", "--keys", "3", "orvane", "300", "5"},
     true},
    {"KeyFourThreeTimes", with(kAllPlugs, {"--keys", "4x4x4x{esc}", "orvane", "300", "5"})},
    {"KeyFourStuckLine",
     {"--plug", "x3", "--fault", "rk-stuck:1.3=0", "--keys", "4", "orvane", "300", "5"}},
    {"BreakDuringKeyOne", with(kAllPlugs, {"--keys", "1{wait:1500}{break}", "orvane", "300", "5"}),
     true},
    {"CtrlCDuringKeyOne", with(kAllPlugs, {"--keys", "1{wait:1500}{ctrl+c}", "orvane", "300", "5"}),
     true},
    {"KettorPassesOnTheScreen", {"--plug", "x3", "--keys", "", "kettor", "300", "3"}},
    {"KettorFaultyBitRedirected",
     {"--fault", "rk-bad:2.5=1", "--stdout", "/dev/null", "--keys", "{wait:100}{enter}", "kettor",
      "300", "2"}},
    {"KettorStoppedByAKey", {"--keys", "{wait:30}x{wait:100}{enter}", "kettor", "300", "0"}},
    {"KettorBreak", {"--keys", "{wait:30}{break}", "kettor", "300", "0"}},
    {"KettorCtrlC", {"--keys", "{wait:30}{ctrl+c}", "kettor", "300", "0"}},
    {"KettorCtrlCRedirected",
     {"--stdout", "/dev/null", "--keys", "{wait:30}{ctrl+c}", "kettor", "300", "0"}},
};

INSTANTIATE_TEST_SUITE_P(Scenarios, Targets, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return info.param.name; });

}  // namespace
