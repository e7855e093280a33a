// What the modules of the interactive tester share.
#pragma once

#include <stdint.h>

// Set once by the start-up checks; never changed afterwards.
extern uint16_t ORVANE_BASE;
extern uint8_t ORVANE_IRQ;

// Result codes of every test.
enum {
  RESULT_PASSED = 1,
  RESULT_DATA_ERRORS = 2,
  RESULT_TIMEOUT = 3,
};
