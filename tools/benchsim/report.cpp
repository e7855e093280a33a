/*
 * Words the end of a run from its result, the scenario and the run log, stamped with the bench's
 * virtual time. run_summary has a text for each of the four end reasons and adds the outcomes, or
 * the screen's last rows when the log holds none. end_note stays empty for a program that ended by
 * itself with an outcome logged or a blank screen. Both read result.bench, so it must still be
 * held by the result.
 */
#include "tools/benchsim/report.h"

#include <cstdio>

namespace benchsim {

namespace {

// The last `rows` rows of the screen that hold something, trimmed, in quotes.
std::string last_rows(const sim::TextScreen &screen, int rows = 2) {
  std::string shown;
  int found = 0;
  // The walk goes up from the bottom row and puts each row found in front of the earlier ones, so
  // they read top to bottom: "a" above "b" gives "a" / "b".
  for (int row = sim::TextScreen::kRows; row >= 1 && found < rows; --row) {
    std::string text = screen.row_text(row);
    // In a row of blanks the search finds nothing, and npos + 1 wraps to 0: the whole text is
    // erased and the row is skipped without being counted.
    text.erase(text.find_last_not_of(' ') + 1);
    text.erase(0, text.find_first_not_of(' '));
    if (text.empty()) continue;
    shown = "\"" + text + "\"" + (found == 0 ? "" : " / ") + shown;
    ++found;
  }
  return found == 0 ? "the screen is blank" : "the screen ends with " + shown;
}

std::string status_word(int status) {
  return "exit status " + std::to_string(status);
}

}  // namespace

std::string virtual_time(sim::Nanos t) {
  char text[32];
  // The cast comes before the division, which keeps the fraction of a second that the three
  // decimals show.
  std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(t) / sim::kSecond);
  return text;
}

std::string run_summary(const Scenario &scenario, const RunResult &result, const RunLog &log,
                        const std::string &stopped_by) {
  const std::string now = virtual_time(result.bench->clock().now());
  std::string text = "benchsim: ";
  // Only a stopped run uses stopped_by. The program's own status is given when it ended by itself;
  // the other ends give benchsim's exit status.
  switch (result.reason) {
    case sim::EndReason::kProgramEnded:
      text += scenario.program + " ended with status " + std::to_string(result.program_status) +
              " after " + now + " of virtual time";
      break;
    case sim::EndReason::kTimeLimit:
      text += "the time limit ended the run at " + now + " of virtual time (" +
              status_word(result.exit_status) + ")";
      break;
    case sim::EndReason::kStopped:
      text += stopped_by + " ended the run at " + now + " of virtual time (" +
              status_word(result.exit_status) + ")";
      break;
    case sim::EndReason::kNoKeysLeft:
      text += "the run waited for a key with none left at " + now + " (" +
              status_word(result.exit_status) + ")";
      break;
  }
  // What the program last said: its tests' outcomes, or else the screen's last rows (kettor's
  // status line, verdict and prompt; a refusal of the command line).
  if (log.outcomes().empty()) return text + "; " + last_rows(result.bench->screen(), 3) + "\n";
  text += "; the tests' outcomes:\n";
  for (const RunLog::Outcome &o : log.outcomes()) {
    text +=
        "  " + virtual_time(o.at) + "  " + (o.passed ? "passed" : "failed") + "  " + o.text + "\n";
  }
  return text;
}

std::string end_note(const Scenario &scenario, const RunResult &result, const RunLog &log,
                     const std::string &stopped_by) {
  sim::Bench &bench = *result.bench;
  const std::string now = virtual_time(bench.clock().now());
  if (result.reason == sim::EndReason::kProgramEnded) {
    // Said only when the program showed no outcome and left something on the screen: what it
    // last said, a refusal of its command line say.
    bool blank = true;
    // The first row holding anything but spaces clears `blank` and ends the loop; an empty row
    // text also counts as blank.
    for (int row = 1; row <= sim::TextScreen::kRows && blank; ++row)
      blank = bench.screen().row_text(row).find_first_not_of(' ') == std::string::npos;
    if (!log.outcomes().empty() || blank) return "";
    return "benchsim: " + scenario.program + " ended with status " +
           std::to_string(result.program_status) + " at " + now + " of virtual time; " +
           last_rows(bench.screen(), 3) + "\n";
  }
  // The test is whether a key script was given, not whether it held keys: an empty script still
  // reads as one with none left. Here and in the two ends below, last_rows keeps its default of
  // two rows.
  if (result.reason == sim::EndReason::kNoKeysLeft) {
    const std::string what = scenario.keys ? " waits for a key and the key script has none left ("
                                           : " waits for a key and no key script was given (";
    return "benchsim: at " + now + " of virtual time " + scenario.program + what +
           status_word(result.exit_status) + "); " + last_rows(bench.screen()) + "\n";
  }
  if (result.reason == sim::EndReason::kTimeLimit) {
    return "benchsim: the time limit ended the run at " + now + " of virtual time (" +
           status_word(result.exit_status) + "); " + last_rows(bench.screen()) + "\n";
  }
  if (result.reason == sim::EndReason::kStopped) {
    return "benchsim: " + stopped_by + " ended the run at " + now + " of virtual time (" +
           status_word(result.exit_status) + "); " + last_rows(bench.screen()) + "\n";
  }
  return "";
}

}  // namespace benchsim
