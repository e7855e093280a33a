// orvauto: orvane without the technician at the keyboard. It runs ORVANE.EXE from its own
// directory once without arguments, for the version in its usage text, and then with the card's
// base address and IRQ line, answers the menu with the tests asked for and every prompt with a
// key, reads each outcome off the screen, and writes a report to standard output: when the run
// began and ended, the programs' versions, the card, each outcome and a verdict. Its exit status
// is the number of tests that failed; 255 when there is no verdict: its own arguments refused,
// ORVANE.EXE not started or refusing its arguments, or a user break.
#include "orvauto/orvauto.h"
#include "board/platform.h"
#include "platform/dos/dos.h"
#include "platform/dos/dos_process.h"
#include "platform/dos/dos_start.h"
#include "platform/dos/psp.h"

extern "C" char __stack_top[];  // dos.ld: the end of the program's memory in its segment

const char kOrvautoVersion[] = "v1.1";

namespace {

enum : uint8_t {
  STATUS_NO_VERDICT = 255,
  PATH_MAX = 127,
  TAIL_MAX = 126,
  PSP_PARAGRAPHS = 0x10,
};

const char kOrvaneName[] = "ORVANE.EXE";
const char kDefaultTests[] = "14";  // what a good card passes together on the standard bench

void write_usage(const char *reason) {
  stdout_write("Автоматический прогон тестов модуля ORVANE, ");
  stdout_write(kOrvautoVersion);
  stdout_write("\nПример вызова:\n");
  stdout_write("orvauto.exe BASE IRQ [TESTS [SERIAL]]\n");
  stdout_write("BASE - базовый адрес модуля.\n");
  stdout_write("IRQ - номер прерывания модуля\n");
  stdout_write("TESTS - номера тестов по порядку, цифры 1-4 (по умолчанию 14)\n");
  stdout_write("SERIAL - заводской номер модуля (буквы, цифры, знаки - и /, не более 16)\n");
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

// A letter of code page 866 (Latin or Cyrillic), a digit, '-' or '/'.
bool serial_char(uint8_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' ||
         c == '/' || (c >= 0x80 && c <= 0xAF) || (c >= 0xE0 && c <= 0xF1);
}

bool serial_valid(const char *serial) {
  const uint16_t length = text_length(serial);
  if (length == 0 || length > ORVAUTO_SERIAL_MAX) return false;
  for (uint16_t i = 0; i < length; ++i) {
    if (!serial_char((uint8_t)serial[i])) return false;
  }
  return true;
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
char g_orvane_version[ORVAUTO_VERSION_MAX + 1];
DosExecBlock g_block;

// A user break or a divide error while orvauto itself runs: the hook comes off, and the run has
// no verdict.
void break_cleanup() {
  unhook_int21();
  end_program(STATUS_NO_VERDICT);
}

// Runs ORVANE.EXE with the tail as it stands, through the hook; false with the DOS error when it
// could not be started.
bool run_orvane(uint16_t *error) {
  g_tail[1 + (uint8_t)g_tail[0]] = '\r';
  const uint16_t seg = dos::code_segment();
  g_block = {0, dos::offset_of(g_tail), seg, PSP_FCB1, dos_psp(), PSP_FCB2, dos_psp()};
  hook_int21();
  const bool started = dos_exec(g_path, &g_block, error);
  unhook_int21();
  return started;
}

// The version that ORVANE.EXE's usage text names at the end of its first line ("..., v1.1");
// "неизвестна" when the line does not end in one.
void take_orvane_version() {
  uint8_t end = 0;
  while (end < g_run.captured_length && g_run.captured[end] != '\r' && g_run.captured[end] != '\n')
    ++end;
  uint8_t start = end;
  while (start > 0 && g_run.captured[start - 1] != ' ')
    --start;
  const uint8_t length = (uint8_t)(end - start);
  const bool named = length >= 2 && length <= ORVAUTO_VERSION_MAX && g_run.captured[start] == 'v';
  const char *from = named ? g_run.captured + start : "неизвестна";
  const uint8_t n = named ? length : (uint8_t)text_length(from);
  for (uint8_t i = 0; i < n; ++i)
    g_orvane_version[i] = from[i];
  g_orvane_version[n] = '\0';
}

void write_not_started(uint16_t error) {
  stdout_write("Не удалось запустить ");
  write_text(g_path, text_length(g_path));
  stdout_write(" (ошибка DOS %d)... Выход...\n", error);
}

}  // namespace

int main(int argc, char *argv[]) {
  if (argc < 3 || argc > 5) {
    write_usage("Неверное число параметров... Выход...\n");
    return STATUS_NO_VERDICT;
  }
  const char *tests = argc >= 4 ? argv[3] : kDefaultTests;
  if (!tests_valid(tests)) {
    write_usage("Третий параметр задан некорректно... Выход...\n");
    return STATUS_NO_VERDICT;
  }
  const char *serial = argc == 5 ? argv[4] : "не указан";
  if (argc == 5 && !serial_valid(serial)) {
    write_usage("Четвертый параметр задан некорректно... Выход...\n");
    return STATUS_NO_VERDICT;
  }
  set_break_cleanup(break_cleanup);
  const Stamp start = stamp_now();

  // DOS gave orvauto just the memory it needs; a loader that gave it all would leave none for
  // ORVANE.EXE.
  dos_resize_block(dos_psp(), (uint16_t)(PSP_PARAGRAPHS + ((uint32_t)__stack_top + 15u) / 16u));
  orvane_path(argv[0], g_path);

  // ORVANE.EXE's version, from the usage text that it writes when it has no arguments.
  uint16_t error = 0;
  g_run.version_run = true;
  g_tail[0] = 0;
  if (!run_orvane(&error)) {
    write_not_started(error);
    return STATUS_NO_VERDICT;
  }
  take_orvane_version();
  g_run.version_run = false;
  g_run.captured_length = 0;

  g_run.tests = tests;
  g_run.test_count = (uint8_t)text_length(tests);
  uint8_t length = 0;
  add_argument(g_tail, &length, argv[1]);
  add_argument(g_tail, &length, argv[2]);
  g_tail[0] = (char)length;
  if (!run_orvane(&error)) {
    write_not_started(error);
    return STATUS_NO_VERDICT;
  }
  if (g_run.keys_given == 0 && !g_run.at_prompt && !g_run.esc_given) {
    // orvane ended before its menu: it refused BASE or IRQ, and said why.
    write_captured();
    return STATUS_NO_VERDICT;
  }

  write_header(start, g_orvane_version, serial);
  const uint8_t failed = write_outcomes();
  write_ending(failed, !g_run.esc_given);
  if (!g_run.esc_given) return STATUS_NO_VERDICT;
  return failed;
}
