/*
 * Turns hexadecimal text into a number through a row of zeroed digit cells, lowest digit first, so
 * short text needs no padding.
 */
#include "board/str2hex.h"

#include "board/platform.h"

static int hex_digit(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool str2hex(const char *text, uint8_t places, uint8_t value_cells, uint32_t *value) {
  uint8_t cells[STR2HEX_MAX_PLACES];
  if (places > STR2HEX_MAX_PLACES) places = STR2HEX_MAX_PLACES;
  if (value_cells > places) value_cells = places;
  for (uint8_t k = 0; k < STR2HEX_MAX_PLACES; ++k)
    cells[k] = 0;

  const uint16_t n = text_length(text);
  // Empty text passes and gives 0.
  if (n > places) return false;
  for (uint16_t i = 0; i < n; ++i) {
    const int d = hex_digit((uint8_t)text[i]);
    if (d < 0) return false;
    cells[n - 1 - i] = (uint8_t)d;
  }

  uint32_t v = 0;
  // Higher cells are dropped: nine places with eight value cells turn 123456789 into 23456789h.
  for (uint8_t k = value_cells; k > 0; --k)
    v = (v << 4) | cells[k - 1];
  *value = v;
  return true;
}
