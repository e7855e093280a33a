// The bounded sweep of the test run: random scenarios on both targets (tests/sweep/sweep.h says
// what is checked), in shards that ctest runs side by side. ORVANE_SWEEP=FIRST:COUNT chooses
// other seeds; build/bin/orvane_sweep runs long sweeps.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/sweep/sweep.h"

namespace {

constexpr int kShards = 8;

struct Seeds {
  uint64_t first = 1, count = 64;
};

Seeds seeds() {
  Seeds s;
  if (const char *text = std::getenv("ORVANE_SWEEP")) {
    const std::string range = text;
    const size_t colon = range.find(':');
    s.first = std::stoull(range.substr(0, colon));
    if (colon != std::string::npos) s.count = std::stoull(range.substr(colon + 1));
  }
  return s;
}

class Sweep : public ::testing::TestWithParam<int> {};

TEST_P(Sweep, EveryScenarioKeepsTheChecks) {
  const Seeds s = seeds();
  for (uint64_t seed = s.first + GetParam(); seed < s.first + s.count; seed += kShards) {
    const sweep::Case c = sweep::make_case(seed);
    std::vector<std::string> problems;
    {
      sweep::Watch watch(c, 900);
      problems = sweep::check_case(c);
    }
    if (!problems.empty()) ADD_FAILURE() << sweep::failure_report(c, problems);
  }
}

INSTANTIATE_TEST_SUITE_P(Shards, Sweep, ::testing::Range(0, kShards));

}  // namespace
