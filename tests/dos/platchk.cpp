// platchk: runs the DOS platform's operations one by one on a real DOS, for the DOSBox tests.
// The first argument picks the check; the results go to standard output, one line each.
//
//   args     the argument count and every argument in brackets
//   tail     the command tail in the PSP, byte by byte in hex
//   cpu      ports, interrupt entry stubs, vectors, counts and the millisecond wait
//   screen   the console writer on the screen; positions go to standard output
//   stdout   standard output on the console, between console writes
//   keys     eight key reads, each after a key-waiting test
//   divide   a divide error with a break cleanup set
//   break    a user break (int 23h) with a break cleanup set
#include "board/platform.h"
#include "platform/dos/dos.h"
#include "platform/dos/dos_start.h"

extern "C" uint32_t platchk_int66();
extern "C" char dos_isr_stack[], dos_isr_stack_top[];

namespace {

enum : uint8_t { TEST_VECTOR = 0x66 };

bool same(const char *a, const char *b) {
  while (*a != '\0' && *a == *b)
    ++a, ++b;
  return *a == *b;
}

void args(int argc, char *argv[]) {
  stdout_write("argc=%d\n", argc);
  for (int i = 0; i < argc; ++i) {
    stdout_write("[");
    // The formatter has no string conversion: one byte at a time (a lone '%' stays itself).
    char one[2] = {0, 0};
    for (const char *p = argv[i]; *p != '\0'; ++p) {
      one[0] = *p;
      stdout_write(one);
    }
    stdout_write("]\n");
  }
}

void tail() {
  const uint8_t length = dos::peekb(dos_psp(), 0x80);
  for (uint8_t i = 0; i <= length; ++i)
    stdout_write("%.3X ", dos::peekb(dos_psp(), 0x81 + i));
  stdout_write("\n");
}

// ---------------------------------------------------------------------------------------------
// cpu

// A static object with a constructor: the start-up runs it before main.
struct Constructed {
  Constructed() : value(42) {}
  volatile int16_t value;
};
Constructed g_constructed;

// .bss that nothing writes before it is looked at.
volatile uint8_t g_untouched[256];

bool untouched_is_zero() {
  for (const auto b : g_untouched) {
    if (b != 0) return false;
  }
  return true;
}

volatile uint32_t g_count;
volatile uint16_t g_body_ss, g_body_ds, g_body_es;
volatile uint32_t g_body_esp, g_body_flags;

void body_a() {
  uint16_t ss, ds, es;
  uint32_t esp, flags;
  asm volatile("movw %%ss, %0" : "=r"(ss));
  asm volatile("movw %%ds, %0" : "=r"(ds));
  asm volatile("movw %%es, %0" : "=r"(es));
  asm volatile("movl %%esp, %0" : "=r"(esp));
  asm volatile("pushfl\n\tpopl %0" : "=r"(flags));
  g_body_ss = ss;
  g_body_ds = ds;
  g_body_es = es;
  g_body_esp = esp;
  g_body_flags = flags;
  g_count = g_count + 1;
}

void body_b() {
  g_count = g_count + 0x100;
}
void body_c() {
  g_count = g_count + 0x10000;
}

uint16_t bios_ticks() {
  return dos::peekw(0x0040, 0x006C);
}

// Waits for the next timer tick to begin, so that a measurement starts on its edge.
uint16_t tick_edge() {
  const uint16_t t = bios_ticks();
  while (bios_ticks() == t) {
  }
  return bios_ticks();
}

void cpu() {
  stdout_write("constructor %d bss %d\n", g_constructed.value, untouched_is_zero());

  // Ports: the slave controller's mask register keeps what is written to it.
  const uint8_t mask = port_in(0xA1);
  port_out(0xA1, 0x5A);
  const uint8_t read = port_in(0xA1);
  port_out(0xA1, mask);
  stdout_write("ports %.3X\n", read);

  // Timer channel 0's mode, from a read-back status command.
  port_out(0x43, 0xE2);
  stdout_write("pit mode %d\n", (port_in(0x40) >> 1) & 7);

  const far_addr_t a = handler_address(body_a);
  const far_addr_t b = handler_address(body_b);
  const far_addr_t c = handler_address(body_c);
  const bool distinct = a != b && b != c && a != c;
  const bool stable = handler_address(body_b) == b && handler_address(body_a) == a;
  const bool in_program = far_segment(a) == dos::code_segment();
  stdout_write("stubs distinct %d stable %d segment %d\n", distinct, stable, in_program);

  const far_addr_t saved = get_vector(TEST_VECTOR);
  set_vector(TEST_VECTOR, a);
  const bool installed = get_vector(TEST_VECTOR) == a;
  const uint32_t changed = platchk_int66();
  set_vector(TEST_VECTOR, b);
  asm volatile("int $0x66" ::: "memory");
  set_vector(TEST_VECTOR, saved);
  const bool restored = get_vector(TEST_VECTOR) == saved;
  stdout_write("vector installed %d restored %d\n", installed, restored);
  stdout_write("int changed %.3X\n", (uint16_t)changed);
  stdout_write("count %ld\n", (int32_t)read_count(&g_count));

  const uint16_t cs = dos::code_segment();
  const uint32_t stack_low = dos::offset_of(dos_isr_stack);
  const uint32_t stack_top = dos::offset_of(dos_isr_stack_top);
  stdout_write("body ss %d ds %d es %d stack %d if %d df %d\n", g_body_ss == cs, g_body_ds == cs,
               g_body_es == cs, g_body_esp >= stack_low && g_body_esp < stack_top,
               (g_body_flags >> 9) & 1, (g_body_flags >> 10) & 1);

  uint16_t t = tick_edge();
  wait_ms(0);
  stdout_write("wait 0: %d ticks\n", bios_ticks() - t);
  t = tick_edge();
  wait_ms(1000);
  stdout_write("wait 1000: %d ticks\n", bios_ticks() - t);
  t = tick_edge();
  for (int i = 0; i < 20; ++i)
    wait_ms(50);
  stdout_write("wait 20x50: %d ticks\n", bios_ticks() - t);
}

// ---------------------------------------------------------------------------------------------
// screen

void position() {
  uint8_t col, row;
  plat_get_cursor(&col, &row);
  stdout_write("%d,%d\n", col, row);
}

void screen() {
  char line[81];
  set_text_colour(COLOUR_RED);
  move_cursor(1, 3);
  for (int i = 0; i < 80; ++i)
    line[i] = 'A';
  line[80] = '\0';
  console_write(line);
  position();  // 1,4
  move_cursor(1, 5);
  line[79] = '\0';
  for (int i = 0; i < 79; ++i)
    line[i] = 'B';
  console_write(line);
  position();  // 80,5
  move_cursor(37, 10);
  console_write("\n");
  position();  // 37,11
  console_write("\r");
  position();  // 1,11
  move_cursor(0, 5);
  move_cursor(81, 5);
  move_cursor(5, 0);
  move_cursor(5, 26);
  position();  // 1,11
  console_write("ab\b\bX\a");
  position();  // 2,11
  move_cursor(1, 12);
  console_write("\b\t\v\f");
  position();  // 4,12
  set_text_colour(COLOUR_GREEN);
  move_cursor(1, 25);
  console_write("Z\n");
  position();  // 2,25
  move_cursor(80, 25);
  console_write("W");
  position();  // 1,25
  set_cursor_shape(CURSOR_HIDDEN);
}

void standard_output() {
  clear_screen();
  set_text_colour(COLOUR_RED);
  console_write("ab");
  stdout_write("cd\n");
  console_write("ef");
  stdout_write("g\rh");
}

void keys() {
  for (int i = 0; i < 4; ++i) {
    const int16_t waiting = key_waiting();
    stdout_write("waiting %d key %d\n", waiting, read_key());
  }
}

// ---------------------------------------------------------------------------------------------
// divide, break

void test_body() {}
far_addr_t g_saved_vector;

void cleanup() {
  set_vector(TEST_VECTOR, g_saved_vector);
  stdout_write("cleanup\n");
}

void hook_and_set_cleanup() {
  g_saved_vector = get_vector(TEST_VECTOR);
  set_vector(TEST_VECTOR, handler_address(test_body));
  set_break_cleanup(cleanup);
}

}  // namespace

int main(int argc, char *argv[]) {
  const char *check = argc > 1 ? argv[1] : "";
  if (same(check, "args")) {
    args(argc, argv);
  } else if (same(check, "tail")) {
    tail();
  } else if (same(check, "cpu")) {
    cpu();
  } else if (same(check, "screen")) {
    screen();
  } else if (same(check, "stdout")) {
    standard_output();
  } else if (same(check, "keys")) {
    keys();
  } else if (same(check, "divide")) {
    hook_and_set_cleanup();
    stdout_write("divide\n");
    asm volatile("xorb %%cl, %%cl\n\tdivb %%cl" : : "a"(100) : "ecx");
    stdout_write("not reached\n");
    return 7;
  } else if (same(check, "break")) {
    hook_and_set_cleanup();
    stdout_write("break\n");
    asm volatile("int $0x23" ::: "memory");
    stdout_write("not reached\n");
    return 7;
  } else {
    stdout_write("unknown check\n");
  }
  return 0;
}
