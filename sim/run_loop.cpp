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
  // A Ctrl-Break and a Ctrl-C waiting together make one break; the Ctrl-C stays a key.
  if (!bench_.take_break() && !bench_.keyboard().take_ctrl_c()) return false;
  for (const char c : {'^', 'C', '\r', '\n'})
    bench_.screen().teletype(static_cast<uint8_t>(c));
  return true;
}

}  // namespace sim
