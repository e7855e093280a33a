// What the CPU's taking of a hardware interrupt costs in virtual time, the same on both targets
// (the native one and the emulated PC), on the scale of a port access's bus cycle (about 1 us on
// ISA; Bench::kBusCycle). The figures are round ones from the parts' own documents:
// - the acknowledge: the 8259A's two INTA cycles, the second of which puts the vector number on
//   the bus (the 8259A datasheet's interrupt sequence); each is a bus cycle to the controller,
//   as long as a port access;
// - the entry: the vector read from the table and the push of FLAGS, CS and IP; a real-mode
//   INT takes 37 clocks of a 386 (the 80386 Programmer's Reference Manual's instruction timing),
//   1.1 to 2.3 us at 16 to 33 MHz: one bus cycle;
// - the return: IRET, 22 clocks in real mode: one bus cycle.
// So a handler starts kInterruptAcknowledge + kInterruptEntry after its request was taken, and
// the interrupted code goes on kInterruptReturn after the handler's last instruction: no
// handler starts in the nanosecond its request rose, and two runs of a handler never touch.
#pragma once

#include "sim/bench.h"
#include "sim/clock.h"

namespace sim {

inline constexpr Nanos kInterruptAcknowledge = 2 * Bench::kBusCycle;
inline constexpr Nanos kInterruptEntry = Bench::kBusCycle;
inline constexpr Nanos kInterruptReturn = Bench::kBusCycle;

// Virtual time passes as the CPU works through one of these steps, with the devices' events.
inline void cpu_step(Clock &clock, Nanos length) {
  clock.advance_to(clock.now() + length);
}

}  // namespace sim
