// orvauto: orvane without the technician at the keyboard. It runs ORVANE.EXE from its own
// directory with the card's base address and IRQ line, answers the menu with the tests asked for
// and every prompt with a key, reads each outcome off the screen, and writes a report to standard
// output. Its exit status is the number of tests that failed; 255 when there is no verdict:
// its own arguments refused, ORVANE.EXE not started or refusing its arguments, or a user break.
#include "orvauto/orvauto.h"
#include "board/platform.h"
#include "platform/dos/dos.h"
#include "platform/dos/dos_process.h"
#include "platform/dos/dos_start.h"
#include "platform/dos/psp.h"

extern "C" char __stack_top[];  // dos.ld: the end of the program's memory in its segment

namespace {

enum : uint8_t {
  STATUS_NO_VERDICT = 255,
  COLOUR_MASK = 0x0F,
  PATH_MAX = 127,
  TAIL_MAX = 126,
  PSP_PARAGRAPHS = 0x10,
};

const char kOrvaneName[] = "ORVANE.EXE";
const char kDefaultTests[] = "1234";

void write_usage(const char *reason) {
  stdout_write("Автоматический прогон тестов модуля ORVANE, v1.0\n");
  stdout_write("Пример вызова:\n");
  stdout_write("orvauto.exe BASE IRQ [TESTS]\n");
  stdout_write("BASE - базовый адрес модуля.\n");
  stdout_write("IRQ - номер прерывания модуля\n");
  stdout_write("TESTS - номера тестов по порядку, цифры 1-4 (по умолчанию 1234)\n");
  stdout_write(reason);
}

bool tests_valid(const char *tests) {
  const uint16_t length = text_length(tests);
  if (length == 0 || length > ORVAUTO_MAX_TESTS) return false;
  for (uint16_t i = 0; i < length; ++i) {
    if (tests[i] < '1' || tests[i] > '4') return false;
  }
  return true;
}

// Text from the screen or from the child, written as it is: the formatter would take a "%d" in
// it for a conversion, so a "%" always ends the piece that goes to it.
void write_text(const char *text, uint16_t length) {
  char piece[ORVAUTO_ROW_TEXT + 1];
  uint8_t n = 0;
  for (uint16_t i = 0; i < length; ++i) {
    piece[n++] = text[i];
    if (text[i] == '%' || n == ORVAUTO_ROW_TEXT || i + 1 == length) {
      piece[n] = '\0';
      stdout_write(piece);
      n = 0;
    }
  }
}

// orvane's own output, its lines already ended with CR LF, which the text mode would double.
void write_captured() {
  uint8_t from = 0;
  for (uint8_t i = 0; i < g_run.captured_length; ++i) {
    if (g_run.captured[i] == '\r' && i + 1 < g_run.captured_length &&
        g_run.captured[i + 1] == '\n') {
      write_text(g_run.captured + from, (uint16_t)(i - from));
      from = (uint8_t)(i + 1);
    }
  }
  write_text(g_run.captured + from, (uint16_t)(g_run.captured_length - from));
}

void write_line(const char *text) {
  write_text(text, text_length(text));
  stdout_write("\n");
}

// ORVANE.EXE in the directory that orvauto was started from (its path is argument 0); in the
// current directory when DOS gave no path.
void orvane_path(const char *argv0, char *out) {
  uint8_t dir_end = 0;
  for (uint8_t i = 0; argv0[i] != '\0' && i < PATH_MAX; ++i) {
    if (argv0[i] == '\\' || argv0[i] == ':' || argv0[i] == '/') dir_end = (uint8_t)(i + 1);
  }
  if (dir_end > PATH_MAX - sizeof kOrvaneName) dir_end = 0;
  uint8_t n = 0;
  for (; n < dir_end; ++n)
    out[n] = argv0[n];
  for (const char *p = kOrvaneName; *p != '\0'; ++p)
    out[n++] = *p;
  out[n] = '\0';
}

// BASE and IRQ as orvane's splitter will read them back: quoted when they hold a blank or a
// quote, a quote inside written \".
void add_argument(char *tail, uint8_t *length, const char *arg) {
  bool quote = *arg == '\0';
  for (const char *p = arg; *p != '\0'; ++p) {
    if (*p == ' ' || *p == '\t' || *p == '"') quote = true;
  }
  auto add = [&](char c) {
    if (*length < TAIL_MAX) tail[1 + (*length)++] = c;
  };
  add(' ');
  if (quote) add('"');
  for (const char *p = arg; *p != '\0'; ++p) {
    if (*p == '"') add('\\');
    add(*p);
  }
  if (quote) add('"');
}

char g_path[PATH_MAX + 1];
char g_tail[TAIL_MAX + 2];  // length byte, text, carriage return
DosExecBlock g_block;

// A user break or a divide error while orvauto itself runs: the hook comes off, and the run has
// no verdict.
void break_cleanup() {
  unhook_int21();
  end_program(STATUS_NO_VERDICT);
}

bool passed(const Outcome &o) {
  return (o.colour & COLOUR_MASK) == COLOUR_GREEN;
}

uint8_t write_outcomes() {
  uint8_t failed = 0;
  for (uint8_t i = 0; i < g_run.outcome_count; ++i) {
    const Outcome &o = g_run.outcomes[i];
    char key[3] = {o.key, ' ', '\0'};
    stdout_write(key);
    write_line(o.title);
    write_line(o.line);
    if (!passed(o)) ++failed;
  }
  return failed;
}

}  // namespace

int main(int argc, char *argv[]) {
  if (argc != 3 && argc != 4) {
    write_usage("Неверное число параметров... Выход...\n");
    return STATUS_NO_VERDICT;
  }
  const char *tests = argc == 4 ? argv[3] : kDefaultTests;
  if (!tests_valid(tests)) {
    write_usage("Третий параметр задан некорректно... Выход...\n");
    return STATUS_NO_VERDICT;
  }
  set_break_cleanup(break_cleanup);

  // DOS gave orvauto just the memory it needs; a loader that gave it all would leave none for
  // ORVANE.EXE.
  dos_resize_block(dos_psp(), (uint16_t)(PSP_PARAGRAPHS + ((uint32_t)__stack_top + 15u) / 16u));

  g_run.tests = tests;
  g_run.test_count = (uint8_t)text_length(tests);
  orvane_path(argv[0], g_path);
  uint8_t length = 0;
  add_argument(g_tail, &length, argv[1]);
  add_argument(g_tail, &length, argv[2]);
  g_tail[0] = (char)length;
  g_tail[1 + length] = '\r';
  const uint16_t seg = dos::code_segment();
  g_block = {0, dos::offset_of(g_tail), seg, PSP_FCB1, dos_psp(), PSP_FCB2, dos_psp()};

  hook_int21();
  uint16_t error = 0;
  const bool started = dos_exec(g_path, &g_block, &error);
  unhook_int21();

  if (!started) {
    stdout_write("Не удалось запустить ");
    write_text(g_path, text_length(g_path));
    stdout_write(" (ошибка DOS %d)... Выход...\n", error);
    return STATUS_NO_VERDICT;
  }
  if (g_run.keys_given == 0 && !g_run.at_prompt && !g_run.esc_given) {
    // orvane ended before its menu: it refused BASE or IRQ, and said why.
    write_captured();
    return STATUS_NO_VERDICT;
  }

  write_line(g_run.base_row);
  write_line(g_run.irq_row);
  const uint8_t failed = write_outcomes();
  if (!g_run.esc_given) {
    stdout_write("Тестирование прервано... Выход...\n");
    return STATUS_NO_VERDICT;
  }
  stdout_write("Выполнено тестов: %d, из них не пройдено: %d\n", g_run.outcome_count, failed);
  return failed;
}
