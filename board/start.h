// Program start for a platform that hands over the program's main function itself (the native
// target, where both programs live in one process).
#pragma once

#include <stdint.h>

typedef int (*main_fn_t)(int argc, char *argv[]);

// Prepares standard output and the console, splits the tail, runs `main_fn` and ends the program
// with its status. Does not return: the platform's plat_exit ends the run.
[[noreturn]] void program_run(main_fn_t main_fn, const char *argv0, const char *tail,
                              uint16_t tail_length);
