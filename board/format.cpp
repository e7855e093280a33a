/*
 * Expands a format string into single bytes handed to a sink, so one scan can draw text or merely
 * count it. The digit routines fill a small local buffer, which is then emitted byte by byte;
 * formatted_length takes the same path with a counting sink.
 */
#include "board/format.h"

#include "board/platform.h"

uint8_t format_signed(int32_t value, char *out) {
  uint8_t n = 0;
  // Work on the magnitude as unsigned so that the most negative value has one too.
  uint32_t magnitude = (uint32_t)value;
  if (value < 0) {
    out[n++] = '-';
    // Unsigned wraparound gives -2147483648 the magnitude 2147483648, so out needs room for 11
    // bytes.
    magnitude = 0u - magnitude;
  }
  char digits[10];
  uint8_t count = 0;
  do {
    digits[count++] = (char)('0' + magnitude % 10u);
    magnitude /= 10u;
  } while (magnitude != 0);
  while (count > 0)
    out[n++] = digits[--count];
  return n;
}

uint8_t format_hex(uint16_t value, uint8_t min_digits, char *out) {
  static const char kDigits[] = "0123456789ABCDEF";
  char digits[4];
  uint8_t count = 0;
  do {
    digits[count++] = kDigits[value & 0xFu];
    value = (uint16_t)(value >> 4);
  } while (value != 0);
  uint8_t n = 0;
  // Digits were collected lowest first, so padding goes out before them: 0x40 with min_digits 3
  // gives 040.
  for (uint8_t pad = count; pad < min_digits; ++pad)
    out[n++] = '0';
  while (count > 0)
    out[n++] = digits[--count];
  return n;
}

static bool starts_with(const char *text, const char *prefix) {
  while (*prefix != '\0') {
    // A text that ends early mismatches at its zero byte, so nothing past it is read.
    if (*text++ != *prefix++) return false;
  }
  return true;
}

static void emit(format_sink_t sink, const char *bytes, uint8_t count) {
  for (uint8_t i = 0; i < count; ++i)
    sink((uint8_t)bytes[i]);
}

void format_to(format_sink_t sink, const char *format, va_list args) {
  char text[12];
  const char *p = format;
  while (*p != '\0') {
    if (*p != '%') {
      sink((uint8_t)*p++);
      continue;
    }
    if (starts_with(p, "%d")) {
      // Where int is wider than 16 bits, 40000 prints as -25536.
      emit(sink, text, format_signed((int16_t)va_arg(args, int), text));
      p += 2;
    } else if (starts_with(p, "%ld")) {
      emit(sink, text, format_signed(va_arg(args, int32_t), text));
      p += 3;
    } else if (starts_with(p, "%.3X")) {
      emit(sink, text, format_hex((uint16_t)va_arg(args, unsigned int), 3, text));
      p += 4;
    } else {
      sink((uint8_t)*p++);
    }
  }
}

namespace {

// The sink takes no context argument, so the count is kept here and reset for each call.
uint16_t g_printed;

void count_printed(uint8_t byte) {
  if (byte != '\r' && byte != '\n') ++g_printed;
}

}  // namespace

uint16_t formatted_length(const char *format, ...) {
  g_printed = 0;
  va_list args;
  va_start(args, format);
  format_to(count_printed, format, args);
  va_end(args);
  return g_printed;
}
