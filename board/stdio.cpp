#include "board/stdio.h"

#include "board/format.h"
#include "board/platform.h"

namespace {

bool g_device = true;
char g_buffer[STDOUT_BUFFER_SIZE];
uint16_t g_held = 0;

void hold(uint8_t b) {
  g_buffer[g_held++] = (char)b;
  if (g_held == STDOUT_BUFFER_SIZE) stdout_flush();
}

// Text mode: every line feed goes out as carriage return and line feed.
void stdout_byte(uint8_t b) {
  if (b == '\n') hold('\r');
  hold(b);
}

}  // namespace

void stdout_start() {
  g_device = plat_stdout_is_device();
  g_held = 0;
}

void stdout_flush() {
  if (g_held == 0) return;
  // Emptied before the write: a user break inside it ends the program through this function
  // again, and must not write the same bytes twice.
  const uint16_t count = g_held;
  g_held = 0;
  plat_stdout_raw(g_buffer, count);
}

void stdout_write(const char *format, ...) {
  va_list args;
  va_start(args, format);
  format_to(stdout_byte, format, args);
  va_end(args);
  // On a character device each formatted write reaches the platform at once.
  if (g_device) stdout_flush();
}
