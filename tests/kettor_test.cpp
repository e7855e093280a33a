// kettor, the RK soak tester, run on the bench.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "board/stdio.h"
#include "kettor/soak.h"
#include "platform/native/native_platform.h"
#include "sim/run_loop.h"
#include "tests/bench_fixture.h"

namespace {

using namespace testing_bench;

std::string header(const std::string &limit, const std::string &base) {
  return cp866(kettor_heading(limit, base));
}

std::string status(int pass, int errors) {
  return cp866(kettor_status(pass, errors));
}

TEST(Kettor, UsageAndRefusalTouchNoPort) {
  const std::string usage = cp866(kKettorUsage);
  const std::string refusal = cp866(kKettorBadBase);
  const struct {
    std::string cmdline;
    const std::string &text;
  } cases[] = {
      {"", usage},          {"300", usage},      {"300 1 2", usage},  {"0 1", refusal},
      {"0000 1", refusal},  {"0x30 1", refusal}, {"300h 1", refusal}, {"30G 1", refusal},
      {"10300 1", refusal},  // more than the four digit places
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.cmdline);
    const auto r = run({"--stdout", "/dev/null", "--trace", "/dev/null", "--keys", "", "--cmdline",
                        c.cmdline, "kettor"});
    EXPECT_EQ(r.reason, sim::EndReason::kProgramEnded);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.bench->stdout_file(), c.text);
    EXPECT_TRUE(program_trace(r.trace).empty());
  }
}

TEST(Kettor, OneCleanPassTestsPortByPortAndGivesTheGreenVerdict) {
  const auto r = run({"--stdout", "/dev/null", "--trace", "/dev/null", "--keys", "{wait:100}x",
                      "kettor", "300", "1"});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.bench->stdout_file(),
            header("1", "300") + status(1, 0) + status(1, 0) + status(1, 0));

  std::vector<std::string> expected = {"out 0x330 0x00", "out 0x332 0x00", "out 0x334 0x00"};
  for (int channel = 0; channel < 3; ++channel) {
    char dir[32], data[32];
    std::snprintf(dir, sizeof dir, "out 0x%X 0xFF", 0x330 + 2 * channel);
    expected.push_back(dir);
    for (int v = 0; v < 256; ++v) {
      std::snprintf(data, sizeof data, "out 0x%X 0x%02X", 0x331 + 2 * channel, v);
      expected.push_back(data);
      std::snprintf(data, sizeof data, "in 0x%X 0x%02X", 0x331 + 2 * channel, v);
      expected.push_back(data);
    }
    std::snprintf(dir, sizeof dir, "out 0x%X 0x00", 0x330 + 2 * channel);
    expected.push_back(dir);
  }
  EXPECT_EQ(port_accesses(r.trace), expected);
  for (int channel = 1; channel <= 3; ++channel) {
    EXPECT_EQ(r.bench->card().rk().direction(channel), 0x00);
    EXPECT_EQ(r.bench->card().rk().data(channel), 0xFF);
  }
  // Redirected: the report stands on the screen from where the cursor was, light grey on black.
  EXPECT_EQ(row_text(*r.bench, 2), kKettorPassed);
  EXPECT_EQ(row_attr(*r.bench, 2, 1, 50), 0x02);
  EXPECT_EQ(row_text(*r.bench, 3), kKettorAnyKey);
  EXPECT_EQ(row_attr(*r.bench, 3, 1, 33), 0x07);
}

TEST(Kettor, StandardOutputOnTheScreenSharesTheCursorWithTheReport) {
  const auto r = run({"--card", "30:5", "--keys", "{wait:100}x", "kettor", "30", "2"});
  const sim::Bench &b = *r.bench;
  EXPECT_EQ(row_text(b, 3), "Предел тестирования: 2 байт");
  EXPECT_EQ(row_text(b, 4), "Базовый адрес модуля: 030h");
  EXPECT_EQ(row_text(b, 6), "Выполнено проходов 2, из них ошибок: 0");
  EXPECT_EQ(row_attr(b, 6), 0x07);  // standard output keeps the cells' attributes
  EXPECT_EQ(row_text(b, 7), kKettorPassed);
  EXPECT_EQ(row_text(b, 8), kKettorAnyKey);
  EXPECT_EQ(b.screen().cursor_row(), 9);
  EXPECT_EQ(b.screen().cursor_col(), 1);
  EXPECT_EQ(b.card().rk().data(1), 0xFF);  // base 30: the RK block at 0x60
}

TEST(Kettor, AFaultyRegisterBitIsCountedAndGivesTheRedVerdict) {
  const auto r = run({"--stdout", "/dev/null", "--fault", "rk-bad:2.3=1", "--keys", "{wait:100}x",
                      "kettor", "300", "1"});
  EXPECT_EQ(r.bench->stdout_file(),
            header("1", "300") + status(1, 0) + status(1, 128) + status(1, 128));
  EXPECT_EQ(row_text(*r.bench, 2), kKettorErrors);
  EXPECT_EQ(row_attr(*r.bench, 2, 1, 40), 0x04);
}

TEST(Kettor, WithNoCardEveryReadIsWrong) {
  const auto r =
      run({"--no-card", "--stdout", "/dev/null", "--keys", "{wait:100}x", "kettor", "300", "1"});
  EXPECT_EQ(r.bench->stdout_file(),
            header("1", "300") + status(1, 255) + status(1, 510) + status(1, 765));
  EXPECT_EQ(row_text(*r.bench, 2), kKettorErrors);
}

TEST(Kettor, ATypedAheadKeyRunsNoPassAndIsConsumed) {
  const auto r =
      run({"--stdout", "/dev/null", "--trace", "/dev/null", "--keys", "ab", "kettor", "300", "5"});
  EXPECT_EQ(r.reason, sim::EndReason::kProgramEnded);
  EXPECT_EQ(r.bench->stdout_file(), header("5", "300"));
  EXPECT_EQ(port_accesses(r.trace),
            (std::vector<std::string>{"out 0x330 0x00", "out 0x332 0x00", "out 0x334 0x00"}));
  EXPECT_EQ(row_text(*r.bench, 2), kKettorInterrupted);
  EXPECT_EQ(row_attr(*r.bench, 2, 1, 36), 0x04);
  // One key is consumed, the next one ends it; with only one key it waits for another.
  const auto waiting = run({"--stdout", "/dev/null", "--keys", "a", "kettor", "300", "5"});
  EXPECT_EQ(waiting.reason, sim::EndReason::kNoKeysLeft);
}

TEST(Kettor, AKeyDuringTheLastPassEndsOnTheLimitButReportsTheInterruption) {
  // A pass is 1542 bus cycles of 1 us; the key comes at 2 ms, inside pass 2 of 2.
  const auto r =
      run({"--stdout", "/dev/null", "--keys", "{wait:2}a{wait:10}b", "kettor", "300", "2"});
  EXPECT_EQ(r.reason, sim::EndReason::kProgramEnded);
  EXPECT_EQ(r.bench->stdout_file(), header("2", "300") + status(1, 0) + status(1, 0) +
                                        status(1, 0) + status(2, 0) + status(2, 0) + status(2, 0));
  EXPECT_EQ(row_text(*r.bench, 2), kKettorInterrupted);
}

TEST(Kettor, ABreakEndsTheRunBetweenTwoPassesWithTheEchoInTheRedirectedOutput) {
  // Standard output goes to a file, which DOS does not check for a break: the key check between
  // two passes notices it, a Ctrl-Break as well as a Ctrl-C, which DOS takes there. DOS writes
  // its echo to standard output, the file, at once: after the program's 512-byte blocks written
  // out so far, ahead of what its buffer still holds and writes out as it ends.
  for (const std::string key : {"{break}", "{ctrl+c}"}) {
    SCOPED_TRACE(key);
    const auto r = run({"--plug", "x3", "--stdout", "/dev/null", "--trace", "/dev/null", "--keys",
                        "{wait:10}" + key, "kettor", "300", "0"});
    EXPECT_EQ(r.reason, sim::EndReason::kProgramEnded);
    EXPECT_EQ(r.exit_status, 0);
    std::string out = r.bench->stdout_file();
    const size_t echo = out.find("^C\r\n");
    ASSERT_NE(echo, std::string::npos);
    EXPECT_EQ(echo % STDOUT_BUFFER_SIZE, 0u) << echo;
    EXPECT_GT(echo, 0u);
    out.erase(echo, 4);
    const std::string head = header("0", "300");
    ASSERT_EQ(out.substr(0, head.size()), head);
    std::string expected = head;
    const size_t lines = std::count(out.begin() + static_cast<long>(head.size()), out.end(), '\r');
    EXPECT_GE(lines, 3u);
    EXPECT_EQ(lines % 3, 0u);  // every pass that began wrote its three lines
    for (size_t k = 0; k < lines; ++k)
      expected += status(static_cast<int>(k / 3 + 1), 0);
    EXPECT_EQ(out, expected);
    EXPECT_EQ(row_text(*r.bench, 1), "");  // nothing of it on the screen
    EXPECT_FALSE(r.bench->keyboard().waiting());
  }
}

TEST(Kettor, ACtrlCOnTheScreenIsNoticedAtTheNextCheckInsideAStatusLine) {
  // On the screen DOS looks for a break at the key check between two passes and before every
  // 64th character it writes, so the echo may cut a status line: the screen is what the
  // program's characters up to the check, then "^C" and CR LF, make of it. A pass is 1542 us
  // and writes three lines of about 40 characters: the Ctrl-C at 200 ms is noticed in pass 130,
  // or at its end.
  const auto r = run({"--keys", "{wait:200}{ctrl+c}", "kettor", "300", "0"});
  EXPECT_EQ(r.reason, sim::EndReason::kProgramEnded);
  EXPECT_EQ(r.exit_status, 0);
  const std::string head = header("0", "300");
  std::string stream = head;
  std::vector<size_t> pass_ends;
  for (int pass = 1; pass <= 140; ++pass) {
    for (int line = 0; line < 3; ++line)
      stream += status(pass, 0);
    pass_ends.push_back(stream.size());
  }
  const sim::TextScreen &shown = r.bench->screen();
  const auto shown_after = [&](size_t written) {
    sim::TextScreen screen;
    for (const char c : stream.substr(0, written) + "^C\r\n")
      screen.teletype(static_cast<uint8_t>(c));
    if (screen.cursor_col() != shown.cursor_col() || screen.cursor_row() != shown.cursor_row())
      return false;
    for (int row = 1; row <= sim::TextScreen::kRows; ++row) {
      if (screen.row_text(row) != shown.row_text(row)) return false;
    }
    return true;
  };
  // The three status lines of a pass are alike, so the cut is the one among them that a check
  // comes at.
  std::optional<size_t> cut;
  for (size_t n = pass_ends[128] + 1; n <= pass_ends[129] && !cut; ++n) {
    const bool check = n == pass_ends[129] || n % sim::RunLoop::kCharactersPerCheck == 63;
    if (check && shown_after(n)) cut = n;
  }
  ASSERT_TRUE(cut) << row_text(*r.bench, 6);
  // Here a check inside a line comes first: the echo stands in the middle of row 6.
  EXPECT_NE(*cut, pass_ends[129]);
  EXPECT_NE(row_text(*r.bench, 6).find("^C"), 0u);
  EXPECT_FALSE(r.bench->keyboard().waiting());
  for (int channel = 1; channel <= 3; ++channel)
    EXPECT_EQ(r.bench->card().rk().direction(channel), 0x00) << "channel " << channel;
}

TEST(Kettor, ACtrlCThatTheProgramReadsIsAKeyAndRaisesNoBreak) {
  // At the last prompt the program reads keys with the call that does not check; and the checks
  // take a Ctrl-C only when it is the next key waiting.
  const struct {
    std::string keys, limit, verdict;
  } cases[] = {
      {"{wait:100}{ctrl+c}", "2", kKettorPassed},  // the soak has ended: read at the prompt
      {"x{ctrl+c}", "0", kKettorInterrupted},      // behind x: x stops the soak, then it is read
      // A Ctrl-Break at the prompt: the waiting read gets the Ctrl-C that it leaves.
      {"{wait:2000}{break}", "1", kKettorPassed},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.keys);
    const auto r = run({"--keys", c.keys, "kettor", "300", c.limit});
    EXPECT_EQ(r.reason, sim::EndReason::kProgramEnded);
    EXPECT_EQ(r.exit_status, 0);
    const int verdict_row = r.bench->screen().cursor_row() - 2;
    EXPECT_EQ(row_text(*r.bench, verdict_row), c.verdict);
    EXPECT_EQ(row_text(*r.bench, verdict_row + 1), kKettorAnyKey);
    EXPECT_FALSE(r.bench->keyboard().waiting());
  }
}

TEST(Kettor, ABreakInTheMiddleOfAPassStillLeavesEveryLineAnInput) {
  // On the screen, DOS notices the break at a status line, written while the channel just swept
  // still drives its eight lines: the program makes every line an input before it ends.
  const auto r = run({"--trace", "/dev/null", "--keys", "{wait:100}{break}", "kettor", "300", "0"});
  EXPECT_EQ(r.reason, sim::EndReason::kProgramEnded);
  EXPECT_EQ(r.exit_status, 0);
  // DOS echoes ^C over the start of the status line, where the line's carriage return left the
  // cursor.
  EXPECT_EQ(row_text(*r.bench, 6).rfind("^Cполнено проходов ", 0), 0u);
  for (int channel = 1; channel <= 3; ++channel)
    EXPECT_EQ(r.bench->card().rk().direction(channel), 0x00) << channel;
  const auto accesses = port_accesses(r.trace);
  ASSERT_GE(accesses.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(accesses.end() - 3, accesses.end()),
            (std::vector<std::string>{"out 0x330 0x00", "out 0x332 0x00", "out 0x334 0x00"}));
}

TEST(Kettor, ALimitOfZeroOrNoDigitsOrPastItsRangeRunsUntilAKey) {
  const struct {
    std::string limit, shown;
  } cases[] = {{"0", "0"}, {"abc", "0"}, {"-1", "-1"}, {"4294967296", "0"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.limit);
    // 20 ms is about 13 passes; an extended key ends it without waiting for another.
    const auto r =
        run({"--stdout", "/dev/null", "--keys", "{wait:20}{f1}", "kettor", "300", c.limit});
    EXPECT_EQ(r.reason, sim::EndReason::kProgramEnded);
    const std::string &out = r.bench->stdout_file();
    ASSERT_EQ(out.rfind(header(c.shown, "300"), 0), 0u);
    EXPECT_NE(out.find(status(12, 0)), std::string::npos);
    EXPECT_EQ(row_text(*r.bench, 2), kKettorInterrupted);
    EXPECT_FALSE(r.bench->keyboard().waiting());
  }
  const auto twelve =
      run({"--stdout", "/dev/null", "--keys", "{wait:1000}x", "kettor", "300", "12x"});
  EXPECT_EQ(
      twelve.bench->stdout_file().size(),
      header("12", "300").size() + 3 * 12 * status(1, 0).size() + 3 * 3 /* "10", "11", "12" */);
  EXPECT_EQ(row_text(*twelve.bench, 2), kKettorPassed);
}

// About 72 minutes of soak with no card takes the error count past 2^31; a pass started there
// shows what the status line makes of it, and the count goes on without a fault (the tests run
// under UndefinedBehaviorSanitizer).
TEST(SoakCounts, GoOnPastTwoToThe31AndShowAsSignedDecimals) {
  sim::BenchConfig config;
  config.card_fitted = false;  // every read 0xFF: 255 errors a channel
  config.stdout_redirected = true;
  sim::Bench bench(config);
  native::NativeMachine machine(bench, {});
  stdout_start();
  const struct {
    uint32_t pass, errors_before, errors_after;
    std::string shown;
  } cases[] = {
      {0x7FFFFFFF, 0x7FFFFF00, 0x800001FD,
       status(2147483647, 2147483647) + status(2147483647, -2147483394) +
           status(2147483647, -2147483139)},
      {0x80000000, 0xFFFFFF00, 0x000001FD,
       status(INT32_MIN, -1) + status(INT32_MIN, 254) + status(INT32_MIN, 509)},
  };
  size_t at = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.pass);
    EXPECT_EQ(soak_pass(0x300, c.pass, c.errors_before), c.errors_after);
    stdout_flush();
    EXPECT_EQ(bench.stdout_file().substr(at), c.shown);
    at = bench.stdout_file().size();
  }
}

}  // namespace
