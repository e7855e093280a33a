// The hexadecimal address parser.
//
// Accepts the digits 0-9, a-f and A-F and nothing else. The digits go into a fixed row of digit
// cells, the last character into cell 0; the value is formed from the low `value_cells` cells.
// A text longer than the row of cells is refused with the failure outcome: it has no cells to go
// into, and it is not an address that the programs could have meant.
#pragma once

#include <stdint.h>

enum {
  STR2HEX_MAX_PLACES = 9,
};

// Returns false for the failure outcome; otherwise true with the value in *value.
bool str2hex(const char *text, uint8_t places, uint8_t value_cells, uint32_t *value);

// orvane: nine digit places, the value from cells 0 to 7 (32 bits).
inline bool str2hex_orvane(const char *text, uint32_t *value) {
  return str2hex(text, 9, 8, value);
}

// kettor: four digit places, the value from cells 0 to 3 (16 bits).
inline bool str2hex_kettor(const char *text, uint16_t *value) {
  uint32_t v = 0;
  if (!str2hex(text, 4, 4, &v)) return false;
  *value = (uint16_t)v;
  return true;
}
