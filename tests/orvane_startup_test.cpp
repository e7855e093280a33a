// orvane's start-up checks and its menu frame, run on the bench.
#include <gtest/gtest.h>

#include "tests/bench_fixture.h"

namespace {

using namespace testing_bench;

// The three refusal texts in code page 866, because the tests compare them with the bytes the
// program sent to standard output. They stay at namespace scope so that the cases below can hold
// pointers to them.
const std::string kUsage = cp866(kOrvaneUsage);
const std::string kFirst = cp866(kOrvaneBadBase);
const std::string kSecond = cp866(kOrvaneBadIrq);

// One command line and the refusal it must get. `text` points at one of the three constants above
// and owns nothing.
struct Refusal {
  std::string cmdline;
  const std::string *text;
};

TEST(OrvaneStartUp, EachRefusalIsByteExactTouchesNoPortAndDrawsNothing) {
  // The base is judged before the line number, so "zz 99" gets only the first text. Some values
  // are refused for what is left after truncation: 10000h keeps 0000h in 16 bits, and 256 keeps 0
  // in 8 bits, so both fare like a plain 0.
  const Refusal cases[] = {
      {"", &kUsage},           {"300", &kUsage},
      {"300 5 7", &kUsage},    {"\"300 5\"", &kUsage},
      {"\"\" 5", &kUsage},     {"0 5", &kFirst},
      {"10000 5", &kFirst},    {"0x300 5", &kFirst},
      {"300h 5", &kFirst},     {"-300 5", &kFirst},
      {"\"3 0\" 5", &kFirst},  {"0000000000300 5", &kFirst},
      {"3\"00 5\"", &kSecond},  // two arguments, 3 and "00 5", which gives line 0
      {"300 2", &kSecond},     {"300 8", &kSecond},
      {"300 13", &kSecond},    {"300 16", &kSecond},
      {"300 abc", &kSecond},   {"300 256", &kSecond},
      {"300 0", &kSecond},     {"300 -5", &kSecond},
      {"zz 99", &kFirst},  // both wrong: only the first-parameter text
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.cmdline);
    // --cmdline hands over the tail as one string, so its quotes and blanks reach the program's
    // own argument splitting. With --stdout redirected, the refusal text stays off the screen and
    // the blank-row check below can hold.
    const auto result = run({"--stdout", "/dev/null", "--trace", "/dev/null", "--keys", "",
                             "--cmdline", c.cmdline, "orvane"});
    EXPECT_EQ(result.reason, sim::EndReason::kProgramEnded);
    // A refusal also exits with 0, so the text is the only thing that tells the cases apart.
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.bench->stdout_file(), *c.text);
    EXPECT_TRUE(program_trace(result.trace).empty());
    for (int row = 1; row <= 25; ++row)
      EXPECT_EQ(row_text(*result.bench, row), "");
  }
}

TEST(OrvaneStartUp, AcceptedArgumentsReachTheMenu) {
  const struct {
    std::string cmdline;
    std::string base_line, irq_line;
  } cases[] = {
      {"300 5", "Базовый адрес....300h", "IRQ..............5"},
      {"0300 05", "Базовый адрес....300h", "IRQ..............5"},
      {"00000300 +5", "Базовый адрес....300h", "IRQ..............5"},
      {"10300 5abc", "Базовый адрес....300h", "IRQ..............5"},
      {"F00000300 261", "Базовый адрес....300h", "IRQ..............5"},
      {"3a0 15", "Базовый адрес....3A0h", "IRQ..............15"},
      {"30 3", "Базовый адрес....030h", "IRQ..............3"},
      {"FFFF 9", "Базовый адрес....FFFFh", "IRQ..............9"},
      {" \t 300 \t 7 ", "Базовый адрес....300h", "IRQ..............7"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.cmdline);
    // With no keys to feed, the run stops at the menu's first key read, so kNoKeysLeft proves that
    // the arguments were accepted.
    const auto result =
        run({"--stdout", "/dev/null", "--keys", "", "--cmdline", c.cmdline, "orvane"});
    EXPECT_EQ(result.reason, sim::EndReason::kNoKeysLeft);
    EXPECT_EQ(result.exit_status, benchsim::kExitNoKeysLeft);
    EXPECT_EQ(result.bench->stdout_file(), "");
    EXPECT_EQ(row_text(*result.bench, 4), c.base_line);
    EXPECT_EQ(row_text(*result.bench, 5), c.irq_line);
  }
}

TEST(OrvaneMenu, ShowsEveryRowInItsColourWithTheCursorBelow) {
  const auto result = run({"--keys", "", "orvane", "300", "5"});
  const sim::Bench &bench = *result.bench;
  const std::vector<MenuRow> rows = orvane_menu("300", "5");
  // Fatal on a mismatch, because the loop below indexes `rows` up to 12.
  ASSERT_EQ(rows.size(), 13u);
  for (int row = 1; row <= 13; ++row) {
    const MenuRow &r = rows[row - 1];
    EXPECT_EQ(row_text(bench, row), r.text) << "row " << row;
    // The written cells carry the row's colour; the clear left the rest light grey.
    const int written = static_cast<int>(sim::decode_utf8(r.text).size());
    if (written > 0) {
      // `written` counts characters from column 1, leading blanks included, so it is also the
      // text's last column. Row 1 is checked from column 19 only, past its leading blanks.
      const int first = row == 1 ? 19 : 1;
      EXPECT_EQ(row_attr(bench, row, first, written), r.attr) << "row " << row;
    }
    if (written < 80) {
      EXPECT_EQ(row_attr(bench, row, written + 1, 80), 0x07) << "row " << row;
    }
  }
  for (int row = 14; row <= 25; ++row)
    EXPECT_EQ(row_text(bench, row), "");
  EXPECT_EQ(bench.screen().cursor_col(), 1);
  EXPECT_EQ(bench.screen().cursor_row(), 14);
  EXPECT_TRUE(bench.screen().cursor_visible());
}

TEST(OrvaneMenu, UnlistedKeysChangeNothingAndEscEndsWithTheCursorHidden) {
  const auto before = run({"--keys", "", "orvane", "300", "5"});
  // A two-code key can select a test through its second code: Alt+N gives 31h, the code of "1".
  // Any key added here must therefore avoid second codes 31h to 34h.
  const auto idle = run({"--keys", "0567895aZ{enter}{space}{f1}{alt+x}{up}ж", "--trace",
                         "/dev/null", "orvane", "300", "5"});
  EXPECT_EQ(idle.reason, sim::EndReason::kNoKeysLeft);
  EXPECT_EQ(idle.bench->screen().memory()[0], before.bench->screen().memory()[0]);
  // 4000 bytes are the whole 80 by 25 page, a character and an attribute per cell, so a change of
  // colour alone would fail too.
  EXPECT_TRUE(std::equal(idle.bench->screen().memory(), idle.bench->screen().memory() + 4000,
                         before.bench->screen().memory()));
  EXPECT_EQ(idle.bench->screen().cursor_row(), 14);
  EXPECT_EQ(idle.bench->screen().cursor_col(), 1);
  EXPECT_TRUE(idle.bench->screen().cursor_visible());
  EXPECT_TRUE(port_accesses(idle.trace).empty());

  const auto esc = run({"--keys", "x{wait:5}{esc}", "orvane", "300", "5"});
  EXPECT_EQ(esc.reason, sim::EndReason::kProgramEnded);
  EXPECT_EQ(esc.exit_status, 0);
  for (int row = 1; row <= 25; ++row) {
    EXPECT_EQ(row_text(*esc.bench, row), "");
    EXPECT_EQ(row_attr(*esc.bench, row), 0x07);
  }
  EXPECT_FALSE(esc.bench->screen().cursor_visible());
  EXPECT_EQ(esc.bench->screen().cursor_row(), 1);
}

TEST(OrvaneMenu, TheMenuKeepsTheBackgroundTheScreenHadAtStart) {
  // White on blue under the cursor at start, with blink: every colour keeps the blue background.
  benchsim::Scenario s = scenario({"--keys", "", "orvane", "300", "5"});
  // 9Fh is blink (80h), blue background (10h) and white (0Fh). The menu keeps just the 10h: white
  // text becomes 1Fh and light grey 17h, with the blink bit dropped.
  s.bench.start_attr = 0x9F;
  const auto result = benchsim::run_scenario(s);
  EXPECT_EQ(row_attr(*result.bench, 1, 19, 54), 0x1F);
  EXPECT_EQ(row_attr(*result.bench, 4, 1, 21), 0x17);
  EXPECT_EQ(row_attr(*result.bench, 20), 0x1F);  // the clear, in the attribute at start
}

}  // namespace
