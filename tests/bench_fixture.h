// Helpers for the scenario tests: build a scenario, run it on the bench, look at the outcome.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/text_screen.h"
#include "tools/benchsim/options.h"
#include "tools/benchsim/scenario.h"

namespace testing_bench {

// A scenario from benchsim's own option words, as a user would type them.
inline benchsim::Scenario scenario(const std::vector<std::string> &words) {
  std::vector<std::string> argv{"benchsim"};
  argv.insert(argv.end(), words.begin(), words.end());
  return benchsim::parse_options(argv).scenario;
}

inline benchsim::RunResult run(const std::vector<std::string> &words) {
  return benchsim::run_scenario(scenario(words));
}

// Code page 866 bytes of a UTF-8 text.
inline std::string cp866(const std::string &utf8) {
  return sim::utf8_to_cp866(utf8);
}

// A screen row's text without its trailing spaces.
inline std::string row_text(const sim::Bench &bench, int row) {
  std::string text = bench.screen().row_text(row);
  while (!text.empty() && text.back() == ' ')
    text.pop_back();
  return text;
}

// The attribute of every cell of a row from `from` to `to`, or -1 if they differ.
inline int row_attr(const sim::Bench &bench, int row, int from = 1, int to = 80) {
  const int first = bench.screen().attr(from, row);
  for (int col = from; col <= to; ++col) {
    if (bench.screen().attr(col, row) != first) return -1;
  }
  return first;
}

// The card's port accesses of a run, as trace lines without their times.
inline std::vector<std::string> port_accesses(const sim::Bench &bench) {
  std::vector<std::string> lines;
  for (const auto &e : bench.trace()) {
    if (e.kind != sim::TraceEvent::kIn && e.kind != sim::TraceEvent::kOut) continue;
    std::string line = sim::format_trace_event(e);
    lines.push_back(line.substr(line.find(' ') + 1));
  }
  return lines;
}

}  // namespace testing_bench
