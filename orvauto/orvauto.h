// What the parts of orvauto share: the run of ORVANE.EXE as its int 21h entry sees it, and the
// report written from it.
#pragma once

#include <stdint.h>

enum : uint8_t {
  ORVAUTO_MAX_TESTS = 120,  // more keys than a command tail can hold
  ORVAUTO_ROW_TEXT = 80,
  ORVAUTO_CAPTURE = 255,  // what is kept of the child's standard output before its first key
  ORVAUTO_SERIAL_MAX = 16,
  ORVAUTO_VERSION_MAX = 16,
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
  // The first run of ORVANE.EXE, without arguments, only for the version in its usage text: it
  // gets Esc for any key it asks for.
  bool version_run;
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

extern const char kOrvautoVersion[];  // as the usage text and the report show it

// Puts the entry on int 21h for the child's run, and takes it off again (at most once).
void hook_int21();
void unhook_int21();

// A moment by DOS's clock.
struct Stamp {
  uint16_t year;
  uint8_t month, day, hour, minute, second;
};

// The report (report.cpp), on standard output.
Stamp stamp_now();
void write_text(const char *text, uint16_t length);
void write_captured();
void write_header(const Stamp &start, const char *orvane_version, const char *serial);
// Every outcome with its title; returns how many failed.
uint8_t write_outcomes();
void write_ending(uint8_t failed, bool interrupted);
