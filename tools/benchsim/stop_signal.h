// SIGINT, SIGTERM, SIGHUP and SIGPIPE ask a run to stop: it ends as Ctrl-] ends it, at the next
// moment that the bench hears of passing time, and writes its dumps. A second SIGINT, SIGTERM or
// SIGHUP ends benchsim at once, except while the dumps are being written, which it waits for. A
// SIGPIPE (a reader of benchsim's standard output or error went away) never kills: the write
// that met it fails and says so.
#pragma once

#include <csignal>

namespace benchsim {

// Catches the signals above. Called first thing, so that a signal in benchsim's first moments
// stops the run as any other does; signals that benchsim was started with blocked are let in.
void catch_stop_signals();

// The signal that asked the run to stop, or 0.
int stop_signal();

// "SIGTERM"
const char *signal_name(int sig);

// While one lives, the stop signals wait (blocked), so that what it writes is whole.
class HeldStopSignals {
 public:
  HeldStopSignals();
  ~HeldStopSignals();
  HeldStopSignals(const HeldStopSignals &) = delete;
  HeldStopSignals &operator=(const HeldStopSignals &) = delete;

 private:
  sigset_t before_;
};

}  // namespace benchsim
