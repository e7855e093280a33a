// The half-duplex echo test: one UART channel in RS-485 mode sends a byte at a time and expects
// each to come back to its own receiver, until it has received 100000 bytes.
#pragma once

#include <stdint.h>

uint8_t Test_ORVANE_Echo(uint16_t com);
