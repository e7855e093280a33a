// The run loop that every machine running a program on the bench shares, the native one and the
// emulated PC: the time limit, the wait of a key read for a scripted or typed key, how often the
// terminal hears of passing time, and DOS's check for a user break.
//
// The machine keeps what differs: how its CPU takes an interrupt. While virtual time runs on,
// the loop calls the machine after every device event, and asks it whether the CPU would now
// take an interrupt that must end the wait first.
#pragma once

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
  // when an interrupt became due before then (the clock stays at that event).
  bool run_until(Nanos until, Cpu &cpu);

  // The wait of a key read that found no key: virtual time runs on to the next scripted key (or
  // in slices that the terminal paces, while it types the keys) until a key is there or an
  // interrupt is due. Ends the run (throws RunEnd) past the time limit, or when a scripted run
  // waits for a key and none is left to come.
  Wait wait_for_key(Cpu &cpu);

  // DOS's check for a user break, which MS-DOS makes at function 0Bh and at every write to the
  // console device: a Ctrl-Break that the platform raised, or a Ctrl-C waiting first in the
  // keyboard's queue (DOS takes it), is taken and ^C echoed on the console. True when there was
  // one, which the machine then raises as int 23h. The key read (function 07h) makes no check:
  // there Ctrl-C reads as code 3.
  bool check_break();

 private:
  bool heard() const { return options_.terminal != nullptr || options_.observer != nullptr; }

  Bench &bench_;
  MachineOptions options_;
  uint32_t steps_since_tick_ = 0;
};

}  // namespace sim
