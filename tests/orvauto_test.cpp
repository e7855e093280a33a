// orvauto on the emulated PC: it starts orvane.exe from drive C: by EXEC, answers its menu and
// prompts through its own int 21h handler, and reports what the screen showed, with the count of
// failed tests as its exit status. The native target has no EXEC and refuses it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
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

TEST_F(Orvauto, AnswersTheMenuAndReportsEveryOutcomeWithTheFailuresAsItsStatus) {
  const struct {
    const char *tests;
    int status;
    std::string report;
  } cases[] = {
      {"14", 0,
       orvauto_header("300", "5") + orvauto_entry('1', kPassed) + orvauto_entry('4', kPassed) +
           orvauto_summary(2, 0)},
      // Without the RS-422 plug and with 5-6 in RS-422 mode, tests 2 and 3 time out.
      {"1234", 2,
       orvauto_header("300", "5") + orvauto_entry('1', kPassed) +
           orvauto_entry('2', pair_timeout("320", "328")) +
           orvauto_entry('3', echo_timeout("320")) + orvauto_entry('4', kPassed) +
           orvauto_summary(4, 2)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.tests);
    const auto result =
        run(with(kAllPlugs, {"--stdout", "/dev/null", "orvauto", "300", "5", c.tests}));
    EXPECT_EQ(result.reason, sim::EndReason::kProgramEnded);
    EXPECT_EQ(result.program_status, c.status);
    EXPECT_EQ(result.bench->stdout_file(), cp866(c.report));
    expect_nothing_left_behind(*result.bench);
    EXPECT_EQ(row_text(*result.bench, 1), "") << "orvane's Esc cleared the screen";
  }
}

TEST_F(Orvauto, ABreakDuringATestEndsBothProgramsWithTheCardPutBackAndNoVerdict) {
  // The report on the console: orvane's progress dots reach orvauto's handler, where DOS looks for
  // the break; 2 s into the RS-232 test, after the RK check has passed.
  const auto result =
      run(with(kAllPlugs, {"--keys", "{wait:2000}{break}", "orvauto", "300", "5", "41"}));
  EXPECT_EQ(result.program_status, 255);
  expect_nothing_left_behind(*result.bench);
  EXPECT_LT(result.bench->clock().now(), 10 * sim::kSecond) << "the break came after the test";
  std::vector<std::string> rows;
  for (int row = 1; row <= 25; ++row) {
    if (!row_text(*result.bench, row).empty()) rows.push_back(row_text(*result.bench, row));
  }
  ASSERT_GE(rows.size(), 5u);
  const std::vector<std::string> report(rows.end() - 5, rows.end());
  EXPECT_EQ(report, (std::vector<std::string>{"Базовый адрес....300h", "IRQ..............5",
                                              "4 " + kRkTitle, kPassed, kOrvautoInterrupted}));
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
      {{"300", "5"},
       alone.string(),
       "Не удалось запустить C:\\ORVANE.EXE (ошибка DOS 2)... Выход...\r\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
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
