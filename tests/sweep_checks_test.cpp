// The sweep's checks bite: each is fed a made-up run with one thing wrong, and a sound one.
#include <gtest/gtest.h>

#include <functional>

#include "sim/bench.h"
#include "tests/bench_fixture.h"
#include "tests/sweep/sweep.h"
#include "tools/benchsim/options.h"
#include "tools/benchsim/scenario.h"

namespace {

using namespace testing_bench;

// The value pair_test writes to hook a vector, with sim::Bench::kDefaultHandler written to unhook
// it. These tests put no code at this address.
constexpr uint32_t kHandler = 0x10000100;

// The base and IRQ must agree with the default card_base and card_irq of sweep::Case, and with
// what pair_test touches: ports from 300h, and vector 08h + 5 = 0Dh.
sweep::Case orvane_case() {
  sweep::Case c;
  c.program = "orvane";
  c.base = 0x300;
  c.irq = 5;
  c.stdout_redirected = true;
  return c;
}

// What a pair test does on COM1 of a card at 300:5, with `skip` left out of it.
void pair_test(sim::Bench &bench, const std::string &skip) {
  // Names are matched exactly, so a `skip` that names no step leaves the whole sequence in place.
  // The empty string gives the sound run that way.
  auto step = [&skip](const std::string &name, const std::function<void()> &action) {
    if (name != skip) action();
  };
  step("hook", [&] { bench.set_vector(0x0D, kHandler); });
  step("unmask", [&] {
    bench.port_out(kMasterData, 0x00);
    bench.port_out(kSlaveData, 0x00);
  });
  // The divisor's high byte sits where IER does while DLAB is set.
  bench.port_out(0x303, 0x80);
  bench.port_out(0x301, 0x00);
  // 03h has bit 7 clear, which ends DLAB. From here on, writes to 301h reach IER instead of the
  // divisor.
  bench.port_out(0x303, 0x03);
  step("ier on", [&] { bench.port_out(0x301, 0x01); });
  // This has to come before the unhook: the check looks at IER and both masks at the moment the
  // vector is put back.
  step("ier off", [&] { bench.port_out(0x301, 0x00); });
  step("unhook", [&] { bench.set_vector(0x0D, sim::Bench::kDefaultHandler); });
  // Here `skip` adds a fault instead of leaving a step out: vector 0Fh belongs to IRQ 7, not to
  // the card's IRQ 5.
  if (skip == "the card's vector") bench.set_vector(0x0F, kHandler);
}

struct TraceCase {
  std::string skip;
  std::string problem;  // a part of the first problem; empty: none
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TraceCase.
void PrintTo(const TraceCase &c, std::ostream *os) {
  *os << (c.skip.empty() ? "nothing" : c.skip) << " left out";
}

class SweepTraceCheck : public ::testing::TestWithParam<TraceCase> {};

TEST_P(SweepTraceCheck, FindsWhatATestLeftUndone) {
  sim::Bench bench{sim::BenchConfig{}};
  testing_bench::TraceRecorder trace;
  // Attached before pair_test runs, or the trace would lack the hook that the later steps are
  // judged against.
  bench.add_trace_observer(&trace);
  pair_test(bench, GetParam().skip);
  std::vector<std::string> problems;
  sweep::check_trace(orvane_case(), bench, trace.events, problems);
  if (GetParam().problem.empty()) {
    // The streamed message is evaluated only when the expectation fails, so front() is not called
    // on an empty vector.
    EXPECT_TRUE(problems.empty()) << problems.front();
    return;
  }
  ASSERT_FALSE(problems.empty());
  EXPECT_NE(problems.front().find(GetParam().problem), std::string::npos) << problems.front();
}

// Without "unmask" nothing writes the masks, so B8h/9Dh are the values the bench starts with.
INSTANTIATE_TEST_SUITE_P(
    Cases, SweepTraceCheck,
    ::testing::Values(TraceCase{"", ""}, TraceCase{"ier off", "channel 1's IER is 1h"},
                      TraceCase{"the card's vector", "set vector Fh, not its card's"},
                      TraceCase{"unmask", "the masks are B8h/9Dh"},
                      TraceCase{"unhook", "the run ended with vector Dh hooked"},
                      TraceCase{"hook", "a vector put back that was not hooked"}));

TEST(SweepStdoutCheck, TakesOnlyTheProgramsTexts) {
  sweep::Case kettor;
  kettor.program = "kettor";
  kettor.base = 0x300;
  kettor.stdout_redirected = true;
  const std::string head = cp866(kettor_heading("2", "300"));
  const std::string status = cp866(kettor_status(1, 0));
  // The same cut-off status line appears with both values of `ended`: a partial text is accepted
  // only while the program has not ended and flushed.
  struct {
    sweep::Case c;
    std::string out;
    bool ended;
    bool good;
  } cases[] = {
      {kettor, head + status + status, true, true},
      {kettor, head + status + status.substr(0, 10), false, true},  // not flushed to the end
      {kettor, head + status + status.substr(0, 10), true, false},
      {kettor, head + status + "!", true, false},
      {orvane_case(), "....", true, true},
      {orvane_case(), "..x", true, false},
  };
  for (const auto &k : cases) {
    std::vector<std::string> problems;
    sweep::check_stdout(k.c, k.out, k.ended, problems);
    EXPECT_EQ(problems.empty(), k.good) << k.out;
  }
}

// The screen of orvane 300 5 at its menu, from the native build.
std::unique_ptr<sim::Bench> menu_bench() {
  return benchsim::run_scenario(
             benchsim::options_or_throw({"benchsim", "--native", "--keys", "", "orvane", "300", "5"})
                 .scenario)
      .bench;
}

TEST(SweepMenuCheck, FindsAnyCellOfTheMenuChanged) {
  std::vector<std::string> problems;
  // The temporary bench lives until the end of this statement, which keeps the screen reference
  // valid during the call.
  sweep::check_menu(orvane_case(), menu_bench()->screen(), "now", problems);
  EXPECT_TRUE(problems.empty()) << problems.front();

  // Arguments are column, then row. The first change alters a character, the next two only a
  // colour, and the last writes below the menu.
  const std::vector<std::pair<std::function<void(sim::TextScreen &)>, std::string>> changes = {
      {[](sim::TextScreen &s) { s.put_char(40, 8, 'X'); }, "now, menu row 8 reads"},
      {[](sim::TextScreen &s) { s.put(1, 3, 0x8A, 0x07); },
       "menu row 3 changed colour at column 1"},
      {[](sim::TextScreen &s) { s.put(60, 1, ' ', 0x0F); },
       "menu row 1 changed colour at column 60"},
      {[](sim::TextScreen &s) { s.put(1, 20, '.', 0x07); }, "below the test area, on row 20"},
  };
  for (const auto &[change, problem] : changes) {
    // A fresh bench for each change, so an earlier change cannot supply the first problem found.
    const auto bench = menu_bench();
    change(bench->screen());
    problems.clear();
    sweep::check_menu(orvane_case(), bench->screen(), "now", problems);
    ASSERT_FALSE(problems.empty()) << problem;
    EXPECT_NE(problems.front().find(problem), std::string::npos) << problems.front();
  }
}

}  // namespace
