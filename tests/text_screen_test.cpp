// The screen's window scroll (video BIOS function 06h) on a screen whose every cell tells where
// it stands.
#include <gtest/gtest.h>

#include "sim/text_screen.h"

namespace {

// Each cell holds its row as 'A' + row - 1 and its column as the attribute.
sim::TextScreen labelled_screen() {
  sim::TextScreen screen;
  for (int row = 1; row <= sim::TextScreen::kRows; ++row) {
    for (int col = 1; col <= sim::TextScreen::kCols; ++col)
      screen.put(col, row, static_cast<uint8_t>('A' + row - 1), static_cast<uint8_t>(col));
  }
  return screen;
}

// What a cell holds after a scroll, read from its labels: the row its content came from (0 for
// a blank in the fill attribute), or -1 for anything else.
int source_row(const sim::TextScreen &screen, int col, int row, uint8_t fill) {
  const uint8_t c = screen.ch(col, row), a = screen.attr(col, row);
  if (c == ' ' && a == fill) return 0;
  if (a == col && c >= 'A' && c < 'A' + sim::TextScreen::kRows) return c - 'A' + 1;
  return -1;
}

TEST(TextScreen, WindowScrollMovesOnlyTheWindowAndBlanksTheRowsComingIn) {
  constexpr uint8_t kFill = 0x1F;
  const struct {
    int left, top, right, bottom, lines;
    // The window as it takes effect (cut at the screen's edge), and the shift inside it.
    int eff_right, eff_bottom, shift;
  } cases[] = {
      {10, 5, 20, 9, 2, 20, 9, 2},       // a window inside the screen
      {10, 5, 20, 9, 0, 20, 9, 5},       // 0 lines clear the window
      {10, 5, 20, 9, 7, 20, 9, 5},       // more lines than the window has rows clear it too
      {70, 20, 200, 200, 1, 80, 25, 1},  // a window past the edge is cut there
      {1, 1, 80, 25, 3, 80, 25, 3},      // the whole screen
      {1, 1, 80, 25, 25, 80, 25, 25},    // the whole screen cleared
  };
  for (const auto &c : cases) {
    sim::TextScreen screen = labelled_screen();
    screen.scroll_window(c.left, c.top, c.right, c.bottom, c.lines, kFill);
    for (int row = 1; row <= sim::TextScreen::kRows; ++row) {
      for (int col = 1; col <= sim::TextScreen::kCols; ++col) {
        const bool inside =
            col >= c.left && col <= c.eff_right && row >= c.top && row <= c.eff_bottom;
        int expected = row;
        if (inside) expected = row + c.shift <= c.eff_bottom ? row + c.shift : 0;
        ASSERT_EQ(source_row(screen, col, row, kFill), expected)
            << "window " << c.left << "," << c.top << " to " << c.right << "," << c.bottom << " by "
            << c.lines << ": cell " << col << "," << row;
      }
    }
  }
}

TEST(TextScreen, AnEmptyWindowScrollsNothing) {
  sim::TextScreen screen = labelled_screen();
  screen.scroll_window(30, 10, 29, 12, 1, 0x1F);  // right of the window before its left
  screen.scroll_window(30, 12, 40, 11, 1, 0x1F);  // its bottom above its top
  for (int row = 1; row <= sim::TextScreen::kRows; ++row) {
    for (int col = 1; col <= sim::TextScreen::kCols; ++col)
      ASSERT_EQ(source_row(screen, col, row, 0x1F), row) << col << "," << row;
  }
}

}  // namespace

// A byte that starts no well-formed character is one U+FFFD, and the bytes after it are read on
// their own: a lead byte does not swallow what follows it.
TEST(Utf8, IllFormedBytesDecodeAsReplacementCharactersOneByOne) {
  const struct {
    const char *text;
    std::u32string code_points;
  } cases[] = {
      {"\xd0\x94", U"\u0414"},
      {"\xd0"
       "4",
       U"\uFFFD4"},
      {"\xc3", U"\uFFFD"},
      {"\xc0\xaf", U"\uFFFD\uFFFD"},
      {"\xed\xa0\x80", U"\uFFFD\uFFFD\uFFFD"},
      {"\xf0\x9f\x98\x80x", U"\U0001F600x"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(sim::decode_utf8(c.text), c.code_points) << c.text;
  }
}
