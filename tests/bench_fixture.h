// Helpers for the scenario tests: build a scenario, run it on the bench, look at the outcome.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "sim/text_screen.h"
#include "tests/program_texts.h"
#include "tests/target_compare.h"
#include "tests/trace_recorder.h"
#include "tools/benchsim/options.h"
#include "tools/benchsim/scenario.h"
#include "tools/benchsim/trace_format.h"

namespace testing_bench {

using namespace program_texts;

// The interrupt controllers' ports as a PC decodes them, and the non-specific end of interrupt.
constexpr uint16_t kMasterCommand = 0x20, kMasterData = 0x21;
constexpr uint16_t kSlaveCommand = 0xA0, kSlaveData = 0xA1;
constexpr uint8_t kEoi = 0x20;

// The plugs for the RS-232 pair test: channels 1-2, 3-4 and 5-6 wired to each other.
inline const std::vector<std::string> kAllRs232 = {"--plug",   "rs232-12", "--plug",
                                                   "rs232-34", "--plug",   "rs232-56"};
// Every plug that the tests of key 1 and key 4 need at once.
inline const std::vector<std::string> kAllPlugs = {"--plug", "rs232-12", "--plug", "rs232-34",
                                                   "--plug", "rs232-56", "--plug", "x3"};

// The words of `a`, then those of `b`: a bench's plugs and faults with a run's own words.
inline std::vector<std::string> with(std::vector<std::string> a,
                                     const std::vector<std::string> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The target that the scenario tests run on: the emulated PC (benchsim's default), or the native
// build when ORVANE_TARGET=native. The test suite runs the same scenarios once for each.
inline bool native_target() {
  const char *target = std::getenv("ORVANE_TARGET");
  return target != nullptr && std::string(target) == "native";
}

// A scenario from benchsim's own option words, as a user would type them.
// With --stdout, standard output is kept in the bench's memory, for the test to read.
inline benchsim::Scenario scenario(const std::vector<std::string> &words) {
  std::vector<std::string> argv{"benchsim"};
  if (native_target()) argv.push_back("--native");
  argv.insert(argv.end(), words.begin(), words.end());
  benchsim::Scenario s = benchsim::options_or_throw(argv).scenario;
  s.stdout_path.clear();  // kept in the bench's memory for the test to read; still redirected
  return s;
}

// A run's result, and its trace (empty unless recorded).
struct TracedRun : benchsim::RunResult {
  std::vector<sim::TraceEvent> trace;
};

// Runs the scenario; with `traced`, its trace is recorded for the test to read.
inline TracedRun run(benchsim::Scenario s, bool traced) {
  TraceRecorder recorder;
  if (traced) record_trace(s, recorder);
  TracedRun r{benchsim::run_scenario(s), {}};
  r.bench->remove_trace_observer(&recorder);
  r.trace = std::move(recorder.events);
  return r;
}

// The scenario of benchsim's words, run; with --trace, its trace is recorded as well.
inline TracedRun run(const std::vector<std::string> &words) {
  benchsim::Scenario s = scenario(words);
  const bool traced = !s.trace_path.empty();
  return run(std::move(s), traced);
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

// The vectors that the DOS platform itself takes over at start (the divide error and the user
// break): the programs' own vector operations are the others.
inline bool platform_vector(const sim::TraceEvent &e) {
  return (e.kind == sim::TraceEvent::kGetVec || e.kind == sim::TraceEvent::kSetVec) &&
         platform_vector_number(e.a);
}

// What the program did on the bench, in order, as trace lines without their times: port
// accesses, its vector operations (a handler's address, which differs between the targets,
// written HANDLER) and interrupts.
inline std::vector<std::string> program_trace(const std::vector<sim::TraceEvent> &trace) {
  std::vector<std::string> lines;
  for (const auto &e : trace) {
    if (platform_vector(e)) continue;
    std::string line = benchsim::format_trace_event(e);
    line = line.substr(line.find(' ') + 1);
    if (e.kind == sim::TraceEvent::kSetVec && e.b != sim::Bench::kDefaultHandler) {
      line = line.substr(0, line.rfind(' ')) + " HANDLER";
    }
    lines.push_back(line);
  }
  return lines;
}

// The card's port accesses of a run, as trace lines without their times.
inline std::vector<std::string> port_accesses(const std::vector<sim::TraceEvent> &trace) {
  std::vector<std::string> lines;
  for (const auto &e : trace) {
    if (e.kind != sim::TraceEvent::kIn && e.kind != sim::TraceEvent::kOut) continue;
    std::string line = benchsim::format_trace_event(e);
    lines.push_back(line.substr(line.find(' ') + 1));
  }
  return lines;
}

}  // namespace testing_bench
