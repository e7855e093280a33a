// A run's options and its end, the same for every machine that runs a program on the bench (the
// native one and the emulated PC): the time limit, the interactive terminal and the observer that
// a run is given, and how it ends. The loop that carries them out is in run_loop.h.
#pragma once

#include <optional>

#include "sim/clock.h"

namespace sim {

class Bench;

enum class EndReason { kProgramEnded, kNoKeysLeft, kTimeLimit, kStopped };

struct RunEnd {
  EndReason reason;
  int status = 0;
};

// The interactive side: a terminal that shows the screen and types keys.
class Terminal {
 public:
  virtual ~Terminal() = default;
  // Called often as virtual time passes: paces it to the wall clock if asked, redraws, and
  // presses the keys typed meanwhile into the bench's keyboard. May throw RunEnd{kStopped}.
  virtual void tick(Bench &bench) = 0;
  // Called when the program waits for a key and none is there: blocks for a short while.
  virtual void idle(Bench &bench) = 0;
};

// Hears of passing time in every run, scripted or interactive, as often as a terminal does: a
// progress line, a stop asked for from outside. May throw RunEnd{kStopped}.
class Observer {
 public:
  virtual ~Observer() = default;
  virtual void tick(Bench &bench) = 0;
};

struct MachineOptions {
  std::optional<Nanos> time_limit;
  Terminal *terminal = nullptr;  // null: a scripted run
  Observer *observer = nullptr;
};

}  // namespace sim
