// The port-pair exchange test: two UART channels play a strict ping-pong of single bytes through
// a loopback plug until each has received 100000 bytes.
#pragma once

#include <stdint.h>

enum {
  TEST_MODE_RS232 = 0,
  TEST_MODE_RS422 = 1,
};

uint8_t Test_ORVANE(uint16_t com1, uint16_t com2, uint8_t mode);
