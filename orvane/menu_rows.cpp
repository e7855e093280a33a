// The menu rows of the test keys: what each key runs and what its outcome lines say.
#include "board/regs.h"
#include "orvane/menu.h"
#include "orvane/orvane.h"
#include "orvane/test_rk.h"
#include "orvane/test_rs.h"
#include "orvane/test_rs1.h"

namespace {

const char kPairDataError[] =
    "Тест не пройден. Обнаружены ошибки при обмене данными (COM(%.3Xh)<->COM(%.3Xh))\r";
const char kPairTimeout[] =
    "Тест не пройден. Выход по таймауту (COM(%.3Xh)<->COM(%.3Xh)). Проверте заглушку.\r";

// Key 1: the pairs 1-2, 3-4 and 5-6 in RS-232 mode, up to the first that does not pass.
RunnerOutcome run_rs232() {
  RunnerOutcome outcome = {RESULT_PASSED, 0, 0};
  for (uint8_t first = 1; first <= 5; first = (uint8_t)(first + 2)) {
    outcome.address1 = channel_address(ORVANE_BASE, first);
    outcome.address2 = channel_address(ORVANE_BASE, (uint8_t)(first + 1));
    outcome.result = Test_ORVANE(outcome.address1, outcome.address2, TEST_MODE_RS232);
    if (outcome.result != RESULT_PASSED) break;
  }
  return outcome;
}

// Key 2: channels 5 and 6 as one pair in RS-422 mode.
RunnerOutcome run_rs422() {
  RunnerOutcome outcome = {RESULT_PASSED, channel_address(ORVANE_BASE, 5),
                           channel_address(ORVANE_BASE, 6)};
  outcome.result = Test_ORVANE(outcome.address1, outcome.address2, TEST_MODE_RS422);
  return outcome;
}

// Key 3: channel 5, then channel 6 if channel 5 passed, each echoing to itself in RS-485 mode.
RunnerOutcome run_rs485() {
  RunnerOutcome outcome = {RESULT_PASSED, channel_address(ORVANE_BASE, 5), 0};
  outcome.result = Test_ORVANE_Echo(outcome.address1);
  if (outcome.result == RESULT_PASSED) {
    outcome.address1 = channel_address(ORVANE_BASE, 6);
    outcome.result = Test_ORVANE_Echo(outcome.address1);
  }
  return outcome;
}

// Key 4: the RK block through the loopback plug on X3; its messages carry no address.
RunnerOutcome run_rk() {
  RunnerOutcome outcome = {Test_ORVANE_RK(), 0, 0};
  return outcome;
}

}  // namespace

const MenuRow menu_rows[] = {
    {'1', "Тест всех COM-портов в режиме RS232:\n\r", run_rs232, kPairDataError, kPairTimeout},
    {'2', "Тест COM-портов n5,6 модуля в режиме RS422 (full duplex):\n\r", run_rs422,
     kPairDataError, kPairTimeout},
    {'3', "Тест COM-портов n5,6 в режиме RS485 (half duplex):\n\r", run_rs485,
     "Тест не пройден. Обнаружены ошибки при обмене данными COM(%.3Xh).              \r",
     "Тест не пройден. Выход по таймауту (COM(%.3Xh)).                               \r"},
    {'4', "Тест разовых команд:\n\r", run_rk,
     "Тест не пройден. Обнаружены ошибки.                                            \r",
     "Тест не пройден. Выход по таймауту. Проверте заглушку на разъеме Х3.           \r"},
    {0, nullptr, nullptr, nullptr, nullptr},
};
