// The interactive bench's status line, under the screen.
#pragma once

#include <string>

namespace benchsim {

struct StatusParts {
  std::string time;                               // "12.345 s"
  std::string card;                               // "card 300:5", "no card"
  std::string counts, short_counts, tiny_counts;  // the current test's bytes (RunLog)
  std::string latest_counts;                      // those of the channels exchanging now
  std::string fitted;                             // the plugs, line mode and faults, as typed
  bool keys = true;                               // the terminal's own keys too
};

// The status line for a width: the virtual time, the card, the current test's counts, the
// plugs and faults, and the terminal's own keys. Where it does not fit it is shortened by whole
// words (the counts and keys in short forms, the counts down to the channels exchanging now, the
// plugs and faults elided, then left out), never cut inside one.
std::string status_line(size_t width, const StatusParts &parts);

// The terminal's own keys, said in full: shown for a moment at start when no status line fits.
extern const char kTerminalKeysHint[];

}  // namespace benchsim
