/*
 * Ties the simulated devices to one clock and carries port accesses, interrupts, scripted keys and
 * standard output between them. The hardware lives in one replaceable object, while the clock
 * outlives it and holds events that point into it. A port access acts on its device first and then
 * moves the clock on by one bus cycle. Interrupts go through acknowledge before trace_irq or
 * unexpected_interrupt, since acknowledge stores the vector from which a spurious request's line
 * is worked out.
 */
#include "sim/bench.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace sim {

namespace {

// The configuration, if a bench can have it.
const BenchConfig &checked(const BenchConfig &config) {
  if (config.irq < 0 || config.irq > 15) {
    throw std::invalid_argument("a bench's IRQ line is 0 to 15, not " + std::to_string(config.irq));
  }
  // COM numbers count from 1, so kChannels itself is still a valid number.
  for (const SerialFault &f : config.serial.faults) {
    if (f.com < 1 || f.com > Card::kChannels) {
      throw std::invalid_argument("the card has no COM" + std::to_string(f.com));
    }
  }
  return config;
}

}  // namespace

Bench::Hardware::Hardware(Clock &clock, const BenchConfig &config)
    : config(checked(config)),
      pic(config.master_imr, config.slave_imr),
      pit(clock),
      card(clock, config.card_fitted, config.base, config.serial) {
  // The second table keeps the starting state, because set_vector overwrites the first.
  vectors.fill(kDefaultHandler);
  vectors_at_start = vectors;
}

Bench::Bench(const BenchConfig &config) {
  build(config);
}

void Bench::build(const BenchConfig &config) {
  hw_.emplace(clock_, config);
  // The line number is read at each change from the hardware's own copy of the configuration, so
  // the caller's object need not outlive the build.
  hw_->card.on_irq_change = [this](bool level) { hw_->pic.set_irq(hw_->config.irq, level); };
  hw_->card.rk().set_wiring(config.x3);
  const InterruptFaults &faults = config.irq_faults;
  if (faults.storm_period > 0) hw_->card.start_irq_storm(faults.storm_period);
  if (faults.spurious != InterruptFaults::Spurious::kNone && faults.spurious_period > 0) {
    // The first glitch comes one full period after the build. With kBoth, `slave` starts false, so
    // the master goes first.
    clock_.schedule_in(faults.spurious_period,
                       [this, slave = faults.spurious == InterruptFaults::Spurious::kSlave] {
                         spurious_tick(slave);
                       });
  }
  // In the video BIOS's scroll service, a count of 0 clears the window.
  hw_->screen.scroll_up(0, config.start_attr);
  hw_->screen.set_cursor(1, 1);
}

void Bench::reset(const BenchConfig &config) {
  const BenchConfig copy = config;  // `config` may be this bench's own
  // The events go first: they point into the hardware.
  clock_.reset();
  hw_.reset();
  stdout_file_.clear();
  // Observers have to register again after a reset; the standard output sink stays.
  trace_observer_count_ = 0;
  signal_observer_ = nullptr;
  handler_running_ = false;
  try {
    build(copy);
  } catch (...) {
    // A build that fails midway may already have scheduled events, so they go before the hardware
    // here too. The bench then has no hardware until a later reset succeeds.
    clock_.reset();
    hw_.reset();
    throw;
  }
}

void Bench::add_trace_observer(TraceObserver *observer) {
  const auto end = trace_observers_.begin() + static_cast<long>(trace_observer_count_);
  if (std::find(trace_observers_.begin(), end, observer) != end) return;
  if (trace_observer_count_ == kTraceObservers) {
    throw std::length_error("the bench has room for " + std::to_string(kTraceObservers) +
                            " trace observers");
  }
  trace_observers_[trace_observer_count_++] = observer;
}

void Bench::remove_trace_observer(TraceObserver *observer) {
  const auto end = trace_observers_.begin() + static_cast<long>(trace_observer_count_);
  const auto at = std::find(trace_observers_.begin(), end, observer);
  if (at == end) return;
  // Closing the gap keeps the remaining observers in the order they were added.
  std::copy(at + 1, end, at);
  --trace_observer_count_;
}

uint8_t Bench::card_vector() const {
  const int irq = hw_->config.irq;
  // The PC's usual vector layout, whatever base the controllers are programmed with: IRQ 5 gives
  // 0Dh, IRQ 10 gives 72h.
  return static_cast<uint8_t>(irq < 8 ? 0x08 + irq : 0x70 + (irq - 8));
}

void Bench::watch(SignalObserver *observer) {
  signal_observer_ = observer;
  hw_->card.watch(observer);
  hw_->pic.watch(observer);
  // Later calls report only changes, so a new observer needs the present state at once.
  if (observer != nullptr) observer->changed(Signal::kHandler, 0, handler_running_);
}

void Bench::set_handler_running(bool running) {
  if (running == handler_running_) return;
  handler_running_ = running;
  if (signal_observer_ != nullptr) signal_observer_->changed(Signal::kHandler, 0, running);
}

uint8_t Bench::acknowledge(int *line) {
  const uint8_t vector = hw_->pic.acknowledge();
  *line = hw_->pic.last_irq();
  hw_->last_vector = vector;
  // A spurious request has a negative line and so never counts as the card's, whose line is 0 to
  // 15.
  if (*line == hw_->config.irq) hw_->card.irq_acknowledged();
  return vector;
}

void Bench::trace_irq(int line) {
  if (line >= 0) {
    record(TraceEvent::kIrq, static_cast<uint16_t>(line), 0);
  } else {
    // The last field, 1, marks the request as spurious.
    record(TraceEvent::kIrq, static_cast<uint16_t>(irq_of_vector(hw_->last_vector)), 1);
  }
}

int Bench::irq_of_vector(uint8_t vector) const {
  const uint8_t slave_base = hw_->pic.slave().vector_base();
  if (vector >= slave_base && vector < slave_base + Pic8259::kLines) return 8 + vector - slave_base;
  // The mask keeps the result within 0 to 7 for a vector outside the slave's range: with a master
  // base of 08h, 0Fh gives 7.
  return (vector - hw_->pic.master().vector_base()) & (Pic8259::kLines - 1);
}

void Bench::spurious_tick(bool slave) {
  const InterruptFaults &faults = hw_->config.irq_faults;
  const bool next_slave = faults.spurious == InterruptFaults::Spurious::kBoth
                              ? !slave
                              : faults.spurious == InterruptFaults::Spurious::kSlave;
  // Each glitch schedules the next, and with kBoth the two controllers take turns.
  clock_.schedule_in(faults.spurious_period, [this, next_slave] { spurious_tick(next_slave); });
  hw_->pic.glitch(slave);
}

void Bench::unexpected_interrupt(uint8_t vector, int line) {
  ++hw_->unexpected_interrupts;
  const bool spurious = line < 0;
  const int irq = spurious ? irq_of_vector(vector) : line;
  Unexpected &count = hw_->unexpected_by_line[irq];
  ++(card_vector_hooked() ? count.card_hooked : count.card_not_hooked);
  if (spurious) ++count.spurious;

  constexpr uint8_t kEoi = 0x20;  // OCW2: non-specific end of interrupt
  // Non-specific is right here: the level just acknowledged is the highest one in service.
  if (irq >= 8 && !spurious) hw_->pic.out(0xA0, kEoi);
  // A spurious request sets no in-service bit in the controller that raised it. So a spurious IRQ
  // 7 gets no end of interrupt, and a spurious IRQ 15 gets only the master's, which did accept the
  // cascade line. A real IRQ 10 gets both, slave first.
  if (!(spurious && irq == 7)) hw_->pic.out(0x20, kEoi);
}

uint8_t Bench::port_in(uint16_t port) {
  Hardware &hw = *hw_;
  // A port that no device decodes reads as FFh.
  uint8_t value = 0xFF;
  const bool timer = Pit8254::decodes(port);  // the trace leaves the timer's ports out
  if (timer) {
    value = hw.pit.read(static_cast<uint8_t>(port - Pit8254::kBasePort));
  } else if (PicPair::decodes(port)) {
    value = hw.pic.in(port);
  } else if (hw.card.decodes(port)) {
    value = hw.card.in(port);
  }
  if (!timer) record(TraceEvent::kIn, port, value);
  clock_.advance_to(clock_.now() + kBusCycle);
  return value;
}

void Bench::port_out(uint16_t port, uint8_t value) {
  Hardware &hw = *hw_;
  const bool timer = Pit8254::decodes(port);  // the trace leaves the timer's ports out
  // Recorded before the device acts, so whatever the write sets off is traced after it.
  if (!timer) record(TraceEvent::kOut, port, value);
  if (timer) {
    hw.pit.write(static_cast<uint8_t>(port - Pit8254::kBasePort), value);
  } else if (PicPair::decodes(port)) {
    hw.pic.out(port, value);
  } else if (hw.card.decodes(port)) {
    hw.card.out(port, value);
  }
  clock_.advance_to(clock_.now() + kBusCycle);
}

void Bench::timer_cycle(bool poll_start, bool request_taken) {
  // With a request up that the CPU will take, no time passes, so the poll does not delay the
  // interrupt.
  if (request_taken) return;
  Nanos end = clock_.now() + kBusCycle;
  // When nothing is due within the bus cycle, the start of a poll leaps to the next event or by
  // kIdlePoll, whichever is nearer. This spares a long wait from being simulated one bus cycle at
  // a time.
  if (poll_start && !hw_->config.reference_wait && !clock_.due(end)) {
    const Nanos cap = clock_.now() + kIdlePoll;
    const auto next = clock_.next_event_time();
    end = next ? std::min(*next, cap) : cap;
  }
  // Stops at the event that raises a request instead of running on to `end`, so the interrupt is
  // taken at that moment.
  while (clock_.fire_next(end)) {
    if (hw_->pic.intr()) return;
  }
  clock_.advance_to(end);
}

uint32_t Bench::get_vector(uint8_t n) {
  hw_->vectors_used.insert(n);
  record(TraceEvent::kGetVec, n, hw_->vectors[n]);
  return hw_->vectors[n];
}

void Bench::set_vector(uint8_t n, uint32_t address) {
  hw_->vectors_used.insert(n);
  record(TraceEvent::kSetVec, n, address);
  hw_->vectors[n] = address;
}

void Bench::schedule_keys(const std::vector<ScriptedKey> &keys) {
  for (const ScriptedKey &key : keys) {
    if (key.at <= clock_.now()) {  // typed ahead: in the buffer when the program starts
      if (key.user_break) raise_break();
      hw_->keyboard.press(key.codes);
      continue;
    }
    ++hw_->keys_to_come;
    hw_->keys.push_back(key);
    // The event keeps an index, which stays right as more keys are appended.
    clock_.schedule_at(key.at, [this, index = hw_->keys.size() - 1] { press_key(index); });
  }
}

void Bench::press_key(size_t index) {
  const ScriptedKey &key = hw_->keys[index];
  --hw_->keys_to_come;
  // The break is raised before the key's codes reach the keyboard, as for keys typed ahead.
  if (key.user_break) raise_break();
  hw_->keyboard.press(key.codes);
}

void Bench::stdout_bytes(const char *bytes, size_t count) {
  if (hw_->config.stdout_redirected) {
    // With a sink set, redirected output goes there and stdout_file_ gets nothing.
    if (stdout_sink_) {
      stdout_sink_(bytes, count);
    } else {
      stdout_file_.append(bytes, count);
    }
    return;
  }
  for (size_t i = 0; i < count; ++i)
    hw_->screen.teletype(static_cast<uint8_t>(bytes[i]));
}

}  // namespace sim
