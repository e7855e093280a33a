// What the streamed dumps cost: benchsim itself run with and without a dump, side by side, each
// run a process of its own so that its peak memory is its own.
//
// - The trace on the full key-1 run (every plug fitted), on both targets: the median wall time
//   of each over interleaved runs, their ratio, and each one's peak resident memory. The aims:
//   a ratio of at most 1.5 and a peak at most 20 MiB above the run without the trace.
// - The waveform: the same key-1 run with --vcd over its first 20 ms, and a 10-minute (virtual)
//   kettor soak with --vcd and a 10 ms window. The aim for the soak: the same peak memory as
//   without --vcd, within 10%.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char **environ;

namespace {

struct Measured {
  double wall_s = 0;
  double peak_mib = 0;
  int status = -1;
};

std::string benchsim_path() {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "benchsim").string();
}

// One run of benchsim with `args`, its standard output thrown away. Its peak memory comes from
// GNU time, a small process that forks benchsim: a process started from this one would count
// this one's memory as its own.
Measured run_benchsim(const std::vector<std::string> &args) {
  const std::string peak_file = "/tmp/orvane_bench_peak." + std::to_string(getpid());
  std::vector<std::string> words = {"/usr/bin/time", "-f", "%M", "-o", peak_file, benchsim_path()};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (auto &w : words)
    argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  Measured m;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return m;
  int status = 0;
  waitpid(pid, &status, 0);
  m.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream peak(peak_file);
  std::string line;
  // GNU time says first why the command's status was not 0, then the figure.
  while (std::getline(peak, line)) {
    if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) {
      m.peak_mib = std::stod(line) / 1024.0;
    }
  }
  std::filesystem::remove(peak_file);
  return m;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// `base` against `base` plus `dump`, `rounds` times each, interleaved; the figures as counters.
void compare(benchmark::State &state, const std::vector<std::string> &base,
             const std::vector<std::string> &dump, int rounds) {
  std::vector<double> plain_s, dump_s;
  double plain_mib = 0, dump_mib = 0;
  for (auto _ : state) {
    for (int i = 0; i < rounds; ++i) {
      std::vector<std::string> with = dump;
      with.insert(with.end(), base.begin(), base.end());
      const Measured a = run_benchsim(base), b = run_benchsim(with);
      if (a.status < 0 || b.status < 0 || a.status != b.status) {
        state.SkipWithError("benchsim did not end alike with and without the dump");
        return;
      }
      plain_s.push_back(a.wall_s);
      dump_s.push_back(b.wall_s);
      plain_mib = std::max(plain_mib, a.peak_mib);
      dump_mib = std::max(dump_mib, b.peak_mib);
    }
    state.SetIterationTime(median(dump_s));
  }
  state.counters["plain_s"] = median(plain_s);
  state.counters["dump_s"] = median(dump_s);
  state.counters["ratio"] = median(dump_s) / median(plain_s);
  state.counters["plain_MiB"] = plain_mib;
  state.counters["dump_MiB"] = dump_mib;
  state.counters["extra_MiB"] = dump_mib - plain_mib;
}

const std::vector<std::string> kKey1 = {"--speed",  "max",    "--keys",   "1",      "--plug",
                                        "rs232-12", "--plug", "rs232-34", "--plug", "rs232-56",
                                        "orvane",   "300",    "5"};

std::vector<std::string> on(const char *target, std::vector<std::string> args) {
  args.insert(args.begin(), target);
  return args;
}

void BM_TraceCostNative(benchmark::State &state) {
  compare(state, on("--native", kKey1), {"--trace", "/tmp/orvane_bench_trace.txt"}, 7);
  std::filesystem::remove("/tmp/orvane_bench_trace.txt");
}
BENCHMARK(BM_TraceCostNative)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

void BM_TraceCostDos(benchmark::State &state) {
  compare(state, on("--dos", kKey1), {"--trace", "/tmp/orvane_bench_trace.txt"}, 3);
  std::filesystem::remove("/tmp/orvane_bench_trace.txt");
}
BENCHMARK(BM_TraceCostDos)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// The whole key-1 run's waveform, unwindowed: every character on six wires.
void BM_VcdCostNative(benchmark::State &state) {
  compare(state, on("--native", kKey1), {"--vcd", "/tmp/orvane_bench.vcd"}, 3);
  std::filesystem::remove("/tmp/orvane_bench.vcd");
}
BENCHMARK(BM_VcdCostNative)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// A 10-minute (virtual) kettor soak with a 10 ms window in its middle.
void BM_VcdSoakNative(benchmark::State &state) {
  compare(state, {"--native", "--keys", "", "--time-limit", "600", "kettor", "300", "0"},
          {"--vcd", "/tmp/orvane_bench_soak.vcd", "--vcd-window", "300000:300010"}, 1);
  std::filesystem::remove("/tmp/orvane_bench_soak.vcd");
}
BENCHMARK(BM_VcdSoakNative)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace
