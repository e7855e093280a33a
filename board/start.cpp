// Program start, the end of the program and the user break.
#include "board/start.h"

#include "board/args.h"
#include "board/conio.h"
#include "board/platform.h"
#include "board/stdio.h"

namespace {

char g_storage[ARGS_STORAGE];
char *g_argv[ARGS_MAX + 2];
void (*g_break_cleanup)() = nullptr;

}  // namespace

void program_run(main_fn_t main_fn, const char *argv0, const char *tail, uint16_t tail_length) {
  // Both programs can share one process, so a cleanup left from an earlier run must not carry
  // over.
  g_break_cleanup = nullptr;
  stdout_start();
  console_start();
  g_argv[0] = (char *)argv0;
  const int argc = split_arguments(tail, tail_length, g_storage, ARGS_STORAGE, g_argv, ARGS_MAX);
  end_program((uint8_t)main_fn(argc, g_argv));
}

void end_program(uint8_t status) {
  // plat_exit expects the output to be written out already.
  stdout_flush();
  plat_exit(status);
}

void set_break_cleanup(void (*cleanup)()) {
  g_break_cleanup = cleanup;
}

void program_break() {
  void (*cleanup)() = g_break_cleanup;
  // Cleared first, so that a break raised inside the cleanup ends the program without running it
  // again.
  g_break_cleanup = nullptr;
  if (cleanup != nullptr) cleanup();
  end_program(0);
}
