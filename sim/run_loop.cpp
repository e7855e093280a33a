#include "sim/run_loop.h"

namespace sim {

void RunLoop::check_time_limit() const {
  if (past_time_limit()) throw RunEnd{EndReason::kTimeLimit, 0};
}

void RunLoop::tick() {
  steps_since_tick_ = 0;
  if (options_.observer != nullptr) options_.observer->tick(bench_);
  if (options_.terminal != nullptr) options_.terminal->tick(bench_);
}

RunLoop::Wait RunLoop::wait_for_key(Cpu &cpu) {
  Clock &clock = bench_.clock();
  while (!bench_.keyboard().waiting()) {
    if (cpu.interrupt_due()) return Wait::kInterrupt;
    check_time_limit();
    if (options_.terminal != nullptr) {
      // Let a slice of virtual time pass; the terminal paces it and types the keys.
      run_until(clock.now() + kMilli, cpu);
      options_.terminal->idle(bench_);
      continue;
    }
    if (bench_.keys_to_come() == 0) throw RunEnd{EndReason::kNoKeysLeft, 0};
    // Run on to the next event: the next scripted key, or a device event before it.
    const auto next = clock.next_event_time();
    run_until(next ? *next : clock.now(), cpu);
  }
  return Wait::kKey;
}

bool RunLoop::check_break() {
  if (!bench_.keyboard().take_ctrl_c()) return false;
  echo_break(false);
  return true;
}

// DOS writes the echo with the same character output as the program's text: a check due at
// one of its characters that finds another Ctrl-C starts the echo again, and the rest of the
// first is never written. It goes to standard output (a file when it is redirected), but during
// a write to the console device DOS has made that device standard output for the write's
// length (SWAPCON), so there it goes to the screen.
void RunLoop::echo_break(bool in_console_write) {
  static constexpr char kEcho[] = {'^', 'C', '\r', '\n'};
  for (size_t i = 0; i < sizeof kEcho;) {
    if (check_due() && bench_.keyboard().take_ctrl_c()) {
      i = 0;
      continue;
    }
    if (in_console_write) {
      bench_.screen().teletype(static_cast<uint8_t>(kEcho[i++]));
    } else {
      bench_.stdout_bytes(&kEcho[i++], 1);
    }
  }
}

bool RunLoop::console_output(const char *bytes, size_t count) {
  TextScreen &screen = bench_.screen();
  for (size_t i = 0; i < count; ++i) {
    if (check_due() && bench_.keyboard().take_ctrl_c()) {
      echo_break(true);
      return true;
    }
    screen.teletype(static_cast<uint8_t>(bytes[i]));
  }
  return false;
}

}  // namespace sim
