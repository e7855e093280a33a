#include "sim/bench.h"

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
      std::snprintf(line, sizeof line, "%lld irq %u", us, e.a);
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
  return vector;
}

void Bench::trace_irq(int line) {
  record(TraceEvent::kIrq, static_cast<uint16_t>(line), 0);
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

void Bench::schedule_keys(const std::vector<ScriptedKey> &keys) {
  for (const ScriptedKey &key : keys) {
    if (key.at <= clock_.now()) {  // typed ahead: in the buffer when the program starts
      if (key.user_break) raise_break();
      keyboard_.press(key.codes);
      continue;
    }
    ++keys_to_come_;
    clock_.schedule_at(key.at, [this, key] {
      --keys_to_come_;
      if (key.user_break) raise_break();
      keyboard_.press(key.codes);
    });
  }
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
