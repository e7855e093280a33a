// kettor, the soak tester of the RK block: with nothing plugged into X3, each RK channel in turn
// is made all outputs, every byte value is written to its data register and read back, and every
// mismatch is counted, pass after pass, until the pass limit or a key.
#include "board/platform.h"
#include "board/regs.h"
#include "board/str2hex.h"
#include "kettor/soak.h"

static uint16_t BASE;

namespace {

void write_banner() {
  stdout_write("Программа тестирования блока разовых команд модуля ORVANE\n");
  stdout_write("Перед тестированием необходимо отключить от разъема Х3 все кабели и заглушки!\n");
}

[[noreturn]] void refuse_argument_count() {
  write_banner();
  stdout_write("Пример вызова:\n");
  stdout_write("kettor.exe Base TestLimit\n");
  stdout_write("Base - базовый адрес модуля (hex)\n");
  stdout_write("TestLimit - количество проходов теста, если равно 0 - тестирование\n");
  stdout_write("прервется только при нажатии на любую клавишу.\n");
  stdout_write("Мало параметров... Выход\n");
  end_program(0);
}

// Every line an input. A break noticed in the middle of a pass, at a status line written to the
// screen, would otherwise end the run with that channel's lines driven: the run ends with every
// line an input however it ends.
void release_lines() {
  for (uint8_t channel = 1; channel <= 3; ++channel) {
    port_out(rk_direction_register(BASE, channel), RK_DIR_ALL_INPUTS);
  }
}

}  // namespace

int main(int argc, char *argv[]) {
  uint32_t errors = 0;
  if (argc != 3) refuse_argument_count();

  if (!str2hex_kettor(argv[1], &BASE) || BASE == 0) {
    stdout_write("Базовый адрес отсутствует или задан некорректно.\n");
    end_program(0);
  }
  const int32_t limit = decimal_value(argv[2]);

  release_lines();
  set_break_cleanup(release_lines);

  write_banner();
  stdout_write("Предел тестирования: %ld байт\n", limit);
  stdout_write("Базовый адрес модуля: %.3Xh\n", BASE);
  stdout_write("Состояние тестирования:\n");

  // The pass counter wraps to 0 after its largest 32-bit value, and the error counter too.
  uint32_t passes = 0;
  for (;;) {
    if (passes == (uint32_t)limit && limit != 0) break;
    if (key_waiting() != 0) break;
    errors = soak_pass(BASE, passes + 1u, errors);
    ++passes;
  }

  if (key_waiting() != 0) {
    set_text_colour(COLOUR_RED);
    console_write("\nТестирование прервано пользователем!");
  } else if (errors == 0) {
    set_text_colour(COLOUR_GREEN);
    console_write("\nТестирование прошло успешно. Ошибок не обнаружено.");
  } else {
    set_text_colour(COLOUR_RED);
    console_write("\nПри тестировании были обнаружены ошибки!");
  }
  set_text_colour(COLOUR_LIGHT_GREY);
  console_write("\r\nНажмите любую клавишу для выхода!\n\r");

  if (key_waiting() != 0) read_key();
  read_key();
  end_program(0);
}
