// benchsim: runs orvane, kettor or orvauto on the simulated bench, interactively on a terminal or
// scripted, writes the dumps that were asked for, and says how the run ended.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "tools/benchsim/glyphs.h"
#include "tools/benchsim/options.h"
#include "tools/benchsim/progress.h"
#include "tools/benchsim/report.h"
#include "tools/benchsim/stop_signal.h"
#include "tools/benchsim/terminal.h"
#include "tools/benchsim/version.h"

namespace {

void say(const std::string &utf8) {
  std::fputs(benchsim::for_locale(utf8).c_str(), stderr);
}

int usage_error(const std::string &refusal) {
  std::fprintf(stderr, "benchsim: %s\n", refusal.c_str());
  std::fprintf(stderr, "usage: benchsim [OPTIONS] PROGRAM [ARG...]   (benchsim --help)\n");
  return benchsim::kExitUsage;
}

// The whole of a file, or of standard input for "-". Throws std::runtime_error.
std::string read_all(const std::string &path) {
  const int fd = path == "-" ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      if (fd != STDIN_FILENO) close(fd);
      throw std::runtime_error("cannot read " + path + ": " + std::strerror(error));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  if (fd != STDIN_FILENO) close(fd);
  return text;
}

// Where an interactive run draws: -1 for standard input and output, a terminal's file when they
// are not both a terminal but the process has one (/dev/tty), or nothing.
std::optional<int> interactive_terminal() {
  if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) return -1;
  const int tty = open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (tty < 0) return std::nullopt;
  return tty;
}

}  // namespace

int main(int argc, char *argv[]) {
  benchsim::catch_stop_signals();
  benchsim::Options options;
  if (const benchsim::Refusal refusal =
          benchsim::CommandLine().parse(std::vector<std::string>(argv, argv + argc), options)) {
    return usage_error(*refusal);
  }
  if (options.help) {
    std::fputs(options.help_text.c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("benchsim %s\n", benchsim::kVersion);
    return 0;
  }
  benchsim::Scenario &scenario = options.scenario;
  if (options.keys_file) {
    std::string script;
    try {
      script = read_all(*options.keys_file);
    } catch (const std::exception &e) {
      std::fprintf(stderr, "benchsim: %s\n", e.what());
      return 1;
    }
    // A file's last line ends in a line end, which no one means as a key.
    if (script.ends_with("\r\n")) {
      script.resize(script.size() - 2);
    } else if (script.ends_with("\n")) {
      script.pop_back();
    }
    if (const benchsim::Refusal refusal = benchsim::set_keys(script, scenario)) {
      return usage_error("--keys-file " + *options.keys_file + ": " + *refusal);
    }
  }
  std::optional<int> tty;
  if (!scenario.keys) {
    tty = interactive_terminal();
    if (!tty) {
      return usage_error(
          std::string(isatty(STDIN_FILENO) ? "standard output" : "standard input") +
          " is not a terminal, and without --keys the run would be interactive: give --keys "
          "SCRIPT (--keys '' for none) or --keys-file FILE for a scripted run, or run benchsim on "
          "a terminal");
    }
    // Standard output is the terminal that the run draws on: a streamed dump cannot go there.
    for (const auto &[option, path] : {std::pair{"--stdout", &scenario.stdout_path},
                                       {"--trace", &scenario.trace_path},
                                       {"--vcd", &scenario.vcd_path}}) {
      if (*tty == -1 && *path == "-") {
        return usage_error(std::string(option) +
                           " -: standard output is the terminal that this interactive run draws "
                           "on; give a file, or --keys for a scripted run");
      }
    }
  }
  const bool interactive = tty.has_value();
  const std::string locale_note = benchsim::choose_locale();
  for (const std::string &warning : options.warnings)
    say("benchsim: warning: " + warning + "\n");
  benchsim::RunLog log;
  std::unique_ptr<benchsim::CursesTerminal> terminal;
  try {
    if (interactive) {
      // Said before the terminal is taken over, so that it stands there when it is given back.
      if (!locale_note.empty()) say(locale_note + "\n");
      const auto speed = scenario.speed.value_or(benchsim::Speed::kReal);
      terminal = std::make_unique<benchsim::CursesTerminal>(speed == benchsim::Speed::kReal,
                                                            options.fitted, log, *tty);
    }
    benchsim::Progress progress(log, !interactive && !options.quiet && isatty(STDERR_FILENO),
                                options.fitted);
    const benchsim::RunResult result =
        benchsim::run_scenario(scenario, terminal.get(), &log, &progress);
    terminal.reset();  // the terminal is restored before anything more is said
    progress.clear();
    const int sig = benchsim::stop_signal();
    const std::string stopped_by = sig != 0 ? benchsim::signal_name(sig) : "Ctrl-]";
    say(interactive ? benchsim::run_summary(scenario, result, log, stopped_by)
                    : benchsim::end_note(scenario, result, log, stopped_by));
    for (const std::string &note : result.vcd_notes)
      say("benchsim: " + note + "\n");
    for (const std::string &failure : result.dump_failures)
      std::fprintf(stderr, "benchsim: %s\n", failure.c_str());
    return result.dump_failures.empty() ? result.exit_status : 1;
  } catch (const std::invalid_argument &e) {
    terminal.reset();
    std::fprintf(stderr, "benchsim: %s\n", e.what());
    return benchsim::kExitUsage;
  } catch (const std::exception &e) {
    terminal.reset();
    std::fprintf(stderr, "benchsim: %s\n", e.what());
    return 1;
  }
}
