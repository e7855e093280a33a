// The platform operations on real-mode DOS: ports, vectors and interrupt entry, the millisecond
// wait on the interval timer, the text screen through the video BIOS, the keyboard and standard
// output through DOS.
#include "board/platform.h"
#include "platform/dos/bios_data.h"
#include "platform/dos/dos.h"
#include "platform/dos/dos_start.h"

// ---------------------------------------------------------------------------------------------
// I/O ports and interrupts

void port_out(uint16_t port, uint8_t value) {
  dos::outb(value, port);
}

uint8_t port_in(uint16_t port) {
  return dos::inb(port);
}

far_addr_t get_vector(uint8_t vector) {
  return dos::get_vector(vector);
}

void set_vector(uint8_t vector, far_addr_t handler) {
  dos::set_vector(vector, handler);
}

// The interrupt entry stubs of entry.S and the body that each one calls.
extern "C" isr_body_t dos_isr_slots[DOS_ISR_STUBS];
extern "C" const uint16_t dos_isr_stubs[DOS_ISR_STUBS];

// A body keeps its stub for the whole run. The pool holds more stubs than there are handler
// bodies in the programs; should it ever run out, the last stub is given to the newest body (only
// one handler is installed at a time).
far_addr_t handler_address(isr_body_t body) {
  uint8_t slot = 0;
  while (slot < DOS_ISR_STUBS - 1 && dos_isr_slots[slot] != nullptr &&
         dos_isr_slots[slot] != body) {
    ++slot;
  }
  dos_isr_slots[slot] = body;
  return (far_addr_t)dos::code_segment() << 16 | dos_isr_stubs[slot];
}

// One 32-bit load: an interrupt comes before or after it, never in the middle.
uint32_t read_count(const volatile uint32_t *count) {
  uint32_t value;
  asm volatile("movl %1, %0" : "=r"(value) : "m"(*count));
  return value;
}

// ---------------------------------------------------------------------------------------------
// The millisecond wait.
//
// The BIOS runs channel 0 of the interval timer in mode 3 with the full count: the counter goes
// down by two at every input clock (1193182 Hz) and starts again every 32768 clocks, 27.5 ms.
// The wait reads the counter as fast as it can and adds up the clocks between readings; it needs
// one reading per 27.5 ms at least, so a handler that ran longer than that only makes the wait
// longer. On a BIOS that runs the channel in mode 2 (down by one) the wait lasts twice as long,
// never less. Interrupts stay enabled throughout.

namespace {

enum : uint16_t {
  PIT_CHANNEL0 = 0x40,
  PIT_COMMAND = 0x43,
};

enum : uint8_t {
  PIT_LATCH_CHANNEL0 = 0x00,
};

uint16_t pit_count() {
  dos::outb(PIT_LATCH_CHANNEL0, PIT_COMMAND);
  const uint8_t low = dos::inb(PIT_CHANNEL0);
  const uint8_t high = dos::inb(PIT_CHANNEL0);
  return (uint16_t)(high << 8 | low);
}

}  // namespace

void wait_ms(uint16_t ms) {
  if (ms == 0) return;
  // ms * 1.193182 clocks rounded up, plus one: the first reading may fall just before a clock.
  const uint32_t clocks = (uint32_t)ms * 1193u + ((uint32_t)ms * 182u + 999u) / 1000u + 1u;
  uint32_t elapsed = 0;
  uint16_t last = pit_count();
  while (elapsed < clocks) {
    const uint16_t now = pit_count();
    elapsed += (uint16_t)(last - now) / 2u;  // a wrap past the full count comes out right mod 2^16
    last = now;
  }
}

// ---------------------------------------------------------------------------------------------
// The text screen, through the video BIOS and its data area.

namespace {

enum : uint16_t {
  CURSOR_SHAPE_HIDDEN = 0x2000,
  CURSOR_SHAPE_UNDERLINE = 0x0607,  // scan lines 6 to 7 of the colour modes' 8-line cell
};

uint8_t active_page() {
  return dos::peekb(BIOS_DATA, BDA_ACTIVE_PAGE);
}

dos::Regs video(uint8_t function, uint8_t al, uint16_t bx, uint16_t cx, uint16_t dx) {
  dos::Regs r{(uint16_t)(function << 8 | al), bx, cx, dx};
  dos::int10(r);
  return r;
}

uint16_t row_col(uint8_t col, uint8_t row) {
  return (uint16_t)((row - 1) << 8 | (uint8_t)(col - 1));
}

}  // namespace

void plat_screen_size(uint8_t *cols, uint8_t *rows) {
  *cols = (uint8_t)dos::peekw(BIOS_DATA, BDA_SCREEN_COLUMNS);
  const uint8_t last_row = dos::peekb(BIOS_DATA, BDA_SCREEN_ROWS);
  *rows = last_row == 0 ? 25 : (uint8_t)(last_row + 1);  // a BIOS before the EGA leaves it 0
}

void plat_get_cursor(uint8_t *col, uint8_t *row) {
  const dos::Regs r = video(0x03, 0, (uint16_t)(active_page() << 8), 0, 0);
  *col = (uint8_t)((r.dx & 0xFF) + 1);
  *row = (uint8_t)((r.dx >> 8) + 1);
}

void plat_set_cursor(uint8_t col, uint8_t row) {
  video(0x02, 0, (uint16_t)(active_page() << 8), 0, row_col(col, row));
}

// The video BIOS reads the cell under the cursor: the cursor goes there and back.
uint8_t plat_cell_attr(uint8_t col, uint8_t row) {
  uint8_t cursor_col, cursor_row;
  plat_get_cursor(&cursor_col, &cursor_row);
  plat_set_cursor(col, row);
  const dos::Regs r = video(0x08, 0, (uint16_t)(active_page() << 8), 0, 0);
  plat_set_cursor(cursor_col, cursor_row);
  return (uint8_t)(r.ax >> 8);
}

void plat_put_cell(uint8_t col, uint8_t row, uint8_t ch, uint8_t attr) {
  plat_set_cursor(col, row);
  video(0x09, ch, (uint16_t)(active_page() << 8 | attr), 1, 0);
}

void plat_scroll_up(uint8_t lines, uint8_t attr) {
  uint8_t cols, rows;
  plat_screen_size(&cols, &rows);
  video(0x06, lines, (uint16_t)(attr << 8), 0x0000, row_col(cols, rows));
}

// Teletype output of the bell code sounds it and leaves the cursor where it is.
void plat_bell() {
  video(0x0E, 7, (uint16_t)(active_page() << 8 | 0x07), 0, 0);
}

void plat_cursor_shape(uint8_t shape) {
  if (shape == CURSOR_HIDDEN) {
    video(0x01, 0, 0, CURSOR_SHAPE_HIDDEN, 0);
  } else if (shape == CURSOR_NORMAL) {
    video(0x01, 0, 0, CURSOR_SHAPE_UNDERLINE, 0);
  }
}

// ---------------------------------------------------------------------------------------------
// Keyboard and standard output, through DOS.

uint8_t plat_read_key() {
  dos::Regs r{0x0700, 0, 0, 0};
  dos::int21(r);
  return (uint8_t)r.ax;
}

bool plat_key_waiting() {
  dos::Regs r{0x0B00, 0, 0, 0};
  dos::int21(r);
  return (uint8_t)r.ax != 0;
}

namespace {

enum : uint16_t {
  STDOUT_HANDLE = 1,
  IOCTL_DEVICE = 0x80,  // device information: a character device, not a file
};

}  // namespace

bool plat_stdout_is_device() {
  dos::Regs r{0x4400, STDOUT_HANDLE, 0, 0};
  if (dos::int21(r)) return true;  // no information: treat it as the console, unbuffered
  return (r.dx & IOCTL_DEVICE) != 0;
}

void plat_stdout_raw(const char *bytes, uint16_t count) {
  dos::Regs r{0x4000, STDOUT_HANDLE, count, dos::offset_of(bytes)};
  dos::int21(r);  // failed or short writes go unreported
}
