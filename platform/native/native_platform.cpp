// The platform operations of the native target, on the simulated bench.
#include <stdexcept>

#include "board/platform.h"
#include "platform/native/native_platform.h"
#include "sim/cpu_timing.h"

namespace native {

namespace {

NativeMachine *g_machine = nullptr;

}  // namespace

NativeMachine &current_machine() {
  if (g_machine == nullptr) throw std::logic_error("a platform operation ran outside a run");
  return *g_machine;
}

NativeMachine::NativeMachine(sim::Bench &bench, const sim::MachineOptions &options)
    : bench_(bench), loop_(bench, options) {
  if (g_machine != nullptr) throw std::logic_error("one native run at a time");
  g_machine = this;
}

NativeMachine::~NativeMachine() {
  g_machine = nullptr;
}

sim::RunEnd NativeMachine::run(main_fn_t main_fn, const char *argv0, const char *tail,
                               uint16_t tail_length) {
  try {
    program_run(main_fn, argv0, tail, tail_length);
  } catch (const sim::RunEnd &end) {
    return end;
  }
}

void NativeMachine::after_step() {
  // Past the time limit the run ends before the CPU takes another interrupt, on both targets.
  loop_.check_time_limit();
  service_interrupts();
  if (loop_.count_step()) loop_.tick();
}

void NativeMachine::service_interrupts() {
  // Handlers run with interrupts off and never nest; a request raised meanwhile waits.
  if (in_handler_) return;
  while (bench_.intr()) {
    int line = -1;
    const uint8_t vector = bench_.acknowledge(&line);
    bench_.trace_irq(line);
    sim::Clock &clock = bench_.clock();
    // Handlers run with interrupts off, the entry and the return too.
    in_handler_ = true;
    sim::cpu_step(clock, sim::kInterruptAcknowledge + sim::kInterruptEntry);
    const auto it = handlers_.find(bench_.vector(vector));
    if (it == handlers_.end()) {
      bench_.unexpected_interrupt(vector, line);
      sim::cpu_step(clock, sim::kInterruptReturn);
      in_handler_ = false;
      continue;
    }
    ++handler_calls_;
    const bool card = vector == bench_.card_vector();
    if (card) bench_.set_handler_running(true);
    // The emulated PC looks at the time limit once it has entered a handler, before its first
    // instruction.
    loop_.check_time_limit();
    try {
      it->second();
    } catch (...) {
      in_handler_ = false;
      if (card) bench_.set_handler_running(false);
      throw;
    }
    if (card) bench_.set_handler_running(false);
    sim::cpu_step(clock, sim::kInterruptReturn);
    in_handler_ = false;
  }
}

void NativeMachine::run_until(sim::Nanos until) {
  loop_.run_until(until, *this);
}

void NativeMachine::wait_for_key() {
  loop_.wait_for_key(*this);
}

// The program's break handler (the DOS platform's int 23h) never returns to DOS: the break ends
// the program there.
void NativeMachine::check_break() {
  if (loop_.check_break()) program_break();
}

uint8_t NativeMachine::timer_in(uint16_t port) {
  const uint8_t value = bench_.timer_in(port, request_taken());
  loop_.count_step();
  return value;
}

void NativeMachine::timer_out(uint16_t port, uint8_t value) {
  bench_.timer_out(port, value, request_taken());
  loop_.count_step();
}

void NativeMachine::after_poll() {
  loop_.check_time_limit();  // past the limit no interrupt is taken, on both targets
  service_interrupts();
  if (loop_.tick_due()) loop_.tick();
}

void NativeMachine::console_output(const char *bytes, uint16_t count) {
  if (loop_.console_output(bytes, count)) program_break();
}

far_addr_t NativeMachine::handler_address(isr_body_t body) {
  for (const auto &[address, registered] : handlers_) {
    if (registered == body) return address;
  }
  const auto slot = static_cast<uint16_t>(handlers_.size());
  const far_addr_t address = (far_addr_t)kHandlerSegment << 16 | (kHandlerOffset + 16u * slot);
  handlers_.emplace(address, body);
  return address;
}

}  // namespace native

using native::current_machine;

// I/O ports and interrupts

void port_out(uint16_t port, uint8_t value) {
  auto &m = current_machine();
  m.bench().port_out(port, value);
  m.after_step();
}

uint8_t port_in(uint16_t port) {
  auto &m = current_machine();
  const uint8_t value = m.bench().port_in(port);
  m.after_step();
  return value;
}

far_addr_t get_vector(uint8_t vector) {
  return current_machine().bench().get_vector(vector);
}

void set_vector(uint8_t vector, far_addr_t handler) {
  current_machine().bench().set_vector(vector, handler);
}

far_addr_t handler_address(isr_body_t body) {
  return current_machine().handler_address(body);
}

// Handlers run only between the steps of the main flow, so any plain read is indivisible here.
uint32_t read_count(const volatile uint32_t *count) {
  return *count;
}

// Timing

namespace {

// The interval timer's channel 0, as the BIOS leaves it: mode 3 with the full count, down by two
// at every clock.
constexpr uint16_t kPitChannel0 = 0x40, kPitCommand = 0x43;
constexpr uint8_t kLatchChannel0 = 0x00;

uint16_t pit_count(native::NativeMachine &m) {
  m.timer_out(kPitCommand, kLatchChannel0);
  const uint8_t low = m.timer_in(kPitChannel0);
  const uint8_t high = m.timer_in(kPitChannel0);
  return static_cast<uint16_t>(high << 8 | low);
}

}  // namespace

// The DOS platform's wait, polled the same way on the same timer: the same readings at the same
// virtual moments, and interrupts taken where the DOS code takes them, after each poll of its
// loop (the first two readings run as one block of code there).
void wait_ms(uint16_t ms) {
  auto &m = current_machine();
  if (m.bench().config().reference_wait) {
    m.run_until(m.bench().clock().now() + ms * sim::kMilli);
    return;
  }
  if (ms == 0) return;
  // ms * 1.193182 clocks rounded up, plus one: the first reading may fall just before a clock.
  const uint32_t clocks = uint32_t{ms} * 1193u + (uint32_t{ms} * 182u + 999u) / 1000u + 1u;
  uint32_t elapsed = 0;
  uint16_t last = pit_count(m);
  do {
    const uint16_t now = pit_count(m);
    elapsed += static_cast<uint16_t>(last - now) / 2u;  // a wrap comes out right mod 2^16
    last = now;
    m.after_poll();
  } while (elapsed < clocks);
}

// Standard output

bool plat_stdout_is_device() {
  return !current_machine().bench().stdout_redirected();
}

void plat_stdout_raw(const char *bytes, uint16_t count) {
  auto &m = current_machine();
  if (m.bench().stdout_redirected()) {
    m.bench().stdout_bytes(bytes, count);  // a write to a file makes no check
  } else {
    m.console_output(bytes, count);
  }
}

// The screen, as the video BIOS gives it

void plat_screen_size(uint8_t *cols, uint8_t *rows) {
  *cols = sim::TextScreen::kCols;
  *rows = sim::TextScreen::kRows;
}

void plat_get_cursor(uint8_t *col, uint8_t *row) {
  const auto &screen = current_machine().bench().screen();
  *col = static_cast<uint8_t>(screen.cursor_col());
  *row = static_cast<uint8_t>(screen.cursor_row());
}

void plat_set_cursor(uint8_t col, uint8_t row) {
  current_machine().bench().screen().set_cursor(col, row);
}

uint8_t plat_cell_attr(uint8_t col, uint8_t row) {
  return current_machine().bench().screen().attr(col, row);
}

void plat_put_cell(uint8_t col, uint8_t row, uint8_t ch, uint8_t attr) {
  current_machine().bench().screen().put(col, row, ch, attr);
}

void plat_scroll_up(uint8_t lines, uint8_t attr) {
  current_machine().bench().screen().scroll_up(lines, attr);
}

void plat_bell() {
  current_machine().bench().screen().bell();
}

void plat_cursor_shape(uint8_t shape) {
  auto &screen = current_machine().bench().screen();
  switch (shape) {
    case CURSOR_HIDDEN:
      screen.set_cursor_shape(sim::TextScreen::kCursorHidden);
      break;
    case CURSOR_NORMAL:
      screen.set_cursor_shape(sim::TextScreen::kCursorNormal);
      break;
    default:
      screen.set_cursor_shape(sim::TextScreen::kCursorSolid);
      break;
  }
}

// The keyboard

uint8_t plat_read_key() {
  auto &m = current_machine();
  m.wait_for_key();  // DOS service 07h does not check for a break
  return m.bench().keyboard().take();
}

bool plat_key_waiting() {
  current_machine().check_break();
  return current_machine().bench().keyboard().waiting();
}

// The process

void plat_exit(uint8_t status) {
  throw sim::RunEnd{sim::EndReason::kProgramEnded, status};
}
