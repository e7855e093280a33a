#include "tools/benchsim/vcd_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace benchsim {

namespace {

using sim::Signal;

constexpr int kComs = 6, kRkChannels = 3;
constexpr int kBusLines = 8;

bool is_bus(Signal signal) {
  switch (signal) {
    case Signal::kImrMaster:
    case Signal::kImrSlave:
    case Signal::kRkDir:
    case Signal::kRkOut:
    case Signal::kRkX3:
      return true;
    default:
      return false;
  }
}

// The short name that the file gives variable `i`: letters, which no reader takes for anything
// else ('#' starts a time, '$' a keyword).
std::string id_of(int i) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  constexpr int kCount = sizeof kLetters - 1;
  std::string id;
  do {
    id += kLetters[i % kCount];
    i /= kCount;
  } while (i > 0);
  return id;
}

char *put_decimal(char *out, int64_t value) {
  char digits[20];
  int n = 0;
  auto rest = static_cast<uint64_t>(value < 0 ? 0 : value);
  do {
    digits[n++] = static_cast<char>('0' + rest % 10);
    rest /= 10;
  } while (rest != 0);
  while (n > 0)
    *out++ = digits[--n];
  return out;
}

}  // namespace

VcdWriter::VcdWriter(sim::Bench &bench, const std::string &path, VcdWindow window)
    : bench_(bench), window_(window), out_(path) {
  declare();
  bench_.watch(this);
}

VcdWriter::~VcdWriter() {
  bench_.watch(nullptr);
}

void VcdWriter::add(const std::string &scope, const std::string &name, Signal signal, int unit) {
  first_var_[static_cast<int>(signal)][unit] = static_cast<uint16_t>(vars_.size());
  if (!is_bus(signal)) {
    vars_.push_back({scope, name});
    return;
  }
  // A group of lines as one line each, the highest first: name[7] .. name[0].
  for (int bit = kBusLines - 1; bit >= 0; --bit)
    vars_.push_back({scope, name + "[" + std::to_string(bit) + "]"});
}

void VcdWriter::declare() {
  for (int com = 1; com <= kComs; ++com) {
    const std::string scope = "com" + std::to_string(com);
    tx_var_[com] = static_cast<uint16_t>(vars_.size());
    vars_.push_back({scope, scope + "_tx", 1});  // an idle line is high
    rx_var_[com] = static_cast<uint16_t>(vars_.size());
    vars_.push_back({scope, scope + "_rx", 1});
    add(scope, scope + "_dtr", Signal::kDtr, com);
    add(scope, scope + "_rts", Signal::kRts, com);
    add(scope, scope + "_out2", Signal::kOut2, com);
    add(scope, scope + "_intr", Signal::kUartIntr, com);
  }
  add("card", "card_irq", Signal::kCardIrq, 0);
  add("pic", "pic_intr", Signal::kPicIntr, 0);
  add("pic", "imr_master", Signal::kImrMaster, 0);
  add("pic", "imr_slave", Signal::kImrSlave, 0);
  add("cpu", "handler", Signal::kHandler, 0);
  for (int c = 1; c <= kRkChannels; ++c) {
    const std::string name = "rk" + std::to_string(c);
    add("rk", name + "_dir", Signal::kRkDir, c);
    add("rk", name + "_out", Signal::kRkOut, c);
    add("rk", name + "_x3", Signal::kRkX3, c);
  }

  std::string text = "$version benchsim $end\n$timescale 1 ns $end\n";
  for (size_t i = 0; i < vars_.size(); ++i) {
    const Var &v = vars_[i];
    if (i == 0 || v.scope != vars_[i - 1].scope) text += "$scope module " + v.scope + " $end\n";
    std::snprintf(vars_[i].id, sizeof vars_[i].id, "%s", id_of(static_cast<int>(i)).c_str());
    text += "$var wire 1 " + std::string(v.id) + " " + v.name + " $end\n";
    if (i + 1 == vars_.size() || vars_[i + 1].scope != v.scope) text += "$upscope $end\n";
  }
  text += "$enddefinitions $end\n";
  out_.write(text);
}

void VcdWriter::changed(Signal signal, int unit, uint32_t value) {
  const sim::Nanos now = bench_.clock().now();
  if (now > window_.to) return;
  const int var = first_var_[static_cast<int>(signal)][unit];
  const int lines = is_bus(signal) ? kBusLines : 1;
  for (int i = 0; i < lines; ++i) {
    const auto level = static_cast<int32_t>((value >> (lines - 1 - i)) & 1);
    if (now < window_.from) {
      // Before the window only the values count; nothing of these lines is held back.
      vars_[var + i].value = static_cast<uint32_t>(level);
    } else {
      push(now, var + i, level, false);
    }
  }
  write_until(now);
}

void VcdWriter::sent(int com, const sim::SerialFrame &frame) {
  const sim::Nanos now = bench_.clock().now();
  std::array<OnWire, 2> &wire = on_wire_[com];
  // The older of the two gives way: a transmitter's characters follow each other.
  OnWire &slot = wire[0].end < wire[1].end ? wire[0] : wire[1];
  slot = {frame.start_ns, frame.end};
  lay_out(tx_var_[com], frame);
  write_until(now);
}

void VcdWriter::received(int com, const sim::SerialFrame &frame) {
  lay_out(rx_var_[com], frame);
  write_until(bench_.clock().now());
}

void VcdWriter::lay_out(int var, const sim::SerialFrame &frame) {
  // A character wholly outside the window leaves the line as it found it.
  if (frame.end < window_.from || frame.start_ns > window_.to) return;
  bool level = true;
  const int slots = frame.slots();
  for (int slot = 0; slot <= slots; ++slot) {
    const bool bit = slot < slots ? frame.level(slot) : true;
    if (bit == level) continue;
    push(frame.slot_start(slot), var, bit ? -1 : +1, true);
    level = bit;
  }
}

void VcdWriter::push(sim::Nanos time, int var, int32_t value, bool wire) {
  // Never before what is written (it cannot happen: a character is held back from its start).
  time = std::max(time, done_until_ + 1);
  pending_.push({time, seq_++, static_cast<uint16_t>(var), wire, value});
}

// Writes the changes before `now`, and before the start of any character that a receiver may
// still report.
void VcdWriter::write_until(sim::Nanos now) {
  if (pending_.empty()) return;
  sim::Nanos limit = now;
  for (int com = 1; com <= kComs; ++com) {
    for (const OnWire &w : on_wire_[com]) {
      if (w.end >= now) limit = std::min(limit, w.start);
    }
  }
  while (!pending_.empty() && pending_.top().time < limit) {
    const sim::Nanos t = pending_.top().time;
    if (!dumped_ && t > window_.from) write_dump(window_.from);
    do {
      const Change &c = pending_.top();
      Var &v = vars_[c.var];
      if (c.wire) {
        v.low += c.value;
        v.value = v.low == 0 ? 1 : 0;
      } else {
        v.value = static_cast<uint32_t>(c.value);
      }
      if (!v.touched) {
        v.touched = true;
        touched_.push_back(c.var);
      }
      pending_.pop();
    } while (!pending_.empty() && pending_.top().time == t);
    done_until_ = t;
    if (!dumped_) {
      if (t >= window_.from) write_dump(t);  // the window starts here
    } else if (t <= window_.to) {
      for (const int var : touched_) {
        if (vars_[var].value == vars_[var].written) continue;
        write_time(t);
        write_value(var);
      }
    }
    for (const int var : touched_)
      vars_[var].touched = false;
    touched_.clear();
  }
}

void VcdWriter::write_dump(sim::Nanos time) {
  dumped_ = true;
  write_time(time);
  out_.write("$dumpvars\n");
  for (size_t i = 0; i < vars_.size(); ++i)
    write_value(static_cast<int>(i));
  out_.write("$end\n");
}

void VcdWriter::write_time(sim::Nanos time) {
  if (time == last_time_) return;
  last_time_ = time;
  char *p = out_.reserve(24);
  char *q = p;
  *q++ = '#';
  q = put_decimal(q, time);
  *q++ = '\n';
  out_.commit(static_cast<size_t>(q - p));
}

void VcdWriter::write_value(int var) {
  Var &v = vars_[var];
  v.written = v.value;
  char *p = out_.reserve(8);
  char *q = p;
  *q++ = v.value ? '1' : '0';
  for (const char *id = v.id; *id != 0;)
    *q++ = *id++;
  *q++ = '\n';
  out_.commit(static_cast<size_t>(q - p));
}

void VcdWriter::close() {
  bench_.watch(nullptr);
  const sim::Nanos end = bench_.clock().now();
  on_wire_ = {};
  // Everything held back, then the window's or the run's end, so that viewers show the last
  // values for as long as they lasted.
  while (!pending_.empty())
    write_until(pending_.top().time + 1);
  if (!dumped_) write_dump(std::min(window_.from, end));
  const sim::Nanos last = std::min(window_.to, end);
  if (last > last_time_) write_time(last);
  out_.close();
}

}  // namespace benchsim
