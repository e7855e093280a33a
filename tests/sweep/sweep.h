// The randomised sweep of the bench. A seed makes one scenario: where the card is jumpered, the
// plugs, the line mode, the UART clock, faults, the command line, standard output redirected or
// not, and a key script with waits, stray keys and breaks. The scenario runs on both targets, and
// each run is checked against what must hold whatever the scenario:
// - the run ends by itself, before its time limit;
// - every hook of the card's vector is undone, and when it is, the tested channels' IER and both
//   interrupt masks are 0x00; the program hooks no other vector;
// - no interrupt of the card's line reaches a default handler while a handler is hooked;
// - at the end the card's vector is back, and every card channel's IER is 0x00; after kettor,
//   every RK direction is 0x00 (all lines inputs), a break in the middle of a pass included;
// - standard output holds only texts the program prints, and the start-up verdict that the
//   command line calls for, and a break's echo only where DOS writes it (at a 512-byte block's
//   end, the program ending on it);
// - a run that ends waiting for a key has no Ctrl-Break pending (the read would have got it);
// - the menu rows stand as they were drawn, nothing is written below the test area;
// - both targets give the same exit status, standard output, screen, hardware state, handler
//   calls and trace;
// - the wire and the interrupts agree with a sampling receiver of the test's own (wire_check.h).
// A sanitizer report ends the process; the sweep then names the scenario it was running.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sim {
class Bench;
class TextScreen;
struct TraceEvent;
}  // namespace sim

namespace sweep {

// What the command line makes the program do at start.
enum class StartUp { kUsage, kBadBase, kBadIrq, kRuns };

struct Case {
  uint64_t seed = 0;
  std::vector<std::string> words;  // benchsim's words after its name, the target left out
  std::string program;             // "orvane" or "kettor"
  StartUp start_up = StartUp::kRuns;
  uint16_t base = 0;  // what the program takes as its base and IRQ, when it runs
  int irq = 0;
  bool card_fitted = true;
  uint16_t card_base = 0x300;
  int card_irq = 5;
  bool stdout_redirected = false;
  // Whether the main flow's waits decide when the run ends: the reference wait, timed otherwise,
  // then gives the same outcome with a few exchanges more or fewer (see check_case).
  bool wait_timing_decides = false;
  // A stray byte in a test that another follows: the reference wait need agree with the polled
  // one only in exit status (see make_case); each run still keeps every check.
  bool stray_before_a_test = false;
  bool has_break = false;  // a break somewhere in the key script
};

Case make_case(uint64_t seed);

// The checks one by one, as the sweep makes them of each run (its own tests feed them made-up
// runs); each adds what is wrong to `problems`.
// The trace of the run on `bench`: hooks undone, the IERs and masks as a test unhooks, the card's
// interrupts reaching a handler while one is hooked. Returns whether the program hooked at all.
bool check_trace(const Case &c, const sim::Bench &bench, const std::vector<sim::TraceEvent> &trace,
                 std::vector<std::string> &problems);
// Standard output (what the program wrote out; `ended`: whether it ended and so flushed).
void check_stdout(const Case &c, const std::string &out, bool ended,
                  std::vector<std::string> &problems);
// orvane's screen while it waits on the user; `when` names the moment in the problems.
void check_menu(const Case &c, const sim::TextScreen &screen, const std::string &when,
                std::vector<std::string> &problems);

// A shell command line that runs the case's scenario on one target ("--dos" or "--native").
std::string command_line(const Case &c, const std::string &target);

// Runs the case on both targets; returns what is wrong, nothing when all holds.
std::vector<std::string> check_case(const Case &c);

// The report of a failed case: the seed, what is wrong and the command lines that reproduce it.
std::string failure_report(const Case &c, const std::vector<std::string> &problems);

// While a case runs, a sanitizer report or a hang past `wall_seconds` prints the case's seed
// and command lines before the process ends.
class Watch {
 public:
  Watch(const Case &c, int wall_seconds);
  ~Watch();
  Watch(const Watch &) = delete;
  Watch &operator=(const Watch &) = delete;

 private:
  struct Dog;
  std::unique_ptr<Dog> dog_;
};

}  // namespace sweep
