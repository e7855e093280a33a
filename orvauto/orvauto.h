// What the parts of orvauto share: the run of ORVANE.EXE as its int 21h entry sees it.
#pragma once

#include <stdint.h>

enum : uint8_t {
  ORVAUTO_MAX_TESTS = 120,  // more keys than a command tail can hold
  ORVAUTO_ROW_TEXT = 80,
  ORVAUTO_CAPTURE = 255,  // what is kept of the child's standard output before its first key
};

// One test as orvane showed it when it asked for the key of its prompt.
struct Outcome {
  char key;
  char title[ORVAUTO_ROW_TEXT + 1];  // row 14, trailing spaces left off
  char line[ORVAUTO_ROW_TEXT + 1];   // row 15
  uint8_t colour;                    // the foreground of row 15's first cell
};

struct Run {
  const char *tests;  // the menu keys, in order
  uint8_t test_count;
  // Filled in by the int 21h entry while the child runs.
  uint8_t keys_given;  // test keys handed out so far
  bool at_prompt;      // the last key handed out was a test key: the next read is its prompt
  bool esc_given;      // the menu was told to end
  uint8_t outcome_count;
  Outcome outcomes[ORVAUTO_MAX_TESTS];
  char base_row[ORVAUTO_ROW_TEXT + 1];  // the menu's configuration rows, at the first key
  char irq_row[ORVAUTO_ROW_TEXT + 1];
  uint8_t captured_length;
  char captured[ORVAUTO_CAPTURE];  // the child's standard output before its first key read
};

extern Run g_run;

// Puts the entry on int 21h for the child's run, and takes it off again (at most once).
void hook_int21();
void unhook_int21();
