// benchsim: runs orvane, kettor or orvauto on the simulated bench, interactively on a terminal or
// scripted, writes the dumps that were asked for, and says how the run ended.
#include <unistd.h>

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

namespace {

void say(const std::string &utf8) {
  std::fputs(benchsim::for_locale(utf8).c_str(), stderr);
}

}  // namespace

int main(int argc, char *argv[]) {
  benchsim::Options options;
  if (const benchsim::Refusal refusal =
          benchsim::CommandLine().parse(std::vector<std::string>(argv, argv + argc), options)) {
    std::fprintf(stderr, "benchsim: %s\n", refusal->c_str());
    std::fprintf(stderr, "usage: benchsim [OPTIONS] PROGRAM [ARG...]   (benchsim --help)\n");
    return benchsim::kExitUsage;
  }
  if (options.help) {
    std::fputs(options.help_text.c_str(), stdout);
    return 0;
  }
  benchsim::Scenario &scenario = options.scenario;
  const bool interactive = !scenario.keys && isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
  const std::string locale_note = benchsim::choose_locale();
  benchsim::catch_stop_signals();
  benchsim::RunLog log;
  std::unique_ptr<benchsim::CursesTerminal> terminal;
  try {
    if (interactive) {
      // Said before the terminal is taken over, so that it stands there when it is given back.
      if (!locale_note.empty()) say(locale_note + "\n");
      const auto speed = scenario.speed.value_or(benchsim::Speed::kReal);
      terminal = std::make_unique<benchsim::CursesTerminal>(speed == benchsim::Speed::kReal,
                                                            options.fitted, log);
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
                    : benchsim::end_note(scenario, result, stopped_by));
    for (const std::string &note : result.vcd_notes)
      say("benchsim: " + note + "\n");
    return result.exit_status;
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
