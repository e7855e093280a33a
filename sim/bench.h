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
#include <optional>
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

// Hears each trace event as it happens: a writer that streams the trace to a file, a test's
// recorder.
class TraceObserver {
 public:
  virtual ~TraceObserver() = default;
  virtual void traced(TraceEvent e) = 0;
};

class Bench {
 public:
  // The address that every vector holds at start: the handler that a PC's BIOS keeps for
  // interrupts nobody expects. A software interrupt meets an IRET there; for a hardware one the
  // machines call unexpected_interrupt instead of running it.
  static constexpr uint32_t kDefaultHandler = 0xF000FF53;
  static constexpr Nanos kBusCycle = kMicro;    // one ISA port access
  static constexpr size_t kTraceObservers = 4;  // at once

  // Throws std::invalid_argument for a configuration that no bench can have (an IRQ line past
  // 15, a fault on a channel the card does not have).
  explicit Bench(const BenchConfig &config);
  // Makes this bench what a new Bench(config) is, in the same place: for many short runs one
  // after another, which then allocate nothing that the bench already holds (the clock's room,
  // standard output's). Whatever was attached to it is gone. If it throws, as the constructor
  // does, the bench holds no hardware: it may then only be reset again or destroyed.
  void reset(const BenchConfig &config);
  Bench(const Bench &) = delete;
  Bench &operator=(const Bench &) = delete;

  const BenchConfig &config() const { return hw_->config; }
  Clock &clock() { return clock_; }
  TextScreen &screen() { return hw_->screen; }
  const TextScreen &screen() const { return hw_->screen; }
  Keyboard &keyboard() { return hw_->keyboard; }
  const Keyboard &keyboard() const { return hw_->keyboard; }
  Card &card() { return hw_->card; }
  const Card &card() const { return hw_->card; }
  PicPair &pic() { return hw_->pic; }
  const PicPair &pic() const { return hw_->pic; }
  Pit8254 &pit() { return hw_->pit; }
  const Pit8254 &pit() const { return hw_->pit; }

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
    const uint8_t value = hw_->pit.read(static_cast<uint8_t>(port - Pit8254::kBasePort));
    timer_cycle(false, request_taken);
    return value;
  }
  void timer_out(uint16_t port, uint8_t value, bool request_taken) {
    const auto offset = static_cast<uint8_t>(port - Pit8254::kBasePort);
    hw_->pit.write(offset, value);
    timer_cycle(offset == pit_reg::PIT_CONTROL && Pit8254::is_counter_latch(value), request_taken);
  }

  // The interrupt vector table, 32-bit segment:offset values.
  uint32_t get_vector(uint8_t vector);
  void set_vector(uint8_t vector, uint32_t address);
  uint32_t vector(uint8_t n) const { return hw_->vectors[n]; }
  // DOS itself putting a vector back as a process ends (no call of the program's): not traced.
  void restore_vector(uint8_t n, uint32_t address) { hw_->vectors[n] = address; }
  uint32_t vector_at_start(uint8_t n) const { return hw_->vectors_at_start[n]; }
  // A vector that the PC's DOS set up before the program started (int 21h, its entry).
  void set_start_vector(uint8_t n, uint32_t address) {
    hw_->vectors[n] = hw_->vectors_at_start[n] = address;
  }
  const std::set<uint8_t> &vectors_used() const { return hw_->vectors_used; }
  // The card's vector, as the interrupt controllers map its IRQ line.
  uint8_t card_vector() const;

  // The CPU's side of the interrupt controllers: the INTR line, and the acknowledge cycle that
  // gives the vector number (and the IRQ line it served, -1 for a spurious one).
  bool intr() const { return hw_->pic.intr(); }
  uint8_t acknowledge(int *line);

  // An interrupt, acknowledged as `vector` for `line`, that reached a default handler: what the
  // BIOS's handler for an unexpected interrupt does. It sends each chip that has the interrupt in
  // service (as it finds by reading their in-service registers) its end of interrupt, and masks
  // nothing: the master for IRQ 0..7, the slave then the master for IRQ 8..15. A spurious IRQ 7
  // has nothing in service and gets none; a spurious IRQ 15 only the master's, for the cascade's
  // bit, which would otherwise hold off every slave line and IRQ 3..7 for good. The handler's
  // port accesses are not traced and take no time, as its IRET never did.
  void unexpected_interrupt(uint8_t vector, int line);
  uint64_t unexpected_interrupts() const { return hw_->unexpected_interrupts; }
  // Per IRQ line (a spurious one under 7 or 15, the line its vector belongs to): the interrupts
  // that reached a default handler, split by whether the card's vector was hooked at the time
  // (held something other than its start value), and how many of them were spurious.
  struct Unexpected {
    uint64_t card_hooked = 0, card_not_hooked = 0, spurious = 0;
  };
  const Unexpected &unexpected(int irq) const { return hw_->unexpected_by_line[irq]; }
  bool card_vector_hooked() const {
    return hw_->vectors[card_vector()] != hw_->vectors_at_start[card_vector()];
  }
  // The trace's line for the last acknowledge, given its IRQ line (-1 for a spurious one, which
  // is traced under the line its vector belongs to, marked spurious).
  void trace_irq(int line);

  // DOS standard output (handle 1): the console device, or a file.
  bool stdout_redirected() const { return hw_->config.stdout_redirected; }
  void stdout_bytes(const char *bytes, size_t count);
  // The file's bytes, kept here unless a sink takes them as they are written.
  const std::string &stdout_file() const { return stdout_file_; }
  using StdoutSink = std::function<void(const char *bytes, size_t count)>;
  void set_stdout_sink(StdoutSink sink) { stdout_sink_ = std::move(sink); }

  // Scripted keys: each entry is pressed at its time; an empty entry with `user_break` raises a
  // Ctrl-Break instead. Entries due now are pressed at once (typed ahead); the others wait on the
  // clock, each an event of its own, so that those of one nanosecond are pressed in the order
  // given. keys_to_come() counts the entries not yet pressed.
  struct ScriptedKey {
    Nanos at;
    std::vector<uint8_t> codes;
    bool user_break = false;
  };
  void schedule_keys(const std::vector<ScriptedKey> &keys);
  int keys_to_come() const { return hw_->keys_to_come; }

  // A Ctrl-Break, as the keyboard BIOS and the console driver take it (see Keyboard).
  void raise_break() { hw_->keyboard.ctrl_break(); }

  // The observers that hear each trace event as it happens, up to kTraceObservers at once
  // (throws std::length_error past that). Adding one that listens already, or removing one that
  // does not, does nothing.
  void add_trace_observer(TraceObserver *observer);
  void remove_trace_observer(TraceObserver *observer);

  // Reports the bench's lines to the observer (none: null): the card's, the interrupt
  // controllers', and the span of the card's interrupt handler, which the machine that runs the
  // program marks: running from the interrupt's delivery to the card's vector until the
  // handler returns.
  void watch(SignalObserver *observer);
  void set_handler_running(bool running);

 private:
  // What a configuration builds and a reset builds anew: the hardware, and what the run does to
  // it. Built in place, so that a reset bench cannot differ from a new one in anything that a
  // member keeps (the devices hold the clock by reference, and their callbacks the devices).
  struct Hardware {
    Hardware(Clock &clock, const BenchConfig &config);
    BenchConfig config;
    TextScreen screen;
    Keyboard keyboard;
    PicPair pic;
    Pit8254 pit;
    Card card;
    std::array<uint32_t, 256> vectors{};
    std::array<uint32_t, 256> vectors_at_start{};
    std::set<uint8_t> vectors_used;
    uint64_t unexpected_interrupts = 0;
    std::array<Unexpected, 16> unexpected_by_line{};
    uint8_t last_vector = 0;        // of the last acknowledge
    std::vector<ScriptedKey> keys;  // those scheduled to come, each pressed by its own event
    int keys_to_come = 0;
  };

  void build(const BenchConfig &config);
  void record(TraceEvent::Kind kind, uint16_t a, uint32_t b) {
    if (trace_observer_count_ == 0) return;
    const TraceEvent event{clock_.now(), kind, a, b};
    for (size_t i = 0; i < trace_observer_count_; ++i)
      trace_observers_[i]->traced(event);
  }
  void press_key(size_t index);
  void timer_cycle(bool poll_start, bool request_taken);
  void spurious_tick(bool slave);
  int irq_of_vector(uint8_t vector) const;

  // Kept over a reset, emptied: the clock's room for events, standard output's bytes.
  Clock clock_;
  std::string stdout_file_;
  StdoutSink stdout_sink_;
  std::optional<Hardware> hw_;  // empty only after a reset that threw
  std::array<TraceObserver *, kTraceObservers> trace_observers_{};
  size_t trace_observer_count_ = 0;
  SignalObserver *signal_observer_ = nullptr;
  bool handler_running_ = false;
};

}  // namespace sim
