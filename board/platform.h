// The platform operations: everything that orvane and kettor do outside their own variables.
//
// The program code (board/, orvane/, kettor/) includes this header and nothing of the host or the
// simulator. Two groups of declarations live here:
//   - the operations that the programs call, and
//   - the few primitives that each platform (platform/dos/, platform/native/) provides underneath
//     them. The portable operations (the formatter, the console writer, standard output with its
//     buffer and text mode, the decimal conversion, the argument splitter) are written once in
//     board/ on top of these primitives, so that both targets share them byte for byte.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

// ---------------------------------------------------------------------------------------------
// I/O ports and interrupts

// One 8-bit bus write or read, at once and in program order.
void port_out(uint16_t port, uint8_t value);
uint8_t port_in(uint16_t port);

// A real-mode handler address: segment in the upper 16 bits, offset in the lower 16.
typedef uint32_t far_addr_t;

inline uint16_t far_segment(far_addr_t a) {
  return (uint16_t)(a >> 16);
}
inline uint16_t far_offset(far_addr_t a) {
  return (uint16_t)(a & 0xFFFFu);
}

far_addr_t get_vector(uint8_t vector);                // DOS service 35h
void set_vector(uint8_t vector, far_addr_t handler);  // DOS service 25h

// The body of an interrupt handler. The platform wraps it in the handler frame's entry: every
// register kept, the program's data reached, interrupts off throughout, an interrupt return.
typedef void (*isr_body_t)();

// The address to put on a vector so that an interrupt enters `body` as its handler.
far_addr_t handler_address(isr_body_t body);

// One indivisible 32-bit read of a count that an installed handler raises.
uint32_t read_count(const volatile uint32_t *count);

// ---------------------------------------------------------------------------------------------
// Timing

// Returns after at least `ms` milliseconds; installed handlers keep running meanwhile.
void wait_ms(uint16_t ms);

// ---------------------------------------------------------------------------------------------
// Console and keyboard

enum {
  COLOUR_GREEN = 2,
  COLOUR_RED = 4,
  COLOUR_LIGHT_GREY = 7,
  COLOUR_WHITE = 15,
};

enum {
  CURSOR_HIDDEN = 0,
  CURSOR_NORMAL = 2,
};

void clear_screen();
void set_text_colour(uint8_t colour);
void move_cursor(int col, int row);  // counting from 1; outside the window nothing happens
void set_cursor_shape(uint8_t shape);
void console_write(const char *format, ...);
uint8_t read_key();     // DOS service 07h: no echo, waits
int16_t key_waiting();  // DOS service 0Bh: -1 if a code waits, else 0

// ---------------------------------------------------------------------------------------------
// Standard output and the process

void stdout_write(const char *format, ...);
// The number of characters that the formatted text puts on the screen, line ends not counted.
uint16_t formatted_length(const char *format, ...);
int32_t decimal_value(const char *text);
uint16_t text_length(const char *text);
[[noreturn]] void end_program(uint8_t status);

// A user break (Ctrl-C or Ctrl-Break raised by the platform at a DOS call that checks for one)
// runs the program's cleanup, if it set one, and then ends the program with status 0. The
// cleanup is how a test that has a handler on the card's vector takes it off before the end.
void set_break_cleanup(void (*cleanup)());

// ---------------------------------------------------------------------------------------------
// Program start. Each platform calls program_start with the path of the program's own file and
// the raw command tail; it prepares standard output and the console, splits the tail and calls
// main, and ends the program with main's status if main returns.
[[noreturn]] void program_start(const char *argv0, const char *tail, uint16_t tail_length);

int main(int argc, char *argv[]);

// ---------------------------------------------------------------------------------------------
// Primitives that each platform provides under the portable operations above.

// Standard output (handle 1): whether it is a character device (IOCTL 4400h), and one raw write
// of bytes that the portable layer has already put into text mode.
bool plat_stdout_is_device();
void plat_stdout_raw(const char *bytes, uint16_t count);

// The text screen as the video BIOS gives it. Columns and rows count from 1.
void plat_screen_size(uint8_t *cols, uint8_t *rows);
void plat_get_cursor(uint8_t *col, uint8_t *row);
void plat_set_cursor(uint8_t col, uint8_t row);
uint8_t plat_cell_attr(uint8_t col, uint8_t row);
void plat_put_cell(uint8_t col, uint8_t row, uint8_t ch, uint8_t attr);
// Scrolls the whole screen up by `lines`, filling with spaces in `attr`; 0 clears it.
void plat_scroll_up(uint8_t lines, uint8_t attr);
void plat_bell();
void plat_cursor_shape(uint8_t shape);  // CURSOR_HIDDEN or CURSOR_NORMAL

uint8_t plat_read_key();
bool plat_key_waiting();

// Called by the platform when it raises a user break; does not return.
[[noreturn]] void program_break();

// Ends the process with the status; standard output has been written out already.
[[noreturn]] void plat_exit(uint8_t status);
