// The menu rows: one per test key. The frame in main.cpp owns the screen, the key loop and the
// shared texts; a row supplies its title, its runner and its failure messages.
#pragma once

#include <stdint.h>

struct RunnerOutcome {
  uint8_t result;     // RESULT_PASSED, RESULT_DATA_ERRORS or RESULT_TIMEOUT
  uint16_t address1;  // the port addresses that the row's failure messages show
  uint16_t address2;
};

struct MenuRow {
  uint8_t key;
  const char *title;  // ends with "\n\r"
  RunnerOutcome (*runner)();
  const char *data_error_message;
  const char *timeout_message;
};

// The rows, ended by a row whose key is 0.
extern const MenuRow menu_rows[];
