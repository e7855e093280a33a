// The formatter behind both formatted writes: copies the format text byte for byte except for
// three conversions, "%d" (16-bit signed), "%ld" (32-bit signed) and "%.3X" (16-bit unsigned in
// upper-case hexadecimal, at least three digits). Anything else after a "%" is copied as it is.
#pragma once

#include <stdarg.h>
#include <stdint.h>

typedef void (*format_sink_t)(uint8_t byte);

void format_to(format_sink_t sink, const char *format, va_list args);

// Decimal and hexadecimal digits of a value into `out` (no terminating zero); returns the count.
uint8_t format_signed(int32_t value, char *out);
uint8_t format_hex(uint16_t value, uint8_t min_digits, char *out);
