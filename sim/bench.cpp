#include "sim/bench.h"

#include <algorithm>

#include <cstdio>

namespace sim {

std::string format_trace_event(const TraceEvent &e) {
  char line[80];
  const auto us = static_cast<long long>(e.time / kMicro);
  switch (e.kind) {
    case TraceEvent::kIn:
    case TraceEvent::kOut:
      std::snprintf(line, sizeof line, "%lld %s 0x%X 0x%02X", us,
                    e.kind == TraceEvent::kIn ? "in" : "out", e.a, static_cast<unsigned>(e.b));
      break;
    case TraceEvent::kGetVec:
    case TraceEvent::kSetVec:
      std::snprintf(line, sizeof line, "%lld %s 0x%02X %04X:%04X", us,
                    e.kind == TraceEvent::kGetVec ? "getvec" : "setvec", e.a,
                    static_cast<unsigned>(e.b >> 16), static_cast<unsigned>(e.b & 0xFFFF));
      break;
    case TraceEvent::kIrq:
      std::snprintf(line, sizeof line, "%lld irq %u%s", us, e.a, e.b ? " spurious" : "");
      break;
  }
  return line;
}

Bench::Bench(const BenchConfig &config)
    : config_(config),
      pic_(config.master_imr, config.slave_imr),
      card_(clock_, config.card_fitted, config.base, config.serial) {
  card_.on_irq_change = [this](bool level) { pic_.set_irq(config_.irq, level); };
  vectors_.fill(kDefaultHandler);
  vectors_at_start_ = vectors_;
  card_.rk().set_wiring(config.x3);
  const InterruptFaults &faults = config.irq_faults;
  if (faults.storm_period > 0) card_.start_irq_storm(faults.storm_period);
  if (faults.spurious != InterruptFaults::Spurious::kNone && faults.spurious_period > 0) {
    clock_.schedule_in(faults.spurious_period,
                       [this, slave = faults.spurious == InterruptFaults::Spurious::kSlave] {
                         spurious_tick(slave);
                       });
  }
  screen_.scroll_up(0, config.start_attr);
  screen_.set_cursor(1, 1);
}

uint8_t Bench::card_vector() const {
  const int irq = config_.irq;
  return static_cast<uint8_t>(irq < 8 ? 0x08 + irq : 0x70 + (irq - 8));
}

void Bench::record(TraceEvent::Kind kind, uint16_t a, uint32_t b) {
  if (config_.trace) trace_.push_back({clock_.now(), kind, a, b});
}

bool Bench::intr() const {
  return pic_.intr();
}

uint8_t Bench::acknowledge(int *line) {
  const uint8_t vector = pic_.acknowledge();
  *line = pic_.last_irq();
  last_vector_ = vector;
  if (*line == config_.irq) card_.irq_acknowledged();
  return vector;
}

void Bench::trace_irq(int line) {
  if (line >= 0) {
    record(TraceEvent::kIrq, static_cast<uint16_t>(line), 0);
  } else {
    record(TraceEvent::kIrq, static_cast<uint16_t>(irq_of_vector(last_vector_)), 1);
  }
}

int Bench::irq_of_vector(uint8_t vector) const {
  const uint8_t slave_base = pic_.slave().vector_base();
  if (vector >= slave_base && vector < slave_base + Pic8259::kLines) return 8 + vector - slave_base;
  return (vector - pic_.master().vector_base()) & (Pic8259::kLines - 1);
}

void Bench::spurious_tick(bool slave) {
  const InterruptFaults &faults = config_.irq_faults;
  const bool next_slave = faults.spurious == InterruptFaults::Spurious::kBoth
                              ? !slave
                              : faults.spurious == InterruptFaults::Spurious::kSlave;
  clock_.schedule_in(faults.spurious_period, [this, next_slave] { spurious_tick(next_slave); });
  pic_.glitch(slave);
}

void Bench::unexpected_interrupt(uint8_t vector, int line) {
  ++unexpected_interrupts_;
  const bool spurious = line < 0;
  const int irq = spurious ? irq_of_vector(vector) : line;
  Unexpected &count = unexpected_by_line_[irq];
  ++(card_vector_hooked() ? count.card_hooked : count.card_not_hooked);
  if (spurious) ++count.spurious;

  constexpr uint8_t kEoi = 0x20;  // OCW2: non-specific end of interrupt
  // Non-specific is right here: the level just acknowledged is the highest one in service.
  if (irq >= 8 && !spurious) pic_.out(0xA0, kEoi);
  if (!(spurious && irq == 7)) pic_.out(0x20, kEoi);
}

uint8_t Bench::port_in(uint16_t port) {
  uint8_t value = 0xFF;
  const bool timer = Pit8254::decodes(port);  // the trace leaves the timer's ports out
  if (timer) {
    value = pit_.read(static_cast<uint8_t>(port - Pit8254::kBasePort));
  } else if (PicPair::decodes(port)) {
    value = pic_.in(port);
  } else if (card_.decodes(port)) {
    value = card_.in(port);
  }
  if (!timer) record(TraceEvent::kIn, port, value);
  clock_.advance_to(clock_.now() + kBusCycle);
  return value;
}

void Bench::port_out(uint16_t port, uint8_t value) {
  const bool timer = Pit8254::decodes(port);  // the trace leaves the timer's ports out
  if (!timer) record(TraceEvent::kOut, port, value);
  if (timer) {
    pit_.write(static_cast<uint8_t>(port - Pit8254::kBasePort), value);
  } else if (PicPair::decodes(port)) {
    pic_.out(port, value);
  } else if (card_.decodes(port)) {
    card_.out(port, value);
  }
  clock_.advance_to(clock_.now() + kBusCycle);
}

uint32_t Bench::get_vector(uint8_t n) {
  vectors_used_.insert(n);
  record(TraceEvent::kGetVec, n, vectors_[n]);
  return vectors_[n];
}

void Bench::set_vector(uint8_t n, uint32_t address) {
  vectors_used_.insert(n);
  record(TraceEvent::kSetVec, n, address);
  vectors_[n] = address;
}

// The keys to come wait in time order, and only the first of them is on the clock at a time; each
// keeps the event number it was given as it was scheduled, so that it fires among other events
// of the same nanosecond as if all had been on the clock from the start.
void Bench::schedule_keys(const std::vector<ScriptedKey> &keys) {
  for (const ScriptedKey &key : keys) {
    if (key.at <= clock_.now()) {  // typed ahead: in the buffer when the program starts
      if (key.user_break) raise_break();
      keyboard_.press(key.codes);
      continue;
    }
    ++keys_to_come_;
    keys_waiting_.push_back({key, clock_.take_ids(1)});
  }
  std::stable_sort(keys_waiting_.begin() + static_cast<long>(next_key_), keys_waiting_.end(),
                   [](const WaitingKey &a, const WaitingKey &b) {
                     return a.key.at < b.key.at || (a.key.at == b.key.at && a.id < b.id);
                   });
  clock_.cancel(key_event_);
  schedule_next_key();
}

void Bench::schedule_next_key() {
  key_event_ = 0;
  if (next_key_ == keys_waiting_.size()) return;
  const WaitingKey &next = keys_waiting_[next_key_];
  key_event_ = clock_.schedule_at(next.key.at, next.id, [this] { press_next_key(); });
}

void Bench::press_next_key() {
  const ScriptedKey &key = keys_waiting_[next_key_++].key;
  --keys_to_come_;
  if (key.user_break) raise_break();
  keyboard_.press(key.codes);
  schedule_next_key();
}

void Bench::stdout_bytes(const char *bytes, size_t count) {
  if (config_.stdout_redirected) {
    stdout_file_.append(bytes, count);
    return;
  }
  for (size_t i = 0; i < count; ++i)
    screen_.teletype(static_cast<uint8_t>(bytes[i]));
}

}  // namespace sim
