// The interactive front end: the bench's 80x25 screen drawn on the terminal with its colours and
// code page 866 glyphs, a status line under it, and the terminal's keys typed as DOS key codes.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/native/native_machine.h"

namespace benchsim {

class CursesTerminal : public sim::Terminal {
 public:
  // Throws std::runtime_error when the terminal cannot show 80x25.
  // `summary` names the plugs and faults for the status line.
  CursesTerminal(bool real_speed, std::string summary);
  ~CursesTerminal() override;
  CursesTerminal(const CursesTerminal &) = delete;
  CursesTerminal &operator=(const CursesTerminal &) = delete;

  void tick(sim::Bench &bench) override;
  void idle(sim::Bench &bench) override;

 private:
  void pace(sim::Bench &bench);
  void poll_keys(sim::Bench &bench);
  void draw(sim::Bench &bench, bool force);

  bool real_speed_;
  std::string summary_;
  bool active_ = false;
  std::chrono::steady_clock::time_point wall_start_;
  std::chrono::steady_clock::time_point last_draw_;
  uint64_t drawn_generation_ = ~0ull;
};

}  // namespace benchsim
