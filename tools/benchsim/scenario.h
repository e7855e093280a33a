// What one run of benchsim is: the program and its command line, the bench (card, plugs, faults),
// the keys, the dumps, and how time is paced; and what came of it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "emu/dos_machine.h"
#include "platform/native/native_platform.h"
#include "sim/bench.h"
#include "tools/benchsim/run_log.h"
#include "tools/benchsim/vcd_writer.h"

namespace benchsim {

enum class Target { kDos, kNative };
enum class Speed { kReal, kMax };

struct Scenario {
  std::string program;  // "orvane", "kettor" or "orvauto" (the emulated PC only)
  std::vector<std::string> args;
  std::optional<std::string> cmdline;  // the raw command tail, instead of args
  Target target = Target::kDos;
  sim::BenchConfig bench;
  std::optional<std::string> keys;  // the key script; none: interactive on a terminal
  std::optional<double> time_limit_s;
  std::optional<Speed> speed;
  std::string stdout_path, screen_path, screen_text_path, state_path, trace_path;
  std::string vcd_path;  // the waveform, over the window, of those scopes
  VcdWindow vcd_window;
  uint32_t vcd_scopes = kDefaultVcdScopes;
  std::string command_line;  // benchsim's, as the waveform's header records it
  // The DOS target: where the DOS executables are (empty: beside this program; drive C: of the
  // emulated PC), and
  // whether to count the guest instructions of the interrupt handlers (slow).
  std::string exe_dir;
  bool count_handler_instructions = false;
  // The DOS target: the local date and time that DOS's clock shows at the start (none: the
  // host's).
  std::optional<std::chrono::local_seconds> clock;
  // Called with the bench before the run starts, to attach observers to it.
  std::function<void(sim::Bench &)> on_bench;
};

// The programs that run on the bench.
struct Program {
  const char *name;   // benchsim's PROGRAM, and the executable's name without .exe
  main_fn_t main_fn;  // the native build's
  const char *argv0;  // the path DOS gives the program
};
// The program of that name, or null.
const Program *find_program(const std::string &name);

// benchsim's exit statuses beyond the program's own.
enum ExitStatus {
  kExitUsage = 2,
  kExitNoKeysLeft = 3,
  kExitTimeLimit = 4,
  kExitStopped = 5,  // the user stopped the run from the terminal
};

struct RunResult {
  sim::EndReason reason;
  int program_status = 0;  // when the program ended by itself
  int exit_status = 0;     // benchsim's status for this end
  std::unique_ptr<sim::Bench> bench;
  uint64_t handler_calls = 0;  // interrupts that reached a handler of the program
  emu::RunStats dos_stats;     // what the DOS target counted of the run
  // The dumps that could not be written whole, each as "cannot write FILE: REASON".
  std::vector<std::string> dump_failures;
  // What to say of the waveform: a window that the run missed, more lines than PulseView opens.
  std::vector<std::string> vcd_notes;
};

// The command tail that ARGs make: joined with single spaces, an ARG holding a space, a tab or a
// quote (or an empty one) put in quotes, its quotes written \".
std::string join_arguments(const std::vector<std::string> &args);

// Runs the scenario on the chosen target; the terminal is null for a scripted run. A bench from
// an earlier result may be handed in to be reset and used again instead of a new one.
// Throws std::invalid_argument for a scenario that cannot run (a bad key script, say), and
// std::runtime_error when a dump's file cannot be opened or the DOS target cannot go on (a
// missing executable, a service the emulated PC does not offer). A dump that cannot be written
// whole at the end is in the result's dump_failures; the others are written all the same.
// Redirected standard output is streamed to stdout_path, or kept in the bench's memory
// (stdout_file()) when stdout_path is empty.
// `log`, when given, watches the run (it is attached after the scenario's on_bench); the
// observer hears of passing time in any run; `reuse`, a bench of an earlier run, is reset to the
// scenario's and used again instead of a new one.
RunResult run_scenario(const Scenario &scenario, sim::Terminal *terminal = nullptr,
                       RunLog *log = nullptr, sim::Observer *observer = nullptr,
                       std::unique_ptr<sim::Bench> reuse = nullptr);

}  // namespace benchsim
