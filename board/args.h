// The argument splitter of program start.
#pragma once

#include <stdint.h>

enum {
  ARGS_MAX = 64,           // arguments after argument 0; a 127-byte tail holds at most 64
  ARGS_STORAGE = 2 * 128,  // room for every argument of a 127-byte tail with its zero byte
};

// Splits `tail` (length bytes, not zero-ended) into argv[1..]: spaces and tabs separate outside
// quotes; a double quote opens a quoted argument up to the next double quote or the end of the
// line; an opening quote ends an argument in progress; two quotes with nothing between them give
// no argument; a backslash directly before a double quote stands for a double quote. The texts
// go into `storage`; argv[0] is left to the caller. Returns the argument count, argument 0
// included, and sets argv[count] to null; argv has room for max_args + 2 entries. Arguments past
// max_args, or past the storage, are dropped.
int split_arguments(const char *tail, uint16_t length, char *storage, uint16_t storage_size,
                    char *argv[], int max_args);
