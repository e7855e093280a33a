// benchsim's command line.
#pragma once

#include <string>
#include <vector>

#include "tools/benchsim/scenario.h"

namespace benchsim {

struct Options {
  Scenario scenario;
  bool help = false;
  std::string help_text;
};

// Throws std::invalid_argument with a message for the user.
Options parse_options(const std::vector<std::string> &argv);

// The plug and fault names, applied to a bench configuration; throw std::invalid_argument.
void apply_plug(const std::string &name, sim::BenchConfig &config);
void apply_fault(const std::string &fault, sim::BenchConfig &config);
void apply_card(const std::string &base_irq, sim::BenchConfig &config);
void apply_vcd_window(const std::string &from_to, Scenario &scenario);

}  // namespace benchsim
