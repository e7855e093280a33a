// The run loop that every machine running a program on the bench shares, the native one and the
// emulated PC: the time limit, the wait of a key read for a scripted or typed key, how often the
// terminal hears of passing time, and DOS's check for a user break.
//
// The machine keeps what differs: how its CPU takes an interrupt. While virtual time runs on,
// the loop calls the machine after every device event, and asks it whether the CPU would now
// take an interrupt that must end the wait first.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "sim/bench.h"
#include "sim/run_options.h"

namespace sim {

class RunLoop {
 public:
  // What the loop asks of the machine's CPU.
  class Cpu {
   public:
    virtual ~Cpu() = default;
    // After each device event while virtual time runs on.
    virtual void after_event() = 0;
    // Whether an interrupt is up that the CPU takes outside the loop, which ends a wait early.
    virtual bool interrupt_due() = 0;
  };

  // A key read whose wait ended: a key is there, or an interrupt must be taken first.
  enum class Wait { kKey, kInterrupt };

  // How many steps of the program (port accesses, device events) pass between two ticks of the
  // terminal while the program keeps the bus busy.
  static constexpr uint32_t kStepsPerTick = 256;

  RunLoop(Bench &bench, const MachineOptions &options) : bench_(bench), options_(options) {}

  const MachineOptions &options() const { return options_; }

  bool past_time_limit() const {
    return options_.time_limit && bench_.clock().now() > *options_.time_limit;
  }
  // Ends the run (throws RunEnd) once virtual time is past the limit.
  void check_time_limit() const;

  // Counts one step of the program; true when the terminal or the observer is due to hear of
  // passing time.
  bool count_step() { return heard() && ++steps_since_tick_ >= kStepsPerTick; }
  bool tick_due() const { return heard() && steps_since_tick_ >= kStepsPerTick; }
  // The terminal and the observer hear of passing time; they may end the run (throw RunEnd).
  void tick();

  // Virtual time runs on to `until`, event by event, the CPU hearing of each. Returns false
  // when an interrupt became due before then (the clock stays at that event). Inline: the
  // emulated PC runs it at every access to the timer, and there, knowing the machine's final
  // class, the compiler calls its after_event and interrupt_due directly.
  bool run_until(Nanos until, Cpu &cpu) {
    Clock &clock = bench_.clock();
    // Never past the time limit: a long wait (a key script's, the native target's millisecond
    // wait) ends just past it, and the run ends there at its next step.
    if (options_.time_limit && until > *options_.time_limit) {
      until = std::max(clock.now(), *options_.time_limit + 1);
    }
    while (clock.fire_next(until)) {
      cpu.after_event();
      if (cpu.interrupt_due()) return false;
    }
    clock.advance_to(until);
    cpu.after_event();
    return true;
  }

  // The wait of a key read that found no key: virtual time runs on to the next scripted key (or
  // in slices that the terminal paces, while it types the keys) until a key is there or an
  // interrupt is due. Ends the run (throws RunEnd) past the time limit, or when a scripted run
  // waits for a key and none is left to come.
  Wait wait_for_key(Cpu &cpu);

  // DOS's check for a user break (MS-DOS's STATCHK), which the bench PC's DOS (MS-DOS 6.22,
  // BREAK OFF) makes at function 0Bh and before every 64th character written to the console:
  // the console's next code, a Ctrl-Break's held Ctrl-C or the first key waiting, is looked at,
  // and a Ctrl-C there is taken and echoed as "^C" and CR LF through standard output. True when
  // there was one, which the machine then raises as int 23h inside the call. The key read
  // (function 07h) makes no check: there Ctrl-C, and a Ctrl-Break, reads as code 3.
  bool check_break();

  // A write to the console device through DOS: each character goes through DOS's character
  // output, which counts every character it writes (the echo of a break too) on one counter
  // for the whole run and looks for a break before every 64th. True when it found one: the
  // characters before it are on the screen, then the echo (on the screen too: DOS echoes to the
  // device it is writing to), and the machine raises int 23h.
  bool console_output(const char *bytes, size_t count);

  // MS-DOS 4.0 and later look every 64th character; 2.x and 3.x every 4th.
  static constexpr uint32_t kCharactersPerCheck = 64;

 private:
  bool heard() const { return options_.terminal != nullptr || options_.observer != nullptr; }

  Bench &bench_;
  MachineOptions options_;
  uint32_t steps_since_tick_ = 0;
  // DOS's count of the characters written, modulo kCharactersPerCheck, from 0 at the start.
  uint32_t characters_ = 0;

  // One character counted; true when it is one that a check for a break comes before.
  bool check_due() {
    characters_ = (characters_ + 1) % kCharactersPerCheck;
    return characters_ == 0;
  }
  void echo_break(bool in_console_write);
};

}  // namespace sim
