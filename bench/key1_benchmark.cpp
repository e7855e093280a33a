// The full RS-232 test of three pairs (key 1, every plug fitted) at full speed on the native
// target: wall time, simulated bytes per wall second, and each pair's virtual duration beside its
// floor of 200000 character times, with the part of the difference that the handler's own port
// accesses explain.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "tools/benchsim/options.h"
#include "tools/benchsim/scenario.h"

namespace {

benchsim::Scenario key1(bool trace) {
  std::vector<std::string> words = {"benchsim", "--plug", "rs232-12", "--plug",
                                    "rs232-34", "--plug", "rs232-56", "--keys",
                                    "1",        "orvane", "300",      "5"};
  benchsim::Scenario s = benchsim::parse_options(words).scenario;
  s.bench.trace = trace;
  return s;
}

void BM_Key1AllPlugs(benchmark::State &state) {
  uint64_t bytes = 0;
  for (auto _ : state) {
    const auto result = benchsim::run_scenario(key1(false));
    for (int com = 1; com <= 6; ++com)
      bytes += result.bench->card().bytes_received(com);
  }
  state.counters["sim_bytes_per_s"] =
      benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Key1AllPlugs)->Unit(benchmark::kMillisecond)->UseRealTime();

// One traced run: where each pair's virtual time goes.
void report_pairs() {
  const auto result = benchsim::run_scenario(key1(true));
  const auto &trace = result.bench->trace();
  const sim::Nanos char_time = result.bench->card().uart(1).char_time();
  const double floor_s = 200000.0 * static_cast<double>(char_time) / sim::kSecond;
  sim::Nanos hooked = 0;
  uint64_t handler_accesses = 0, before_answer = 0, irqs = 0;
  bool in_pair = false, in_handler = false, answered = false;
  int pair = 0;
  for (size_t i = 0; i < trace.size(); ++i) {
    const auto &e = trace[i];
    if (e.kind == sim::TraceEvent::kSetVec) {
      if (!in_pair) {
        hooked = e.time;
        handler_accesses = before_answer = irqs = 0;
      } else {
        const double seconds = static_cast<double>(e.time - hooked) / sim::kSecond;
        const double handler_s =
            static_cast<double>(before_answer) * sim::Bench::kBusCycle / sim::kSecond;
        std::printf(
            "pair %d: %.3f s virtual, floor %.3f s (200000 x %.3f us), difference %.3f s; "
            "%llu interrupts, %llu handler port accesses, %llu of them before the answer is "
            "written = %.3f s (%.0f%% of the difference)\n",
            ++pair, seconds, floor_s, static_cast<double>(char_time) / 1000.0, seconds - floor_s,
            static_cast<unsigned long long>(irqs),
            static_cast<unsigned long long>(handler_accesses),
            static_cast<unsigned long long>(before_answer), handler_s,
            100.0 * handler_s / (seconds - floor_s));
      }
      in_pair = !in_pair;
      continue;
    }
    if (e.kind == sim::TraceEvent::kIrq) {
      ++irqs;
      in_handler = true;
      answered = false;
      continue;
    }
    if (in_handler && (e.kind == sim::TraceEvent::kIn || e.kind == sim::TraceEvent::kOut)) {
      ++handler_accesses;
      // Only the accesses up to the answer's THR write hold the next character back; the rest
      // overlap with its transmission.
      const uint16_t offset = static_cast<uint16_t>(e.a - 0x300);
      if (e.kind == sim::TraceEvent::kOut && offset < 0x30 && offset % 8 == 0) answered = true;
      if (!answered) ++before_answer;
      // The handler's last access is the EOI to the master controller.
      if (e.kind == sim::TraceEvent::kOut && e.a == 0x20) in_handler = false;
    }
  }
}

}  // namespace

int main(int argc, char **argv) {
  report_pairs();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
