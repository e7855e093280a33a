#include "tools/benchsim/vcd_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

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

const char *const kVcdScopeNames[kVcdScopes] = {"com1", "com2", "com3", "com4", "com5", "com6",
                                                "card", "pic",  "cpu",  "rk1",  "rk2",  "rk3"};

int vcd_variables(uint32_t scopes) {
  // tx, rx, dtr, rts, out2, intr; irq, rk_irq, storm; intr and two masks; handler; three groups.
  static constexpr int kPerScope[kVcdScopes] = {
      6, 6, 6, 6, 6, 6, 3, 1 + 2 * kBusLines, 1, 3 * kBusLines, 3 * kBusLines, 3 * kBusLines};
  int n = 0;
  for (int scope = 0; scope < kVcdScopes; ++scope) {
    if (scopes & (1u << scope)) n += kPerScope[scope];
  }
  return n;
}

VcdWriter::VcdWriter(sim::Bench &bench, const std::string &path, VcdWindow window, uint32_t scopes,
                     const VcdHeader &header)
    : bench_(bench), window_(window), scopes_(scopes), out_(path) {
  for (auto &units : first_var_)
    units.fill(kNone);
  tx_var_.fill(kNone);
  rx_var_.fill(kNone);
  declare(header);
  bench_.watch(this);
}

VcdWriter::~VcdWriter() {
  bench_.watch(nullptr);
}

uint16_t VcdWriter::add_wire(int scope, const std::string &name) {
  if (!(scopes_ & (1u << scope))) return kNone;
  vars_.push_back({name, 1, 1});  // an idle line is high
  var_scope_.push_back(scope);
  return static_cast<uint16_t>(vars_.size() - 1);
}

void VcdWriter::add(int scope, const std::string &name, Signal signal, int unit) {
  if (!(scopes_ & (1u << scope))) return;
  first_var_[static_cast<int>(signal)][unit] = static_cast<uint16_t>(vars_.size());
  if (!is_bus(signal)) {
    vars_.push_back({name});
    var_scope_.push_back(scope);
    return;
  }
  // A group of lines as one line each, the highest first: name[7] .. name[0].
  for (int bit = kBusLines - 1; bit >= 0; --bit) {
    vars_.push_back({name + "[" + std::to_string(bit) + "]"});
    var_scope_.push_back(scope);
  }
}

void VcdWriter::declare(const VcdHeader &header) {
  for (int com = 1; com <= kComs; ++com) {
    const int scope = kCom1 + com - 1;
    const std::string name = kVcdScopeNames[scope];
    tx_var_[com] = add_wire(scope, name + "_tx");
    rx_var_[com] = add_wire(scope, name + "_rx");
    add(scope, name + "_dtr", Signal::kDtr, com);
    add(scope, name + "_rts", Signal::kRts, com);
    add(scope, name + "_out2", Signal::kOut2, com);
    add(scope, name + "_intr", Signal::kUartIntr, com);
  }
  add(kCard, "card_irq", Signal::kCardIrq, 0);
  add(kCard, "card_rk_irq", Signal::kRkIrq, 0);
  add(kCard, "card_storm", Signal::kStorm, 0);
  add(kPic, "pic_intr", Signal::kPicIntr, 0);
  add(kPic, "pic_imr_master", Signal::kImrMaster, 0);
  add(kPic, "pic_imr_slave", Signal::kImrSlave, 0);
  add(kCpu, "cpu_handler", Signal::kHandler, 0);
  for (int c = 1; c <= kRkChannels; ++c) {
    const int scope = kRk1 + c - 1;
    const std::string name = kVcdScopeNames[scope];
    add(scope, name + "_dir", Signal::kRkDir, c);
    add(scope, name + "_out", Signal::kRkOut, c);
    add(scope, name + "_x3", Signal::kRkX3, c);
  }

  std::string date = header.date;
  if (date.empty()) {
    const std::time_t now = std::time(nullptr);
    char text[64];
    std::strftime(text, sizeof text, "%a %b %e %H:%M:%S %Y", std::localtime(&now));
    date = text;
  }
  // Each on one line: the readers take a section's text up to its $end.
  std::string text = "$date " + date + " $end\n";
  text +=
      "$version " + (header.version.empty() ? std::string("benchsim") : header.version) + " $end\n";
  if (!header.comment.empty()) text += "$comment " + header.comment + " $end\n";
  text += "$timescale 1 ns $end\n";
  for (size_t i = 0; i < vars_.size(); ++i) {
    const Var &v = vars_[i];
    const char *scope = kVcdScopeNames[var_scope_[i]];
    if (i == 0 || var_scope_[i] != var_scope_[i - 1]) {
      text += "$scope module " + std::string(scope) + " $end\n";
    }
    std::snprintf(vars_[i].id, sizeof vars_[i].id, "%s", id_of(static_cast<int>(i)).c_str());
    text += "$var wire 1 " + std::string(v.id) + " " + v.name + " $end\n";
    if (i + 1 == vars_.size() || var_scope_[i + 1] != var_scope_[i]) text += "$upscope $end\n";
  }
  text += "$enddefinitions $end\n";
  out_.write(text);
}

void VcdWriter::changed(Signal signal, int unit, uint32_t value) {
  const sim::Nanos now = bench_.clock().now();
  if (now > window_.to) return;
  const int var = first_var_[static_cast<int>(signal)][unit];
  if (var == kNone) return;
  const int lines = is_bus(signal) ? kBusLines : 1;
  write_until(now);
  for (int i = 0; i < lines; ++i) {
    const auto level = static_cast<int32_t>((value >> (lines - 1 - i)) & 1);
    if (now < window_.from && pending_.empty()) {
      // Before the window only the values count.
      vars_[var + i].value = static_cast<uint32_t>(level);
    } else {
      push(now, var + i, level, false);
    }
  }
}

void VcdWriter::sent(int com, const sim::SerialFrame &frame) {
  write_until(bench_.clock().now());
  if (tx_var_[com] != kNone) lay_out(tx_var_[com], frame);
}

void VcdWriter::received(int com, const sim::SerialFrame &frame) {
  write_until(bench_.clock().now());
  if (rx_var_[com] != kNone) lay_out(rx_var_[com], frame);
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
  // Nothing is reported for a time before the present, and what is before it is written.
  time = std::max(time, done_until_);
  pending_.push({time, seq_++, static_cast<uint16_t>(var), wire, value});
}

// Writes the changes before `limit`, one by one in the order they happened: nothing can come
// later for a time before the present.
void VcdWriter::write_until(sim::Nanos limit) {
  while (!pending_.empty() && pending_.top().time < limit) {
    const Change c = pending_.top();
    pending_.pop();
    done_until_ = c.time;
    if (!dumped_ && c.time > window_.from) write_dump(window_.from);
    Var &v = vars_[c.var];
    if (c.wire) {
      v.low += c.value;
      v.value = v.low == 0 ? 1 : 0;
    } else {
      v.value = static_cast<uint32_t>(c.value);
    }
    // Up to the window's start only the values count; they go out with the first dump.
    if (!dumped_ || c.time > window_.to || v.value == v.written) continue;
    write_time(c.time);
    write_value(c.var);
  }
  if (limit > done_until_) done_until_ = limit;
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
  run_end_ = end;
  // Everything held back, then the window's or the run's end, so that viewers show the last
  // values for as long as they lasted.
  while (!pending_.empty())
    write_until(pending_.top().time + 1);
  if (!dumped_) write_dump(std::min(window_.from, end));
  const sim::Nanos last = std::min(window_.to, end);
  if (last > last_time_) write_time(last);
  out_.close();
}

std::string VcdWriter::window_note() const {
  if (run_end_ < 0 || window_.from <= run_end_) return "";
  char text[160];
  std::snprintf(text, sizeof text,
                "the run ended at %.3f ms of virtual time, before the waveform's window starts "
                "at %.3f ms: the file holds only the lines' values at the run's end",
                static_cast<double>(run_end_) / sim::kMilli,
                static_cast<double>(window_.from) / sim::kMilli);
  return text;
}

}  // namespace benchsim
