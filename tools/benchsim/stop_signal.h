// SIGINT, SIGTERM and SIGHUP ask a run to stop: it ends as Ctrl-] ends it, at the next moment
// that the bench hears of passing time, and writes its dumps. A second signal ends benchsim at
// once.
#pragma once

namespace benchsim {

void catch_stop_signals();

// The signal that asked the run to stop, or 0.
int stop_signal();

// "SIGTERM"
const char *signal_name(int sig);

}  // namespace benchsim
