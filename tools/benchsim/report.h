// What benchsim says of a run as it ends, on standard error: the summary of an interactive run,
// and the one line of a scripted run that benchsim had to end.
#pragma once

#include <string>

#include "tools/benchsim/run_log.h"
#include "tools/benchsim/scenario.h"

namespace benchsim {

// "12.345 s"
std::string virtual_time(sim::Nanos t);

// How the run ended, then each outcome line the program showed, with its virtual time and its
// colour's word (passed, failed); a run that showed none, the screen's last three rows.
// `stopped_by` names what ended a stopped run ("Ctrl-]").
std::string run_summary(const Scenario &scenario, const RunResult &result, const RunLog &log,
                        const std::string &stopped_by);

// For a scripted run: when benchsim ended it (waiting for a key with none left, status 3; past
// its time limit, 4; stopped by a signal, 5), one line saying so, with the virtual time and the
// screen's last rows. When the program ended showing no outcome line and its screen is not
// blank, one line with its status and the screen's last three rows. Empty otherwise.
std::string end_note(const Scenario &scenario, const RunResult &result, const RunLog &log,
                     const std::string &stopped_by);

}  // namespace benchsim
