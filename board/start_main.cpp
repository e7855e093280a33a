// Program start on a platform whose start-up code calls into the program by name (DOS).
#include "board/platform.h"
#include "board/start.h"

void program_start(const char *argv0, const char *tail, uint16_t tail_length) {
  program_run(main, argv0, tail, tail_length);
}
