// orvane, the interactive tester: start-up checks, then the menu frame.
#include "board/platform.h"
#include "board/regs.h"
#include "board/str2hex.h"
#include "orvane/menu.h"
#include "orvane/orvane.h"

// start_up_checks sets both before the menu appears; the tests derive channel addresses from the
// base, and the hooking code takes its vector from the IRQ.
uint16_t ORVANE_BASE;
uint8_t ORVANE_IRQ;

namespace {

enum : uint8_t {
  KEY_ESC = 0x1B,
  ROW_TITLE = 14,
  ROW_OUTCOME = 15,
  SCREEN_COLS = 80,
};

[[noreturn]] void refuse_argument_count() {
  stdout_write("Программа тестирования модуля ORVANE, v1.1\n");
  stdout_write("Пример вызова:\n");
  stdout_write("orvane.exe BASE IRQ\n");
  stdout_write("BASE - базовый адрес модуля.\n");
  stdout_write("IRQ - номер прерывания модуля\n");
  stdout_write("Мало параметров... Выход...\n");
  end_program(0);
}

// The accepted lines are exactly those that have a vector number in int_vect.
bool irq_accepted(uint8_t irq) {
  // The bound comes first, so that int_vect is indexed only below 16.
  return irq < 16 && int_vect[irq] != 0;
}

// The count is checked before argv[1] and argv[2] are read. Each refusal ends the program, so a
// global is set only from a value that passed its check.
void start_up_checks(int argc, char *argv[]) {
  if (argc != 3) refuse_argument_count();

  uint32_t base = 0;
  // Only the low 16 bits count: 10300 gives base 300h, while 10000 parses but is refused because
  // its low half is 0.
  if (!str2hex_orvane(argv[1], &base) || (uint16_t)base == 0) {
    stdout_write("Первый параметр задан некорректно... Выход...\n");
    end_program(0);
  }
  ORVANE_BASE = (uint16_t)base;

  const uint8_t irq = (uint8_t)decimal_value(argv[2]);
  if (!irq_accepted(irq)) {
    stdout_write("Второй параметр задан некорректно... Выход...\n");
    end_program(0);
  }
  ORVANE_IRQ = irq;
}

// The text fills rows 1 to 13, counting the blank rows made by the leading \n, and leaves the
// cursor on row 14, which is ROW_TITLE. A line added here must move ROW_TITLE and ROW_OUTCOME too,
// or the tests would write over the menu.
void draw_menu() {
  clear_screen();
  set_text_colour(COLOUR_WHITE);
  console_write("                  Программа тестирования модуля ORVANE\n\r");
  set_text_colour(COLOUR_WHITE);
  console_write("\nКонфигурация модуля:\r\n");
  set_text_colour(COLOUR_LIGHT_GREY);
  console_write("Базовый адрес....%.3Xh\n\r", ORVANE_BASE);
  console_write("IRQ..............%d\n\r", ORVANE_IRQ);
  set_text_colour(COLOUR_WHITE);
  console_write("\nДоступные тесты:\r\n");
  set_text_colour(COLOUR_LIGHT_GREY);
  console_write("1 - тест всех COM портов в режиме RS232\n\r");
  console_write("2 - тест COM портов n5,6 в режиме RS422 (full duplex)\n\r");
  console_write("3 - тест COM портов n5,6 в режиме RS485 (half duplex)\n\r");
  console_write("4 - тест разовых команд\n\r");
  console_write("Esc - выход\n\r");
  set_text_colour(COLOUR_WHITE);
  console_write("Выберите номер теста:\r\n");
  set_text_colour(COLOUR_LIGHT_GREY);
}

const MenuRow *find_row(uint8_t key) {
  // The closing row has key 0, so a key code of 0 also finds nothing.
  for (const MenuRow *row = menu_rows; row->key != 0; ++row) {
    if (row->key == key) return row;
  }
  return nullptr;
}

void run_test_cycle(const MenuRow &row) {
  move_cursor(1, ROW_TITLE);
  console_write(row.title);
  console_write("Идет тестирование ...");

  const RunnerOutcome outcome = row.runner();

  // The title's \n\r put the progress text on row 15, so the outcome is written over it.
  move_cursor(1, ROW_OUTCOME);
  // An outcome line as wide as the screen (the pair test's timeout with four-digit addresses)
  // takes the cursor on to the next row: it is brought back so that the prompt still lands on
  // row 16, and the line's last cell is blanked with the rest of the test area.
  bool full_width = false;
  if (outcome.result == RESULT_PASSED) {
    set_text_colour(COLOUR_GREEN);
    // The padding wipes what is left of the progress text, and \r keeps the cursor on row 15 for
    // the prompt's \n to step down from.
    console_write(
        "Тест пройден. Ошибок не обнаружено.                                            \r");
  } else {
    set_text_colour(COLOUR_RED);
    const char *message =
        outcome.result == RESULT_DATA_ERRORS ? row.data_error_message : row.timeout_message;
    // The pair timeout takes 78 columns with two three-digit addresses and 80 with two four-digit
    // ones, so the width is known only once the addresses are filled in.
    full_width = formatted_length(message, outcome.address1, outcome.address2) >= SCREEN_COLS;
    console_write(message, outcome.address1, outcome.address2);
    if (full_width) move_cursor(1, ROW_OUTCOME);
  }
  set_text_colour(COLOUR_LIGHT_GREY);
  console_write("\nНажмите любую клавишу                                                         ");

  if (read_key() == 0) read_key();  // a two-code key is taken whole

  // Blanks rows 14, 15 and 16 (title, outcome and prompt) and leaves the menu above as it was,
  // which is why it is drawn only once.
  move_cursor(1, ROW_TITLE);
  console_write(
      "                                                                               \n\r");
  console_write(
      "                                                                               \n\r");
  console_write(
      "                                                                                \r");
  if (full_width) {
    move_cursor(SCREEN_COLS, ROW_OUTCOME);
    console_write(" ");
  }
  move_cursor(1, ROW_TITLE);
}

// The cursor is visible only during the wait for a key and stays hidden while a test runs. Keys
// without a row are ignored.
[[noreturn]] void key_loop() {
  for (;;) {
    set_cursor_shape(CURSOR_NORMAL);
    const uint8_t key = read_key();
    set_cursor_shape(CURSOR_HIDDEN);
    if (key == KEY_ESC) {
      clear_screen();
      end_program(0);
    }
    const MenuRow *row = find_row(key);
    if (row != nullptr) run_test_cycle(*row);
  }
}

}  // namespace

int main(int argc, char *argv[]) {
  start_up_checks(argc, argv);
  draw_menu();
  key_loop();
}
