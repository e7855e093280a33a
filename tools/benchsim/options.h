// benchsim's command line, and the names a user types in it (plugs, faults, line modes), each
// with what it means, for the parser and the help alike.
//
// One convention for every setting: a setting takes the text a user gave it into its target and
// gives nothing, or gives the refusal to show the user and leaves the target as it was. The
// command line turns a refusal into CLI11's error in one place.
#pragma once

#include <memory>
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
  bool version = false;  // --version: say it, and nothing else
  // --keys-file: the key script's file ("-": standard input), read by the caller into
  // scenario.keys through set_keys.
  std::optional<std::string> keys_file;
  // Lines for standard error before the run: words after PROGRAM that name benchsim's options.
  std::vector<std::string> warnings;
};

// A refusal for the user, or nothing when the setting took its text.
using Refusal = std::optional<std::string>;

// The settings: each takes its text into the configuration or the scenario, or refuses it.
Refusal fit_plug(const std::string &name, sim::BenchConfig &config);        // --plug NAME
Refusal add_fault(const std::string &fault, sim::BenchConfig &config);      // --fault FAULT
Refusal set_card(const std::string &base_irq, sim::BenchConfig &config);    // --card BASE:IRQ
Refusal set_line_mode(const std::string &mode, sim::BenchConfig &config);   // --mode56 MODE
Refusal set_screen_attr(const std::string &hex, sim::BenchConfig &config);  // --screen-attr HH
Refusal set_speed(const std::string &speed, Scenario &scenario);            // --speed real|max
Refusal set_time_limit(const std::string &seconds, Scenario &scenario);     // --time-limit S
Refusal set_vcd_window(const std::string &from_to, Scenario &scenario);     // --vcd-window
Refusal set_uart_clock(const std::string &hz, sim::BenchConfig &config);    // --uart-clock HZ
// --keys SCRIPT: a whole key script, UTF-8 and of known keys.
Refusal set_keys(const std::string &script, Scenario &scenario);
Refusal set_vcd_scopes(const std::string &list, Scenario &scenario);  // --vcd-scopes LIST
Refusal set_clock(const std::string &text, Scenario &scenario);       // --clock

// benchsim's command line. Building it costs far more than a parse (CLI11 checks each option's
// names against those added before it), so a caller that parses many lines (the options
// fuzzer) keeps one; each parse starts from the defaults whatever came before.
class CommandLine {
 public:
  CommandLine();
  ~CommandLine();
  CommandLine(const CommandLine &) = delete;
  CommandLine &operator=(const CommandLine &) = delete;

  // Takes `argv` (benchsim's own name first) into `options`, or gives the refusal and leaves
  // `options` as it was.
  Refusal parse(const std::vector<std::string> &argv, Options &options);

 private:
  struct Parser;
  std::unique_ptr<Parser> parser_;
};

// The options of a command line that the caller wrote itself and knows to be right (the tests,
// the sweep, the benchmarks), on a command line of its own: a refusal is thrown as
// std::invalid_argument.
Options options_or_throw(const std::vector<std::string> &argv);

// A name a user types, and what it stands for.
struct Term {
  std::string name;
  std::string meaning;
};
const std::vector<Term> &plug_terms();   // the plugs, by name
const std::vector<Term> &fault_terms();  // the faults, by form (corrupt:COMn:K ...)

// Words as a shell reads them back: quoted where they need it.
std::string shell_words(const std::vector<std::string> &words);

}  // namespace benchsim
