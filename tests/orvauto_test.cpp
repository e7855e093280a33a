// orvauto on the emulated PC: it starts orvane.exe from drive C: by EXEC, answers its menu and
// prompts through its own int 21h handler, and reports what the screen showed, with the count of
// failed tests as its exit status. The native target has no EXEC and refuses it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "emu/dos_machine.h"
#include "tests/bench_fixture.h"

namespace {

using namespace testing_bench;
namespace fs = std::filesystem;

// After every run: int 21h back on DOS's entry, the card's vector as it was, no channel's
// interrupt left enabled.
void expect_nothing_left_behind(const sim::Bench &bench) {
  EXPECT_EQ(bench.vector(0x21), emu::DosMachine::kDosEntry) << "the int 21h hook was not undone";
  EXPECT_FALSE(bench.card_vector_hooked());
  for (int com = 1; com <= 6; ++com)
    EXPECT_EQ(bench.card().uart(com).ier(), 0) << "COM" << com;
}

class Orvauto : public ::testing::Test {
 protected:
  void SetUp() override {
    if (native_target()) GTEST_SKIP() << "orvauto runs on the emulated PC only";
  }
};

// The runs start at this local date and time by DOS's clock (--clock 2026-12-25T08:59:58).
const std::chrono::local_seconds kClock =
    std::chrono::local_days{std::chrono::year{2026} / 12 / 25} + std::chrono::hours{8} +
    std::chrono::minutes{59} + std::chrono::seconds{58};
constexpr const char *kClockStamp = "25.12.2026 08:59:58";

// The DOS date and time `elapsed` after kClock, as the report writes it.
std::string stamp_after(sim::Nanos elapsed) {
  using namespace std::chrono;
  const auto t = floor<seconds>(local_time<nanoseconds>(kClock) + nanoseconds(elapsed));
  const auto day = floor<days>(t);
  const year_month_day d{day};
  const hh_mm_ss<seconds> h{t - day};
  char text[32];
  std::snprintf(text, sizeof text, "%02u.%02u.%04d %02d:%02d:%02d", unsigned(d.day()),
                unsigned(d.month()), int(d.year()), int(h.hours().count()),
                int(h.minutes().count()), int(h.seconds().count()));
  return text;
}

benchsim::RunResult run_at_clock(const std::vector<std::string> &words,
                                 const std::optional<std::string> &cmdline = std::nullopt) {
  benchsim::Scenario s = scenario(with({"--clock", "2026-12-25T08:59:58"}, words));
  EXPECT_EQ(s.clock, kClock);
  if (cmdline) s.cmdline = cmdline;
  return benchsim::run_scenario(s);
}

TEST_F(Orvauto, AnswersTheMenuAndReportsEveryOutcomeWithTheFailuresAsItsStatus) {
  const std::string passed_14 = orvauto_entry('1', kPassed) + orvauto_entry('4', kPassed);
  const struct {
    std::vector<std::string> plugs;
    std::vector<std::string> args;  // after BASE and IRQ
    int status;
    std::string serial;
    std::string outcomes;
  } cases[] = {
      // The default is the tests that a good card passes together on the standard bench.
      {kAllPlugs, {}, 0, kOrvautoNoSerial, passed_14},
      {kAllPlugs, {"14", "A-1234"}, 0, "A-1234", passed_14},
      {kAllPlugs, {"4", "ABCDEFGH-1234/56"}, 0, "ABCDEFGH-1234/56", orvauto_entry('4', kPassed)},
      // Without the RS-422 plug and with 5-6 in RS-422 mode, tests 2 and 3 time out.
      {kAllPlugs,
       {"1234"},
       2,
       kOrvautoNoSerial,
       orvauto_entry('1', kPassed) + orvauto_entry('2', pair_timeout("320", "328")) +
           orvauto_entry('3', echo_timeout("320")) + orvauto_entry('4', kPassed)},
      // Test 1 stops at the first pair that fails: the report names the pairs it left.
      {{"--plug", "rs232-12"},
       {"1"},
       1,
       kOrvautoNoSerial,
       orvauto_entry('1', pair_timeout("310", "318")) + orvauto_untested({"320"})},
      {{"--plug", "rs232-12", "--plug", "rs232-34", "--fault", "corrupt:COM2:5000"},
       {"14"},
       2,
       kOrvautoNoSerial,
       orvauto_entry('1', pair_error("300", "308")) + orvauto_untested({"310", "320"}) +
           orvauto_entry('4', kRkFailed)},
      // The last pair failing leaves none untested.
      {{"--plug", "rs232-12", "--plug", "rs232-34"},
       {"1"},
       1,
       kOrvautoNoSerial,
       orvauto_entry('1', pair_timeout("320", "328"))},
  };
  for (const auto &c : cases) {
    std::vector<std::string> command{"--stdout", "/dev/null", "orvauto", "300", "5"};
    command.insert(command.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(testing::PrintToString(with(c.plugs, command)));
    const auto result = run_at_clock(with(c.plugs, command));
    EXPECT_EQ(result.reason, sim::EndReason::kProgramEnded);
    EXPECT_EQ(result.program_status, c.status);
    const int tests = c.args.empty() ? 2 : static_cast<int>(c.args[0].size());
    EXPECT_EQ(result.bench->stdout_file(),
              cp866(orvauto_header(kClockStamp, "300", "5", c.serial) + c.outcomes +
                    orvauto_summary(tests, c.status, stamp_after(result.bench->clock().now()))));
    expect_nothing_left_behind(*result.bench);
    EXPECT_EQ(row_text(*result.bench, 1), "") << "orvane's Esc cleared the screen";
  }
}

TEST_F(Orvauto, TheDosClockRunsOnWithVirtualTimeFromTheStartItWasGiven) {
  // Test 1 with its plugs takes about 53 s of virtual time: the end is that much later, over
  // the minute and the hour.
  const auto result =
      run_at_clock(with(kAllPlugs, {"--stdout", "/dev/null", "orvauto", "300", "5", "1"}));
  const std::string report = result.bench->stdout_file();
  EXPECT_NE(report.find(cp866(kOrvautoStartLabel + kClockStamp + "\r\n")), std::string::npos);
  EXPECT_GT(result.bench->clock().now(), 50 * sim::kSecond);
  EXPECT_NE(report.find(cp866(kOrvautoEndLabel + "25.12.2026 09:00:5")), std::string::npos);
}

TEST_F(Orvauto, ASerialNumberInCyrillicIsTakenAsDosGivesIt) {
  // The command tail in code page 866, as a Russian DOS passes what the technician typed.
  const auto result =
      run_at_clock({"--stdout", "/dev/null", "--plug", "x3", "orvauto"}, cp866("300 5 4 Б-12/3"));
  EXPECT_EQ(result.program_status, 0);
  EXPECT_NE(result.bench->stdout_file().find(cp866("Заводской номер..Б-12/3\r\n")),
            std::string::npos);
}

TEST_F(Orvauto, ABreakDuringATestEndsBothProgramsWithTheCardPutBackAndNoVerdict) {
  // The report on the console: orvane's progress dots reach orvauto's handler, where DOS looks for
  // the break; 2 s into the RS-232 test, after the RK check has passed.
  const auto result =
      run_at_clock(with(kAllPlugs, {"--keys", "{wait:2000}{break}", "orvauto", "300", "5", "41"}));
  EXPECT_EQ(result.program_status, 255);
  expect_nothing_left_behind(*result.bench);
  EXPECT_LT(result.bench->clock().now(), 10 * sim::kSecond) << "the break came after the test";
  std::string screen;
  for (int row = 1; row <= 25; ++row) {
    if (!row_text(*result.bench, row).empty()) screen += row_text(*result.bench, row) + "\r\n";
  }
  const std::string report = orvauto_header(kClockStamp, "300", "5") + orvauto_entry('4', kPassed) +
                             orvauto_interrupted(stamp_after(result.bench->clock().now()));
  ASSERT_GE(screen.size(), report.size());
  EXPECT_EQ(screen.substr(screen.size() - report.size()), report);

  // The report in a file: orvane holds its dots, the test runs to its end and the break is
  // noticed at the prompt's key; DOS's ^C goes into the file before orvauto writes its report.
  const auto to_file = run_at_clock(with(kAllPlugs, {"--keys", "{wait:2000}{break}", "--stdout",
                                                     "/dev/null", "orvauto", "300", "5", "41"}));
  EXPECT_EQ(to_file.program_status, 255);
  expect_nothing_left_behind(*to_file.bench);
  EXPECT_EQ(to_file.bench->stdout_file(),
            cp866("^C\r\n" + orvauto_header(kClockStamp, "300", "5") + orvauto_entry('4', kPassed) +
                  orvauto_entry('1', kPassed) +
                  orvauto_interrupted(stamp_after(to_file.bench->clock().now()))));
}

TEST_F(Orvauto, RefusalsAndAMissingOrvaneGiveStatus255WithTheReason) {
  const fs::path alone = fs::temp_directory_path() / ("orvauto-alone-" + std::to_string(getpid()));
  fs::create_directories(alone);
  fs::copy_file(fs::path(ORVANE_BIN_DIR) / "orvauto.exe", alone / "orvauto.exe",
                fs::copy_options::overwrite_existing);
  const struct {
    std::vector<std::string> args;
    std::string exe_dir;
    std::string report;
  } cases[] = {
      {{"0", "5"}, "", kOrvaneBadBase},  // orvane's own refusal, passed on
      {{"300", "5", "5"}, "", kOrvautoBadTests},
      {{"300"}, "", kOrvautoBadCount},
      {{"300", "5", "14", "A-1", "B"}, "", kOrvautoBadCount},
      {{"300", "5", "14", "ABCDEFGH-1234/567"}, "", kOrvautoBadSerial},  // 17 characters
      {{"300", "5", "14", "A_1"}, "", kOrvautoBadSerial},
      {{"300", "5", "14", "A%d"}, "", kOrvautoBadSerial},
      {{"300", "5"},
       alone.string(),
       "Не удалось запустить C:\\ORVANE.EXE (ошибка DOS 2)... Выход...\r\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    benchsim::Scenario s = scenario(with({"--stdout", "/dev/null", "orvauto"}, c.args));
    s.exe_dir = c.exe_dir;
    const auto result = benchsim::run_scenario(s);
    EXPECT_EQ(result.program_status, 255);
    EXPECT_EQ(result.bench->stdout_file(), cp866(c.report));
    expect_nothing_left_behind(*result.bench);
  }
  fs::remove_all(alone);
}

TEST(OrvautoNative, TheNativeTargetRefusesItAsAUsageError) {
  const std::string benchsim = std::string(ORVANE_BIN_DIR) + "/benchsim";
  const int status = std::system((benchsim + " --native orvauto 300 5 2>/dev/null").c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_THROW(
      benchsim::run_scenario(
          benchsim::options_or_throw({"benchsim", "--native", "orvauto", "300", "5"}).scenario),
      std::invalid_argument);
}

}  // namespace
