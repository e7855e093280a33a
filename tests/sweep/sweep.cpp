#include "tests/sweep/sweep.h"

#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <thread>

#include "sim/text_screen.h"
#include "tests/program_texts.h"
#include "tests/sweep/wire_check.h"
#include "tests/target_compare.h"
#include "tests/trace_recorder.h"
#include "tools/benchsim/dumps.h"
#include "tools/benchsim/options.h"
#include "tools/benchsim/scenario.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#include <unistd.h>
#define ORVANE_SWEEP_SANITIZED 1
#endif

namespace sweep {

using testing_bench::comparable_state;
using testing_bench::platform_vector_number;

namespace {

// ---------------------------------------------------------------------------------------------
// The scenario from its seed

class Rng {
 public:
  explicit Rng(uint64_t seed) : engine_(seed) {}
  uint64_t below(uint64_t n) { return engine_() % n; }
  bool percent(int p) { return below(100) < static_cast<uint64_t>(p); }
  template <class T>
  const T &pick(const std::vector<T> &items) {
    return items[below(items.size())];
  }

 private:
  std::mt19937_64 engine_;
};

bool starts_with(const std::string &text, const std::string &prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

std::string hex(unsigned value, bool upper = true) {
  char text[16];
  std::snprintf(text, sizeof text, upper ? "%X" : "%x", value);
  return text;
}

const std::vector<uint16_t> kBases = {0x100, 0x180, 0x200, 0x240, 0x280,
                                      0x2C0, 0x300, 0x340, 0x380};
const std::vector<int> kIrqs = {3, 4, 5, 7, 9, 10, 11, 12, 14, 15};

// The vector that the PC's interrupt controllers give an IRQ line, as the BIOS programs them.
uint8_t vector_of_line(int irq) {
  return static_cast<uint8_t>(irq < 8 ? 0x08 + irq : 0x70 + irq - 8);
}

void add(std::vector<std::string> &words, std::initializer_list<std::string> more) {
  words.insert(words.end(), more);
}

void choose_bench(Rng &r, Case &c, std::vector<std::string> &w) {
  c.card_fitted = !r.percent(8);
  if (!c.card_fitted) {
    w.push_back("--no-card");
  } else if (r.percent(55)) {
    c.card_base = r.pick(kBases);
    c.card_irq = r.percent(25) ? r.pick(std::vector<int>{7, 15}) : r.pick(kIrqs);
    add(w, {"--card", hex(c.card_base, r.percent(50)) + ":" + std::to_string(c.card_irq)});
  }
  for (const auto &[plug, chance] : std::vector<std::pair<std::string, int>>{
           {"rs232-12", 45}, {"rs232-34", 40}, {"rs232-56", 40}, {"rs422-56", 30}}) {
    if (r.percent(chance)) add(w, {"--plug", plug});
  }
  if (r.percent(35)) {
    add(w, {"--plug", "x3"});
  } else if (r.percent(15)) {
    add(w, {"--plug", "x3-no-ch3"});
  }
  if (r.percent(30)) {
    add(w, {"--mode56", "rs485"});
  } else if (r.percent(10)) {
    add(w, {"--mode56", "rs422"});
  }
  if (r.percent(12)) {
    add(w, {"--uart-clock", std::to_string(r.pick(std::vector<int>{921600, 3686400, 7372800}))});
  }
  const int faults = static_cast<int>(r.pick(std::vector<int>{0, 0, 0, 1, 1, 2}));
  for (int i = 0; i < faults; ++i) {
    const std::string com = "COM" + std::to_string(1 + r.below(6));
    const std::string k = std::to_string(
        r.pick(std::vector<uint64_t>{1, 2, 3, 50000, 99999, 100000, 100001, 1 + r.below(100000)}));
    const std::string line = std::to_string(1 + r.below(3)) + "." + std::to_string(r.below(8));
    const std::string level = std::to_string(r.below(2));
    switch (r.below(8)) {
      case 0:
        add(w, {"--fault", "corrupt:" + com + ":" + k});
        break;
      case 1:
        add(w, {"--fault", "stray:" + com + ":" + k});
        break;
      case 2:
        add(w, {"--fault", "dead:" + com});
        break;
      case 3:
        add(w, {"--fault", "rk-stuck:" + line + "=0"});  // held high, a line shows nothing
        break;
      case 4:
        add(w, {"--fault", "rk-open:" + line});
        break;
      case 5:
        add(w, {"--fault", "rk-bad:" + line + "=" + level});
        break;
      case 6:
        add(w, {"--fault", r.pick(std::vector<std::string>{"irq-storm", "irq-storm:50",
                                                           "irq-storm:1000", "irq-storm:20000"})});
        break;
      default:
        add(w,
            {"--fault", r.pick(std::vector<std::string>{"spurious", "spurious:7", "spurious:15"})});
        break;
    }
  }
  c.stdout_redirected = r.percent(50);
  if (c.stdout_redirected) add(w, {"--stdout", "/dev/null"});
}

// A base as the user may type it; `places` is what the program's parser takes.
std::string base_text(Rng &r, uint16_t base, int places) {
  std::string digits = hex(base, r.percent(70));
  switch (r.below(4)) {
    case 0:
      if (static_cast<int>(digits.size()) < places) digits = "0" + digits;
      break;
    case 1:
      // Only the low sixteen bits of orvane's nine places make the address.
      if (places == 9) digits = "1" + std::string(8 - digits.size(), '0') + digits;
      break;
    default:
      break;
  }
  return digits;
}

std::string irq_text(Rng &r, int irq) {
  const std::string digits = std::to_string(irq);
  switch (r.below(6)) {
    case 0:
      return "0" + digits;
    case 1:
      return "+" + digits;
    case 2:
      return digits + "x";  // the conversion stops at the first non-digit
    default:
      return digits;
  }
}

std::vector<std::string> orvane_args(Rng &r, Case &c) {
  const uint16_t base = r.percent(88) ? c.card_base : r.pick(kBases);
  const int irq = r.percent(88) ? c.card_irq : r.pick(kIrqs);
  const std::string good_base = base_text(r, base, 9), good_irq = irq_text(r, irq);
  const uint64_t form = r.below(100);
  if (form < 76) {
    c.start_up = StartUp::kRuns;
    c.base = base;
    c.irq = irq;
    return {good_base, good_irq};
  }
  if (form < 84) {
    c.start_up = StartUp::kUsage;
    return r.pick(std::vector<std::vector<std::string>>{
        {}, {good_base}, {good_base, good_irq, good_irq}, {"/?"}});
  }
  if (form < 92) {
    c.start_up = StartUp::kBadBase;
    return {r.pick(std::vector<std::string>{"0", "000", "xyz", "3g0", "0000000300", "10000", "-300",
                                            "300h", "Ж"}),
            good_irq};
  }
  c.start_up = StartUp::kBadIrq;
  return {good_base,
          r.pick(std::vector<std::string>{"0", "1", "2", "8", "13", "16", "-5", "abc", "x5"})};
}

std::vector<std::string> kettor_args(Rng &r, Case &c, int32_t *limit) {
  const uint16_t base = r.percent(88) ? c.card_base : r.pick(kBases);
  const std::vector<std::pair<std::string, int32_t>> kLimits = {
      {"0", 0},     {"1", 1},       {"2", 2},   {"3", 3},   {"10", 10},
      {"100", 100}, {"1000", 1000}, {"-1", -1}, {"abc", 0}, {"4294967296", 0}};
  const auto &[limit_text, limit_value] = r.pick(kLimits);
  *limit = limit_value;
  const std::string good_base = base_text(r, base, 4);
  const uint64_t form = r.below(100);
  if (form < 80) {
    c.start_up = StartUp::kRuns;
    c.base = base;
    return {good_base, limit_text};
  }
  if (form < 90) {
    c.start_up = StartUp::kUsage;
    return r.pick(std::vector<std::vector<std::string>>{{}, {good_base}, {good_base, "1", "1"}});
  }
  c.start_up = StartUp::kBadBase;
  return {r.pick(std::vector<std::string>{"0", "0000", "xyz", "12345", "-300", "3 0"}), limit_text};
}

const std::vector<int> kWaitsMs = {0, 1, 20, 50, 100, 400, 1000, 3000, 20000, 60000};

std::string wait(int ms) {
  return "{wait:" + std::to_string(ms) + "}";
}

// Keys that the menu and the prompts take without a test: letters, digits that name no test,
// two-code keys, control codes (Ctrl-C among them, a break where DOS checks during a test).
const std::vector<std::string> kOtherKeys = {
    "a",       "q",        "5",           "0",      "9",      "Ж",     "{enter}",
    "{space}", "{tab}",    "{backspace}", "{f1}",   "{f10}",  "{up}",  "{left}",
    "{alt+x}", "{ctrl+c}", "{0x00}",      "{0xe0}", "{0xff}", "{0x1f}"};

// The key script of orvane, and the virtual time it may take at most.
// `tests_run`: the tests that the keys start, one after another (key 3 runs two: the echo test
// of channel 5, then that of channel 6).
std::string orvane_keys(Rng &r, double *seconds, int *tests_run) {
  std::string keys;
  int tests = 0, runs = 0;
  double waits = 0;
  const uint64_t count = r.below(9);
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t what = r.below(100);
    if (what < 30 && tests < 3) {
      const char key = static_cast<char>('1' + r.below(4));
      keys += key;
      ++tests;
      runs += key == '3' ? 2 : 1;
    } else if (what < 55) {
      const int ms = r.pick(kWaitsMs);
      keys += wait(ms);
      waits += ms / 1000.0;
    } else if (what < 60) {
      // A Ctrl-Break: typed ahead it throws the keys before it away; a moment after a test's key
      // it falls in the test, which runs on to its prompt, or at a prompt, which it answers.
      if (r.percent(50)) {
        const int ms = r.pick(std::vector<int>{1, 20, 1000});
        keys += wait(ms);
        waits += ms / 1000.0;
      }
      keys += "{break}";
    } else {
      keys += r.pick(kOtherKeys);
    }
  }
  if (r.percent(60)) keys += "{esc}";
  // A pair test of 100000 bytes a channel takes under a minute at the usual UART clock, four
  // times that at half of it, for three pairs.
  *seconds = 30 + waits + 240.0 * tests;
  *tests_run = runs;
  return keys;
}

std::string kettor_keys(Rng &r, int32_t limit, double *seconds) {
  std::string keys;
  double waits = 0;
  // Without a pass limit only a key ends the soak.
  if (limit <= 0 || r.percent(40)) {
    const int ms = r.pick(std::vector<int>{0, 1, 5, 50, 500, 2000});
    if (ms != 0) keys += wait(ms);
    waits += ms / 1000.0;
    keys += r.pick(std::vector<std::string>{"x", "{break}", "{ctrl+c}", "{f1}", "{esc}"});
  }
  if (r.percent(60)) {
    const int ms = r.pick(std::vector<int>{0, 10, 1000});
    keys += wait(ms) + "y";
    waits += ms / 1000.0;
  }
  *seconds = 30 + waits;
  return keys;
}

// A raw command tail that splits into `args`: blanks of any kind between them, quotes around
// some.
std::string raw_tail(Rng &r, const std::vector<std::string> &args) {
  const std::vector<std::string> kBlanks = {" ", "  ", "\t", " \t "};
  std::string tail = r.percent(30) ? r.pick(kBlanks) : "";
  for (size_t i = 0; i < args.size(); ++i) {
    if (i != 0) tail += r.pick(kBlanks);
    const bool quote = r.percent(25) || args[i].find(' ') != std::string::npos;
    tail += quote ? "\"" + args[i] + "\"" : args[i];
  }
  if (r.percent(30)) tail += r.pick(kBlanks);
  return tail;
}

// ---------------------------------------------------------------------------------------------
// What the programs print

std::string cp866(const std::string &utf8) {
  return sim::utf8_to_cp866(utf8);
}

// Matches the template `t` at `at`: a text that standard output may hold, literal bytes with
// "%d" for a decimal number (a minus allowed) and "%X" for three or more upper-case hexadecimal
// digits. Returns the end, or npos. With `partial`, input that ends inside the
// template matches too (a program stopped before its end leaves a part of its last text).
size_t match(const std::string &s, size_t at, const std::string &t, bool partial) {
  size_t i = at;
  for (size_t k = 0; k < t.size(); ++k) {
    if (t[k] == '%' && k + 1 < t.size() && (t[k + 1] == 'd' || t[k + 1] == 'X')) {
      const bool decimal = t[++k] == 'd';
      const size_t start = i;
      if (decimal && i < s.size() && s[i] == '-') ++i;
      while (i < s.size() && (decimal ? std::isdigit(static_cast<unsigned char>(s[i]))
                                      : std::isxdigit(static_cast<unsigned char>(s[i])) &&
                                            !std::islower(static_cast<unsigned char>(s[i])))) {
        ++i;
      }
      if (i == s.size() && partial) return i;
      if (i - start < (decimal ? 1u : 3u)) return std::string::npos;
      continue;
    }
    if (i == s.size()) return partial ? i : std::string::npos;
    if (s[i] != t[k]) return std::string::npos;
    ++i;
  }
  return i;
}

// Whether `s` is a sequence of the templates; `partial` as for match.
bool made_of(const std::string &s, const std::vector<std::string> &templates, bool partial) {
  size_t at = 0;
  while (at < s.size()) {
    size_t next = std::string::npos;
    for (const std::string &t : templates) {
      const size_t end = match(s, at, t, false);
      if (end != std::string::npos && end > at) {
        next = end;
        break;
      }
    }
    if (next == std::string::npos) {
      if (!partial) return false;
      for (const std::string &t : templates) {
        if (match(s, at, t, true) == s.size()) return true;
      }
      return false;
    }
    at = next;
  }
  return true;
}

// The program's standard-output buffer on a file, which it writes out in whole blocks.
constexpr size_t kStdoutBlock = 512;

// Standard output's whole text for a command line that the start-up checks refuse.
std::string refusal(const Case &c) {
  using namespace program_texts;
  if (c.start_up == StartUp::kUsage) {
    return cp866(c.program == "orvane" ? kOrvaneUsage : kKettorUsage);
  }
  if (c.program == "kettor") return cp866(kKettorBadBase);
  return cp866(c.start_up == StartUp::kBadBase ? kOrvaneBadBase : kOrvaneBadIrq);
}

}  // namespace

void check_stdout(const Case &c, const std::string &out_with_echo, bool ended,
                  std::vector<std::string> &problems) {
  if (!c.stdout_redirected) {
    if (!out_with_echo.empty())
      problems.push_back("standard output went to a file that nobody redirected");
    return;
  }
  // DOS writes the echo of a break to the file at once, where the program's 512-byte blocks
  // written out so far end; the program then ends.
  std::string out = out_with_echo;
  const size_t echo = out.find("^C\r\n");
  if (echo != std::string::npos) {
    if (!c.has_break || !ended || echo % kStdoutBlock != 0) {
      problems.push_back("standard output holds a break's echo where DOS writes none");
    }
    out.erase(echo, 4);
  }
  bool good = false;
  if (c.start_up != StartUp::kRuns) {
    good = out == refusal(c) || (!ended && refusal(c).compare(0, out.size(), out) == 0);
  } else if (c.program == "orvane") {
    good = out.find_first_not_of('.') == std::string::npos;  // the tests' progress dots
  } else {
    const std::string head =
        cp866(program_texts::kettor_heading("%d", program_texts::base_hex(c.base)));
    const std::string status = cp866(program_texts::kettor_status("%d", "%d"));
    const size_t after_head = match(out, 0, head, !ended);
    good = after_head != std::string::npos && made_of(out.substr(after_head), {status}, !ended);
  }
  if (!good) problems.push_back("standard output holds a text the program does not print");
}

namespace {

// ---------------------------------------------------------------------------------------------
// The screen

std::string row_text(const sim::TextScreen &screen, int row) {
  std::string text = screen.row_text(row);
  while (!text.empty() && text.back() == ' ')
    text.pop_back();
  return text;
}

// The screen cells that a UTF-8 text takes.
size_t cells_of(const std::string &utf8) {
  size_t cells = 0;
  for (const char ch : utf8) {
    if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) ++cells;
  }
  return cells;
}

bool blank(const sim::TextScreen &screen, int from, int to) {
  for (int row = from; row <= to; ++row) {
    if (!row_text(screen, row).empty()) return false;
  }
  return true;
}

// The menu as the program waits on the user: its rows as they were drawn, the test area's rows
// holding what the test cycle writes, nothing below. `when` says at what moment.
}  // namespace

void check_menu(const Case &c, const sim::TextScreen &screen, const std::string &when,
                std::vector<std::string> &problems) {
  const std::vector<program_texts::MenuRow> rows =
      program_texts::orvane_menu(program_texts::base_hex(c.base), std::to_string(c.irq));
  for (size_t i = 0; i < rows.size(); ++i) {
    const int row = static_cast<int>(i) + 1;
    if (row_text(screen, row) != rows[i].text) {
      problems.push_back(when + ", menu row " + std::to_string(row) + " reads '" +
                         row_text(screen, row) + "'");
      return;
    }
    const size_t text_cells = cells_of(rows[i].text);
    for (int col = 1; col <= sim::TextScreen::kCols; ++col) {
      const uint8_t attr = static_cast<size_t>(col) <= text_cells ? rows[i].attr : 0x07;
      if (screen.attr(col, row) != attr) {
        problems.push_back(when + ", menu row " + std::to_string(row) +
                           " changed colour at column " + std::to_string(col));
        return;
      }
    }
  }
  const std::string outcome = row_text(screen, 15);
  if (!outcome.empty() && !starts_with(outcome, program_texts::kPassed) &&
      !starts_with(outcome, program_texts::kFailedPrefix) &&
      !starts_with(outcome, program_texts::kProgress) && !starts_with(outcome, "^C")) {
    problems.push_back(when + ", the outcome row reads '" + outcome + "'");
  }
  for (int row = 17; row <= sim::TextScreen::kRows; ++row) {
    if (!row_text(screen, row).empty()) {
      problems.push_back(when + ", text below the test area, on row " + std::to_string(row));
      return;
    }
  }
}

namespace {

// A refusal on the screen: on the console, standard output's lines stand from the top row.
void check_refusal_screen(const Case &c, const sim::TextScreen &screen, bool ended,
                          std::vector<std::string> &problems) {
  if (c.stdout_redirected) {
    if (!blank(screen, 1, sim::TextScreen::kRows)) {
      problems.push_back("a refused command line left text on the screen");
    }
    return;
  }
  if (!ended) return;
  const std::string text = refusal(c);
  int row = 1;
  for (size_t at = 0; at < text.size(); ++row) {
    const size_t end = text.find("\r\n", at);
    std::string line;
    for (size_t i = at; i < end; ++i)
      line += sim::utf8(sim::cp866_glyph(static_cast<uint8_t>(text[i])));
    // A break that comes before the refusal is written out ends the program at the check of a
    // write to the console (before every 64th character): the ^C it echoes stands where the rest
    // would have.
    const std::string shown = row_text(screen, row);
    const size_t echo = shown.find("^C");
    if (c.has_break && echo != std::string::npos && starts_with(line, shown.substr(0, echo))) {
      return;
    }
    if (row_text(screen, row) != line) {
      problems.push_back("the refusal's row " + std::to_string(row) + " reads '" +
                         row_text(screen, row) + "'");
      return;
    }
    at = end + 2;
  }
  if (!blank(screen, row, sim::TextScreen::kRows)) {
    problems.push_back("more on the screen than the refusal");
  }
}

void check_orvane_screen(const Case &c, const sim::TextScreen &screen, bool ended,
                         std::vector<std::string> &problems) {
  if (c.start_up != StartUp::kRuns) {
    check_refusal_screen(c, screen, ended, problems);
    return;
  }
  // Esc clears the screen as the program ends.
  if (ended && blank(screen, 1, sim::TextScreen::kRows)) return;
  check_menu(c, screen, "at the end", problems);
}

// ---------------------------------------------------------------------------------------------
// One run and its checks

struct Run {
  int exit_status = -1;
  sim::EndReason reason{};
  std::string stdout_bytes;
  nlohmann::ordered_json screen, state;
  uint64_t handler_calls = 0;
  uint64_t trace_hash = 0;
  uint64_t timed_trace_hash = 0;  // the same with each event's time
  size_t trace_events = 0;
};

// The state without the counts of interrupts that reached a default handler, which grow with
// the run's length.
nlohmann::ordered_json without_interrupt_counts(nlohmann::ordered_json state) {
  state.erase("unexpected_interrupts");
  state.erase("unexpected_by_line");
  return state;
}

// The trace as both targets must have it (no platform vectors, handlers alike), hashed, with the
// events' times or without them.
uint64_t trace_hash(const std::vector<sim::TraceEvent> &trace, bool timed) {
  uint64_t hash = 0xCBF29CE484222325ull;
  auto mix = [&hash](uint64_t v) {
    for (int i = 0; i < 8; ++i) {
      hash = (hash ^ ((v >> (8 * i)) & 0xFF)) * 0x100000001B3ull;
    }
  };
  for (const sim::TraceEvent &e : trace) {
    const bool vector_op = e.kind == sim::TraceEvent::kGetVec || e.kind == sim::TraceEvent::kSetVec;
    if (vector_op && platform_vector_number(e.a)) continue;
    uint32_t b = e.b;
    if (vector_op && b != sim::Bench::kDefaultHandler) b = 0xFFFFFFFF;
    mix(static_cast<uint64_t>(e.kind) << 48 | static_cast<uint64_t>(e.a) << 32 | b);
    if (timed) mix(static_cast<uint64_t>(e.time));
  }
  return hash;
}

std::string at_time(sim::Nanos t) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6f s", static_cast<double>(t) / sim::kSecond);
  return text;
}

// Goes through the trace as the program's hooks and the registers it wrote: every hook undone,
// and when it is, the tested channels' IER and both masks 0x00; the card's interrupts reach
// a handler while one is hooked. Returns whether the program hooked at all.
}  // namespace

bool check_trace(const Case &c, const sim::Bench &bench, const std::vector<sim::TraceEvent> &trace,
                 std::vector<std::string> &problems) {
  struct Channel {
    bool dlab = false;
    uint8_t ier = 0;
  };
  std::array<Channel, 6> channels{};
  uint8_t master_imr = bench.config().master_imr, slave_imr = bench.config().slave_imr;
  std::array<uint32_t, 256> vectors{};
  for (int n = 0; n < 256; ++n)
    vectors[n] = bench.vector_at_start(static_cast<uint8_t>(n));
  const uint8_t program_vector = vector_of_line(c.irq);
  int hooked = -1;
  bool any_hook = false;
  const size_t before = problems.size();
  for (const sim::TraceEvent &e : trace) {
    if (problems.size() > before + 4) break;  // the first few say enough
    switch (e.kind) {
      case sim::TraceEvent::kOut: {
        if (e.a == 0x21) master_imr = static_cast<uint8_t>(e.b);
        if (e.a == 0xA1) slave_imr = static_cast<uint8_t>(e.b);
        const auto offset = static_cast<uint16_t>(e.a - c.base);
        if (c.start_up != StartUp::kRuns || offset >= 0x30) break;
        Channel &ch = channels[offset / 8];
        if (offset % 8 == 3) ch.dlab = (e.b & 0x80) != 0;
        if (offset % 8 == 1 && !ch.dlab) ch.ier = static_cast<uint8_t>(e.b);
        break;
      }
      case sim::TraceEvent::kSetVec: {
        if (platform_vector_number(e.a)) break;
        vectors[e.a] = e.b;
        if (e.a != program_vector) {
          problems.push_back("at " + at_time(e.time) + " the program set vector " + hex(e.a) +
                             "h, not its card's");
        }
        if (e.b != bench.vector_at_start(static_cast<uint8_t>(e.a))) {
          if (hooked >= 0) problems.push_back("at " + at_time(e.time) + " a second hook");
          hooked = e.a;
          any_hook = true;
          break;
        }
        if (hooked < 0) {
          problems.push_back("at " + at_time(e.time) + " a vector put back that was not hooked");
        }
        hooked = -1;
        for (size_t k = 0; k < channels.size(); ++k) {
          if (channels[k].ier != 0) {
            problems.push_back("at " + at_time(e.time) + ", as the test unhooks, channel " +
                               std::to_string(k + 1) + "'s IER is " + hex(channels[k].ier) + "h");
          }
        }
        if (master_imr != 0 || slave_imr != 0) {
          problems.push_back("at " + at_time(e.time) + ", as the test unhooks, the masks are " +
                             hex(master_imr) + "h/" + hex(slave_imr) + "h");
        }
        break;
      }
      case sim::TraceEvent::kIrq:
        // (A program told another line than the card's hooks a vector the card never uses.)
        if (hooked >= 0 && c.card_fitted && c.irq == c.card_irq && static_cast<int>(e.a) == c.irq &&
            vectors[vector_of_line(c.card_irq)] == sim::Bench::kDefaultHandler) {
          problems.push_back("at " + at_time(e.time) +
                             " the card's interrupt reached a default handler during a test");
        }
        break;
      default:
        break;
    }
  }
  if (hooked >= 0) problems.push_back("the run ended with vector " + hex(hooked) + "h hooked");
  return any_hook;
}

namespace {

void check_state(const Case &c, const sim::Bench &bench, const nlohmann::ordered_json &state,
                 bool hooked_at_all, std::vector<std::string> &problems) {
  if (c.card_fitted && c.irq == c.card_irq && state.contains("unexpected_by_line")) {
    for (const auto &line : state["unexpected_by_line"]) {
      if (line["irq"] == c.card_irq && line["card_hooked"] != 0) {
        problems.push_back(line["card_hooked"].dump() +
                           " interrupts of the card's line reached a default handler during a "
                           "test");
      }
    }
  }
  for (const uint8_t n : bench.vectors_used()) {
    if (!platform_vector_number(n) && bench.vector(n) != bench.vector_at_start(n)) {
      problems.push_back("vector " + hex(n) + "h is not back at the end");
    }
  }
  const uint8_t master = bench.pic().master_imr(), slave = bench.pic().slave_imr();
  if (hooked_at_all ? (master != 0 || slave != 0)
                    : (master != bench.config().master_imr || slave != bench.config().slave_imr)) {
    problems.push_back("the masks end as " + hex(master) + "h/" + hex(slave) + "h");
  }
  if (!c.card_fitted) return;
  for (int com = 1; com <= sim::Card::kChannels; ++com) {
    if (bench.card().uart(com).ier() != 0) {
      problems.push_back("COM" + std::to_string(com) + "'s IER ends as " +
                         hex(bench.card().uart(com).ier()) + "h");
    }
  }
  // kettor leaves every RK line an input however its run ends, a break in a pass included.
  if (c.program != "kettor") return;
  for (int channel = 1; channel <= 3; ++channel) {
    if (bench.card().rk().direction(channel) != 0) {
      problems.push_back("RK channel " + std::to_string(channel) + "'s direction ends as " +
                         hex(bench.card().rk().direction(channel)) + "h");
    }
  }
}

// `trace`: the recorder of the run's trace, emptied first. `reference_wait`: the millisecond wait
// as it was before both targets polled the timer alike.
Run run_on(const Case &c, const std::string &target, testing_bench::TraceRecorder &trace,
           std::vector<std::string> &problems, bool reference_wait = false) {
  std::vector<std::string> argv{"benchsim", target};
  argv.insert(argv.end(), c.words.begin(), c.words.end());
  benchsim::Scenario scenario = benchsim::options_or_throw(argv).scenario;
  scenario.bench.reference_wait = reference_wait;
  scenario.stdout_path.clear();  // kept in memory, the redirection stays
  // Each time the program takes a key, its menu must stand as drawn; the wire is watched.
  std::vector<std::string> mine;
  std::optional<WireWatch> wire;
  scenario.on_bench = [&c, &mine, &wire](sim::Bench &bench) {
    bench.watch(&wire.emplace(bench));
    if (c.program != "orvane" || c.start_up != StartUp::kRuns) return;
    bench.keyboard().on_take = [&c, &mine, &bench] {
      if (!mine.empty()) return;
      check_menu(c, bench.screen(), "at " + at_time(bench.clock().now()) + " as a key is read",
                 mine);
    };
  };
  trace.events.clear();
  testing_bench::record_trace(scenario, trace);
  const benchsim::RunResult result = benchsim::run_scenario(scenario);
  sim::Bench &bench = *result.bench;
  bench.watch(nullptr);
  check_wire(bench, trace.events, *wire, mine);

  Run run;
  run.exit_status = result.exit_status;
  run.reason = result.reason;
  run.stdout_bytes = bench.stdout_file();
  run.screen = benchsim::screen_json(bench.screen());
  run.state = comparable_state(benchsim::state_json(bench));
  run.handler_calls = result.handler_calls;
  run.trace_hash = trace_hash(trace.events, false);
  run.timed_trace_hash = trace_hash(trace.events, true);
  run.trace_events = trace.events.size();

  const bool ended = result.reason == sim::EndReason::kProgramEnded;
  if (result.reason == sim::EndReason::kTimeLimit) {
    mine.push_back("the run did not end by itself within its time limit");
  }
  if (ended && result.program_status != 0) {
    mine.push_back("exit status " + std::to_string(result.program_status));
  }
  // A Ctrl-Break is used up by the first console read or check after it: a run that ends
  // waiting for a key has none left.
  if (result.reason == sim::EndReason::kNoKeysLeft && bench.keyboard().break_held()) {
    mine.push_back("a Ctrl-Break is still pending at a key read");
  }
  const bool hooked_at_all = check_trace(c, bench, trace.events, mine);
  check_state(c, bench, run.state, hooked_at_all, mine);
  check_stdout(c, run.stdout_bytes, ended, mine);
  if (c.program == "orvane") {
    check_orvane_screen(c, bench.screen(), ended, mine);
  } else if (c.start_up != StartUp::kRuns) {
    check_refusal_screen(c, bench.screen(), ended, mine);
  }
  for (const std::string &p : mine)
    problems.push_back(target + ": " + p);
  return run;
}

std::string shell_word(const std::string &word) {
  if (!word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                              "0123456789-_.:/=+,") == std::string::npos) {
    return word;
  }
  std::string quoted = "'";
  for (const char ch : word) {
    quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  }
  return quoted + "'";
}

// ---------------------------------------------------------------------------------------------
// The watch over a running case

std::mutex g_watch_mutex;
std::string g_watched_report;  // what to print if the process dies during the case

void print_watched() {
  std::fputs(g_watched_report.c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace

struct Watch::Dog {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  std::thread thread;
};

Case make_case(uint64_t seed) {
  Rng r(seed);
  Case c;
  c.seed = seed;
  c.program = r.percent(80) ? "orvane" : "kettor";
  std::vector<std::string> options;
  choose_bench(r, c, options);
  int32_t limit = 0;
  const std::vector<std::string> args =
      c.program == "orvane" ? orvane_args(r, c) : kettor_args(r, c, &limit);
  double seconds = 0;
  int tests = 0;
  const std::string keys =
      c.program == "orvane" ? orvane_keys(r, &seconds, &tests) : kettor_keys(r, limit, &seconds);
  add(options, {"--keys", keys, "--time-limit", std::to_string(static_cast<int>(seconds))});
  // A break during a test (a Ctrl-Break, or a Ctrl-C next in line when DOS checks) is noticed at
  // the next progress dot, and a stray byte's second byte in circulation ends a test at a poll:
  // both hang on the main flow's waits, which the reference wait times otherwise.
  c.has_break =
      keys.find("{break}") != std::string::npos || keys.find("{ctrl+c}") != std::string::npos;
  c.wait_timing_decides = c.has_break;
  // So does the number of interrupt faults that a test meets: they come at a steady rate.
  for (const std::string &word : options) {
    if (starts_with(word, "stray:") || starts_with(word, "irq-storm") ||
        starts_with(word, "spurious")) {
      c.wait_timing_decides = true;
    }
    // A stray byte keeps a second byte in circulation until the test's poll notices; the byte
    // then on the line arrives before or after the next test's set-up as the poll's phase falls,
    // which the reference wait shifts, and decides that test's outcome.
    if (starts_with(word, "stray:") && tests > 1) c.stray_before_a_test = true;
  }
  // Two RS-485 transceivers on one pair (the RS-422 plug in RS-485 mode) both answer each byte:
  // their characters meet on the bus, and the exchange of what the bus samples to runs on until
  // a poll ends it.
  auto has = [&options](const std::string &a, const std::string &b) {
    for (size_t i = 0; i + 1 < options.size(); ++i) {
      if (options[i] == a && options[i + 1] == b) return true;
    }
    return false;
  };
  if (has("--mode56", "rs485") && has("--plug", "rs422-56")) c.wait_timing_decides = true;
  const bool raw = r.percent(15);
  if (raw) add(options, {"--cmdline", raw_tail(r, args)});
  c.words = options;
  c.words.push_back(c.program);
  if (!raw) c.words.insert(c.words.end(), args.begin(), args.end());
  return c;
}

std::string command_line(const Case &c, const std::string &target) {
  std::string line = "build/bin/benchsim " + target;
  for (const std::string &word : c.words)
    line += " " + shell_word(word);
  return line;
}

// What two runs of one case must share: everything (`exact`), to the nanosecond of each traced
// event (`timed`), or, where the main flow's waits decide when the run ends, the outcome with a few
// exchanges more or fewer (up to 0.5%: the polled wait ends up to an idle poll after its
// deadline, the reference one at it).
void compare_runs(const Case &c, const Run &a, const Run &b, bool exact, bool timed,
                  const std::string &names, std::vector<std::string> &problems) {
  auto differ = [&](bool same, const std::string &what) {
    if (!same) problems.push_back(names + " differ in " + what);
  };
  auto both = [](uint64_t x, uint64_t y) {
    return " (" + std::to_string(x) + " and " + std::to_string(y) + ")";
  };
  differ(a.exit_status == b.exit_status,
         "exit status" +
             both(static_cast<uint64_t>(a.exit_status), static_cast<uint64_t>(b.exit_status)));
  if (!exact && c.stray_before_a_test) return;
  differ(a.stdout_bytes == b.stdout_bytes, "standard output");
  differ(a.screen == b.screen, "the screen");
  const std::string calls = "handler calls" + both(a.handler_calls, b.handler_calls);
  if (!exact) {
    differ(without_interrupt_counts(a.state) == without_interrupt_counts(b.state),
           "the hardware state");
    const double n = static_cast<double>(b.handler_calls);
    differ(std::abs(static_cast<double>(a.handler_calls) - n) <= 0.005 * n + 2, calls);
    return;
  }
  differ(a.state == b.state, "the hardware state");
  differ(a.handler_calls == b.handler_calls, calls);
  differ(a.trace_hash == b.trace_hash,
         "the trace" + both(a.trace_events, b.trace_events) + " events");
  if (timed && a.trace_hash == b.trace_hash) {
    differ(a.timed_trace_hash == b.timed_trace_hash, "the trace's times");
  }
}

std::vector<std::string> check_case(const Case &c) {
  std::vector<std::string> problems;
  testing_bench::TraceRecorder trace;  // each run's in turn
  const Run native = run_on(c, "--native", trace, problems);
  const Run dos = run_on(c, "--dos", trace, problems);
  // Both targets' millisecond waits poll the timer alike: the same readings at the same moments.
  compare_runs(c, dos, native, true, true, "the targets (dos, native)", problems);
  // The wait as it was is the reference: the polled one gives the same outcome and the same
  // order of events.
  const Run reference = run_on(c, "--native", trace, problems, true);
  compare_runs(c, reference, native, !c.wait_timing_decides, false,
               "the reference wait and the polled one (native)", problems);
  return problems;
}

std::string failure_report(const Case &c, const std::vector<std::string> &problems) {
  std::string report = "sweep seed " + std::to_string(c.seed) + ":\n";
  for (const std::string &p : problems)
    report += "  " + p + "\n";
  report += "  reproduce on the emulated PC: " + command_line(c, "--dos") + "\n";
  report += "  reproduce on the native build: " + command_line(c, "--native") + "\n";
  report += "  or: build/bin/orvane_sweep --seed " + std::to_string(c.seed) + "\n";
  return report;
}

Watch::Watch(const Case &c, int wall_seconds) {
  {
    std::lock_guard<std::mutex> lock(g_watch_mutex);
    g_watched_report = failure_report(c, {"the process ended during this case"});
  }
#ifdef ORVANE_SWEEP_SANITIZED
  // An AddressSanitizer report runs the death callback; UndefinedBehaviorSanitizer's runtime
  // keeps callbacks of its own and runs none, so a line before each case names it as well.
  __sanitizer_set_death_callback(print_watched);
  std::fprintf(stderr, "sweep seed %llu running (pid %d)\n",
               static_cast<unsigned long long>(c.seed), static_cast<int>(getpid()));
#endif
  dog_ = std::make_unique<Dog>();
  dog_->thread = std::thread([dog = dog_.get(), wall_seconds, seed = c.seed] {
    std::unique_lock<std::mutex> lock(dog->mutex);
    if (!dog->done.wait_for(lock, std::chrono::seconds(wall_seconds),
                            [dog] { return dog->finished; })) {
      std::fprintf(stderr, "sweep seed %llu hangs: %d s of wall time\n",
                   static_cast<unsigned long long>(seed), wall_seconds);
      print_watched();
      std::abort();
    }
  });
}

Watch::~Watch() {
  {
    std::lock_guard<std::mutex> lock(dog_->mutex);
    dog_->finished = true;
  }
  dog_->done.notify_all();
  dog_->thread.join();
#ifdef ORVANE_SWEEP_SANITIZED
  __sanitizer_set_death_callback(nullptr);
#endif
}

}  // namespace sweep
