// The DOS services that run one program from another: EXEC, the exit code of the child, and the
// size of the program's own memory block. Real-mode DOS only; the native target has no processes.
#pragma once

#include <stdint.h>

// The parameter block of EXEC (DOS service 4B00h).
struct DosExecBlock {
  uint16_t environment;  // 0: a copy of the parent's
  uint16_t tail_offset, tail_segment;
  uint16_t fcb1_offset, fcb1_segment;
  uint16_t fcb2_offset, fcb2_segment;
};

// Loads and runs the program at `path` (zero-ended) until it ends. False with the DOS error code
// in *error when it could not be started.
bool dos_exec(const char *path, const DosExecBlock *block, uint16_t *error);

// DOS service 4Dh: the exit status of the last child in the low byte, how it ended in the high
// byte (0 by itself, 1 by a user break, 2 by a critical error, 3 resident).
uint16_t dos_child_exit_code();

// DOS service 4Ah: makes the memory block at `segment` `paragraphs` long. False on failure.
bool dos_resize_block(uint16_t segment, uint16_t paragraphs);
