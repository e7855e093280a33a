// Standard output as a DOS C runtime keeps it: unbuffered on a character device, 512 bytes of
// buffer on a file, "\n" going out as CR LF.
#pragma once

#include <stdint.h>

enum {
  STDOUT_BUFFER_SIZE = 512,
};

void stdout_start();  // tests standard output and chooses the buffering
void stdout_flush();  // writes out what the buffer holds
