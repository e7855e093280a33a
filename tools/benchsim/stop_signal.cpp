/*
 * The handler only stores the number of the first stop signal in a flag; the run learns of it by
 * polling stop_signal(). HeldStopSignals blocks the same set of signals for the calling thread
 * while it lives.
 */
#include "tools/benchsim/stop_signal.h"

#include <pthread.h>

#include <initializer_list>

namespace benchsim {

namespace {

volatile std::sig_atomic_t g_stop_signal = 0;

extern "C" void on_stop_signal(int sig) {
  if (g_stop_signal == 0) g_stop_signal = sig;
}

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : kStopSignals)
    sigaddset(&set, sig);
  return set;
}

}  // namespace

void catch_stop_signals() {
  for (const int sig : kStopSignals) {
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    // The first one asks; the next ends benchsim at once. A SIGPIPE only ever asks.
    action.sa_flags = sig == SIGPIPE ? SA_RESTART : SA_RESTART | SA_RESETHAND;
    sigaction(sig, &action, nullptr);
  }
  // A blocked mask is inherited from the parent process, and a signal left blocked would not reach
  // the handler.
  const sigset_t set = stop_signals();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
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
    case SIGPIPE:
      return "SIGPIPE";
  }
  return "a signal";
}

HeldStopSignals::HeldStopSignals() {
  const sigset_t set = stop_signals();
  pthread_sigmask(SIG_BLOCK, &set, &before_);
}

HeldStopSignals::~HeldStopSignals() {
  // Puts back the mask found at the start, so an inner holder does not unblock the signals for an
  // outer one.
  pthread_sigmask(SIG_SETMASK, &before_, nullptr);
}

}  // namespace benchsim
