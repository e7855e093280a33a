// orvauto's report: a header that makes it a record of the run (when, which programs, which
// card), the outcomes as the screen showed them, and the verdict.
#include "board/platform.h"
#include "orvauto/orvauto.h"
#include "platform/dos/dos.h"

namespace {

enum : uint8_t {
  COLOUR_MASK = 0x0F,
  RS232_PAIRS = 3,
  PAIR_STEP = 0x10,  // test 1's pairs start at the base, base + 10h and base + 20h
};

void write_line(const char *text) {
  write_text(text, text_length(text));
  stdout_write("\n");
}

void two_digits(uint8_t value, char *out) {
  out[0] = (char)('0' + value / 10 % 10);
  out[1] = (char)('0' + value % 10);
}

// "DD.MM.YYYY HH:MM:SS"
void write_stamp(const char *label, const Stamp &s) {
  char text[20];
  two_digits(s.day, text);
  text[2] = '.';
  two_digits(s.month, text + 3);
  text[5] = '.';
  two_digits((uint8_t)(s.year / 100), text + 6);
  two_digits((uint8_t)(s.year % 100), text + 8);
  text[10] = ' ';
  two_digits(s.hour, text + 11);
  text[13] = ':';
  two_digits(s.minute, text + 14);
  text[16] = ':';
  two_digits(s.second, text + 17);
  stdout_write(label);
  write_text(text, sizeof text);
  stdout_write("\n");
}

bool passed(const Outcome &o) {
  return (o.colour & COLOUR_MASK) == COLOUR_GREEN;
}

int8_t hex_digit(char c) {
  if (c >= '0' && c <= '9') return (int8_t)(c - '0');
  if (c >= 'A' && c <= 'F') return (int8_t)(c - 'A' + 10);
  return -1;
}

// The hexadecimal number that ends at `end` (exclusive) in `text`, read backwards; false when
// there is none.
bool hex_before(const char *text, uint16_t end, uint16_t *value) {
  uint16_t start = end;
  while (start > 0 && hex_digit(text[start - 1]) >= 0)
    --start;
  if (start == end) return false;
  *value = 0;
  for (uint16_t i = start; i < end; ++i)
    *value = (uint16_t)(*value << 4 | (uint16_t)hex_digit(text[i]));
  return true;
}

// The first channel's address in "COM(XXXh)<->COM(" of an outcome line.
bool failed_pair(const char *line, uint16_t *address) {
  const char marker[] = "h)<->COM(";
  for (uint16_t i = 0; line[i] != '\0'; ++i) {
    uint16_t n = 0;
    while (marker[n] != '\0' && line[i + n] == marker[n])
      ++n;
    if (marker[n] == '\0') return hex_before(line, i, address);
  }
  return false;
}

// The card's base as the menu's row shows it ("Базовый адрес....300h").
bool menu_base(uint16_t *base) {
  const uint16_t length = text_length(g_run.base_row);
  return length > 0 && g_run.base_row[length - 1] == 'h' &&
         hex_before(g_run.base_row, (uint16_t)(length - 1), base);
}

// Test 1 runs its pairs in order and ends at the first that fails: the pairs after it were not
// tested, and the report says so.
void write_untested_pairs(const Outcome &o) {
  uint16_t base = 0, failed = 0;
  if (o.key != '1' || passed(o) || !failed_pair(o.line, &failed) || !menu_base(&base)) return;
  const uint16_t offset = (uint16_t)(failed - base);
  if (offset % PAIR_STEP != 0 || offset / PAIR_STEP >= RS232_PAIRS - 1) return;
  const uint8_t first = (uint8_t)(offset / PAIR_STEP + 1);
  stdout_write(first == RS232_PAIRS - 1 ? "Не проверена пара " : "Не проверены пары ");
  for (uint8_t pair = first; pair < RS232_PAIRS; ++pair) {
    const uint16_t a = (uint16_t)(base + pair * PAIR_STEP);
    if (pair != first) stdout_write(" и ");
    stdout_write("COM(%.3Xh)<->COM(%.3Xh)", a, (uint16_t)(a + 8));
  }
  stdout_write(".\n");
}

}  // namespace

// The date read again after the time: a run that starts at midnight gets the new day's time with
// the new day's date.
Stamp stamp_now() {
  Stamp s{};
  for (uint8_t tries = 0; tries < 2; ++tries) {
    dos::Regs date{0x2A00, 0, 0, 0};
    dos::int21(date);
    dos::Regs time{0x2C00, 0, 0, 0};
    dos::int21(time);
    dos::Regs again{0x2A00, 0, 0, 0};
    dos::int21(again);
    s = {date.cx,          (uint8_t)(date.dx >> 8), (uint8_t)date.dx, (uint8_t)(time.cx >> 8),
         (uint8_t)time.cx, (uint8_t)(time.dx >> 8)};
    if (again.dx == date.dx) break;
  }
  return s;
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

void write_header(const Stamp &start, const char *orvane_version, const char *serial) {
  write_stamp("Начало...........", start);
  stdout_write("Версия ORVAUTO...");
  write_line(kOrvautoVersion);
  stdout_write("Версия ORVANE....");
  write_line(orvane_version);
  write_line(g_run.base_row);
  write_line(g_run.irq_row);
  stdout_write("Заводской номер..");
  write_line(serial);
}

uint8_t write_outcomes() {
  uint8_t failed = 0;
  for (uint8_t i = 0; i < g_run.outcome_count; ++i) {
    const Outcome &o = g_run.outcomes[i];
    char key[3] = {o.key, ' ', '\0'};
    stdout_write(key);
    write_line(o.title);
    write_line(o.line);
    write_untested_pairs(o);
    if (!passed(o)) ++failed;
  }
  return failed;
}

void write_ending(uint8_t failed, bool interrupted) {
  if (interrupted) {
    stdout_write("Тестирование прервано... Выход...\n");
  } else {
    stdout_write("Выполнено тестов: %d, из них не пройдено: %d\n", g_run.outcome_count, failed);
  }
  write_stamp("Окончание........", stamp_now());
  if (interrupted) {
    stdout_write("Итог: ПРЕРВАНО\n");
  } else if (failed == 0) {
    stdout_write("Итог: ИСПРАВЕН\n");
  } else {
    stdout_write("Итог: НЕИСПРАВЕН, не пройдено тестов: %d\n", failed);
  }
}
