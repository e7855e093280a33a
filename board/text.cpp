// The decimal conversion and the string length.
#include "board/platform.h"

uint16_t text_length(const char *text) {
  uint16_t n = 0;
  while (text[n] != '\0')
    ++n;
  return n;
}

static bool is_white(uint8_t c) {
  return c == ' ' || (c >= 9 && c <= 13);
}

int32_t decimal_value(const char *text) {
  const uint8_t *p = (const uint8_t *)text;
  while (is_white(*p))
    ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  // Modulo 2^32 with no overflow test: unsigned arithmetic wraps by definition.
  uint32_t value = 0;
  while (*p >= '0' && *p <= '9')
    value = value * 10u + (uint32_t)(*p++ - '0');
  if (negative) value = 0u - value;
  return (int32_t)value;
}
