// The keyboard's queue of codes as DOS hands them to a program, DOS's break check taking a Ctrl-C
// from it, a Ctrl-Break, and the scan codes of the keys without a character.
#include "sim/keyboard.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace sim {
namespace {

using Codes = std::vector<uint8_t>;

Codes waiting_codes(const Keyboard &keyboard) {
  return {keyboard.codes().begin(), keyboard.codes().end()};
}

TEST(Keyboard, CodesAreTakenInTheOrderTheyWerePressed) {
  Keyboard keyboard;
  EXPECT_FALSE(keyboard.waiting());
  keyboard.press({'a', 0, 59});  // 'a', then F1 as 0 and its scan code
  keyboard.press({'b'});
  EXPECT_EQ(keyboard.size(), 4u);
  EXPECT_EQ(waiting_codes(keyboard), (Codes{'a', 0, 59, 'b'}));
  Codes taken;
  while (keyboard.waiting())
    taken.push_back(keyboard.take());
  EXPECT_EQ(taken, (Codes{'a', 0, 59, 'b'}));
  EXPECT_EQ(keyboard.size(), 0u);
  keyboard.press({'c'});  // the emptied queue takes new codes
  EXPECT_EQ(waiting_codes(keyboard), Codes{'c'});
}

TEST(Keyboard, TheProgramHearsOfATakeBeforeTheCodeLeaves) {
  Keyboard keyboard;
  keyboard.press({'x', 'y'});
  Codes seen;
  keyboard.on_take = [&] { seen = waiting_codes(keyboard); };
  EXPECT_EQ(keyboard.take(), 'x');
  EXPECT_EQ(seen, (Codes{'x', 'y'}));
}

// A take from an empty queue is refused, and the read position stays where it was: the queue's
// size stays right and the next code pressed is the next one taken.
TEST(Keyboard, ATakeFromAnEmptyQueueLeavesItEmptyAndUsable) {
  for (const Codes &before : {Codes{}, Codes{'a'}}) {
    Keyboard keyboard;
    keyboard.press(before);
    for (size_t i = 0; i < before.size(); ++i)
      keyboard.take();
    EXPECT_THROW(keyboard.take(), std::out_of_range);
    EXPECT_FALSE(keyboard.waiting());
    EXPECT_EQ(keyboard.size(), 0u);
    keyboard.press({'q'});
    ASSERT_EQ(keyboard.size(), 1u);
    EXPECT_EQ(keyboard.take(), 'q');
  }
}

// DOS's break check takes a Ctrl-C only when it is first in line.
TEST(Keyboard, TheBreakCheckTakesACtrlCFirstInLineOnly) {
  constexpr uint8_t kCtrlC = Keyboard::kCtrlC;
  const struct {
    Codes pressed;
    bool taken;
    Codes left;
  } cases[] = {
      {{}, false, {}},
      {{kCtrlC}, true, {}},
      {{kCtrlC, 'x'}, true, {'x'}},
      {{'x', kCtrlC}, false, {'x', kCtrlC}},
  };
  for (const auto &c : cases) {
    Keyboard keyboard;
    keyboard.press(c.pressed);
    int takes = 0;
    keyboard.on_take = [&] { ++takes; };
    EXPECT_EQ(keyboard.take_ctrl_c(), c.taken) << testing::PrintToString(c.pressed);
    EXPECT_EQ(waiting_codes(keyboard), c.left) << testing::PrintToString(c.pressed);
    EXPECT_EQ(takes, 0) << "the program took nothing";
  }
}

// A Ctrl-Break empties the BIOS's buffer, a scan code still to come after its 0 included, and
// leaves a Ctrl-C with the console driver that comes before any key typed after it, to a read
// or to the break check, once.
TEST(Keyboard, ACtrlBreakEmptiesTheBufferAndLeavesOneCtrlCThatComesFirst) {
  for (const bool read : {true, false}) {
    SCOPED_TRACE(read ? "read" : "break check");
    Keyboard keyboard;
    keyboard.press({'a', 0, 59});
    EXPECT_EQ(keyboard.take(), 'a');
    EXPECT_EQ(keyboard.take(), 0);
    keyboard.ctrl_break();
    EXPECT_TRUE(keyboard.waiting());
    EXPECT_TRUE(keyboard.break_held());
    EXPECT_EQ(keyboard.size(), 0u);  // the buffer holds none of it
    keyboard.press({'x'});
    if (read) {
      EXPECT_EQ(keyboard.take(), Keyboard::kCtrlC);
    } else {
      EXPECT_TRUE(keyboard.take_ctrl_c());
    }
    EXPECT_FALSE(keyboard.break_held());
    EXPECT_FALSE(keyboard.take_ctrl_c());  // used up
    EXPECT_EQ(waiting_codes(keyboard), Codes{'x'});
  }
}

TEST(Keyboard, KeysWithoutACharacterHaveTheirScanCodes) {
  const struct {
    char32_t c;
    int scan;
  } alt[] = {{'q', 16},  {'P', 25},  {'a', 30},  {'l', 38}, {'z', 44}, {'M', 50},
             {'1', 120}, {'9', 128}, {'0', 129}, {'!', -1}, {U'ж', -1}};
  for (const auto &c : alt)
    EXPECT_EQ(alt_scan_code(c.c), c.scan) << static_cast<uint32_t>(c.c);
  const struct {
    const char *name;
    int scan;
  } named[] = {{"f1", 59},  {"f10", 68}, {"home", 71}, {"up", 72},
               {"del", 83}, {"f11", -1}, {"", -1}};
  for (const auto &c : named)
    EXPECT_EQ(extended_scan_code(c.name), c.scan) << c.name;
}

}  // namespace
}  // namespace sim
