// The two targets side by side: the same scenario on the emulated PC and on the native build
// gives the same standard-output bytes, the same screen, the same final hardware state and the
// same port accesses, vector operations and interrupts at the same virtual times: both
// millisecond waits poll the timer alike. The handlers' addresses differ by nature (the native
// ones are stand-ins), and the DOS platform's own vectors (divide error, user break) have no
// native counterpart; both are left out of the comparison.
//
// And the polled wait against the reference, the wait as it was (the native one moving the clock
// to its end, no idle poll running on to the next event): the same outcome and order of events.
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
  std::vector<sim::Nanos> times;  // of the trace's lines
  uint64_t handler_calls = 0;
  bool time_limit = false;  // the run ended at its time limit
};

Outcome run_on(const std::string &target, const std::vector<std::string> &words,
               bool reference_wait = false) {
  std::vector<std::string> argv{"benchsim", target};
  argv.insert(argv.end(), words.begin(), words.end());
  benchsim::Scenario scenario = benchsim::options_or_throw(argv).scenario;
  scenario.bench.reference_wait = reference_wait;
  const TracedRun r = run(std::move(scenario), true);  // the trace recorded, to compare
  Outcome o;
  o.exit_status = r.exit_status;
  o.stdout_bytes = r.bench->stdout_file();
  o.screen = benchsim::screen_json(r.bench->screen());
  o.state = comparable_state(benchsim::state_json(*r.bench));
  o.trace = program_trace(r.trace);
  for (const auto &e : r.trace) {
    if (!platform_vector(e)) o.times.push_back(e.time);
  }
  o.handler_calls = r.handler_calls;
  o.time_limit = r.reason == sim::EndReason::kTimeLimit;
  return o;
}

struct Case {
  std::string name;
  std::vector<std::string> words;
  // The reference wait ends at its deadline on the native target, the polled one up to an idle
  // poll later (Bench::kIdlePoll): a 50 ms wait of the pair test about 45 us later on average.
  // Where the main flow's timing decides when the run ends (a break noticed after many waits,
  // an exchange that stalls and is found out by a wait), the number of exchanges before that end
  // may then differ by up to 0.5%; the outcome may not.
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
  EXPECT_EQ(dos.handler_calls, native.handler_calls);
  ASSERT_EQ(dos.trace.size(), native.trace.size());
  for (size_t i = 0; i < dos.trace.size(); ++i) {
    ASSERT_EQ(dos.trace[i], native.trace[i]) << "trace line " << i + 1;
    ASSERT_EQ(dos.times[i], native.times[i]) << "trace line " << i + 1 << ": " << dos.trace[i];
  }
}

TEST_P(Targets, GiveWhatTheReferenceWaitGives) {
  const Outcome reference = run_on("--native", GetParam().words, true);
  const Outcome polled = run_on("--native", GetParam().words);
  EXPECT_EQ(reference.exit_status, polled.exit_status);
  EXPECT_EQ(reference.stdout_bytes, polled.stdout_bytes);
  EXPECT_EQ(reference.screen, polled.screen);
  if (polled.time_limit) {
    // Cut at a moment that the waits' timing places: the same events up to the shorter's end.
    const size_t n = std::min(reference.trace.size(), polled.trace.size());
    EXPECT_GT(n + 2, std::max(reference.trace.size(), polled.trace.size()));
    for (size_t i = 0; i < n; ++i) {
      ASSERT_EQ(reference.trace[i], polled.trace[i]) << "trace line " << i + 1;
    }
    return;
  }
  EXPECT_EQ(reference.state, polled.state);
  if (GetParam().wait_timing_decides) {
    EXPECT_NEAR(static_cast<double>(reference.handler_calls),
                static_cast<double>(polled.handler_calls),
                0.005 * static_cast<double>(polled.handler_calls));
    return;
  }
  EXPECT_EQ(reference.handler_calls, polled.handler_calls);
  ASSERT_EQ(reference.trace.size(), polled.trace.size());
  for (size_t i = 0; i < reference.trace.size(); ++i) {
    ASSERT_EQ(reference.trace[i], polled.trace[i]) << "trace line " << i + 1;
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
    {"KettorCtrlCTypedAheadEchoedIntoTheFile",
     {"--stdout", "/dev/null", "--keys", "{ctrl+c}", "kettor", "300", "0"}},
    {"KettorBreakAtTheLastPrompt", {"--keys", "{wait:2000}{break}", "kettor", "300", "1"}},
    {"BreakAnswersAPromptAndIsUsedUp",
     {"--plug", "x3", "--plug", "rs232-12", "--keys", "4{wait:500}{break}{wait:100}x{wait:100}1",
      "orvane", "300", "5"}},
};

INSTANTIATE_TEST_SUITE_P(Scenarios, Targets, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return info.param.name; });

}  // namespace
