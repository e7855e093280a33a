// The native target: the platform operations of the programs carried out on the simulated bench.
//
// The program runs on the caller's thread. A port access costs one bus cycle of virtual time; a
// millisecond wait and a key read let virtual time run on event by event. Between any two of
// those steps the native CPU takes a pending interrupt from the interrupt controllers and calls
// the handler registered under the vector's stand-in address, with the main flow paused there,
// as a real interrupt would pause it. The ways a run ends (the program ends, a scripted run waits
// for a key that will never come, the time limit) unwind the program's stack by an exception
// that only this layer throws and catches; the program code cannot tell.
#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "board/platform.h"
#include "board/start.h"
#include "sim/bench.h"
#include "sim/run_loop.h"
#include "sim/run_options.h"

namespace native {

class NativeMachine : private sim::RunLoop::Cpu {
 public:
  // Stand-in addresses of native handlers: the program's segment, one 16-byte slot each.
  static constexpr uint16_t kHandlerSegment = 0x1000;
  static constexpr uint16_t kHandlerOffset = 0x0100;

  NativeMachine(sim::Bench &bench, const sim::MachineOptions &options);
  ~NativeMachine();
  NativeMachine(const NativeMachine &) = delete;
  NativeMachine &operator=(const NativeMachine &) = delete;

  // Runs a program to its end; returns how it ended.
  sim::RunEnd run(main_fn_t main_fn, const char *argv0, const char *tail, uint16_t tail_length);

  sim::Bench &bench() { return bench_; }

  // The steps the platform operations are made of.
  void after_step();                 // interrupts, the time limit, the terminal
  void run_until(sim::Nanos until);  // virtual time runs on, event by event
  void wait_for_key();
  void check_break();  // DOS's check for a user break, at the calls that make one
  // The millisecond wait's steps: an access to the timer, by the bench's rule for the busy
  // wait, and the end of one poll, where the DOS wait's loop starts a block of code again and
  // the emulated CPU takes an interrupt.
  uint8_t timer_in(uint16_t port);
  void timer_out(uint16_t port, uint8_t value);
  void after_poll();
  // A write to the console through DOS, which looks for a break every so many characters.
  void console_output(const char *bytes, uint16_t count);
  far_addr_t handler_address(isr_body_t body);
  uint64_t handler_calls() const { return handler_calls_; }

 private:
  void service_interrupts();
  bool request_taken() const { return !in_handler_ && bench_.intr(); }
  // Handlers run within the step that found their request up, so a wait never ends for one.
  void after_event() override { after_step(); }
  bool interrupt_due() override { return false; }

  sim::Bench &bench_;
  sim::RunLoop loop_;
  std::map<far_addr_t, isr_body_t> handlers_;
  bool in_handler_ = false;
  uint64_t handler_calls_ = 0;
};

// The machine that the platform operations act on while a run is under way.
NativeMachine &current_machine();

}  // namespace native
