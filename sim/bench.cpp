#include "sim/bench.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

namespace sim {

namespace {

// The trace's number forms, written by hand: the trace formats millions of lines a run.
template <size_t N>
char *put_text(char *out, const char (&text)[N]) {
  std::memcpy(out, text, N - 1);
  return out + N - 1;
}

char *put_decimal(char *out, int64_t value) {
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  if (value < 0) {
    *out++ = '-';
    value = -value;
  }
  auto rest = static_cast<uint64_t>(value);
  char digits[20];
  char *p = digits + sizeof digits;
  while (rest >= 100) {
    p -= 2;
    std::memcpy(p, kPairs + 2 * (rest % 100), 2);
    rest /= 100;
  }
  if (rest >= 10) {
    p -= 2;
    std::memcpy(p, kPairs + 2 * rest, 2);
  } else {
    *--p = static_cast<char>('0' + rest);
  }
  const auto n = static_cast<size_t>(digits + sizeof digits - p);
  std::memcpy(out, p, n);
  return out + n;
}

// "000102...FEFF": a byte's two upper-case hex digits at twice its value.
constexpr std::array<char, 512> kHexPairs = [] {
  std::array<char, 512> pairs{};
  for (int i = 0; i < 256; ++i) {
    pairs[2 * i] = "0123456789ABCDEF"[i >> 4];
    pairs[2 * i + 1] = "0123456789ABCDEF"[i & 0xF];
  }
  return pairs;
}();

// Upper-case hex with at least `min_digits` digits.
char *put_hex(char *out, uint32_t value, int min_digits) {
  int digits = min_digits;
  while (digits < 8 && (value >> (4 * digits)) != 0)
    ++digits;
  for (int i = digits - 1; i >= 0; --i)
    *out++ = "0123456789ABCDEF"[(value >> (4 * i)) & 0xF];
  return out;
}

}  // namespace

// Where byte `i` of the time's text lies in its word.
constexpr unsigned byte_shift(size_t i) {
  return 8 * (std::endian::native == std::endian::little ? i % 8 : 7 - i % 8);
}

void TraceFormatter::set_time(int64_t us) {
  int64_t step = us - us_;
  if (step == 0) return;
  us_ = us;
  const size_t last = digit_count_ - 1;
  if (step == 1 && (digits_[last / 8] >> byte_shift(last) & 0xFF) != '9') {  // the next bus cycle
    digits_[last / 8] += uint64_t{1} << byte_shift(last);
    return;
  }
  if (step > 0 && step < 1000) {
    // Add the step digit by digit; one that would lengthen the number is written anew.
    int carry = 0;
    for (size_t i = digit_count_; i-- > 0 && (step != 0 || carry != 0);) {
      uint64_t &word = digits_[i / 8];
      const unsigned shift = byte_shift(i);
      const int sum =
          static_cast<int>(word >> shift & 0xFF) - '0' + static_cast<int>(step % 10) + carry;
      step /= 10;
      word = (word & ~(uint64_t{0xFF} << shift)) | uint64_t{static_cast<uint8_t>('0' + sum % 10)}
                                                       << shift;
      carry = sum / 10;
    }
    if (step == 0 && carry == 0) return;
  }
  char text[sizeof digits_] = {};
  digit_count_ = static_cast<size_t>(put_decimal(text, us) - text);
  std::memcpy(digits_, text, sizeof text);
}

// The text of an event after its time.
static char *put_event(char *p, const TraceEvent &e) {
  switch (e.kind) {
    case TraceEvent::kIn:
    case TraceEvent::kOut:
      p = e.kind == TraceEvent::kIn ? put_text(p, " in 0x") : put_text(p, " out 0x");
      p = put_hex(p, e.a, 1);
      p = put_text(p, " 0x");
      p = put_hex(p, e.b, 2);
      break;
    case TraceEvent::kGetVec:
    case TraceEvent::kSetVec:
      p = e.kind == TraceEvent::kGetVec ? put_text(p, " getvec 0x") : put_text(p, " setvec 0x");
      p = put_hex(p, e.a, 2);
      *p++ = ' ';
      p = put_hex(p, e.b >> 16, 4);
      *p++ = ':';
      p = put_hex(p, e.b & 0xFFFF, 4);
      break;
    case TraceEvent::kIrq:
      p = put_text(p, " irq ");
      p = put_decimal(p, e.a);
      if (e.b) p = put_text(p, " spurious");
      break;
  }
  return p;
}

TraceFormatter::TraceFormatter() : ports_(kPortEntries) {
  char text[sizeof digits_] = {'0'};
  std::memcpy(digits_, text, sizeof text);
}

size_t TraceFormatter::line(const TraceEvent &e, char *const out) {
  set_time(e.time / kMicro);
  for (size_t i = 0; i < kDigitWords; ++i)  // a fixed length copies fastest
    std::memcpy(out + 8 * i, &digits_[i], 8);
  char *p = out + digit_count_;
  if ((e.kind != TraceEvent::kIn && e.kind != TraceEvent::kOut) || e.b > 0xFF) {
    return static_cast<size_t>(put_event(p, e) - out);
  }
  // A run uses few ports: the text up to the value was written before, and the value is two
  // digits from a table.
  const uint32_t key = uint32_t{e.kind} << 16 | e.a;
  Port &port = ports_[(key * 0x9E3779B97F4A7C15) >> (64 - kPortBits)];
  if (port.key != key) {
    port.key = key;
    char *q =
        e.kind == TraceEvent::kIn ? put_text(port.text, " in 0x") : put_text(port.text, " out 0x");
    q = put_hex(q, e.a, 1);
    port.length = static_cast<uint8_t>(put_text(q, " 0x") - port.text);
  }
  std::memcpy(p, port.text, sizeof port.text);
  p += port.length;
  std::memcpy(p, kHexPairs.data() + 2 * e.b, 2);
  return static_cast<size_t>(p + 2 - out);
}

std::string format_trace_event(const TraceEvent &e) {
  char line[TraceFormatter::kLineMax];
  char *p = put_decimal(line, e.time / kMicro);
  return std::string(line, static_cast<size_t>(put_event(p, e) - line));
}

Bench::Bench(const BenchConfig &config) : Bench(config, Storage{}) {}

Bench::Bench(const BenchConfig &config, Storage storage)
    : config_(config),
      pic_(config.master_imr, config.slave_imr),
      card_(clock_, config.card_fitted, config.base, config.serial),
      stdout_file_(std::move(storage.stdout_file)),
      trace_(std::move(storage.trace)) {
  card_.on_irq_change = [this](bool level) { pic_.set_irq(config_.irq, level); };
  vectors_.fill(kDefaultHandler);
  vectors_at_start_ = vectors_;
  stdout_file_.clear();
  trace_.clear();
  if (config_.trace) {
    trace_.reserve(kTraceReserve);
  } else {
    trace_.shrink_to_fit();
  }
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

void Bench::reset(const BenchConfig &config) {
  // Built anew in place, so that a reset bench cannot differ from a new one in anything that a
  // member keeps (the devices hold the clock by reference, and their callbacks this bench).
  const BenchConfig copy = config;  // `config` may be this bench's own
  Storage storage{std::move(trace_), std::move(stdout_file_)};
  std::destroy_at(this);
  ::new (static_cast<void *>(this)) Bench(copy, std::move(storage));
}

uint8_t Bench::card_vector() const {
  const int irq = config_.irq;
  return static_cast<uint8_t>(irq < 8 ? 0x08 + irq : 0x70 + (irq - 8));
}

void Bench::record_event(TraceEvent::Kind kind, uint16_t a, uint32_t b) {
  const TraceEvent event{clock_.now(), kind, a, b};
  if (config_.trace) trace_.push_back(event);
  if (trace_observer_ != nullptr) trace_observer_->traced(event);
}

void Bench::watch(SignalObserver *observer) {
  signal_observer_ = observer;
  card_.watch(observer);
  pic_.watch(observer);
  if (observer != nullptr) observer->changed(Signal::kHandler, 0, handler_running_);
}

void Bench::set_handler_running(bool running) {
  if (running == handler_running_) return;
  handler_running_ = running;
  if (signal_observer_ != nullptr) signal_observer_->changed(Signal::kHandler, 0, running);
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

void Bench::timer_cycle(bool poll_start, bool request_taken) {
  if (request_taken) return;
  Nanos end = clock_.now() + kBusCycle;
  if (poll_start && !config_.reference_wait && !clock_.due(end)) {
    const Nanos cap = clock_.now() + kIdlePoll;
    const auto next = clock_.next_event_time();
    end = next ? std::min(*next, cap) : cap;
  }
  while (clock_.fire_next(end)) {
    if (pic_.intr()) return;
  }
  clock_.advance_to(end);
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
    if (stdout_sink_) {
      stdout_sink_(bytes, count);
    } else {
      stdout_file_.append(bytes, count);
    }
    return;
  }
  for (size_t i = 0; i < count; ++i)
    screen_.teletype(static_cast<uint8_t>(bytes[i]));
}

}  // namespace sim
