// benchsim's watch over every run: the run log looks at the screen, a stop asked for by a signal
// ends the run, and a scripted run shows one progress line on standard error when that is a
// terminal (virtual time, its speed against real time, the current test's counts), cleared at
// the end.
#pragma once

#include <chrono>
#include <string>

#include "sim/run_options.h"
#include "tools/benchsim/run_log.h"

namespace benchsim {

class Progress : public sim::Observer {
 public:
  // `line`: whether to show the progress line; `fitted` names the plugs and faults for it.
  Progress(RunLog &log, bool line, std::string fitted);
  ~Progress() override;
  Progress(const Progress &) = delete;
  Progress &operator=(const Progress &) = delete;

  void tick(sim::Bench &bench) override;
  // Erases the progress line.
  void clear();

 private:
  RunLog &log_;
  bool line_;
  std::string fitted_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point wall_start_, last_shown_;
};

}  // namespace benchsim
