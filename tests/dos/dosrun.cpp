// dosrun: runs one DOS program under a script of timed key presses and screen copies, for the
// DOSBox tests, where standard input cannot stand in for the keyboard.
//
//   DOSRUN OUT VEC SCRIPT PROGRAM [TAIL]
//
// OUT    base name of the two result files: OUT.RES (text) and OUT.SCR (screen copies)
// VEC    an interrupt vector in hex, whose handler address is recorded before and after the run
// SCRIPT steps separated by commas, or "-" for none:
//          aHH    before the start: fill the screen with spaces in attribute HH, cursor top left
//          f      before the start: fill all free memory with A5h, so that the program finds
//                 no zeros that it did not write itself
//          dN     let N timer ticks pass (18.2 a second)
//          kHHHH  once the keyboard buffer is empty, put the key (scan code << 8 | character)
//          e      wait until the keyboard buffer is empty (the program took the last key)
//          s      copy the screen
// PROGRAM the program to start with EXEC; TAIL, the rest of the line exactly as given, becomes
//        its command tail after one space, as the command interpreter passes a tail.
//
// The program's standard handles are dosrun's own, so a redirection of dosrun's standard output
// reaches the program; dosrun itself writes nothing there. OUT.RES holds "exit=XX type=XX",
// "vector=VV before=SSSS:OOOO after=SSSS:OOOO" for VEC and for the divide-error vector 00,
// "steps=DONE/ALL" and "copies=N". OUT.SCR holds the copies in order, the last one taken after
// the program ended: each is the 4000 bytes of the text screen at B800:0000, then the cursor's
// column and row (from 0) and the cursor shape word, all from the BIOS data area.
#include "board/platform.h"
#include "platform/dos/bios_data.h"
#include "platform/dos/dos.h"
#include "platform/dos/dos_process.h"
#include "platform/dos/dos_start.h"
#include "platform/dos/psp.h"

namespace {

enum : uint16_t {
  TEXT_SCREEN = 0xB800,
  SCREEN_BYTES = 4000,
  COPY_BYTES = SCREEN_BYTES + 4,
};

enum : uint8_t {
  VECTOR_USER_TICK = 0x1C,
  MAX_STEPS = 40,
  MAX_COPIES = 8,
};

enum class Op : uint8_t { kWait, kKey, kEmpty, kCopy };

struct Step {
  Op op;
  uint16_t arg;
};

Step g_steps[MAX_STEPS];
uint8_t g_step_count;
volatile uint8_t g_next_step;
volatile uint16_t g_ticks;
volatile uint16_t g_step_began;  // the tick at which the current step began
uint8_t g_copies[MAX_COPIES][COPY_BYTES];
volatile uint8_t g_copy_count;
bool g_tick_hooked;

// ---------------------------------------------------------------------------------------------
// Text helpers

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

uint16_t hex_value(const char *p, const char *end) {
  uint16_t v = 0;
  for (; p < end && is_hex(*p); ++p) {
    const char c = *p;
    const uint8_t d = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    v = (uint16_t)(v << 4 | d);
  }
  return v;
}

uint16_t dec_value(const char *p, const char *end) {
  uint16_t v = 0;
  for (; p < end && *p >= '0' && *p <= '9'; ++p)
    v = (uint16_t)(v * 10 + (*p - '0'));
  return v;
}

struct Text {
  char bytes[256];
  uint16_t length;

  void add(char c) {
    if (length < sizeof bytes) bytes[length++] = c;
  }
  void add(const char *s) {
    while (*s != '\0')
      add(*s++);
  }
  void hex(uint16_t v, uint8_t digits) {
    static const char kDigits[] = "0123456789ABCDEF";
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
      add(kDigits[(v >> shift) & 0xF]);
  }
  void dec(uint16_t v) {
    char d[5];
    uint8_t n = 0;
    do {
      d[n++] = (char)('0' + v % 10);
      v /= 10;
    } while (v != 0);
    while (n > 0)
      add(d[--n]);
  }
  void far(uint32_t a) {
    hex((uint16_t)(a >> 16), 4);
    add(':');
    hex((uint16_t)a, 4);
  }
};

// ---------------------------------------------------------------------------------------------
// Files, through DOS

void write_file(const char *name, const void *bytes, uint16_t count) {
  dos::Regs r{0x3C00, 0, 0, dos::offset_of(name)};  // create, normal attributes
  if (dos::int21(r)) return;
  const uint16_t handle = r.ax;
  r = {0x4000, handle, count, dos::offset_of(bytes)};
  dos::int21(r);
  r = {0x3E00, handle, 0, 0};
  dos::int21(r);
}

// ---------------------------------------------------------------------------------------------
// The keyboard buffer and the screen copies

uint16_t ring_start() {
  const uint16_t start = dos::peekw(BIOS_DATA, BDA_KEYBOARD_START);
  return start == 0 ? 0x1E : start;
}

uint16_t ring_end() {
  const uint16_t end = dos::peekw(BIOS_DATA, BDA_KEYBOARD_END);
  return end == 0 ? 0x3E : end;
}

bool keyboard_empty() {
  return dos::peekw(BIOS_DATA, BDA_KEYBOARD_HEAD) == dos::peekw(BIOS_DATA, BDA_KEYBOARD_TAIL);
}

void put_key(uint16_t key) {
  const uint16_t tail = dos::peekw(BIOS_DATA, BDA_KEYBOARD_TAIL);
  uint16_t next = (uint16_t)(tail + 2);
  if (next >= ring_end()) next = ring_start();
  if (next == dos::peekw(BIOS_DATA, BDA_KEYBOARD_HEAD)) return;  // full
  dos::pokew(BIOS_DATA, tail, key);
  dos::pokew(BIOS_DATA, BDA_KEYBOARD_TAIL, next);
}

void copy_screen() {
  if (g_copy_count >= MAX_COPIES) return;
  uint8_t *copy = g_copies[g_copy_count];
  for (uint16_t i = 0; i < SCREEN_BYTES; ++i)
    copy[i] = dos::peekb(TEXT_SCREEN, i);
  copy[SCREEN_BYTES] = dos::peekb(BIOS_DATA, BDA_CURSOR_PAGE0);
  copy[SCREEN_BYTES + 1] = dos::peekb(BIOS_DATA, BDA_CURSOR_PAGE0 + 1);
  copy[SCREEN_BYTES + 2] = dos::peekb(BIOS_DATA, BDA_CURSOR_SHAPE);
  copy[SCREEN_BYTES + 3] = dos::peekb(BIOS_DATA, BDA_CURSOR_SHAPE + 1);
  g_copy_count = (uint8_t)(g_copy_count + 1);
}

// On every timer tick: as many steps of the script as can be done now.
void tick() {
  g_ticks = (uint16_t)(g_ticks + 1);
  while (g_next_step < g_step_count) {
    const Step &step = g_steps[g_next_step];
    switch (step.op) {
      case Op::kWait:
        if ((uint16_t)(g_ticks - g_step_began) < step.arg) return;
        break;
      case Op::kKey:
        if (!keyboard_empty()) return;
        put_key(step.arg);
        break;
      case Op::kEmpty:
        if (!keyboard_empty()) return;
        break;
      case Op::kCopy:
        copy_screen();
        break;
    }
    g_next_step = (uint8_t)(g_next_step + 1);
    g_step_began = g_ticks;
  }
}

}  // namespace

// The far addresses that dosrun_tick.S jumps through.
extern "C" {
far_addr_t dosrun_old_tick;
far_addr_t dosrun_tick_body;
uint32_t dosrun_saved_esp;
void dosrun_tick_entry();
}

namespace {

void hook_tick() {
  dosrun_tick_body = handler_address(tick);
  dosrun_old_tick = get_vector(VECTOR_USER_TICK);
  set_vector(VECTOR_USER_TICK, dos::far_address((const void *)dosrun_tick_entry));
  g_tick_hooked = true;
}

void unhook_tick() {
  if (!g_tick_hooked) return;
  set_vector(VECTOR_USER_TICK, dosrun_old_tick);
  g_tick_hooked = false;
}

char g_out_res[16];
char g_out_scr[16];
char g_program[80];
char g_child_tail[130];  // length byte, text, carriage return
DosExecBlock g_block;

// Allocates the largest free block (DOS service 48h), fills it and gives it back (49h).
void fill_free_memory() {
  dos::Regs r{0x4800, 0xFFFF, 0, 0};
  dos::int21(r);  // fails, with the largest size in BX
  const uint16_t paragraphs = r.bx;
  r = {0x4800, paragraphs, 0, 0};
  if (dos::int21(r)) return;
  const uint16_t block = r.ax;
  for (uint16_t para = 0; para < paragraphs; ++para) {
    for (uint16_t off = 0; off < 16; off += 2)
      dos::pokew((uint16_t)(block + para), off, 0xA5A5);
  }
  asm volatile("pushw %%es\n\tmovw %w1, %%es\n\tint $0x21\n\tpopw %%es"
               :
               : "a"((uint16_t)0x4900), "r"(block)
               : "memory", "cc");
}

// Takes the next space-separated word of the tail into [*begin, *end).
bool next_word(const char *&p, const char *end, const char **begin, const char **word_end) {
  while (p < end && *p == ' ')
    ++p;
  if (p == end) return false;
  *begin = p;
  while (p < end && *p != ' ')
    ++p;
  *word_end = p;
  return true;
}

void name_with(char *out, const char *begin, const char *end, const char *extension) {
  uint8_t n = 0;
  for (const char *p = begin; p < end && n < 8; ++p)
    out[n++] = *p;
  while (*extension != '\0')
    out[n++] = *extension++;
  out[n] = '\0';
}

void parse_script(const char *p, const char *end) {
  while (p < end && g_step_count < MAX_STEPS) {
    const char *item = p;
    while (p < end && *p != ',')
      ++p;
    const char op = *item;
    if (op == 'a') {
      // Before the start: the whole screen blank in that attribute, the cursor top left.
      dos::Regs r{0x0600, (uint16_t)(hex_value(item + 1, p) << 8), 0x0000, 0x184F};
      dos::int10(r);
      r = {0x0200, 0, 0, 0};
      dos::int10(r);
    } else if (op == 'f') {
      fill_free_memory();
    } else if (op == 'd') {
      g_steps[g_step_count++] = {Op::kWait, dec_value(item + 1, p)};
    } else if (op == 'k') {
      g_steps[g_step_count++] = {Op::kKey, hex_value(item + 1, p)};
    } else if (op == 'e') {
      g_steps[g_step_count++] = {Op::kEmpty, 0};
    } else if (op == 's') {
      g_steps[g_step_count++] = {Op::kCopy, 0};
    }
    if (p < end) ++p;
  }
}

[[noreturn]] void fail(const char *message) {
  Text t{};
  t.add("error=");
  t.add(message);
  t.add("\r\n");
  write_file(g_out_res[0] != '\0' ? g_out_res : "DOSRUN.RES", t.bytes, t.length);
  unhook_tick();
  plat_exit(1);
}

}  // namespace

void program_start(const char *, const char *tail, uint16_t length) {
  const char *p = tail;
  const char *end = tail + length;
  const char *b, *e;
  if (!next_word(p, end, &b, &e)) fail("usage");
  name_with(g_out_res, b, e, ".RES");
  name_with(g_out_scr, b, e, ".SCR");
  if (!next_word(p, end, &b, &e)) fail("usage");
  const uint8_t vector = (uint8_t)hex_value(b, e);
  if (!next_word(p, end, &b, &e)) fail("usage");
  parse_script(b, e);
  if (!next_word(p, end, &b, &e)) fail("usage");
  uint8_t n = 0;
  for (const char *q = b; q < e && n < sizeof g_program - 1; ++q)
    g_program[n++] = *q;
  g_program[n] = '\0';

  // The rest of the line after the space that ends the program's name, unchanged; a tail
  // starts with a space, as the command interpreter passes it.
  if (p < end) ++p;
  uint8_t t = 0;
  g_child_tail[1 + t++] = ' ';
  while (p < end && t < 126)
    g_child_tail[1 + t++] = *p++;
  g_child_tail[0] = t;
  g_child_tail[1 + t] = '\r';

  const uint16_t seg = dos::code_segment();
  g_block = {0, dos::offset_of(g_child_tail), seg, PSP_FCB1, dos_psp(), PSP_FCB2, dos_psp()};

  const far_addr_t vector_before = get_vector(vector);
  const far_addr_t divide_before = get_vector(0);
  g_step_began = 0;
  hook_tick();
  uint16_t error = 0;
  const bool started = dos_exec(g_program, &g_block, &error);
  unhook_tick();
  if (!started) fail("exec");
  const uint16_t exit_code = dos_child_exit_code();
  const far_addr_t vector_after = get_vector(vector);
  const far_addr_t divide_after = get_vector(0);
  copy_screen();

  Text out{};
  out.add("exit=");
  out.hex((uint8_t)exit_code, 2);
  out.add(" type=");
  out.hex((uint8_t)(exit_code >> 8), 2);
  out.add("\r\nvector=");
  out.hex(vector, 2);
  out.add(" before=");
  out.far(vector_before);
  out.add(" after=");
  out.far(vector_after);
  out.add("\r\nvector=00 before=");
  out.far(divide_before);
  out.add(" after=");
  out.far(divide_after);
  out.add("\r\nsteps=");
  out.dec(g_next_step);
  out.add('/');
  out.dec(g_step_count);
  out.add("\r\ncopies=");
  out.dec(g_copy_count);
  out.add("\r\n");
  write_file(g_out_res, out.bytes, out.length);
  write_file(g_out_scr, g_copies, (uint16_t)(g_copy_count * COPY_BYTES));
  plat_exit(0);
}

// dosrun sets no break cleanup: a break ends it after its timer hook is taken off.
void program_break() {
  unhook_tick();
  plat_exit(1);
}
