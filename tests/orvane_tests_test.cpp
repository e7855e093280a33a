// orvane's four tests on the simulated card: plugs and faults, keys, then the outcome on the
// screen, standard output, the final hardware state and the order of the port accesses.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/bench_fixture.h"

namespace {

using namespace testing_bench;

struct Case {
  std::string name;
  std::vector<std::string> bench;  // plugs, faults, card
  std::string key;
  std::string title;
  std::string outcome;  // row 15 after the test
  int colour;
  std::string dots;           // what reached standard output (redirected)
  std::vector<int> channels;  // the channels the test used: IER must be 0 after it
};

void PrintTo(const Case &c, std::ostream *os) {
  *os << c.name;
}

class OrvaneTests : public ::testing::TestWithParam<Case> {};

TEST_P(OrvaneTests, ShowTheOutcomeAndLeaveTheChannelsOffAndTheVectorBack) {
  const Case &c = GetParam();
  // The test, then a key for the prompt, then Esc: standard output is written out at the end.
  auto words = with(c.bench, {"--stdout", "/dev/null", "--keys", c.key + "{wait:200000}x{esc}",
                              "--time-limit", "400", "orvane", "300", "5"});
  std::vector<std::string> before_key = c.bench;
  before_key = with(before_key, {"--keys", c.key, "--time-limit", "400", "orvane", "300", "5"});

  const auto shown = run(before_key);  // stops at the prompt: the outcome is on the screen
  ASSERT_EQ(shown.reason, sim::EndReason::kNoKeysLeft);
  const sim::Bench &b = *shown.bench;
  EXPECT_EQ(row_text(b, 14), c.title);
  EXPECT_EQ(row_text(b, 15), c.outcome);
  EXPECT_EQ(row_attr(b, 15, 1, static_cast<int>(sim::decode_utf8(c.outcome).size())), c.colour);
  EXPECT_EQ(row_text(b, 16), kAnyKey);
  EXPECT_FALSE(b.screen().cursor_visible());
  EXPECT_EQ(b.pic().master_imr(), 0x00);
  EXPECT_EQ(b.pic().slave_imr(), 0x00);
  EXPECT_EQ(b.vector(0x0D), b.vector_at_start(0x0D));
  for (int com : c.channels)
    EXPECT_EQ(b.card().uart(com).ier(), 0) << "COM" << com;

  const auto finished = run(words);
  ASSERT_EQ(finished.reason, sim::EndReason::kProgramEnded);
  EXPECT_EQ(finished.bench->stdout_file(), c.dots);
  for (int row = 14; row <= 17; ++row)
    EXPECT_EQ(row_text(*finished.bench, row), "") << row;
}

const Case kCases[] = {
    {"NoPlugTimesOutOnTheFirstPair",
     {},
     "1",
     kRs232Title,
     pair_timeout("300", "308"),
     0x04,
     "",
     {1, 2}},
    {"WithOnlyThePlugOnOneTwoTheSecondPairTimesOut",
     {"--plug", "rs232-12"},
     "1",
     kRs232Title,
     pair_timeout("310", "318"),
     0x04,
     ".........",
     {1, 2, 3, 4}},
    {"AllThreePairsPass",
     kAllRs232,
     "1",
     kRs232Title,
     kPassed,
     0x02,
     std::string(27, '.'),
     {1, 2, 3, 4, 5, 6}},
    {"OneCorruptedByteFailsTheFirstPair",
     with(kAllRs232, {"--fault", "corrupt:COM2:777"}),
     "1",
     kRs232Title,
     pair_error("300", "308"),
     0x04,
     ".........",
     {1, 2}},
    {"CorruptionOnTheLastPairFailsIt",
     with(kAllRs232, {"--fault", "corrupt:COM5:100000"}),
     "1",
     kRs232Title,
     pair_error("320", "328"),
     0x04,
     std::string(27, '.'),
     {5, 6}},
    {"ADeadChannelTimesOutItsPair",
     with(kAllRs232, {"--fault", "dead:COM4"}),
     "1",
     kRs232Title,
     pair_timeout("310", "318"),
     0x04,
     ".........",
     {3, 4}},
    // A stray byte, read as data, puts a second byte into circulation, on whichever channel of
    // the pair it arrives and however near the end: each channel's answer waits in THR behind
    // the one on the wire, so the two follow each other round without meeting, the counts run
    // past 100000 (the poll's tenth dot) with bytes still flowing, and the poll ends the
    // exchange as a data fault.
    {"AStrayByteOnTheFirstChannelRunsThePairPastTheEndAsADataFault",
     with(kAllRs232, {"--fault", "stray:COM1:5000"}),
     "1",
     kRs232Title,
     pair_error("300", "308"),
     0x04,
     "..........",
     {1, 2}},
    {"AStrayByteOnTheSecondChannelRunsThePairPastTheEndAsADataFault",
     with(kAllRs232, {"--fault", "stray:COM2:5000"}),
     "1",
     kRs232Title,
     pair_error("300", "308"),
     0x04,
     "..........",
     {1, 2}},
    {"AStrayByteAfter99991RunsTheCountsPastTheEndAsADataFault",
     with(kAllRs232, {"--fault", "stray:COM2:99991"}),
     "1",
     kRs232Title,
     pair_error("300", "308"),
     0x04,
     "..........",
     {1, 2}},
    {"AStrayByteAfter99992RunsTheCountsPastTheEndAsADataFault",
     with(kAllRs232, {"--fault", "stray:COM2:99992"}),
     "1",
     kRs232Title,
     pair_error("300", "308"),
     0x04,
     "..........",
     {1, 2}},
    {"AStrayByteAfter99993RunsTheCountsPastTheEndAsADataFault",
     with(kAllRs232, {"--fault", "stray:COM2:99993"}),
     "1",
     kRs232Title,
     pair_error("300", "308"),
     0x04,
     "..........",
     {1, 2}},
    // After its last byte the first channel hears one more and answers it: the exchange runs on
    // past 100000 with no end, which the poll ends as a data fault.
    {"AStrayByteAfterTheLastRunsTheCountPastTheEndAsADataFault",
     with(kAllRs232, {"--fault", "stray:COM1:100000"}),
     "1",
     kRs232Title,
     pair_error("300", "308"),
     0x04,
     "..........",
     {1, 2}},
    {"Rs422PassesWithItsPlug",
     {"--plug", "rs422-56"},
     "2",
     kRs422Title,
     kPassed,
     0x02,
     ".........",
     {5, 6}},
    {"Rs422TimesOutWithoutItsPlug",
     {"--plug", "rs232-56"},
     "2",
     kRs422Title,
     pair_timeout("320", "328"),
     0x04,
     "",
     {5, 6}},
    // With no plug, channel 5 in RS-485 mode hears its own bytes and counts to 100000 (ten dots,
    // the last at 100000), while channel 6 never gets one: the poll ends on a stall.
    {"Rs422TimesOutWithTheChannelsInRs485Mode",
     {"--mode56", "rs485"},
     "2",
     kRs422Title,
     pair_timeout("320", "328"),
     0x04,
     "..........",
     {5, 6}},
    {"Rs485EchoPasses", {"--mode56", "rs485"}, "3", kRs485Title, kPassed, 0x02, "", {5, 6}},
    {"Rs485TimesOutWhenChannelFiveIsSilent",
     {"--mode56", "rs485", "--fault", "dead:COM5"},
     "3",
     kRs485Title,
     echo_timeout("320"),
     0x04,
     "",
     {5}},
    {"Rs485TimesOutWhenChannelSixIsSilent",
     {"--mode56", "rs485", "--fault", "dead:COM6"},
     "3",
     kRs485Title,
     echo_timeout("328"),
     0x04,
     "",
     {5, 6}},
    {"Rs485TimesOutInRs422Mode", {}, "3", kRs485Title, echo_timeout("320"), 0x04, "", {5}},
    {"ACorruptedEchoFailsRs485",
     {"--mode56", "rs485", "--fault", "corrupt:COM6:3"},
     "3",
     kRs485Title,
     echo_error("328"),
     0x04,
     "",
     {5, 6}},
    {"AStrayByteFailsRs485",
     {"--mode56", "rs485", "--fault", "stray:COM5:10"},
     "3",
     kRs485Title,
     echo_error("320"),
     0x04,
     "",
     {5}},
    {"RkPassesWithThePlug", {"--plug", "x3"}, "4", kRkTitle, kPassed, 0x02, "..", {}},
    {"RkFailsWithoutChannelThreeWires",
     {"--plug", "x3-no-ch3"},
     "4",
     kRkTitle,
     kRkFailed,
     0x04,
     ".",
     {}},
    {"RkFailsWithNoPlug", {}, "4", kRkTitle, kRkFailed, 0x04, "", {}},
    {"AStuckRkLineFailsTheCheck",
     {"--plug", "x3", "--fault", "rk-stuck:1.3=0"},
     "4",
     kRkTitle,
     kRkFailed,
     0x04,
     "",
     {}},
    {"AnOpenRkWireFailsTheCheck",
     {"--plug", "x3", "--fault", "rk-open:2.6"},
     "4",
     kRkTitle,
     kRkFailed,
     0x04,
     "",
     {}},
    {"AnOpenWireOnChannelThreeFailsAfterTheFirstHalf",
     {"--plug", "x3", "--fault", "rk-open:3.1"},
     "4",
     kRkTitle,
     kRkFailed,
     0x04,
     ".",
     {}},
    {"AWrongIrqLineTimesOutTheFirstPair",
     with(kAllRs232, {"--card", "300:7"}),
     "1",
     kRs232Title,
     pair_timeout("300", "308"),
     0x04,
     "",
     {1, 2}},
    {"TwoCodeKeyStartsTestOne",
     kAllRs232,
     "{alt+n}",
     kRs232Title,
     kPassed,
     0x02,
     std::string(27, '.'),
     {1, 2}},
};

INSTANTIATE_TEST_SUITE_P(Scenarios, OrvaneTests, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return info.param.name; });

TEST(OrvaneTestState, ACompleteExchangeAndWhatEachTestLeaves) {
  const auto r1 = run(with(kAllRs232, {"--keys", "1", "orvane", "300", "5"}));
  const sim::Card &card = r1.bench->card();
  for (int com = 1; com <= 6; ++com) {
    EXPECT_EQ(card.bytes_received(com), 100000u) << com;
    EXPECT_EQ(card.uart(com).mcr(), 0x08) << com;
    EXPECT_EQ(card.uart(com).ier(), 0x00) << com;
    EXPECT_EQ(card.uart(com).divisor(), 1) << com;
    EXPECT_EQ(card.uart(com).lcr(), 0x03) << com;
  }
  // The first channel's last byte is 0x9F, the second's last answer 0xA0.
  EXPECT_EQ(card.uart(2).peek_rbr(), 0x9F);
  EXPECT_EQ(card.uart(1).peek_rbr(), 0xA0);
  EXPECT_EQ(r1.bench->unexpected_interrupts(), 0u);

  const auto r2 = run({"--plug", "rs422-56", "--keys", "2", "orvane", "300", "5"});
  EXPECT_EQ(r2.bench->card().uart(5).mcr(), 0x01);
  EXPECT_EQ(r2.bench->card().uart(6).mcr(), 0x01);
  const auto r3 = run({"--mode56", "rs485", "--keys", "3", "orvane", "300", "5"});
  EXPECT_EQ(r3.bench->card().uart(5).mcr(), 0x00);
  EXPECT_EQ(r3.bench->card().uart(6).mcr(), 0x00);
  EXPECT_EQ(r3.bench->card().bytes_received(6), 100000u);
  EXPECT_EQ(r3.bench->card().uart(6).peek_rbr(), 0x9F);  // the 100000th byte sent
}

TEST(OrvaneTestState, TheRkCheckThreeTimesInARowOnASoundCard) {
  const auto r = run({"--plug", "x3", "--trace", "/dev/null", "--stdout", "/dev/null", "--keys",
                      "4x4x4x{esc}", "orvane", "300", "5"});
  EXPECT_EQ(r.bench->stdout_file(), "......");
  const auto &rk = r.bench->card().rk();
  EXPECT_EQ(rk.direction(1), 0x00);
  EXPECT_EQ(rk.direction(2), 0xFF);
  EXPECT_EQ(rk.direction(3), 0xF0);
  EXPECT_EQ(rk.data(3), 0xF0);
  // Each run's handler ran: 8 interrupts a run, each ending with EOI to the slave, then the master.
  const auto accesses = port_accesses(r.trace);
  int handled = 0;
  for (size_t i = 0; i + 5 < accesses.size(); ++i) {
    if (accesses[i] == "in 0x335 0x00" && accesses[i + 1] == "in 0x335 0x00" &&
        accesses[i + 2] == "out 0x335 0xF0" && accesses[i + 3] == "out 0x335 0x00" &&
        accesses[i + 4] == "out 0xA0 0x20" && accesses[i + 5] == "out 0x20 0x20") {
      ++handled;
    }
  }
  EXPECT_EQ(handled, 24);
  EXPECT_EQ(r.bench->unexpected_interrupts(), 0u);
}

TEST(OrvaneTestState, TheTestHooksUpAndUnhooksInOrder) {
  const auto r = run({"--keys", "1", "--trace", "/dev/null", "orvane", "300", "5"});
  const std::vector<std::string> lines = program_trace(r.trace);
  const std::vector<std::string> expected = {
      "out 0x303 0x80", "out 0x300 0x01", "out 0x301 0x00",        "out 0x303 0x03",
      "out 0x304 0x08", "out 0x30B 0x80", "out 0x308 0x01",        "out 0x309 0x00",
      "out 0x30B 0x03", "out 0x30C 0x08", "in 0x300 0x00",         "in 0x308 0x00",
      "out 0xA1 0xFF",  "out 0x21 0xFF",  "getvec 0x0D F000:FF53", "setvec 0x0D HANDLER",
      "out 0x21 0x00",  "out 0xA1 0x00",  "out 0x301 0x01",        "out 0x309 0x01",
      "out 0x300 0x00", "out 0x301 0x00", "out 0x309 0x00",        "setvec 0x0D F000:FF53",
  };
  EXPECT_EQ(lines, expected);
}

TEST(OrvaneTestState, AWrongBaseTimesOutWithTheAddressesItWasGiven) {
  const auto r = run(with(kAllRs232, {"--keys", "1", "orvane", "200", "5"}));
  EXPECT_EQ(row_text(*r.bench, 15), pair_timeout("200", "208"));
}

TEST(OrvaneFrame, AFullWidthOutcomeLineIsShownWholeAndBlankedWhole) {
  const auto shown = run({"--card", "1000:5", "--keys", "1", "orvane", "1000", "5"});
  const std::string line = pair_timeout("1000", "1008");
  ASSERT_EQ(sim::decode_utf8(line).size(), 80u);
  EXPECT_EQ(row_text(*shown.bench, 15), line);
  EXPECT_EQ(row_text(*shown.bench, 16), kAnyKey);
  EXPECT_EQ(row_text(*shown.bench, 17), "");
  const auto after = run({"--card", "1000:5", "--keys", "1x", "orvane", "1000", "5"});
  for (int row = 14; row <= 17; ++row) {
    EXPECT_EQ(row_text(*after.bench, row), "") << row;
    EXPECT_EQ(row_attr(*after.bench, row), 0x07) << row;
  }
  EXPECT_EQ(after.bench->screen().cursor_row(), 14);
  EXPECT_EQ(after.bench->screen().cursor_col(), 1);
}

TEST(OrvaneFrame, KeysTypedDuringATestAnswerThePromptThenChooseTheNextTest) {
  // x answers the prompt at once, then 4 runs the RK check; Esc at its prompt only dismisses it.
  const auto r =
      run(with(kAllRs232, {"--plug", "x3", "--keys", "1{wait:1000}x4{esc}", "orvane", "300", "5"}));
  EXPECT_EQ(r.reason, sim::EndReason::kNoKeysLeft);
  EXPECT_EQ(row_text(*r.bench, 14), "");
  EXPECT_EQ(row_text(*r.bench, 15), "");
  EXPECT_TRUE(r.bench->screen().cursor_visible());
  EXPECT_EQ(r.bench->card().rk().direction(3), 0xF0);  // the RK check ran
}

TEST(OrvaneFrame, RedirectedOutputLeavesOnlyTheProgressLineWhileATestRuns) {
  const auto mid = run(with(kAllRs232, {"--stdout", "/dev/null", "--keys", "1", "--time-limit",
                                        "20", "orvane", "300", "5"}));
  EXPECT_EQ(mid.reason, sim::EndReason::kTimeLimit);
  EXPECT_EQ(row_text(*mid.bench, 14), kRs232Title);
  EXPECT_EQ(row_text(*mid.bench, 15), kProgress);
  // On the screen, the dots follow the progress line from column 22.
  const auto on_screen =
      run(with(kAllRs232, {"--keys", "1", "--time-limit", "20", "orvane", "300", "5"}));
  const std::string progress = row_text(*on_screen.bench, 15);
  ASSERT_EQ(progress.rfind(kProgress, 0), 0u);
  EXPECT_EQ(progress.substr(kProgress.size()),
            std::string(10, '.'));  // nine of pair 1, one of pair 2
}

TEST(OrvaneBreak, ABreakDuringATestIsLeftToThePromptWhichItAnswers) {
  // DOS looks for a break before every 64th character that it writes to the console, and a test
  // writes only its dots through DOS (27 at most): a break during the first test goes unseen,
  // the test runs to its outcome, and the prompt's key read (no check) gets the Ctrl-C that a
  // Ctrl-Break leaves, or the Ctrl-C typed. The menu then waits, with nothing pending.
  const struct {
    std::string keys;
    std::vector<std::string> bench;
    std::vector<int> channels;
  } cases[] = {
      // A millisecond into the test: a Ctrl-Break typed with the test's key would empty the
      // buffer before the menu reads the key.
      {"1{wait:1}{break}", kAllRs232, {1, 2, 3, 4, 5, 6}},
      {"2{wait:1}{break}", {"--plug", "rs422-56"}, {5, 6}},
      {"3{wait:1}{break}", {"--mode56", "rs485"}, {5, 6}},
      {"4{wait:1}{break}", {"--plug", "x3"}, {}},
      {"1{wait:5000}{ctrl+c}", kAllRs232, {1, 2, 3, 4, 5, 6}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE("keys " + c.keys);
    const auto r =
        run(with(c.bench, {"--trace", "/dev/null", "--keys", c.keys, "orvane", "300", "5"}));
    EXPECT_EQ(r.reason, sim::EndReason::kNoKeysLeft);
    const auto trace = program_trace(r.trace);
    ASSERT_FALSE(trace.empty());
    // The test ran to its end: its last act is the vector's unhooking (the RK check's stage C
    // comes after it), and each channel got its 100000 bytes.
    EXPECT_NE(std::find(trace.begin(), trace.end(), "setvec 0x0D F000:FF53"), trace.end());
    EXPECT_EQ(r.bench->vector(0x0D), r.bench->vector_at_start(0x0D));
    for (int com : c.channels) {
      EXPECT_EQ(r.bench->card().bytes_received(com), 100000u) << "COM" << com;
      EXPECT_EQ(r.bench->card().uart(com).ier(), 0) << "COM" << com;
    }
    for (int row = 14; row <= 16; ++row)  // the prompt was answered: the test area is blank
      EXPECT_EQ(row_text(*r.bench, row), "") << row;
    EXPECT_EQ(row_text(*r.bench, 1).empty(), false);  // the menu stands
    EXPECT_FALSE(r.bench->keyboard().waiting());
  }
}

TEST(OrvaneBreak, ACtrlBreakAtAPromptAnswersItAndIsUsedUp) {
  // The Ctrl-Break answers test 4's prompt; x is then ignored at the menu, and test 1 runs to its
  // outcome.
  const auto r = run({"--plug", "x3", "--plug", "rs232-12", "--keys",
                      "4{wait:500}{break}{wait:100}x{wait:100}1", "orvane", "300", "5"});
  EXPECT_EQ(r.reason, sim::EndReason::kNoKeysLeft);
  EXPECT_EQ(row_text(*r.bench, 14), kRs232Title);
  EXPECT_EQ(row_text(*r.bench, 15), pair_timeout("310", "318"));
  EXPECT_EQ(row_text(*r.bench, 16), kAnyKey);
}

TEST(OrvaneBreak, TheSixtyFourthCharacterThroughDosIsWhereATestNoticesABreak) {
  // 31 runs of the RK check write 62 dots; the next test's first dot is the 63rd character and
  // its second the 64th, which DOS looks for a break before: the Ctrl-C typed behind the test's
  // key ends the program there. The test takes its handler off and turns the channels off first.
  std::string runs;
  for (int i = 0; i < 31; ++i)
    runs += "4x";
  const struct {
    std::string key;
    std::vector<int> channels;
  } cases[] = {{"4", {}}, {"1", {1, 2}}};
  for (const auto &c : cases) {
    SCOPED_TRACE("test " + c.key);
    const auto r = run(with(kAllPlugs, {"--trace", "/dev/null", "--keys", runs + c.key + "{ctrl+c}",
                                        "orvane", "300", "5"}));
    EXPECT_EQ(r.reason, sim::EndReason::kProgramEnded);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(row_text(*r.bench, 15), kProgress + ".^C");  // DOS's echo, and no outcome line
    EXPECT_EQ(row_text(*r.bench, 16), "");
    // The pair test notices it with its handler on the card's vector; the RK check's second dot
    // comes after the check has taken its handler off.
    if (!c.channels.empty()) {
      const auto trace = program_trace(r.trace);
      ASSERT_FALSE(trace.empty());
      EXPECT_EQ(trace.back(), "setvec 0x0D F000:FF53");  // the program's last act
    }
    EXPECT_EQ(r.bench->vector(0x0D), r.bench->vector_at_start(0x0D));
    for (int com : c.channels)
      EXPECT_EQ(r.bench->card().uart(com).ier(), 0) << "COM" << com;
    // The divide-error vector is the program's to put back, the user-break vector DOS's.
    EXPECT_EQ(r.bench->vector(0x00), r.bench->vector_at_start(0x00));
    EXPECT_EQ(r.bench->vector(0x23), r.bench->vector_at_start(0x23));
    EXPECT_FALSE(r.bench->keyboard().waiting());
    EXPECT_EQ(r.bench->unexpected_interrupts(), 0u);
  }
}

TEST(OrvaneBreak, ACtrlCDuringATestWithOutputRedirectedWaitsAsAKey) {
  // DOS checks for a break at writes to the console, not to a file: the dots go to the file and
  // the test runs on with the Ctrl-C waiting.
  const auto r = run(with(kAllRs232, {"--stdout", "/dev/null", "--trace", "/dev/null", "--keys",
                                      "1{ctrl+c}", "--time-limit", "3", "orvane", "300", "5"}));
  EXPECT_EQ(r.reason, sim::EndReason::kTimeLimit);
  const auto waiting = r.bench->keyboard().codes();
  EXPECT_EQ(std::vector<uint8_t>(waiting.begin(), waiting.end()),
            std::vector<uint8_t>{sim::Keyboard::kCtrlC});
  EXPECT_TRUE(r.bench->card_vector_hooked());
  EXPECT_EQ(row_text(*r.bench, 15), "Идет тестирование ...");
}

}  // namespace

namespace {

TEST(OrvaneTiming, TheUartClockSetsThePaceOfTheExchange) {
  // At the 1.8432 MHz clock a pair takes 17.6 s; at half the clock the first 10 s see half the
  // dots.
  const auto count_dots = [](const std::string &clock) {
    const auto r = run({"--plug", "rs232-12", "--uart-clock", clock, "--keys", "1", "--time-limit",
                        "10", "orvane", "300", "5"});
    const std::string progress = row_text(*r.bench, 15);
    return std::count(progress.begin(), progress.end(), '.') - 3;  // the progress line's own three
  };
  EXPECT_EQ(count_dots("1843200"), 5);
  EXPECT_EQ(count_dots("921600"), 2);
}

}  // namespace
