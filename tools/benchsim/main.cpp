// benchsim: runs orvane or kettor on the simulated bench, interactively on a terminal or
// scripted, and writes the dumps that were asked for.
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "tools/benchsim/options.h"
#include "tools/benchsim/terminal.h"

int main(int argc, char *argv[]) {
  benchsim::Options options;
  try {
    options = benchsim::parse_options(std::vector<std::string>(argv, argv + argc));
  } catch (const std::exception &e) {
    std::fprintf(stderr, "benchsim: %s\n", e.what());
    std::fprintf(stderr, "usage: benchsim [OPTIONS] PROGRAM [ARG...]   (benchsim --help)\n");
    return benchsim::kExitUsage;
  }
  if (options.help) {
    std::fputs(options.help_text.c_str(), stdout);
    return 0;
  }
  benchsim::Scenario &scenario = options.scenario;
  std::unique_ptr<benchsim::CursesTerminal> terminal;
  try {
    if (!scenario.keys && isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) {
      const auto speed = scenario.speed.value_or(benchsim::Speed::kReal);
      std::string summary;
      for (int i = 1; i + 1 < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--plug" || word == "--fault" || word == "--mode56") {
          summary += (summary.empty() ? "" : " ") + std::string(argv[i + 1]);
        }
      }
      terminal =
          std::make_unique<benchsim::CursesTerminal>(speed == benchsim::Speed::kReal, summary);
    }
    const benchsim::RunResult result = benchsim::run_scenario(scenario, terminal.get());
    terminal.reset();  // the terminal is restored before anything more is said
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
