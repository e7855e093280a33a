#include "tools/benchsim/stop_signal.h"

#include <csignal>
#include <initializer_list>

namespace benchsim {

namespace {

volatile std::sig_atomic_t g_stop_signal = 0;

extern "C" void on_stop_signal(int sig) {
  g_stop_signal = sig;
  std::signal(sig, SIG_DFL);
}

}  // namespace

void catch_stop_signals() {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP})
    std::signal(sig, on_stop_signal);
}

int stop_signal() {
  return g_stop_signal;
}

const char *signal_name(int sig) {
  switch (sig) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
  }
  return "a signal";
}

}  // namespace benchsim
