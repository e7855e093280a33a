// The body of orvauto's int 21h entry: orvane's key reads answered from the run's list of tests,
// each outcome read off the screen at the prompt that follows its test, and the child's standard
// output kept from the report.
#include "board/platform.h"
#include "orvauto/orvauto.h"
#include "platform/dos/bios_data.h"
#include "platform/dos/dos.h"

Run g_run;

extern "C" {
// The call as the entry found it (int21_entry.S), and the answer in orvauto_call_ax.
uint16_t orvauto_call_ax, orvauto_call_cx, orvauto_call_dx, orvauto_call_ds;
far_addr_t orvauto_dos_int21;  // the handler that was on the vector: DOS
void orvauto_int21_entry();
void orvauto_int21_body();
}

namespace {

enum : uint8_t {
  VECTOR_DOS = 0x21,
  KEY_ESC = 0x1B,
  KEY_SPACE = 0x20,
  ROW_BASE = 4,
  ROW_IRQ = 5,
  ROW_TITLE = 14,
  ROW_OUTCOME = 15,
  VIDEO_MODE_MONO = 7,
};

enum : uint16_t {
  VIDEO_COLOUR = 0xB800,
  VIDEO_MONO = 0xB000,
};

bool g_hooked;

uint16_t video_segment() {
  return dos::peekb(BIOS_DATA, BDA_VIDEO_MODE) == VIDEO_MODE_MONO ? VIDEO_MONO : VIDEO_COLOUR;
}

uint16_t cell_offset(uint8_t col, uint8_t row) {
  const uint16_t columns = dos::peekw(BIOS_DATA, BDA_SCREEN_COLUMNS);
  return (uint16_t)(dos::peekw(BIOS_DATA, BDA_PAGE_START) +
                    ((row - 1u) * columns + (col - 1u)) * 2u);
}

// A row of the screen as text, up to 80 columns, without its trailing spaces.
void read_row(uint8_t row, char *out) {
  uint8_t columns = (uint8_t)dos::peekw(BIOS_DATA, BDA_SCREEN_COLUMNS);
  if (columns > ORVAUTO_ROW_TEXT) columns = ORVAUTO_ROW_TEXT;
  const uint16_t seg = video_segment();
  uint8_t length = 0;
  for (uint8_t col = 1; col <= columns; ++col) {
    const char c = (char)dos::peekb(seg, cell_offset(col, row));
    out[col - 1] = c;
    if (c != ' ') length = col;
  }
  out[length] = '\0';
}

void record_outcome() {
  if (g_run.outcome_count >= ORVAUTO_MAX_TESTS) return;
  Outcome &o = g_run.outcomes[g_run.outcome_count++];
  o.key = g_run.tests[g_run.keys_given - 1];
  read_row(ROW_TITLE, o.title);
  read_row(ROW_OUTCOME, o.line);
  o.colour =
      (uint8_t)(dos::peekb(video_segment(), (uint16_t)(cell_offset(1, ROW_OUTCOME) + 1)) & 0x0F);
}

// The menu asks for a test key, the prompt after a test for any key, and once every test has
// run the menu gets Esc.
uint8_t next_key() {
  if (g_run.version_run) return KEY_ESC;
  if (g_run.at_prompt) {
    record_outcome();
    g_run.at_prompt = false;
    return KEY_SPACE;
  }
  if (g_run.keys_given == 0) {
    read_row(ROW_BASE, g_run.base_row);
    read_row(ROW_IRQ, g_run.irq_row);
  }
  if (g_run.keys_given < g_run.test_count) {
    g_run.at_prompt = true;
    return (uint8_t)g_run.tests[g_run.keys_given++];
  }
  g_run.esc_given = true;
  return KEY_ESC;
}

// Until the first key read, what the child writes can only be its usage text (the run for its
// version) or a refusal of its arguments: it is kept for the report. Afterwards it is the tests'
// progress dots, which the report leaves out.
void keep_output(uint16_t seg, uint16_t off, uint16_t count) {
  if (!g_run.version_run && (g_run.keys_given != 0 || g_run.at_prompt || g_run.esc_given)) return;
  for (uint16_t i = 0; i < count && g_run.captured_length < ORVAUTO_CAPTURE; ++i) {
    g_run.captured[g_run.captured_length++] = (char)dos::peekb(seg, (uint16_t)(off + i));
  }
}

// The input status, which makes DOS look for a user break. A break ends the child through its
// own handler, as it would end orvane at a DOS call that checks, and the call never returns.
void check_break() {
  dos::Regs r{0x0B00, 0, 0, 0};
  dos::int21(r);
}

}  // namespace

// Every key handed out and every write kept back is a point where a break is noticed: a run
// can be stopped between tests, and during a test at every progress dot that reaches DOS.
void orvauto_int21_body() {
  if (orvauto_call_ax >> 8 == 0x07) {
    const uint8_t key = next_key();  // the outcome is taken before the break can end the child
    check_break();
    orvauto_call_ax = (uint16_t)(0x0700 | key);
    return;
  }
  keep_output(orvauto_call_ds, orvauto_call_dx, orvauto_call_cx);
  check_break();
  orvauto_call_ax = orvauto_call_cx;  // every byte written
}

void hook_int21() {
  orvauto_dos_int21 = get_vector(VECTOR_DOS);
  set_vector(VECTOR_DOS, dos::far_address((const void *)orvauto_int21_entry));
  g_hooked = true;
}

void unhook_int21() {
  if (!g_hooked) return;
  g_hooked = false;
  set_vector(VECTOR_DOS, orvauto_dos_int21);
}
