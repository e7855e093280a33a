// The texts that orvane and kettor write, as the tests, the sweep and the fuzz targets expect
// them. They are UTF-8 here; each user converts them to code page 866 where it compares bytes.
// What the programs write to standard output ends its lines in CR LF, as a redirected file holds
// it. No test framework here: the sweep and the fuzz build include this header too.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace program_texts {

// A base address as both programs show it: at least three upper-case hex digits.
inline std::string base_hex(unsigned base) {
  char text[16];
  std::snprintf(text, sizeof text, "%03X", base);
  return text;
}

// ---------------------------------------------------------------------------------------------
// orvane's start-up refusals, on standard output

inline const std::string kOrvaneUsage =
    "Программа тестирования модуля ORVANE, v1.1\r\n"
    "Пример вызова:\r\n"
    "orvane.exe BASE IRQ\r\n"
    "BASE - базовый адрес модуля.\r\n"
    "IRQ - номер прерывания модуля\r\n"
    "Мало параметров... Выход...\r\n";
inline const std::string kOrvaneBadBase = "Первый параметр задан некорректно... Выход...\r\n";
inline const std::string kOrvaneBadIrq = "Второй параметр задан некорректно... Выход...\r\n";

// ---------------------------------------------------------------------------------------------
// orvane's menu: each row's text and colour (white or light grey on black)

struct MenuRow {
  std::string text;
  uint8_t attr;
};

inline std::vector<MenuRow> orvane_menu(const std::string &base_hex, const std::string &irq) {
  const uint8_t white = 0x0F, grey = 0x07;
  return {
      {"                  Программа тестирования модуля ORVANE", white},
      {"", grey},
      {"Конфигурация модуля:", white},
      {"Базовый адрес...." + base_hex + "h", grey},
      {"IRQ.............." + irq, grey},
      {"", grey},
      {"Доступные тесты:", white},
      {"1 - тест всех COM портов в режиме RS232", grey},
      {"2 - тест COM портов n5,6 в режиме RS422 (full duplex)", grey},
      {"3 - тест COM портов n5,6 в режиме RS485 (half duplex)", grey},
      {"4 - тест разовых команд", grey},
      {"Esc - выход", grey},
      {"Выберите номер теста:", white},
  };
}

// ---------------------------------------------------------------------------------------------
// orvane's test area: the title (row 14), the progress line and then the outcome (row 15), the
// prompt (row 16)

inline const std::string kRs232Title = "Тест всех COM-портов в режиме RS232:";
inline const std::string kRs422Title = "Тест COM-портов n5,6 модуля в режиме RS422 (full duplex):";
inline const std::string kRs485Title = "Тест COM-портов n5,6 в режиме RS485 (half duplex):";
inline const std::string kRkTitle = "Тест разовых команд:";
inline const std::string kProgress = "Идет тестирование ...";
inline const std::string kPassed = "Тест пройден. Ошибок не обнаружено.";
inline const std::string kFailedPrefix = "Тест не пройден. ";
inline const std::string kRkFailed = "Тест не пройден. Обнаружены ошибки.";
inline const std::string kAnyKey = "Нажмите любую клавишу";

// A and B are the channels' base addresses in hex, as the outcome shows them.
inline std::string pair_error(const std::string &a, const std::string &b) {
  return "Тест не пройден. Обнаружены ошибки при обмене данными (COM(" + a + "h)<->COM(" + b +
         "h))";
}
inline std::string pair_timeout(const std::string &a, const std::string &b) {
  return "Тест не пройден. Выход по таймауту (COM(" + a + "h)<->COM(" + b +
         "h)). Проверте заглушку.";
}
inline std::string echo_error(const std::string &a) {
  return "Тест не пройден. Обнаружены ошибки при обмене данными COM(" + a + "h).";
}
inline std::string echo_timeout(const std::string &a) {
  return "Тест не пройден. Выход по таймауту (COM(" + a + "h)).";
}

// ---------------------------------------------------------------------------------------------
// kettor: standard output, then the verdict on the screen

inline const std::string kKettorBanner =
    "Программа тестирования блока разовых команд модуля ORVANE\r\n"
    "Перед тестированием необходимо отключить от разъема Х3 все кабели и заглушки!\r\n";
inline const std::string kKettorUsage =
    kKettorBanner +
    "Пример вызова:\r\n"
    "kettor.exe Base TestLimit\r\n"
    "Base - базовый адрес модуля (hex)\r\n"
    "TestLimit - количество проходов теста, если равно 0 - тестирование\r\n"
    "прервется только при нажатии на любую клавишу.\r\n"
    "Мало параметров... Выход\r\n";
inline const std::string kKettorBadBase = "Базовый адрес отсутствует или задан некорректно.\r\n";

// What kettor writes before its first pass; LIMIT as it shows the pass limit.
inline std::string kettor_heading(const std::string &limit, const std::string &base_hex) {
  return kKettorBanner + "Предел тестирования: " + limit +
         " байт\r\nБазовый адрес модуля: " + base_hex + "h\r\nСостояние тестирования:\r\n";
}

// One status line: kettor writes one for each channel of each pass, over the one before.
inline std::string kettor_status(const std::string &pass, const std::string &errors) {
  return "Выполнено проходов " + pass + ", из них ошибок: " + errors + "\r";
}
inline std::string kettor_status(int pass, int errors) {
  return kettor_status(std::to_string(pass), std::to_string(errors));
}

inline const std::string kKettorPassed = "Тестирование прошло успешно. Ошибок не обнаружено.";
inline const std::string kKettorErrors = "При тестировании были обнаружены ошибки!";
inline const std::string kKettorInterrupted = "Тестирование прервано пользователем!";
inline const std::string kKettorAnyKey = "Нажмите любую клавишу для выхода!";

// ---------------------------------------------------------------------------------------------
// orvauto: its refusals, and its report of a run

inline const std::string kOrvautoHelp =
    "Автоматический прогон тестов модуля ORVANE, v1.1\r\n"
    "Пример вызова:\r\n"
    "orvauto.exe BASE IRQ [TESTS [SERIAL]]\r\n"
    "BASE - базовый адрес модуля.\r\n"
    "IRQ - номер прерывания модуля\r\n"
    "TESTS - номера тестов по порядку, цифры 1-4 (по умолчанию 14)\r\n"
    "SERIAL - заводской номер модуля (буквы, цифры, знаки - и /, не более 16)\r\n";
inline const std::string kOrvautoBadCount =
    kOrvautoHelp + "Неверное число параметров... Выход...\r\n";
inline const std::string kOrvautoBadTests =
    kOrvautoHelp + "Третий параметр задан некорректно... Выход...\r\n";
inline const std::string kOrvautoBadSerial =
    kOrvautoHelp + "Четвертый параметр задан некорректно... Выход...\r\n";
inline const std::string kOrvautoInterrupted = "Тестирование прервано... Выход...";
inline const std::string kOrvautoNoSerial = "не указан";

// The labels of the report's stamps, which a DOS date and time ("25.12.2026 22:14:03") follow.
inline const std::string kOrvautoStartLabel = "Начало...........";
inline const std::string kOrvautoEndLabel = "Окончание........";

// The report's header: when the run began, the programs' versions, the menu's configuration
// rows and the card's serial number.
inline std::string orvauto_header(const std::string &start, const std::string &base_hex,
                                  const std::string &irq,
                                  const std::string &serial = kOrvautoNoSerial) {
  return kOrvautoStartLabel + start +
         "\r\n"
         "Версия ORVAUTO...v1.1\r\n"
         "Версия ORVANE....v1.1\r\n"
         "Базовый адрес...." +
         base_hex + "h\r\nIRQ.............." + irq + "\r\nЗаводской номер.." + serial + "\r\n";
}

// One test of the report: its key and title, then its outcome line as the screen showed it.
inline std::string orvauto_entry(char key, const std::string &outcome) {
  const std::string titles[] = {kRs232Title, kRs422Title, kRs485Title, kRkTitle};
  return std::string(1, key) + " " + titles[key - '1'] + "\r\n" + outcome + "\r\n";
}

// The line after test 1's outcome when it stopped at a pair: the pairs after it, by their first
// channel's address.
inline std::string orvauto_untested(const std::vector<std::string> &first_channels) {
  std::string line = first_channels.size() == 1 ? "Не проверена пара " : "Не проверены пары ";
  for (size_t i = 0; i < first_channels.size(); ++i) {
    const unsigned a = static_cast<unsigned>(std::stoul(first_channels[i], nullptr, 16));
    line += (i == 0 ? "" : " и ") + std::string("COM(") + base_hex(a) + "h)<->COM(" +
            base_hex(a + 8) + "h)";
  }
  return line + ".\r\n";
}

// The report's end: the count, when the run ended, and the verdict.
inline std::string orvauto_summary(int tests, int failed, const std::string &end) {
  const std::string verdict =
      failed == 0 ? "ИСПРАВЕН" : "НЕИСПРАВЕН, не пройдено тестов: " + std::to_string(failed);
  return "Выполнено тестов: " + std::to_string(tests) +
         ", из них не пройдено: " + std::to_string(failed) + "\r\n" + kOrvautoEndLabel + end +
         "\r\nИтог: " + verdict + "\r\n";
}
inline std::string orvauto_interrupted(const std::string &end) {
  return kOrvautoInterrupted + "\r\n" + kOrvautoEndLabel + end + "\r\nИтог: ПРЕРВАНО\r\n";
}

}  // namespace program_texts
