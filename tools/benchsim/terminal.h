// The interactive front end: the bench's 80x25 screen drawn on the terminal with its colours and
// code page 866 glyphs, a status line under it, and the terminal's keys typed as DOS key codes.
//
// Keys of the terminal that are not the PC's: Ctrl-] ends the run, Ctrl-\ raises a Ctrl-Break.
// Ctrl-C is the PC's Ctrl-C key, which DOS takes as a break where it checks for one.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "sim/run_options.h"
#include "tools/benchsim/run_log.h"

namespace benchsim {

// Why the bench's screen cannot be drawn on the terminal on `fd` (TERM unset or unknown, or a
// terminal that cannot move its cursor), saying what to do instead; nothing when it can.
std::optional<std::string> terminal_refusal(int fd);

class CursesTerminal : public sim::Terminal {
 public:
  // Throws std::runtime_error when the terminal cannot show 80x25 or cannot move its cursor, or
  // TERM is not set. `fitted` names the plugs, line mode and faults for the status line; `log`
  // gives the current test's counts. The locale is set beforehand (choose_locale). `tty`: a
  // terminal's file to draw on and read keys from, which it takes; -1: standard input and output.
  CursesTerminal(bool real_speed, std::string fitted, RunLog &log, int tty = -1);
  ~CursesTerminal() override;
  CursesTerminal(const CursesTerminal &) = delete;
  CursesTerminal &operator=(const CursesTerminal &) = delete;

  void tick(sim::Bench &bench) override;
  void idle(sim::Bench &bench) override;

 private:
  void pace(sim::Bench &bench);
  void poll_keys(sim::Bench &bench);
  void draw(sim::Bench &bench, bool force);
  void draw_status(sim::Bench &bench);
  void draw_hint();

  bool real_speed_;
  std::string fitted_;
  RunLog &log_;
  wchar_t glyphs_[256];  // what each code's cell shows: its glyph, or a fallback
  std::chrono::steady_clock::time_point wall_start_;
  std::chrono::steady_clock::time_point last_draw_;
  uint64_t drawn_generation_ = ~0ull;
  bool hint_shown_ = false;  // over the screen's last row, for a moment at start
};

}  // namespace benchsim
