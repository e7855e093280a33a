// Whether the terminal can show the bench's screen, asked of terminfo before curses starts (which
// would end the process with a text of its own where it cannot). Apart from the terminal's other
// code: term.h's macros take names such as lines and clear_screen.
// Its own header first, before term.h's macros.
#include "tools/benchsim/terminal.h"

#define NCURSES_WIDECHAR 1
#include <ncursesw/ncurses.h>
#include <ncursesw/term.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace benchsim {

std::optional<std::string> terminal_refusal(int fd) {
  const char *term = std::getenv("TERM");
  const std::string scripted = ", or give --keys for a scripted run";
  if (term == nullptr || *term == '\0') {
    return "TERM is not set, so benchsim does not know how to draw on this terminal: set it to "
           "the terminal's type (TERM=xterm-256color)" +
           scripted;
  }
  const std::string named = std::string("TERM=") + term;
  int error = 0;
  if (setupterm(term, fd, &error) != OK) {
    return named +
           (error == 0 ? " is a terminal type that this machine's terminfo does not know"
                       : ": this machine has no terminfo database to draw on the terminal with") +
           ": set TERM to the terminal's type (TERM=xterm-256color)" + scripted;
  }
  const char *cup = tigetstr(const_cast<char *>("cup"));
  const bool addresses = cup != nullptr && cup != reinterpret_cast<char *>(-1);
  del_curterm(cur_term);
  if (!addresses) {
    return named +
           " names a terminal that cannot move its cursor, which the bench's screen needs: run "
           "benchsim on one that can (TERM=xterm-256color)" +
           scripted;
  }
  return std::nullopt;
}

}  // namespace benchsim
