// The full RS-232 test of three pairs (key 1, every plug fitted) at full speed, on both targets.
//
// The native target: wall time, simulated bytes per wall second, and each pair's virtual duration
// beside its floor of 200000 character times, with the part of the difference that the handler's
// own port accesses explain.
//
// The DOS target (the real orvane.exe on the emulated PC): wall time of the whole run, interrupts
// delivered per wall second and the virtual time simulated; and, over a bounded part of the pair
// test, the guest instructions that one interrupt costs from the handler's entry to its iret.
//
// Side by side, in rounds that alternate the targets so that both meet the same load of the
// machine: the full key-1 run, and kettor's cost per pass, as medians on each target and the
// emulated PC's multiple of the native target.
//
// The aims, for reading the figures (nothing here fails on them): the emulated PC at most 12
// times the native target on the key-1 run and 8 times on a kettor pass, and one interrupt at
// most 100 guest instructions.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "tests/trace_recorder.h"
#include "tools/benchsim/options.h"
#include "tools/benchsim/scenario.h"

namespace {

// Key 1 with the given plugs, on the given target ("--native" or "--dos"), at full speed.
benchsim::Scenario key1(const std::string &target, const std::vector<std::string> &plugs,
                        const std::vector<std::string> &more = {}) {
  std::vector<std::string> words = {"benchsim", target, "--speed", "max", "--keys", "1"};
  for (const auto &plug : plugs) {
    words.push_back("--plug");
    words.push_back(plug);
  }
  words.insert(words.end(), more.begin(), more.end());
  for (const char *arg : {"orvane", "300", "5"})
    words.push_back(arg);
  return benchsim::options_or_throw(words).scenario;
}

const std::vector<std::string> kAllPlugs = {"rs232-12", "rs232-34", "rs232-56"};

benchsim::Scenario native_key1() {
  return key1("--native", kAllPlugs);
}

void BM_Key1AllPlugs(benchmark::State &state) {
  uint64_t bytes = 0;
  for (auto _ : state) {
    const auto result = benchsim::run_scenario(native_key1());
    for (int com = 1; com <= 6; ++com)
      bytes += result.bench->card().bytes_received(com);
  }
  state.counters["sim_bytes_per_s"] =
      benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Key1AllPlugs)->Unit(benchmark::kMillisecond)->UseRealTime();

// A run on the emulated PC, or none (the benchmark skipped with the reason) when it cannot run:
// orvane.exe missing from beside this program (a build without the DOS executables), say.
std::optional<benchsim::RunResult> run_dos(benchmark::State &state,
                                           const benchsim::Scenario &scenario) {
  try {
    return benchsim::run_scenario(scenario);
  } catch (const std::exception &e) {
    state.SkipWithError(e.what());
    return std::nullopt;
  }
}

// The same run on the emulated PC. One iteration: a run takes seconds.
// Beside the time: per interrupt delivered, the calls out of the emulated CPU that the run made
// (byte accesses to I/O ports, loads and stores on the data pages), which with the costs that
// BM_GuestOperationCost measures give the emulator's floor for the run.
void BM_Key1AllPlugsDos(benchmark::State &state) {
  uint64_t delivered = 0, port_accesses = 0, data_loads = 0, data_stores = 0;
  double virtual_s = 0;
  for (auto _ : state) {
    const auto result = run_dos(state, key1("--dos", kAllPlugs));
    if (!result) return;
    if (result->reason == sim::EndReason::kTimeLimit ||
        result->reason == sim::EndReason::kStopped) {
      state.SkipWithError("the run did not reach the end of the test");
      return;
    }
    delivered += result->dos_stats.delivered;
    port_accesses += result->dos_stats.port_accesses;
    data_loads += result->dos_stats.data_loads;
    data_stores += result->dos_stats.data_stores;
    virtual_s += static_cast<double>(result->bench->clock().now()) / sim::kSecond;
  }
  if (delivered == 0) {
    state.SkipWithError("no interrupt reached a handler");
    return;
  }
  const auto per_irq = [&](uint64_t count) {
    return static_cast<double>(count) / static_cast<double>(delivered);
  };
  state.counters["ports_per_irq"] = per_irq(port_accesses);
  state.counters["loads_per_irq"] = per_irq(data_loads);
  state.counters["stores_per_irq"] = per_irq(data_stores);
  state.counters["irqs_per_s"] =
      benchmark::Counter(static_cast<double>(delivered), benchmark::Counter::kIsRate);
  state.counters["irqs"] =
      benchmark::Counter(static_cast<double>(delivered), benchmark::Counter::kAvgIterations);
  state.counters["virtual_s"] = benchmark::Counter(virtual_s, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_Key1AllPlugsDos)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// What one interrupt of the pair test costs the guest, from the handler's entry to its iret
// (instr_per_irq), and with the main flow's instructions until the next interrupt
// (all_instr_per_irq): key 1 with the first pair's plug alone, for the first 2 s of virtual time
// (counting hooks every instruction, so the whole run would take far too long).
//
// The budget: at 115200 bit/s a character of 10 bits (start, 8 data, stop) takes 86.8 us. The
// bench PC is a 386SX at 16 MHz; at about 4 to 8 clocks per instruction for this kind of code
// (port accesses, moves, compares and short jumps, with the 16-bit bus's wait states) it runs
// roughly 2 to 4 million instructions per second. byte_time_at_3mips is the part of a character
// time that the handler takes at the middle figure of 3 MIPS.
void BM_Key1PairInterruptCost(benchmark::State &state) {
  constexpr double kByteTime_s = 10.0 / 115200.0;
  constexpr double kInstructionsPerSecond = 3e6;
  emu::RunStats stats;
  for (auto _ : state) {
    benchsim::Scenario s = key1("--dos", {"rs232-12"}, {"--time-limit", "2"});
    s.count_handler_instructions = true;
    const auto result = run_dos(state, s);
    if (!result) return;
    stats.delivered += result->dos_stats.delivered;
    stats.counted_runs += result->dos_stats.counted_runs;
    stats.handler_instructions += result->dos_stats.handler_instructions;
    stats.instructions_after_first_interrupt +=
        result->dos_stats.instructions_after_first_interrupt;
  }
  if (stats.counted_runs == 0) {
    state.SkipWithError("no interrupt reached a handler");
    return;
  }
  const double per_irq =
      static_cast<double>(stats.handler_instructions) / static_cast<double>(stats.counted_runs);
  state.counters["instr_per_irq"] = per_irq;
  // The whole cost of one interrupt: the handler and the main flow until the next one (the
  // program's millisecond wait polling the timer), from the first delivery on.
  state.counters["all_instr_per_irq"] =
      static_cast<double>(stats.instructions_after_first_interrupt) /
      static_cast<double>(stats.delivered - 1);
  state.counters["counted_runs"] = benchmark::Counter(static_cast<double>(stats.counted_runs),
                                                      benchmark::Counter::kAvgIterations);
  // Beside counted_runs: an interrupt whose handler never reached its iret would show here.
  state.counters["delivered"] =
      benchmark::Counter(static_cast<double>(stats.delivered), benchmark::Counter::kAvgIterations);
  state.counters["byte_time_at_3mips"] = per_irq / kInstructionsPerSecond / kByteTime_s;
}
BENCHMARK(BM_Key1PairInterruptCost)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

template <class F>
double wall_seconds(F &&run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs each scenario once per round, alternating, and reports the median wall time of each
// divided by `units` (the work one run does) and multiplied by `scale` (1e6 for microseconds),
// their ratio, and the emulated run's calls out of its CPU per unit (as BM_Key1AllPlugsDos).
void side_by_side(benchmark::State &state, const benchsim::Scenario &native, double native_units,
                  const benchsim::Scenario &dos, double dos_units, double scale, const char *unit) {
  constexpr int kRounds = 3;
  std::vector<double> native_s, dos_s;
  emu::RunStats stats;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      native_s.push_back(wall_seconds([&] { benchsim::run_scenario(native); }) * scale /
                         native_units);
      std::optional<benchsim::RunResult> result;
      dos_s.push_back(wall_seconds([&] { result = run_dos(state, dos); }) * scale / dos_units);
      if (!result) return;
      stats = result->dos_stats;
    }
  }
  const double n = median(native_s), d = median(dos_s);
  state.counters[std::string("native_") + unit] = n;
  state.counters[std::string("dos_") + unit] = d;
  state.counters["dos_per_native"] = d / n;
  state.counters["dos_ports"] = static_cast<double>(stats.port_accesses) / dos_units;
  state.counters["dos_loads"] = static_cast<double>(stats.data_loads) / dos_units;
  state.counters["dos_stores"] = static_cast<double>(stats.data_stores) / dos_units;
}

// The full key-1 run: seconds of wall time per run.
void BM_Key1SideBySide(benchmark::State &state) {
  side_by_side(state, native_key1(), 1, key1("--dos", kAllPlugs), 1, 1, "s");
}
BENCHMARK(BM_Key1SideBySide)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// kettor's soak, nothing plugged into X3: microseconds of wall time per pass (a pass is 1542
// port accesses). The native target runs ten times the passes of the emulated PC.
benchsim::Scenario kettor(const std::string &target, int passes) {
  return benchsim::options_or_throw({"benchsim", target, "--stdout", "/dev/null", "--keys",
                                  "{wait:100000000}x", "kettor", "300", std::to_string(passes)})
      .scenario;
}

void BM_KettorPassSideBySide(benchmark::State &state) {
  constexpr int kNativePasses = 20000, kDosPasses = 2000;
  side_by_side(state, kettor("--native", kNativePasses), kNativePasses, kettor("--dos", kDosPasses),
               kDosPasses, 1e6, "us_per_pass");
}
BENCHMARK(BM_KettorPassSideBySide)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// One traced run: where each pair's virtual time goes.
void report_pairs() {
  testing_bench::TraceRecorder recorder;
  benchsim::Scenario s = native_key1();
  testing_bench::record_trace(s, recorder);
  const auto result = benchsim::run_scenario(s);
  const auto &trace = recorder.events;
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
