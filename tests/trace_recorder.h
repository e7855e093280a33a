// A record of a bench's trace for whoever checks it: the tests, the sweep and the startup fuzzer
// each own one. Every event, in order, as the bench reports it; clear `events` between runs, and
// it keeps its room.
#pragma once

#include <utility>
#include <vector>

#include "sim/bench.h"
#include "tools/benchsim/scenario.h"

namespace testing_bench {

struct TraceRecorder : sim::TraceObserver {
  std::vector<sim::TraceEvent> events;
  void traced(sim::TraceEvent e) override { events.push_back(e); }
};

// Has the scenario's run record its trace in `recorder`, after whatever the scenario attaches
// to its bench already. The recorder listens to that bench until it is reset or removed.
inline void record_trace(benchsim::Scenario &scenario, TraceRecorder &recorder) {
  scenario.on_bench = [before = std::move(scenario.on_bench), &recorder](sim::Bench &bench) {
    if (before) before(bench);
    bench.add_trace_observer(&recorder);
  };
}

}  // namespace testing_bench
