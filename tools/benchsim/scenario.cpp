#include "tools/benchsim/scenario.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>

#include "tools/benchsim/dump_file.h"
#include "tools/benchsim/dumps.h"
#include "tools/benchsim/key_script.h"
#include "tools/benchsim/stop_signal.h"
#include "tools/benchsim/stream_writer.h"
#include "tools/benchsim/trace_writer.h"

int orvane_main(int argc, char *argv[]);
int kettor_main(int argc, char *argv[]);

namespace benchsim {

namespace {

// DOS allows 127 bytes after the program name, the closing carriage return included.
constexpr size_t kMaxTail = 126;

int exit_status_for(const sim::RunEnd &end) {
  switch (end.reason) {
    case sim::EndReason::kProgramEnded:
      return end.status;
    case sim::EndReason::kNoKeysLeft:
      return kExitNoKeysLeft;
    case sim::EndReason::kTimeLimit:
      return kExitTimeLimit;
    case sim::EndReason::kStopped:
      return kExitStopped;
  }
  return kExitStopped;
}

// The directory that this program's executable lies in: the build puts the DOS executables
// there too.
std::string own_directory() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) throw std::runtime_error("cannot find benchsim's own directory: " + error.message());
  return self.parent_path().string();
}

std::vector<uint8_t> read_executable(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error(
        "cannot read " + path +
        " (the DOS executables are built with ORVANE_DOS on; or use --native)");
  }
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

std::string join_arguments(const std::vector<std::string> &args) {
  std::string tail;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &arg = args[i];
    if (i != 0) tail += ' ';
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) {
      tail += arg;
      continue;
    }
    tail += '"';
    for (const char c : arg) {
      if (c == '"') tail += '\\';
      tail += c;
    }
    // A backslash before the closing quote would make it a quote of the text. The last
    // argument needs no closing quote: the line's end closes it. Another cannot be written.
    const bool last = i + 1 == args.size();
    if (!arg.empty() && arg.back() == '\\') {
      if (!last) {
        throw std::invalid_argument("the argument '" + arg +
                                    "' holds a blank or a quote and ends in a backslash: the "
                                    "program could not tell where it ends; give it last");
      }
      continue;
    }
    tail += '"';
  }
  return tail;
}

const Program *find_program(const std::string &name) {
  static constexpr Program kPrograms[] = {
      {"orvane", orvane_main, "C:\\ORVANE.EXE"},
      {"kettor", kettor_main, "C:\\KETTOR.EXE"},
      {"orvauto", nullptr, "C:\\ORVAUTO.EXE"},  // DOS only: it starts ORVANE.EXE by EXEC
  };
  for (const Program &program : kPrograms) {
    if (name == program.name) return &program;
  }
  return nullptr;
}

RunResult run_scenario(const Scenario &scenario, sim::Terminal *terminal, RunLog *log,
                       sim::Observer *observer, std::unique_ptr<sim::Bench> reuse) {
  const Program *program = find_program(scenario.program);
  if (program == nullptr) {
    throw std::invalid_argument("PROGRAM must be orvane, kettor or orvauto, not '" +
                                scenario.program + "'");
  }
  if (program->main_fn == nullptr && scenario.target == Target::kNative) {
    throw std::invalid_argument(
        "orvauto runs on the emulated PC only: it starts ORVANE.EXE by DOS EXEC, which the "
        "native target does not have (leave out --native)");
  }
  const std::string tail = scenario.cmdline ? *scenario.cmdline : join_arguments(scenario.args);
  if (tail.size() > kMaxTail) {
    throw std::invalid_argument("a DOS command tail holds at most 126 characters");
  }
  std::vector<sim::Bench::ScriptedKey> keys;
  if (scenario.keys) keys = parse_key_script(*scenario.keys);
  // The dumps' files are opened before the run: one that cannot be written is refused before
  // it, not found out after it.
  std::optional<DumpFile> screen_file, screen_text_file, state_file;
  for (const auto &[path, file] : {std::pair{&scenario.screen_path, &screen_file},
                                   {&scenario.screen_text_path, &screen_text_file},
                                   {&scenario.state_path, &state_file}}) {
    if (!path->empty()) file->emplace(*path);
  }

  RunResult result;
  if (reuse) {
    reuse->reset(scenario.bench);
    result.bench = std::move(reuse);
  } else {
    result.bench = std::make_unique<sim::Bench>(scenario.bench);
  }
  sim::Bench &bench = *result.bench;
  // The streamed dumps: written as the run goes.
  std::optional<TraceWriter> trace;
  if (!scenario.trace_path.empty()) trace.emplace(bench, scenario.trace_path);
  std::optional<VcdWriter> vcd;
  if (!scenario.vcd_path.empty()) {
    vcd.emplace(bench, scenario.vcd_path, scenario.vcd_window, scenario.vcd_scopes,
                VcdHeader{"", "benchsim " ORVANE_VERSION, scenario.command_line});
  }
  // Standard output goes to its file as the program writes it, through a writer's thread as the
  // trace does: a soak writes tens of megabytes.
  std::optional<StreamWriter> stdout_file;
  // The bench outlives this call (a result hands it back): it lets go of the sink however the
  // run ends.
  struct SinkGone {
    sim::Bench &bench;
    ~SinkGone() { bench.set_stdout_sink(nullptr); }
  } sink_gone{bench};
  if (!scenario.stdout_path.empty()) {
    stdout_file.emplace(scenario.stdout_path);
    bench.set_stdout_sink([&stdout_file](const char *bytes, size_t count) {
      stdout_file->write({bytes, count});
    });
  }
  bench.schedule_keys(keys);
  if (scenario.on_bench) scenario.on_bench(bench);
  if (log != nullptr) log->attach(bench, scenario.program == "orvane");

  sim::MachineOptions options;
  if (scenario.time_limit_s) {
    options.time_limit = static_cast<sim::Nanos>(*scenario.time_limit_s * sim::kSecond);
  }
  options.terminal = scenario.keys ? nullptr : terminal;
  options.observer = observer;
  sim::RunEnd end{};
  if (scenario.target == Target::kDos) {
    std::string dir = scenario.exe_dir.empty() ? own_directory() : scenario.exe_dir;
    const std::vector<uint8_t> exe = read_executable(dir + "/" + scenario.program + ".exe");
    emu::DosMachine machine(bench, options, scenario.count_handler_instructions);
    machine.set_drive_c(dir);  // where orvauto finds ORVANE.EXE
    if (scenario.clock) machine.set_clock(*scenario.clock);
    end = machine.run(exe, program->argv0, tail);
    result.dos_stats = machine.stats();
    result.handler_calls = machine.stats().delivered;
  } else {
    native::NativeMachine machine(bench, options);
    end = machine.run(program->main_fn, program->argv0, tail.data(),
                      static_cast<uint16_t>(tail.size()));
    result.handler_calls = machine.handler_calls();
  }
  if (log != nullptr) log->finish();
  result.reason = end.reason;
  result.program_status = end.status;
  result.exit_status = exit_status_for(end);

  bench.set_stdout_sink(nullptr);  // the run's last byte is in

  // Every dump is written whatever became of another, each failure noted; a stop signal waits
  // until they are whole.
  const HeldStopSignals held;
  const auto finish = [&result](std::optional<DumpFile> &file, const std::string &text) {
    if (!file) return;
    file->write(text);
    if (auto failure = file->close()) result.dump_failures.push_back(std::move(*failure));
  };
  if (screen_file) finish(screen_file, screen_json(bench.screen()).dump(2) + "\n");
  if (screen_text_file) finish(screen_text_file, screen_text(bench.screen()));
  if (state_file) finish(state_file, state_json(bench).dump(2) + "\n");
  try {
    if (stdout_file) stdout_file->close();
  } catch (const std::runtime_error &e) {
    result.dump_failures.push_back(e.what());
  }
  try {
    if (trace) trace->close();
  } catch (const std::runtime_error &e) {
    result.dump_failures.push_back(e.what());
  }
  if (vcd) {
    try {
      vcd->close();
    } catch (const std::runtime_error &e) {
      result.dump_failures.push_back(e.what());
    }
    if (std::string note = vcd->window_note(); !note.empty()) result.vcd_notes.push_back(note);
    if (const int lines = vcd_variables(scenario.vcd_scopes); lines > kPulseViewVariables) {
      result.vcd_notes.push_back("the waveform has " + std::to_string(lines) +
                                 " one-bit lines; PulseView 0.4.2 opens files of up to " +
                                 std::to_string(kPulseViewVariables) +
                                 " (GTKWave and sigrok-cli "
                                 "read it)");
    }
  }
  return result;
}

}  // namespace benchsim
