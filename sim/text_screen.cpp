/*
 * Converts between code page 866, Unicode and UTF-8, and carries out cell writes, scrolling and
 * teletype output on an 80x25 screen. Cell changes land in the one byte array in page_, at even
 * offsets for characters and odd ones for attributes. Teletype output writes a character, works
 * out the next cursor position, scrolls if that lies below the last row, and then stores the
 * cursor. Reading a row back as text goes the other way, from stored code to glyph to UTF-8.
 * Writes, scrolls and cursor settings raise generation_, which tells a display to redraw.
 */
#include "sim/text_screen.h"

#include <algorithm>
#include <cstdio>

namespace sim {

namespace {

// The glyphs of the control codes, as the PC's character generator draws them.
constexpr char32_t kLowGlyphs[32] = {
    U' ',      U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660', U'\u2022',
    U'\u25D8', U'\u25CB', U'\u25D9', U'\u2642', U'\u2640', U'\u266A', U'\u266B', U'\u263C',
    U'\u25BA', U'\u25C4', U'\u2195', U'\u203C', U'\u00B6', U'\u00A7', U'\u25AC', U'\u21A8',
    U'\u2191', U'\u2193', U'\u2192', U'\u2190', U'\u221F', U'\u2194', U'\u25B2', U'\u25BC',
};

// Code page 866 from 0x80 on (checked against iconv in the tests).
constexpr char32_t kHighGlyphs[128] = {
    // 0x80-0x9F: А to Я
    0x0410,
    0x0411,
    0x0412,
    0x0413,
    0x0414,
    0x0415,
    0x0416,
    0x0417,
    0x0418,
    0x0419,
    0x041A,
    0x041B,
    0x041C,
    0x041D,
    0x041E,
    0x041F,
    0x0420,
    0x0421,
    0x0422,
    0x0423,
    0x0424,
    0x0425,
    0x0426,
    0x0427,
    0x0428,
    0x0429,
    0x042A,
    0x042B,
    0x042C,
    0x042D,
    0x042E,
    0x042F,
    // 0xA0-0xAF: а to п
    0x0430,
    0x0431,
    0x0432,
    0x0433,
    0x0434,
    0x0435,
    0x0436,
    0x0437,
    0x0438,
    0x0439,
    0x043A,
    0x043B,
    0x043C,
    0x043D,
    0x043E,
    0x043F,
    // 0xB0-0xDF: shades and box drawing
    0x2591,
    0x2592,
    0x2593,
    0x2502,
    0x2524,
    0x2561,
    0x2562,
    0x2556,
    0x2555,
    0x2563,
    0x2551,
    0x2557,
    0x255D,
    0x255C,
    0x255B,
    0x2510,
    0x2514,
    0x2534,
    0x252C,
    0x251C,
    0x2500,
    0x253C,
    0x255E,
    0x255F,
    0x255A,
    0x2554,
    0x2569,
    0x2566,
    0x2560,
    0x2550,
    0x256C,
    0x2567,
    0x2568,
    0x2564,
    0x2565,
    0x2559,
    0x2558,
    0x2552,
    0x2553,
    0x256B,
    0x256A,
    0x2518,
    0x250C,
    0x2588,
    0x2584,
    0x258C,
    0x2590,
    0x2580,
    // 0xE0-0xEF: р to я
    0x0440,
    0x0441,
    0x0442,
    0x0443,
    0x0444,
    0x0445,
    0x0446,
    0x0447,
    0x0448,
    0x0449,
    0x044A,
    0x044B,
    0x044C,
    0x044D,
    0x044E,
    0x044F,
    // 0xF0-0xFF
    0x0401,
    0x0451,
    0x0404,
    0x0454,
    0x0407,
    0x0457,
    0x040E,
    0x045E,
    0x00B0,
    0x2219,
    0x00B7,
    0x221A,
    0x2116,
    0x00A4,
    0x25A0,
    0x00A0,
};

}  // namespace

// Codes 0x20 to 0x7E equal their Unicode values. 0x7F must be tested before the plain ASCII
// return, since it too is below 0x80 but shows as a house glyph.
char32_t cp866_glyph(uint8_t code) {
  if (code < 0x20) return kLowGlyphs[code];
  if (code == 0x7F) return U'\u2302';
  if (code < 0x80) return code;
  return kHighGlyphs[code - 0x80];
}

// Not a full inverse of cp866_glyph: values below 0x80 pass through as they are, controls
// included, and only the upper table is searched. So U+263A gives -1, although code 1 is drawn
// with that glyph.
int cp866_from_unicode(char32_t cp) {
  if (cp < 0x80) return static_cast<int>(cp);
  for (int i = 0; i < 128; ++i) {
    if (kHighGlyphs[i] == cp) return 0x80 + i;
  }
  return -1;
}

std::string utf8(char32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // Three bytes carry 4 + 6 + 6 bits: U+2191 becomes E2 86 91.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

// `at` must lie inside `text`, because the lead byte is read before any length check.
size_t utf8_length_at(std::string_view text, size_t at) {
  const auto byte = [&text](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the second byte's range
  // C0 and C1 are left out because they could only start overlong forms of values below 0x80.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // shorter forms are overlong
    if (lead == 0xED) high = 0x9F;  // D800-DFFF are surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // past U+10FFFF
  } else {
    return 0;
  }
  // Must come before the continuation bytes are read, or a character cut short at the end would be
  // read past the text.
  if (at + length > text.size()) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  }
  return length;
}

std::u32string decode_utf8(const std::string &text) {
  // Indexed by sequence length: the mask keeps the lead byte's payload bits. Entry 0 is a filler,
  // as length 0 is handled before the lookup.
  static constexpr unsigned char kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  std::u32string out;
  for (size_t i = 0; i < text.size();) {
    const size_t length = utf8_length_at(text, i);
    if (length == 0) {
      out += U'\uFFFD';
      // Advances a single byte, so decoding picks up again at the next possible lead. A lone E2 98
      // at the end of the text therefore yields two U+FFFD.
      ++i;
      continue;
    }
    char32_t cp = static_cast<unsigned char>(text[i]) & kLeadBits[length];
    for (size_t j = 1; j < length; ++j)
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + j]) & 0x3F);
    out += cp;
    i += length;
  }
  return out;
}

std::string utf8_to_cp866(const std::string &text) {
  std::string out;
  for (const char32_t cp : decode_utf8(text)) {
    const int code = cp866_from_unicode(cp);
    out += static_cast<char>(code < 0 ? '?' : code);
  }
  return out;
}

TextScreen::TextScreen() {
  blank(1, kRows, kStartAttr);
}

void TextScreen::blank(int first_row, int last_row, uint8_t a) {
  // The end bound is the start of the row after last_row; for row 25 that is 4000, one past the
  // last cell byte. generation_ is left to the caller.
  for (size_t at = offset(1, first_row); at < offset(1, last_row + 1); at += 2) {
    page_.cells[at] = ' ';
    page_.cells[at + 1] = a;
  }
}

void TextScreen::put(int col, int row, uint8_t c, uint8_t a) {
  // Positions aren't range-checked: col must be 1 to 80 and row 1 to 25. Cell (80, 25) starts at
  // byte 3998.
  const size_t at = offset(col, row);
  page_.cells[at] = c;
  page_.cells[at + 1] = a;
  ++generation_;
}

void TextScreen::put_char(int col, int row, uint8_t c) {
  page_.cells[offset(col, row)] = c;
  ++generation_;
}

void TextScreen::scroll_up(int lines, uint8_t a) {
  if (lines <= 0 || lines >= kRows) lines = kRows;
  const size_t row_bytes = kCols * 2;
  // The destination lies before the source, so a forward copy is sound despite the overlap. For
  // one line, bytes 160 to 3999 move to 0; for 25 lines the source range is empty and blank() does
  // all the work.
  std::copy(page_.cells.begin() + static_cast<long>(row_bytes * lines), page_.cells.end(),
            page_.cells.begin());
  blank(kRows - lines + 1, kRows, a);
  ++generation_;
}

void TextScreen::scroll_window(int left, int top, int right, int bottom, int lines, uint8_t a) {
  right = std::min(right, kCols);
  bottom = std::min(bottom, kRows);
  if (top > bottom || left > right) return;
  // The full screen moves as one block and counts as one generation step, where the loop below
  // counts one per cell.
  if (top == 1 && left == 1 && bottom == kRows && right == kCols) {
    scroll_up(lines >= kRows ? 0 : lines, a);
    return;
  }
  const int height = bottom - top + 1;
  const int shift = lines == 0 || lines >= height ? height : lines;
  // Going from the top down reads each source row before it is overwritten. With rows 5 to 10 and
  // 2 lines, row 5 takes row 7, row 8 takes row 10, and rows 9 and 10 become blank.
  for (int row = top; row <= bottom; ++row) {
    for (int col = left; col <= right; ++col) {
      const int from = row + shift;
      if (from <= bottom) {
        put(col, row, ch(col, from), attr(col, from));
      } else {
        put(col, row, ' ', a);
      }
    }
  }
}

void TextScreen::set_cursor(int col, int row) {
  // Out-of-range positions are pulled to the nearest edge, and generation_ rises even if the
  // cursor stays where it was.
  cursor_col_ = std::clamp(col, 1, kCols);
  cursor_row_ = std::clamp(row, 1, kRows);
  ++generation_;
}

void TextScreen::teletype(uint8_t byte) {
  int col = cursor_col_, row = cursor_row_;
  switch (byte) {
    case 7:
      bell();
      // Returns early, so a bell neither sets the cursor nor raises generation_.
      return;
    case 8:
      // Only moves the cursor: the character there stays, and column 1 does not wrap back to the
      // row above.
      if (col > 1) --col;
      break;
    case 10:
      ++row;
      break;
    case 13:
      col = 1;
      break;
    default:
      put_char(col, row, byte);
      if (++col > kCols) {
        col = 1;
        ++row;
      }
      break;
  }
  if (row > kRows) {
    // The attribute is taken before the rows move, at the column already updated. A character
    // written at (80, 25) wraps to column 1, so the new row takes its attribute from cell (1, 25).
    scroll_up(1, attr(col, kRows));
    row = kRows;
  }
  set_cursor(col, row);
}

std::string TextScreen::row_text(int row) const {
  std::string out;
  for (int col = 1; col <= kCols; ++col)
    out += utf8(cp866_glyph(ch(col, row)));
  return out;
}

std::string TextScreen::row_attrs(int row) const {
  std::string out;
  // Two digits and the terminating NUL; an 8-bit attribute never needs more.
  char hex[3];
  for (int col = 1; col <= kCols; ++col) {
    std::snprintf(hex, sizeof hex, "%02X", attr(col, row));
    out += hex;
  }
  return out;
}

}  // namespace sim
