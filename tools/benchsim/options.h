// benchsim's command line, and the names a user types in it (plugs, faults, line modes), each
// with what it means, for the parser and the help alike.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/benchsim/scenario.h"

namespace benchsim {

struct Options {
  Scenario scenario;
  bool help = false;
  std::string help_text;
  bool quiet = false;  // no progress line on standard error
  // The plugs, the line mode of 5 and 6 when given, and the faults, as parsed, in the words of
  // the command line ("rs232-12 x3 rs485 dead:COM3"); empty for a bare card.
  std::string fitted;
};

// Throws std::invalid_argument with a message for the user.
Options parse_options(const std::vector<std::string> &argv);
// The same, giving that message instead and leaving `options` as it was; nothing when it took
// the line into `options`.
std::optional<std::string> parse_options(const std::vector<std::string> &argv, Options &options);

// A name a user types, and what it stands for.
struct Term {
  std::string name;
  std::string meaning;
};
const std::vector<Term> &plug_terms();   // the plugs, by name
const std::vector<Term> &fault_terms();  // the faults, by form (corrupt:COMn:K ...)

// The plug and fault names and the card's setting, applied to a bench configuration, and the
// waveform's window, applied to a scenario. The parse_ forms give the message for the user when
// they refuse the text (leaving the configuration as it was) and nothing when they took it; the
// apply_ forms throw that message as std::invalid_argument.
std::optional<std::string> parse_plug(const std::string &name, sim::BenchConfig &config);
std::optional<std::string> parse_fault(const std::string &fault, sim::BenchConfig &config);
std::optional<std::string> parse_card(const std::string &base_irq, sim::BenchConfig &config);
void apply_plug(const std::string &name, sim::BenchConfig &config);
void apply_fault(const std::string &fault, sim::BenchConfig &config);
void apply_card(const std::string &base_irq, sim::BenchConfig &config);
std::optional<std::string> parse_vcd_window(const std::string &from_to, Scenario &scenario);
void apply_vcd_window(const std::string &from_to, Scenario &scenario);
// --vcd-scopes: a comma-separated list of the scopes' names (kVcdScopeNames).
std::optional<std::string> parse_vcd_scopes(const std::string &list, Scenario &scenario);
// Words as a shell reads them back: quoted where they need it.
std::string shell_words(const std::vector<std::string> &words);

}  // namespace benchsim
