// The 80x25 colour text screen: cells of a code page 866 character and an attribute in the
// B800 memory layout (character at even, attribute at odd addresses), the hardware cursor and its
// shape, and the few video BIOS services the programs use on it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace sim {

class TextScreen {
 public:
  static constexpr int kCols = 80;
  static constexpr int kRows = 25;
  static constexpr uint8_t kStartAttr = 0x07;  // light grey on black
  // Cursor shapes as the video BIOS's start and end scan lines (int 10h function 01h).
  static constexpr uint16_t kCursorNormal = 0x0607;
  static constexpr uint16_t kCursorSolid = 0x0007;
  static constexpr uint16_t kCursorHidden = 0x2000;

  TextScreen();

  // Video memory as the B800 segment holds it: kCols * kRows * 2 bytes.
  uint8_t *memory() { return page_.cells.data(); }
  const uint8_t *memory() const { return page_.cells.data(); }
  // The whole 4 KiB page that holds video memory.
  static constexpr size_t kPageBytes = 4096;
  uint8_t *page() { return page_.cells.data(); }

  // Cells and the cursor count from 1, as the programs do.
  uint8_t ch(int col, int row) const { return page_.cells[offset(col, row)]; }
  uint8_t attr(int col, int row) const { return page_.cells[offset(col, row) + 1]; }
  void put(int col, int row, uint8_t ch, uint8_t attr);
  void put_char(int col, int row, uint8_t ch);  // keeps the cell's attribute

  // Scrolls the whole screen up; the new rows are spaces in `attr`. 0 lines clears it.
  void scroll_up(int lines, uint8_t attr);
  // Scrolls the window from (left, top) to (right, bottom) up, as the video BIOS's function 06h
  // does: the rows coming in are spaces in `attr`; 0 lines, or as many as the window has rows,
  // clear it. A window reaching past the screen is cut at its edge; an empty one is left alone.
  void scroll_window(int left, int top, int right, int bottom, int lines, uint8_t attr);

  int cursor_col() const { return cursor_col_; }
  int cursor_row() const { return cursor_row_; }
  void set_cursor(int col, int row);
  uint16_t cursor_shape() const { return cursor_shape_; }
  void set_cursor_shape(uint16_t shape) { cursor_shape_ = shape; }
  bool cursor_visible() const { return (cursor_shape_ & 0x2000) == 0; }

  void bell() { ++bells_; }
  int bells() const { return bells_; }

  // The BIOS teletype (what DOS's console device writes through): characters only, keeping the
  // cells' attributes; bell, backspace, line feed and carriage return act; wraps after column 80;
  // scrolls on row 25 with the attribute of the cell at the cursor, as the BIOS does.
  void teletype(uint8_t byte);

  // A row as UTF-8 text, the code page 866 glyphs as Unicode.
  std::string row_text(int row) const;
  // A row's attributes as 160 hex digits, two per cell.
  std::string row_attrs(int row) const;

  // Counts every change of the cells or the cursor, so that a front end redraws only on change.
  uint64_t generation() const { return generation_; }

 private:
  // Rows first_row to last_row as spaces in `a`.
  void blank(int first_row, int last_row, uint8_t a);
  static size_t offset(int col, int row) {
    return static_cast<size_t>(((row - 1) * kCols + (col - 1)) * 2);
  }

  // Video memory fills the first 4000 bytes of one 4 KiB page of its own, so that an emulated
  // PC can map the page at B8000 and share it.
  struct alignas(kPageBytes) VideoPage {
    std::array<uint8_t, kCols * kRows * 2> cells{};
    std::array<uint8_t, kPageBytes - kCols * kRows * 2> beyond{};
  };
  VideoPage page_;
  int cursor_col_ = 1;
  int cursor_row_ = 1;
  uint16_t cursor_shape_ = kCursorNormal;
  int bells_ = 0;
  uint64_t generation_ = 0;
};

// The Unicode code point of a code page 866 character as the PC's screen shows it (the control
// codes 1 to 31 and 127 as their glyphs, 0 as a space).
char32_t cp866_glyph(uint8_t code);
// The code page 866 code of a Unicode character, or -1 where it has none.
int cp866_from_unicode(char32_t code_point);
// UTF-8 of one code point.
std::string utf8(char32_t code_point);
// The length of the well-formed UTF-8 character that starts at `at` in `text`, or 0 where none
// does (a stray continuation byte, a character cut short, an overlong form, a surrogate, past
// U+10FFFF).
size_t utf8_length_at(std::string_view text, size_t at);
// The code points of a UTF-8 text; a byte that starts no well-formed character is U+FFFD.
std::u32string decode_utf8(const std::string &text);
// A UTF-8 text as code page 866 bytes; characters without a code become '?'.
std::string utf8_to_cp866(const std::string &text);

}  // namespace sim
