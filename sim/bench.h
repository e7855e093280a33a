// The simulated bench: a PC with its clock, port bus, interrupt vector table, text screen,
// keyboard and DOS standard output, and the card with what is plugged into it.
//
// Both targets run on this one bench: the native build of a program calls into it through
// platform/native/, and the DOS executable through the emulator.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sim/card.h"
#include "sim/clock.h"
#include "sim/keyboard.h"
#include "sim/pic8259.h"
#include "sim/pit8254.h"
#include "sim/signals.h"
#include "sim/text_screen.h"

namespace sim {

// Interrupt faults of the bench: a storm on the card's IRQ line, and spurious interrupts.
struct InterruptFaults {
  Nanos storm_period = 0;  // 0: no storm (see Card::start_irq_storm)
  // Glitches on the interrupt controllers' inputs (see PicPair::glitch), one every period: on the
  // master (IRQ 7), the slave (IRQ 15), or each in turn, the master first.
  enum class Spurious { kNone, kMaster, kSlave, kBoth };
  Spurious spurious = Spurious::kNone;
  Nanos spurious_period = 0;

  bool operator==(const InterruptFaults &) const = default;
};

struct BenchConfig {
  bool card_fitted = true;
  uint16_t base = 0x300;
  int irq = 5;
  X3Wiring x3;
  SerialWiring serial;
  // The interrupt masks that DOS and the BIOS leave when a program starts.
  uint8_t master_imr = 0xB8, slave_imr = 0x9D;
  bool stdout_redirected = false;
  uint8_t start_attr = TextScreen::kStartAttr;  // every cell's attribute when the PC hands over
  bool trace = false;
  InterruptFaults irq_faults;
  // The busy wait as it was before both targets polled the timer alike: the native target's
  // millisecond wait moves the clock to its end, and every access to the timer takes one bus
  // cycle (no idle poll runs on to the next event). Kept for the tests, as the reference that
  // the polled wait must give the same outcomes as.
  bool reference_wait = false;

  bool operator==(const BenchConfig &) const = default;
};

// One line of the port and vector trace.
struct TraceEvent {
  enum Kind : uint8_t { kIn, kOut, kGetVec, kSetVec, kIrq };
  Nanos time;
  Kind kind;
  uint16_t a;  // port, vector number or IRQ line
  uint32_t b;  // value or segment:offset; for an interrupt, 1 when it was spurious
};

// The trace's text of one event, without the line's end: "TIME_US in PORT VALUE" and so on.
std::string format_trace_event(const TraceEvent &e);

// The same text for a stream of events, fast: it keeps the digits of the last time, as
// consecutive events mostly fall in the same or a nearby microsecond.
class TraceFormatter {
 public:
  static constexpr size_t kLineMax = 64;
  TraceFormatter();
  // Writes the line to `out` (room for kLineMax bytes) and returns its length.
  size_t line(const TraceEvent &e, char *out);

 private:
  // The text of a port access between its time and its value, for a recent port: " in 0x302 0x".
  struct Port {
    uint32_t key = ~uint32_t{0};  // the kind and the port
    uint8_t length = 0;
    char text[16];
  };
  static constexpr int kPortBits = 8;  // a multiplicative hash of the key picks the entry
  static constexpr size_t kPortEntries = size_t{1} << kPortBits;

  void set_time(int64_t us);
  int64_t us_ = 0;
  // The time's digits, as text, kept and copied out a whole word at a time: a load that covers
  // a byte stored on its own must wait until that byte has reached the cache.
  static constexpr size_t kDigitWords = 3;
  uint64_t digits_[kDigitWords] = {};
  size_t digit_count_ = 1;
  std::vector<Port> ports_;
};

// Hears each trace event as it happens (a writer that streams the trace to a file, say).
class TraceObserver {
 public:
  virtual ~TraceObserver() = default;
  // By value: the event comes in two registers. Read through memory, just after the run stored
  // it field by field, it would wait for every store before it (the stores cannot be forwarded
  // to a load wider than each), the observer's own store of the last event too.
  virtual void traced(TraceEvent e) = 0;
};

class Bench {
 public:
  // The address that every vector holds at start: the handler that a PC's BIOS keeps for
  // interrupts nobody expects. A software interrupt meets an IRET there; for a hardware one the
  // machines call unexpected_interrupt instead of running it.
  static constexpr uint32_t kDefaultHandler = 0xF000FF53;
  static constexpr Nanos kBusCycle = kMicro;  // one ISA port access

  explicit Bench(const BenchConfig &config);
  // Makes this bench what a new Bench(config) is, in the same place and without allocating it
  // again: for many short runs one after another. Whatever was attached to it is gone.
  void reset(const BenchConfig &config);
  Bench(const Bench &) = delete;
  Bench &operator=(const Bench &) = delete;

  const BenchConfig &config() const { return config_; }
  Clock &clock() { return clock_; }
  TextScreen &screen() { return screen_; }
  const TextScreen &screen() const { return screen_; }
  Keyboard &keyboard() { return keyboard_; }
  const Keyboard &keyboard() const { return keyboard_; }
  Card &card() { return card_; }
  const Card &card() const { return card_; }
  PicPair &pic() { return pic_; }
  const PicPair &pic() const { return pic_; }
  Pit8254 &pit() { return pit_; }
  const Pit8254 &pit() const { return pit_; }

  // Port accesses: traced (all but the timer's), routed to the device that decodes the port
  // (0xFF where none does), then one bus cycle of virtual time with the devices' events.
  uint8_t port_in(uint16_t port);
  void port_out(uint16_t port, uint8_t value);

  // The interval timer's ports as the CPU's busy wait uses them (the millisecond wait of both
  // targets: latch the count, read its two bytes, add up the clocks), not traced. What an access
  // costs is the same on both targets, so both see the same readings at the same moments:
  // - While an interrupt request is up that the CPU takes at its next instruction boundary
  //   (`request_taken`), nothing: the CPU is about to leave the wait for the handler.
  // - Otherwise one bus cycle, cut short by a device event that raises INTR: the request is then
  //   taken at its own moment.
  // - A counter latch command (the start of a poll) that finds no device event due within its
  //   bus cycle runs on, after the latch, towards the next event, by kIdlePoll at most: the polls
  //   in between would have read the count going down and nothing else. The clock never passes
  //   the next event, so every event and every interrupt comes at its own time. A wait's last
  //   reading before its deadline and the one that ends it each run on once at most, so a wait
  //   ends at most 2 x kIdlePoll and a poll's four bus cycles after its deadline (beside the
  //   time that handlers take).
  static constexpr Nanos kIdlePoll = 100 * kMicro;
  uint8_t timer_in(uint16_t port, bool request_taken) {
    const uint8_t value = pit_.read(static_cast<uint8_t>(port - Pit8254::kBasePort));
    timer_cycle(false, request_taken);
    return value;
  }
  void timer_out(uint16_t port, uint8_t value, bool request_taken) {
    const auto offset = static_cast<uint8_t>(port - Pit8254::kBasePort);
    pit_.write(offset, value);
    timer_cycle(offset == pit_reg::PIT_CONTROL && Pit8254::is_counter_latch(value), request_taken);
  }

  // The interrupt vector table, 32-bit segment:offset values.
  uint32_t get_vector(uint8_t vector);
  void set_vector(uint8_t vector, uint32_t address);
  uint32_t vector(uint8_t n) const { return vectors_[n]; }
  // DOS itself putting a vector back as a process ends (no call of the program's): not traced.
  void restore_vector(uint8_t n, uint32_t address) { vectors_[n] = address; }
  uint32_t vector_at_start(uint8_t n) const { return vectors_at_start_[n]; }
  // A vector that the PC's DOS set up before the program started (int 21h, its entry).
  void set_start_vector(uint8_t n, uint32_t address) {
    vectors_[n] = vectors_at_start_[n] = address;
  }
  const std::set<uint8_t> &vectors_used() const { return vectors_used_; }
  // The card's vector, as the interrupt controllers map its IRQ line.
  uint8_t card_vector() const;

  // The CPU's side of the interrupt controllers: the INTR line, and the acknowledge cycle that
  // gives the vector number (and the IRQ line it served, -1 for a spurious one).
  bool intr() const { return pic_.intr(); }
  uint8_t acknowledge(int *line);

  // An interrupt, acknowledged as `vector` for `line`, that reached a default handler: what the
  // BIOS's handler for an unexpected interrupt does. It sends each chip that has the interrupt in
  // service (as it finds by reading their in-service registers) its end of interrupt, and masks
  // nothing: the master for IRQ 0..7, the slave then the master for IRQ 8..15. A spurious IRQ 7
  // has nothing in service and gets none; a spurious IRQ 15 only the master's, for the cascade's
  // bit, which would otherwise hold off every slave line and IRQ 3..7 for good. The handler's
  // port accesses are not traced and take no time, as its IRET never did.
  void unexpected_interrupt(uint8_t vector, int line);
  uint64_t unexpected_interrupts() const { return unexpected_interrupts_; }
  // Per IRQ line (a spurious one under 7 or 15, the line its vector belongs to): the interrupts
  // that reached a default handler, split by whether the card's vector was hooked at the time
  // (held something other than its start value), and how many of them were spurious.
  struct Unexpected {
    uint64_t card_hooked = 0, card_not_hooked = 0, spurious = 0;
  };
  const Unexpected &unexpected(int irq) const { return unexpected_by_line_[irq]; }
  bool card_vector_hooked() const {
    return vectors_[card_vector()] != vectors_at_start_[card_vector()];
  }
  // The trace's line for the last acknowledge, given its IRQ line (-1 for a spurious one, which
  // is traced under the line its vector belongs to, marked spurious).
  void trace_irq(int line);

  // DOS standard output (handle 1): the console device, or a file.
  bool stdout_redirected() const { return config_.stdout_redirected; }
  void stdout_bytes(const char *bytes, size_t count);
  // The file's bytes, kept here unless a sink takes them as they are written.
  const std::string &stdout_file() const { return stdout_file_; }
  using StdoutSink = std::function<void(const char *bytes, size_t count)>;
  void set_stdout_sink(StdoutSink sink) { stdout_sink_ = std::move(sink); }

  // Scripted keys: each entry is pressed at its time; an empty entry with `user_break` raises a
  // Ctrl-Break instead. keys_to_come() counts the entries not yet pressed.
  struct ScriptedKey {
    Nanos at;
    std::vector<uint8_t> codes;
    bool user_break = false;
  };
  void schedule_keys(const std::vector<ScriptedKey> &keys);
  int keys_to_come() const { return keys_to_come_; }

  // A Ctrl-Break, as the keyboard BIOS and the console driver take it (see Keyboard).
  void raise_break() { keyboard_.ctrl_break(); }

  // The trace kept in memory, when the configuration asks for it; and the observer that hears
  // each event as it happens (none: null), with or without it.
  const std::vector<TraceEvent> &trace() const { return trace_; }
  void set_trace_observer(TraceObserver *observer) { trace_observer_ = observer; }

  // Reports the bench's lines to the observer (none: null): the card's, the interrupt
  // controllers', and the span of the card's interrupt handler, which the machine that runs the
  // program marks: running from the interrupt's delivery to the card's vector until the
  // handler returns.
  void watch(SignalObserver *observer);
  void set_handler_running(bool running);

 private:
  // The storage of what a run collects, handed from a bench to the one built in its place by
  // reset(), emptied: a run after a run then allocates none of it again.
  struct Storage {
    std::vector<TraceEvent> trace;
    std::string stdout_file;
  };
  Bench(const BenchConfig &config, Storage storage);

  void record(TraceEvent::Kind kind, uint16_t a, uint32_t b) {
    if (config_.trace || trace_observer_ != nullptr) record_event(kind, a, b);
  }
  void record_event(TraceEvent::Kind kind, uint16_t a, uint32_t b);
  void timer_cycle(bool poll_start, bool request_taken);
  void schedule_next_key();
  void press_next_key();
  void spurious_tick(bool slave);
  int irq_of_vector(uint8_t vector) const;

  BenchConfig config_;
  Clock clock_;
  TextScreen screen_;
  Keyboard keyboard_;
  PicPair pic_;
  Pit8254 pit_{clock_};
  Card card_;
  std::array<uint32_t, 256> vectors_{};
  std::array<uint32_t, 256> vectors_at_start_{};
  std::set<uint8_t> vectors_used_;
  uint64_t unexpected_interrupts_ = 0;
  std::array<Unexpected, 16> unexpected_by_line_{};
  uint8_t last_vector_ = 0;  // of the last acknowledge
  std::string stdout_file_;
  StdoutSink stdout_sink_;
  int keys_to_come_ = 0;
  struct WaitingKey {
    ScriptedKey key;
    Clock::EventId id;
  };
  std::vector<WaitingKey> keys_waiting_;  // those before next_key_ have been pressed
  size_t next_key_ = 0;
  Clock::EventId key_event_ = 0;
  // A traced bench holds room for this many events from the start, whether the run makes any or
  // not, so that runs of different lengths leave the same blocks of memory allocated.
  static constexpr size_t kTraceReserve = 256;
  std::vector<TraceEvent> trace_;
  TraceObserver *trace_observer_ = nullptr;
  SignalObserver *signal_observer_ = nullptr;
  bool handler_running_ = false;
};

}  // namespace sim
