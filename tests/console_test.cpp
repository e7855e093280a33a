// The console writer and standard output of the portable layer, on the bench's screen.
#include <gtest/gtest.h>

#include <string>

#include "board/conio.h"
#include "board/platform.h"
#include "board/stdio.h"
#include "platform/native/native_platform.h"
#include "sim/bench.h"

namespace {

// Each test gets a new bench and machine. The order of the two members matters: machine_ is built
// on bench_, so bench_ must be declared first, which also means it is destroyed last.
class Console : public ::testing::Test {
 protected:
  explicit Console(sim::BenchConfig config = {}) : bench_(config), machine_(bench_, {}) {}
  void SetUp() override {
    stdout_start();
    console_start();
  }
  // Sets the screen's cursor directly, so a test can start anywhere without going through
  // move_cursor, which has its own test below.
  void at(int col, int row) { bench_.screen().set_cursor(col, row); }
  void expect_cursor(int col, int row) {
    EXPECT_EQ(bench_.screen().cursor_col(), col);
    EXPECT_EQ(bench_.screen().cursor_row(), row);
  }
  sim::Bench bench_;
  native::NativeMachine machine_;
};

// The wrap happens as soon as column 80 is filled, not when the next glyph comes: 80 glyphs from
// (1,1) leave the cursor at (1,2).
TEST_F(Console, WrapsAfterColumn80) {
  console_write(std::string(80, 'x').c_str());
  expect_cursor(1, 2);
  at(1, 5);
  console_write(std::string(79, 'y').c_str());
  expect_cursor(80, 5);
  EXPECT_EQ(bench_.screen().ch(79, 5), 'y');
  console_write("z\r");  // a carriage return after a glyph in column 80 stays on the next row
  expect_cursor(1, 6);
  EXPECT_EQ(bench_.screen().ch(80, 5), 'z');
}

TEST_F(Console, LineFeedCarriageReturnAndBackspaceMoveTheCursorAndTheBellRings) {
  at(37, 10);
  console_write("\n");
  expect_cursor(37, 11);
  console_write("\r");
  expect_cursor(1, 11);
  // In column 1 a backspace stays put; it does not go back to the end of the row above.
  console_write("\b");
  expect_cursor(1, 11);
  // From column 1, "ab" leads to column 3 and the backspace to 2; the bell moves nothing. The
  // three glyphs that follow fill columns 2 to 4.
  console_write("ab\b\a");
  expect_cursor(2, 11);
  EXPECT_EQ(bench_.screen().ch(2, 11), 'b');  // backspace erases nothing
  EXPECT_EQ(bench_.screen().bells(), 1);
  console_write("\t\v\f");  // ordinary glyphs
  EXPECT_EQ(bench_.screen().ch(2, 11), 9);
  EXPECT_EQ(bench_.screen().ch(4, 11), 12);
  expect_cursor(5, 11);
}

TEST_F(Console, ScrollsOnRow25InTheCurrentAttribute) {
  bench_.screen().put(5, 2, 'q', 0x07);
  set_text_colour(COLOUR_RED);
  at(10, 25);
  console_write("\n");
  expect_cursor(10, 25);
  EXPECT_EQ(bench_.screen().ch(5, 1), 'q');  // row 2 moved up
  for (int col = 1; col <= 80; ++col) {
    EXPECT_EQ(bench_.screen().ch(col, 25), ' ');
    EXPECT_EQ(bench_.screen().attr(col, 25), 0x04);
  }
  // The glyph lands at (80,25) and the scroll it causes carries it to row 24. This second scroll
  // also pushes the 'q' off the top.
  at(80, 25);
  console_write("w");  // the wrap out of row 25 scrolls too
  expect_cursor(1, 25);
  EXPECT_EQ(bench_.screen().ch(80, 24), 'w');
  EXPECT_EQ(bench_.screen().ch(5, 1), ' ');
}

// Columns 1 to 80 and rows 1 to 25 are valid, both ends included. One bad coordinate voids the
// whole move: (81,7) does not even change the row.
TEST_F(Console, MovingTheCursorOutsideTheWindowIsIgnored) {
  move_cursor(12, 7);
  for (auto [col, row] : {std::pair{0, 7}, {81, 7}, {12, 0}, {12, 26}, {-1, -1}}) {
    move_cursor(col, row);
    expect_cursor(12, 7);
  }
  move_cursor(80, 25);
  expect_cursor(80, 25);
}

TEST_F(Console, ClearScreenUsesTheCurrentAttribute) {
  set_text_colour(COLOUR_WHITE);
  clear_screen();
  expect_cursor(1, 1);
  EXPECT_EQ(bench_.screen().attr(40, 13), 0x0F);
}

class BlueConsole : public Console {
 protected:
  // Static because it runs to make the base's argument, before any part of the fixture exists.
  static sim::BenchConfig blue() {
    sim::BenchConfig c;
    c.start_attr = 0x9F;  // blinking white on blue
    return c;
  }
  BlueConsole() : Console(blue()) {}
};

// Worked through: 0x9F without the blink bit 0x80 is 0x1F; red, 4, then replaces the low four bits
// and leaves the blue 1 above them, giving 0x14.
TEST_F(BlueConsole, ColoursKeepTheBackgroundAndDropTheBlink) {
  EXPECT_EQ(console_attribute(), 0x1F);
  set_text_colour(COLOUR_RED);
  EXPECT_EQ(console_attribute(), 0x14);
  console_write("r");
  EXPECT_EQ(bench_.screen().attr(1, 1), 0x14);
}

TEST_F(Console, StandardOutputOnTheConsoleSharesTheCursorAndKeepsTheCells) {
  set_text_colour(COLOUR_GREEN);
  at(1, 3);
  console_write("ab");
  stdout_write("cd\n");
  expect_cursor(1, 4);  // "\n" goes out as CR LF
  EXPECT_EQ(bench_.screen().ch(3, 3), 'c');
  EXPECT_EQ(bench_.screen().attr(3, 3), 0x07);  // the cell's own attribute
  EXPECT_EQ(bench_.screen().attr(2, 3), 0x02);
  // The 'x' goes to (1,4), and the console writer carries on from there at column 2.
  stdout_write("x");
  console_write("y");
  EXPECT_EQ(bench_.screen().ch(2, 4), 'y');
}

class RedirectedConsole : public Console {
 protected:
  static sim::BenchConfig redirected() {
    sim::BenchConfig c;
    c.stdout_redirected = true;
    return c;
  }
  RedirectedConsole() : Console(redirected()) {}
};

// The count is of bytes after the line feeds are expanded: "a\nb\r" becomes five, as a lone
// carriage return gains nothing, and 506 dots make 511.
TEST_F(RedirectedConsole, WritesCrLfForLfAndHoldsUpTo512Bytes) {
  stdout_write("a\nb\r");
  EXPECT_EQ(bench_.stdout_file(), "");  // nothing until the buffer is full or the end
  stdout_write(std::string(506, '.').c_str());
  EXPECT_EQ(bench_.stdout_file(), "");  // 511 bytes held
  stdout_write("\n");                   // CR fills the buffer; LF starts the next one
  ASSERT_EQ(bench_.stdout_file().size(), 512u);
  EXPECT_EQ(bench_.stdout_file().substr(0, 6), "a\r\nb\r.");
  EXPECT_EQ(bench_.stdout_file().back(), '\r');
  stdout_flush();
  EXPECT_EQ(bench_.stdout_file().substr(512), "\n");
  expect_cursor(1, 1);  // the screen saw nothing
}

}  // namespace
