// The console: the console writer, the text attribute, the cursor and the keyboard.
#include "board/conio.h"

#include "board/format.h"
#include "board/platform.h"

namespace {

uint8_t g_attr = 0x07;  // the current text attribute

// The console writer's position while one formatted write runs.
struct Position {
  uint8_t col, row, cols, rows;
};
Position g_pos;

void console_byte(uint8_t b) {
  Position &p = g_pos;
  switch (b) {
    case 7:
      plat_bell();
      break;
    case 8:
      if (p.col > 1) --p.col;
      break;
    case 10:
      ++p.row;
      break;
    case 13:
      p.col = 1;
      break;
    default:
      plat_put_cell(p.col, p.row, b, g_attr);
      ++p.col;
      break;
  }
  if (p.col > p.cols) {
    p.col = 1;
    ++p.row;
  }
  if (p.row > p.rows) {
    plat_scroll_up(1, g_attr);
    p.row = p.rows;
  }
}

}  // namespace

void console_start() {
  uint8_t col = 1, row = 1;
  plat_get_cursor(&col, &row);
  // Blink is cleared so that the programs keep the background the screen had there.
  g_attr = (uint8_t)(plat_cell_attr(col, row) & 0x7F);
}

uint8_t console_attribute() {
  return g_attr;
}

void console_write(const char *format, ...) {
  plat_screen_size(&g_pos.cols, &g_pos.rows);
  plat_get_cursor(&g_pos.col, &g_pos.row);
  va_list args;
  va_start(args, format);
  format_to(console_byte, format, args);
  va_end(args);
  plat_set_cursor(g_pos.col, g_pos.row);
}

void clear_screen() {
  plat_scroll_up(0, g_attr);
  plat_set_cursor(1, 1);
}

void set_text_colour(uint8_t colour) {
  g_attr = (uint8_t)((g_attr & 0x70) | (colour & 0x8F));
}

void move_cursor(int col, int row) {
  uint8_t cols = 80, rows = 25;
  plat_screen_size(&cols, &rows);
  if (col < 1 || col > cols || row < 1 || row > rows) return;
  plat_set_cursor((uint8_t)col, (uint8_t)row);
}

void set_cursor_shape(uint8_t shape) {
  plat_cursor_shape(shape);
}

uint8_t read_key() {
  return plat_read_key();
}

int16_t key_waiting() {
  return plat_key_waiting() ? (int16_t)-1 : (int16_t)0;
}
