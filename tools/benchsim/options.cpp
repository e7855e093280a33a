/*
 * Turns benchsim's command line into an Options value, or into a refusal in words. The setters
 * each check one option's text and change their target only when it is good. CommandLine's Parser
 * binds them to CLI11, which calls them during its parse; CommandLine::parse then makes the checks
 * that need the whole line, such as the program's name, options that need --vcd, and two dumps
 * with one path. The caller's Options are written only when nothing is refused. The plug table
 * serves the setter, the help and the status line alike.
 */
#include "tools/benchsim/options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "tools/benchsim/key_script.h"
#include "tools/benchsim/quote.h"

namespace benchsim {

namespace {

// The interrupt faults' default periods. 200 µs is a little over two characters at the card's
// fastest rate (86.8 µs a byte at 115200 bit/s): every test meets the fault many times, the RK
// check too, whose handler is hooked for only about 0.6 ms, and a pulse or glitch falls into
// every phase of an exchange and of its handler; yet between two of them the exchange moves on.
constexpr uint32_t kStormPeriodUs = 200;
// Fixed, unlike the storm's period: a spurious fault takes an interrupt line after its colon, not
// a time.
constexpr uint32_t kSpuriousPeriodUs = 200;

// A plug: its name, what fitting it joins on the bench, and what it is.
struct PlugInfo {
  // The word that --plug takes, also shown in the help and the status line.
  std::string_view name;
  // Sets this plug's own flags and clears none, so plugs on different connectors add up in one
  // configuration.
  void (*fit)(sim::BenchConfig &config);
  const char *meaning;
  // The connector it goes on, and the plug that a configuration has there, or null.
  const char *connector;
  // Reads back the flags that `fit` sets, so it has to be asked before `fit` is called.
  const char *(*on_connector)(const sim::BenchConfig &config);
};

// Both X3 plugs set channels_1_2, so that flag tells whether one is fitted, and channel_3_halves
// tells which.
const char *x3_plug(const sim::BenchConfig &c) {
  return !c.x3.channels_1_2 ? nullptr : c.x3.channel_3_halves ? "x3" : "x3-no-ch3";
}

// The order here is the order of the help, of the refusal's list and of the status line. Plugs
// that name the same connector shut each other out; rs232-56 and rs422-56 join the same two
// channels but sit on different connectors, so both can be fitted.
constexpr PlugInfo kPlugs[] = {
    {"rs232-12", [](sim::BenchConfig &c) { c.serial.rs232_12 = true; },
     "RS-232 loopback joining COM1 and COM2 (test 1)", "COM1-COM2 (RS-232)",
     [](const sim::BenchConfig &c) { return c.serial.rs232_12 ? "rs232-12" : nullptr; }},
    {"rs232-34", [](sim::BenchConfig &c) { c.serial.rs232_34 = true; },
     "RS-232 loopback joining COM3 and COM4 (test 1)", "COM3-COM4 (RS-232)",
     [](const sim::BenchConfig &c) { return c.serial.rs232_34 ? "rs232-34" : nullptr; }},
    {"rs232-56", [](sim::BenchConfig &c) { c.serial.rs232_56 = true; },
     "RS-232 loopback joining COM5 and COM6 (test 1)", "COM5-COM6 (RS-232)",
     [](const sim::BenchConfig &c) { return c.serial.rs232_56 ? "rs232-56" : nullptr; }},
    {"rs422-56", [](sim::BenchConfig &c) { c.serial.rs422_56 = true; },
     "RS-422 loopback joining the transceivers of COM5 and COM6 (test 2, with --mode56 rs422)",
     "COM5-COM6 (RS-422)",
     [](const sim::BenchConfig &c) { return c.serial.rs422_56 ? "rs422-56" : nullptr; }},
    {"x3",
     [](sim::BenchConfig &c) {
       c.x3.channels_1_2 = true;
       c.x3.channel_3_halves = true;
     },
     "the RK loopback on X3: each line of channel 1 to the same line of channel 2, and lines 0-3 "
     "of channel 3 to its lines 4-7 (test 4; kettor runs with nothing on X3)",
     "X3", x3_plug},
    {"x3-no-ch3", [](sim::BenchConfig &c) { c.x3.channels_1_2 = true; },
     "the X3 loopback without channel 3's wires", "X3", x3_plug},
};

// Joined once, on the first call, and kept for the program's life, so the reference stays good.
const std::string &plug_list() {
  static const std::string list = [] {
    std::string names;
    for (const PlugInfo &p : kPlugs) {
      if (!names.empty()) names += ", ";
      names += p.name;
    }
    return names;
  }();
  return list;
}

// The short forms for add_fault's last refusal. fault_terms() explains the same faults and
// add_fault parses them, each on its own, so a new fault has to be put in all three.
const char kFaultList[] =
    "corrupt:COMn:K, stray:COMn:K, dead:COMn[:K], rk-stuck:C.L=0, rk-open:C.L, rk-bad:C.L=V, "
    "irq-storm[:US], spurious[:7|:15]";

// A whole text that is a number from `low` to `high`, or nothing.
template <typename T>
std::optional<T> number(std::string_view text, int base, T low, T high) {
  // from_chars skips no blanks and takes no plus sign, and the number must fill the text, so "", "
  // 5", "+5" and "5x" give nothing. In base 16 reading stops at the x of "0x300", which is refused
  // too. A value too big for T is reported in ec, not wrapped.
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < low ||
      value > high) {
    return std::nullopt;
  }
  return value;
}

// "PREFIX:REST" with REST returned, or false.
bool take_prefix(std::string_view text, std::string_view prefix, std::string_view *rest) {
  // On a mismatch *rest keeps its old value, so add_fault can try one prefix after another with
  // the same variable.
  if (!text.starts_with(prefix)) return false;
  *rest = text.substr(prefix.size());
  return true;
}

// "C.L" into an RK line index, or nothing.
std::optional<int> rk_line_of(std::string_view text) {
  // Split at the first dot: 1.2.3 leaves "2.3" as the line, which number() refuses.
  const size_t dot = text.find('.');
  if (dot == std::string::npos) return std::nullopt;
  const auto channel = number<int>(text.substr(0, dot), 10, 1, 3);
  const auto line = number<int>(text.substr(dot + 1), 10, 0, 7);
  if (!channel || !line) return std::nullopt;
  // Channels count from 1 and have eight lines each: 1.0 is 0, 2.3 is 11 and 3.7 is 23.
  return (*channel - 1) * 8 + *line;
}

std::string rk_line_refusal(const std::string &fault) {
  return "--fault " + shown(fault) + ": C.L names RK channel 1 to 3 and line 0 to 7";
}

// "COMn" into n, or nothing.
std::optional<int> com_of(std::string_view text) {
  // Capitals only, so com1 gives nothing, as COM7 does for its range. The callers turn that into
  // com_refusal().
  if (!text.starts_with("COM")) return std::nullopt;
  return number<int>(text.substr(3), 10, 1, 6);
}

std::string com_refusal(const std::string &fault) {
  return "--fault " + shown(fault) + ": COMn names a channel from 1 to 6";
}

// `text` broken at blanks into lines of at most `width` characters, each after the first
// indented by `indent` blanks.
std::string wrapped(const std::string &text, size_t width, size_t indent) {
  // `width` must be above 0, or a round would take no characters and the loop would not end.
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = at + width;
    if (end >= text.size()) {
      end = text.size();
    } else {
      // The search starts at the character just after the width, so a word that ends exactly there
      // still fits. With no blank beyond `at`, the word is cut at the width, which keeps the loop
      // moving forward.
      end = text.rfind(' ', end);
      if (end == std::string::npos || end <= at) end = at + width;
    }
    if (at != 0) out += "\n" + std::string(indent, ' ');
    out += text.substr(at, end - at);
    // The blanks at a break are dropped. When nothing but blanks is left, npos ends the loop
    // before another line is begun.
    at = text.find_first_not_of(' ', end);
    if (at == std::string::npos) break;
  }
  return out;
}

// The longest line of the help's wrapped parts, indents included.
constexpr size_t kHelpWidth = 100;
// Where the options' descriptions start; the formatter's column and the wrapping of the
// descriptions both use it and must agree.
constexpr size_t kOptionColumn = 24;

// Two columns: the first is as wide as the longest name, the second wraps under its own start.
std::string term_table(const std::vector<Term> &terms) {
  size_t width = 0;
  for (const Term &t : terms)
    width = std::max(width, t.name.size());
  std::string text;
  for (const Term &t : terms) {
    // Two blanks before the name and two after. The longest fault name, spurious[:7|:15], has 16
    // characters, so meanings start at column 20 and have 80 left. The subtraction below is
    // unsigned: a name must stay shorter than 96 characters.
    const size_t indent = 2 + width + 2;
    text += "  " + t.name + std::string(width - t.name.size() + 2, ' ') +
            wrapped(t.meaning, kHelpWidth - indent, indent) + "\n";
  }
  return text;
}

// The help's usage line names the program and its arguments, which CLI11 takes as the rest;
// an option shows the word it takes, and its meaning wraps under itself.
class HelpFormatter : public CLI::Formatter {
 public:
  HelpFormatter() { column_width(kOptionColumn); }
  std::string make_usage(const CLI::App *, std::string) const override {
    return "Usage: benchsim [OPTIONS] PROGRAM [ARG...]\n"
           "  PROGRAM  orvane, the interactive tester (orvane BASE IRQ: orvane 300 5),\n"
           "           kettor, the RK soak tester (kettor BASE PASSES: kettor 300 0), or\n"
           "           orvauto, orvane run unattended (orvauto BASE IRQ [TESTS [SERIAL]]:\n"
           "           orvauto 300 5 14 A-1234; the emulated PC only)\n"
           "  ARG...   the program's command line\n";
  }
  std::string make_option_opts(const CLI::Option *opt) const override {
    // A flag has no option_text and so shows its name alone.
    return opt->get_option_text().empty() ? "" : " " + opt->get_option_text();
  }
  std::string make_option_desc(const CLI::Option *opt) const override {
    // 76 characters a line, the help's 100 less the 24 of the option column. Only line breaks are
    // put in here, with no indent.
    return wrapped(opt->get_description(), kHelpWidth - kOptionColumn, 0);
  }
};

// The plug and fault tables come from plug_terms() and fault_terms(). The keys, files and exit
// statuses are written out by hand and have to be kept in step with parse_key_script and main.
std::string help_footer() {
  return "Plugs (--plug NAME, once for each plug fitted):\n" + term_table(plug_terms()) +
         "\nFaults (--fault FAULT, once for each fault):\n" + term_table(fault_terms()) +
         "\nKeys (--keys SCRIPT): a character stands for its code page 866 code; a name in braces "
         "for a key:\n"
         "  {esc} {enter} {space} {tab} {backspace} {ctrl+c} {f1}..{f10} {up} {down} {left} "
         "{right} {home}\n"
         "  {end} {pgup} {pgdn} {ins} {del} {alt+X} (X a letter or digit) {0xHH} (one raw code)\n"
         "  {break}      a Ctrl-Break, raised by the keyboard's BIOS\n"
         "  {wait:MS}    the keys after it are pressed MS ms of virtual time later; keys before "
         "the first\n"
         "               wait are in the keyboard buffer when the program starts\n"
         "  With no --keys and on a terminal the run is interactive: the terminal's keys are the "
         "PC's;\n"
         "  Ctrl-C is {ctrl+c}, Ctrl-\\ raises a Ctrl-Break, Ctrl-] ends the run.\n"
         "\n" +
         wrapped(
             "Files: FILE - is benchsim's own standard output (not for --stdout, --trace or "
             "--vcd in an interactive run); -- ends benchsim's options. A dump file that "
             "another benchsim writes is refused.",
             kHelpWidth, 0) +
         "\n\n" +
         wrapped(
             "Exit status: the program's own when it ends (orvane's and kettor's 0, orvauto's "
             "the count of failed tests or 255), and a scripted run whose program showed no "
             "outcome line puts the screen's last rows on standard error; 1 when the terminal "
             "cannot be used (under 80x25, TERM unset, or one that cannot move its cursor), a "
             "file cannot be read or a dump written (each said with the system's reason; the "
             "other dumps are written all the same), or the emulated PC met a service it does "
             "not offer; 2 for a mistake on benchsim's command line, and for no --keys where "
             "standard input or output is not a terminal and there is none; 3 when a scripted "
             "run waits for a key and the script has none left; 4 when --time-limit passed; 5 "
             "when the run was ended from the terminal (Ctrl-]) or by SIGINT, SIGTERM, SIGHUP "
             "or SIGPIPE. A scripted run says 3, 4 and 5 in one line on standard error. The "
             "dumps are written on every end.",
             kHelpWidth, 0) +
         "\n";
}

}  // namespace

// Built on the first call from kPlugs; the list is static, so callers may keep the reference.
const std::vector<Term> &plug_terms() {
  static const std::vector<Term> terms = [] {
    std::vector<Term> t;
    for (const PlugInfo &p : kPlugs)
      t.push_back({std::string(p.name), p.meaning});
    return t;
  }();
  return terms;
}

// These words decide nothing about what is accepted: add_fault has its own checks, and the ranges
// and defaults told here (2 to 1000000, 200) must be changed together with the ones in the code.
const std::vector<Term> &fault_terms() {
  static const std::vector<Term> terms = {
      {"corrupt:COMn:K",
       "the K-th byte that COMn receives has its data bits inverted on the wire; K counts the "
       "bytes it has received since the run began, from 1, over every test"},
      {"stray:COMn:K",
       "one extra byte (55h) on COMn's receive wire, starting as the K-th byte it receives ends, "
       "so that it arrives one character after it"},
      {"dead:COMn[:K]",
       "COMn's transmitter sends nothing; with K, it falls silent after the K-th byte it sends "
       "(K from 1), a channel that dies during a test"},
      {"rk-stuck:C.L=0",
       "line L (0 to 7) of RK channel C (1 to 3) held low from outside. Only low: the lines are "
       "wired-AND and read high when nothing drives them low, so a line held high cannot be told "
       "from a free one"},
      {"rk-open:C.L", "that line's wire in the X3 plug is broken"},
      {"rk-bad:C.L=V",
       "bit L of RK channel C's data register reads V (0 or 1) whatever was written: a faulty "
       "card"},
      {"irq-storm[:US]",
       "the card's IRQ line pulses every US microseconds (2 to 1000000, default 200) with nothing "
       "pending on the card"},
      {"spurious[:7|:15]",
       "spurious interrupts every 200 microseconds, as noise gives them: on IRQ 7 (the master), "
       "on IRQ 15 (the slave), or plain spurious: both in turn"},
  };
  return terms;
}

// Both halves are checked before config is touched, so a refused --card leaves the card where it
// was.
Refusal set_card(const std::string &text, sim::BenchConfig &config) {
  constexpr const char *what =
      "--card takes BASE:IRQ, a hexadecimal base and a decimal IRQ (300:5)";
  const size_t colon = text.find(':');
  // A colon at place 1 to 4 leaves one to four hex digits for the base: in 300:5 it is at 3.
  if (colon == std::string::npos || colon == 0 || colon > 4) return what;
  const auto base = number<uint16_t>(text.substr(0, colon), 16, 0, 0xFFFF);
  if (!base) return what;
  const auto irq = number<int>(std::string_view(text).substr(colon + 1), 10, 0, 15);
  if (!irq) return "--card: the IRQ line is 0 to 15";
  if (*irq == 2) return "--card: IRQ 2 is the cascade of the second interrupt controller";
  config.card_fitted = true;
  config.base = *base;
  config.irq = *irq;
  return std::nullopt;
}

Refusal fit_plug(const std::string &name, sim::BenchConfig &config) {
  for (const PlugInfo &p : kPlugs) {
    if (name != p.name) continue;
    // Earlier --plug options went into the same config, so this sees them: x3 after x3-no-ch3 is
    // refused, and so is rs232-12 given twice.
    if (const char *there = p.on_connector(config)) {
      return "--plug " + name + ": connector " + p.connector + " has " + there +
             " on it already; a connector takes one plug";
    }
    p.fit(config);
    return std::nullopt;
  }
  return "--plug " + shown(name) + ": the plugs are " + plug_list();
}

// One branch for each family of faults, and each checks the whole text before it changes config.
// Serial faults pile up in a list; an RK or interrupt fault sets a value, so a later one for the
// same line or the same period replaces the earlier.
Refusal add_fault(const std::string &fault, sim::BenchConfig &config) {
  const std::string named = "--fault " + shown(fault) + ": ";
  std::string_view rest;
  if (take_prefix(fault, "corrupt:", &rest) || take_prefix(fault, "stray:", &rest)) {
    // One of the two prefixes has matched, and their first letters differ, so one character tells
    // which.
    const auto kind = fault[0] == 'c' ? sim::SerialFault::kCorrupt : sim::SerialFault::kStray;
    const size_t colon = rest.find(':');
    if (colon == std::string::npos) {
      return named + "the form is " + fault.substr(0, fault.find(':')) + ":COMn:K";
    }
    const auto com = com_of(rest.substr(0, colon));
    if (!com) return com_refusal(fault);
    const auto k = number<uint64_t>(rest.substr(colon + 1), 10, 1, UINT64_MAX / 2);
    if (!k) return named + "K counts bytes from 1";
    config.serial.faults.push_back({kind, *com, *k});
  } else if (take_prefix(fault, "dead:", &rest)) {
    const size_t colon = rest.find(':');
    // Without a colon the length is npos, which takes all of `rest`: dead:COM3 gives "COM3".
    const auto com = com_of(rest.substr(0, colon));
    if (!com) return com_refusal(fault);
    // Stands for "no K given". A given K is at least 1, so the two cannot be confused.
    uint64_t sends = 0;
    if (colon != std::string::npos) {
      const auto k = number<uint64_t>(rest.substr(colon + 1), 10, 1, UINT64_MAX / 2);
      if (!k) return named + "K counts the bytes it sends, from 1";
      sends = *k;
    }
    config.serial.faults.push_back({sim::SerialFault::kDead, *com, sends});
  } else if (take_prefix(fault, "rk-stuck:", &rest) || take_prefix(fault, "rk-bad:", &rest)) {
    // The character after "rk-": the s of stuck or the b of bad.
    const bool stuck = fault[3] == 's';
    const size_t eq = rest.find('=');
    if (eq == std::string::npos) return named + "the form is C.L=" + (stuck ? "0" : "V");
    const auto line = rk_line_of(rest.substr(0, eq));
    if (!line) return rk_line_refusal(fault);
    const auto level = number<int>(rest.substr(eq + 1), 10, 0, 1);
    if (!level) return named + "V is 0 or 1";
    if (stuck && *level == 1) {
      return named +
             "a line held high cannot be seen, so nothing would test it: the RK lines are "
             "wired-AND and read high when nothing drives them low. Hold it low (=0), or make "
             "the card's bit read 1 with rk-bad:" +
             shown(rest.substr(0, eq)) + "=1";
    }
    (stuck ? config.x3.held_level : config.x3.bad_bit_level)[*line] = *level == 1;
  } else if (take_prefix(fault, "rk-open:", &rest)) {
    const auto line = rk_line_of(rest);
    if (!line) return rk_line_refusal(fault);
    config.x3.open[*line] = true;
  } else if (fault == "irq-storm" || take_prefix(fault, "irq-storm:", &rest)) {
    // Only the bare word takes the default: "irq-storm:" with nothing after its colon goes to
    // number(), which refuses the empty text. The constant becomes an optional here, so `us` is
    // empty for a bad number alone.
    const auto us = fault == "irq-storm" ? kStormPeriodUs : number<uint32_t>(rest, 10, 2, 1000000);
    if (!us) return named + "US is the period in microseconds, 2 to 1000000";
    config.irq_faults.storm_period = *us * sim::kMicro;
  } else if (fault == "spurious" || fault == "spurious:7" || fault == "spurious:15") {
    using Spurious = sim::InterruptFaults::Spurious;
    // One value holds the choice, so faults do not add up: spurious:7 followed by spurious:15
    // leaves the slave only. Plain spurious is the way to have both.
    config.irq_faults.spurious = fault == "spurious"     ? Spurious::kBoth
                                 : fault == "spurious:7" ? Spurious::kMaster
                                                         : Spurious::kSlave;
    config.irq_faults.spurious_period = kSpuriousPeriodUs * sim::kMicro;
  } else if (take_prefix(fault, "spurious:", &rest)) {
    // The good forms were matched whole above, so what comes here names another line or none.
    return named +
           "spurious interrupts come on IRQ 7 or 15 (spurious:7, spurious:15; spurious alone: "
           "both in turn)";
  } else {
    return named + "the faults are " + kFaultList;
  }
  return std::nullopt;
}

Refusal set_line_mode(const std::string &mode, sim::BenchConfig &config) {
  if (mode == "rs422") {
    config.serial.mode56 = sim::LineMode::kRs422;
  } else if (mode == "rs485") {
    config.serial.mode56 = sim::LineMode::kRs485;
  } else {
    return "--mode56 takes rs422 or rs485, not '" + shown(mode) + "'";
  }
  return std::nullopt;
}

Refusal set_screen_attr(const std::string &hex, sim::BenchConfig &config) {
  // The length is tested first, as number() alone would also take F or 01F.
  const auto attr = hex.size() == 2 ? number<uint8_t>(hex, 16, 0, 0xFF) : std::nullopt;
  if (!attr) {
    return "--screen-attr takes a text attribute as two hex digits (1F), not '" + shown(hex) + "'";
  }
  config.start_attr = *attr;
  return std::nullopt;
}

// Without the option, speed stays unset, which main reads as real time for an interactive run.
Refusal set_speed(const std::string &speed, Scenario &scenario) {
  if (speed == "real") {
    scenario.speed = Speed::kReal;
  } else if (speed == "max") {
    scenario.speed = Speed::kMax;
  } else {
    return "--speed takes real or max, not '" + shown(speed) + "'";
  }
  return std::nullopt;
}

Refusal set_time_limit(const std::string &text, Scenario &scenario) {
  double s = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), s);
  // Written as !(s > 0) so that NaN, which from_chars reads from "nan", is refused too; s <= 0
  // would let it pass. Infinity falls to the upper limit.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !(s > 0) ||
      s > 1e6) {
    return "--time-limit takes a number of seconds above 0 and up to 1000000, not '" + shown(text) +
           "'";
  }
  scenario.time_limit_s = s;
  return std::nullopt;
}

Refusal set_clock(const std::string &text, Scenario &scenario) {
  using namespace std::chrono;
  // YYYY-MM-DDTHH:MM:SS, each field its digits and no more.
  const std::string_view t = text;
  // The length and separators are settled first: field() cuts the text only when they are right,
  // as substr past the end would throw.
  const bool form =
      t.size() == 19 && t[4] == '-' && t[7] == '-' && t[10] == 'T' && t[13] == ':' && t[16] == ':';
  const auto field = [&](size_t at, size_t n, int high) {
    return form ? number<int>(t.substr(at, n), 10, 0, high) : std::nullopt;
  };
  const auto y = field(0, 4, emu::kDosLastYear), mo = field(5, 2, 12), d = field(8, 2, 31);
  const auto h = field(11, 2, 23), mi = field(14, 2, 59), se = field(17, 2, 59);
  const year_month_day date =
      y && mo && d ? year{*y} / month(static_cast<unsigned>(*mo)) / day(static_cast<unsigned>(*d))
                   : year_month_day{};
  // A missing field made an all-zero date, whose ok() is false, so *y is read only when there is
  // one. ok() also refuses days that the month lacks, such as 2023-02-29, which the limit of 31
  // lets through.
  if (!date.ok() || *y < emu::kDosFirstYear || !h || !mi || !se) {
    return "--clock: a local date and time YYYY-MM-DDTHH:MM:SS from 1980 to 2099, not '" +
           shown(text) + "'";
  }
  // local_days keeps the fields a local time; no time zone is applied here.
  scenario.clock = local_days{date} + hours{*h} + minutes{*mi} + seconds{*se};
  return std::nullopt;
}

Refusal set_vcd_window(const std::string &from_to, Scenario &scenario) {
  const auto colon = from_to.find(':');
  double ms[2];
  bool ok = colon != std::string::npos;
  for (int i = 0; ok && i < 2; ++i) {
    const std::string text = i == 0 ? from_to.substr(0, colon) : from_to.substr(colon + 1);
    size_t used = 0;
    try {
      // std::stod reads the decimal sign of the C locale in force. main parses before
      // choose_locale() changes it, so the sign is a point: 0.5:20.
      ms[i] = std::stod(text, &used);
    } catch (const std::exception &) {
      used = 0;
    }
    // `used` is 0 after an exception and short of the size when text follows the number, as in
    // "5x". NaN fails both comparisons.
    ok = used != 0 && used == text.size() && ms[i] >= 0 && ms[i] <= 1e9;
  }
  // `ok` is tested first: when it is false, ms may not have been filled.
  if (!ok || !(ms[0] < ms[1])) {
    return "--vcd-window takes FROM_MS:TO_MS, milliseconds from 0, FROM before TO, not '" +
           shown(from_to) + "'";
  }
  // A fraction of a millisecond is kept; what is smaller than one unit of Nanos is cut off by the
  // cast.
  scenario.vcd_window = {static_cast<sim::Nanos>(ms[0] * sim::kMilli),
                         static_cast<sim::Nanos>(ms[1] * sim::kMilli)};
  return std::nullopt;
}

Refusal set_uart_clock(const std::string &hz, sim::BenchConfig &config) {
  const auto clock = number<uint32_t>(hz, 10, 16, 100000000);
  if (!clock) {
    return "--uart-clock takes the UARTs' clock in Hz, a whole number from 16 to 100000000, not '" +
           shown(hz) + "'";
  }
  config.serial.uart_clock_hz = *clock;
  return std::nullopt;
}

// Parses for the check alone: the keys are dropped and the text is kept. main sends the contents
// of a --keys-file through here as well, so both ways meet the same refusals. An empty script
// still sets scenario.keys, which is what makes a run scripted.
Refusal set_keys(const std::string &script, Scenario &scenario) {
  try {
    parse_key_script(script);
  } catch (const std::invalid_argument &e) {
    return e.what();
  }
  scenario.keys = script;
  return std::nullopt;
}

Refusal set_vcd_scopes(const std::string &list, Scenario &scenario) {
  uint32_t scopes = 0;
  size_t at = 0;
  for (;;) {
    const size_t comma = list.find(',', at);
    // Up to the comma, or to the end of the list: the length passed is npos when there is no
    // comma.
    const std::string name = list.substr(at, comma == std::string::npos ? comma : comma - at);
    const auto *const end = std::end(kVcdScopeNames);
    const auto *const found = std::find(std::begin(kVcdScopeNames), end, name);
    if (found == end) {
      std::string names;
      for (const char *n : kVcdScopeNames)
        names += (names.empty() ? "" : ",") + std::string(n);
      return "--vcd-scopes takes a comma-separated list of " + names + ", not '" + shown(list) +
             "'";
    }
    // A scope's bit is its place in kVcdScopeNames: the third name sets 1 << 2, which is 4. A name
    // given twice sets the same bit again.
    scopes |= 1u << (found - std::begin(kVcdScopeNames));
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  // The list replaces the scopes set before instead of adding to them.
  scenario.vcd_scopes = scopes;
  return std::nullopt;
}

// Joins the words with blanks, quoting where needed, so that a shell which knows $'...' splits the
// line into the same words again.
std::string shell_words(const std::vector<std::string> &words) {
  std::string line;
  for (const std::string &word : words) {
    if (!line.empty()) line += ' ';
    // An empty word is not plain: without quotes it would vanish from the line. A character
    // outside this list puts the whole word in single quotes.
    const bool plain = !word.empty() && word.find_first_not_of(
                                            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                            "0123456789-_.:/=+,@%") == std::string::npos;
    if (plain) {
      line += word;
      continue;
    }
    line += '\'';
    for (const char ch : word) {
      if (ch == '\'') {
        // Nothing can be escaped within single quotes, so they are closed, an escaped quote is
        // written, and they are opened again: it's becomes 'it'\''s'.
        line += "'\\''";
      } else if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) {
        char hex[16];
        // Closes the single quotes, writes the character in its own $'...' and opens them again: a
        // tab gives '$'\x09'', nine characters, which fit the buffer with their null.
        std::snprintf(hex, sizeof hex, "'$'\\x%02X''", static_cast<unsigned char>(ch));
        line += hex;  // a control character as bash's $'\xHH'
      } else {
        line += ch;
      }
    }
    line += '\'';
  }
  return line;
}

namespace {

// The one adapter from a setting to CLI11: an option whose every value goes through `setting`
// into `target`, in the order given; a refusal becomes CLI11's ValidationError, which carries
// the setting's text as it is. `each_once`: the option takes one value each time it is given
// and may be given again (--plug, --fault); otherwise it is given at most once.
template <typename Setting, typename Target>
CLI::Option *add_setting(CLI::App &app, const std::string &name, Setting setting, Target &target,
                         const std::string &help, bool each_once = false) {
  // The callback holds `target` by reference and runs later, during the parse, so the target must
  // keep its address as long as `app` is in use. `setting` is copied into it.
  CLI::Option *option = app.add_option(
      name,
      [setting, &target](const CLI::results_t &values) {
        for (const std::string &value : values) {
          if (Refusal refusal = setting(value, target)) throw CLI::ValidationError(*refusal);
        }
        return true;
      },
      help);
  option->type_name("TEXT");
  if (each_once) {
    // TakeAll lets the option come again, and allow_extra_args(false) holds each time to one
    // value: in "--plug x3 orvane" the second word is left to be PROGRAM.
    option->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)->allow_extra_args(false);
  }
  return option;
}

// What the command line's options are bound to, set back to the defaults before each parse.
struct Parsed {
  // Filled in place by the callbacks and moved out to the caller when the parse succeeds.
  Options options;
  // Kept for the status line's words; what they do to the bench is already in
  // options.scenario.bench.
  std::vector<std::string> plugs, faults;  // as given
  bool native_flag = false, dos_flag = false, no_card_flag = false;
  std::string vcd_window, vcd_scopes;
};

}  // namespace

struct CommandLine::Parser {
  Parser();
  // The words after the program's name, reversed as CLI11 takes them; what is left after the
  // options is in app.remaining(). Throws what CLI::App::parse throws.
  void parse(std::vector<std::string> &reversed_args) {
    // Assigned into the same object, so the references that the options took in the constructor
    // still hold. Without it the plugs and faults of an earlier parse would stay and be refused or
    // doubled.
    parsed = Parsed{};
    app.clear();
    app.parse(reversed_args);
  }

  // Declared before `app`, so it is built first and destroyed last: the options in `app` refer to
  // it.
  Parsed parsed;
  CLI::App app{"benchsim: runs orvane, kettor or orvauto on a simulated PC with the ORVANE card",
               "benchsim"};
};

// Only declares the options and ties each to a place in `parsed`. No value is read until parse(),
// so the lambdas here must not hold references to this function's locals or arguments.
CommandLine::Parser::Parser() {
  Parsed &p = parsed;
  Scenario &s = p.options.scenario;
  app.formatter(std::make_shared<HelpFormatter>());
  app.prefix_command();  // everything after PROGRAM belongs to the program

  auto *native = app.add_flag("--native", p.native_flag,
                              "run the native build of the program (compiled for this "
                              "machine) instead");
  auto *dos = app.add_flag("--dos", p.dos_flag,
                           "run the DOS executable (PROGRAM.exe beside "
                           "benchsim) on the emulated PC: the default");
  // Giving both makes CLI11 throw ExcludesError, which own_words() rewords.
  native->excludes(dos);
  auto *card = add_setting(app, "--card", set_card, s.bench,
                           "where the card is jumpered: hex base, decimal IRQ (default 300:5)")
                   ->option_text("BASE:IRQ");
  auto *no_card = app.add_flag("--no-card", p.no_card_flag,
                               "no card fitted: its ports read FFh, its IRQ never "
                               "rises");
  card->excludes(no_card);
  // A plug or a fault is noted by its name as well, for the status line's words.
  add_setting(app, "--plug", fit_plug, s.bench,
              "fit a plug, NAME below; repeat --plug for each plug", true)
      ->option_text("NAME")
      ->each([&p](const std::string &name) { p.plugs.push_back(name); });
  add_setting(app, "--mode56", set_line_mode, s.bench,
              "the line mode of channels 5 and 6 (default rs422)")
      ->option_text("rs422|rs485");
  add_setting(app, "--fault", add_fault, s.bench,
              "inject a fault, FAULT below; repeat --fault for each fault", true)
      ->option_text("FAULT")
      ->each([&p](const std::string &fault) { p.faults.push_back(fault); });
  add_setting(app, "--uart-clock", set_uart_clock, s.bench,
              "the UARTs' input clock (default 1843200: divisor 1 is 115200 bit/s)")
      ->option_text("HZ");
  add_setting(app, "--screen-attr", set_screen_attr, s.bench,
              "the text attribute of every cell when the PC hands over, in hex (default 07, "
              "light grey on black; 1F is white on blue)")
      ->option_text("HH");
  auto *keys = add_setting(app, "--keys", set_keys, s,
                           "the keyboard, scripted (SCRIPT below); without it and on a terminal "
                           "the run is interactive")
                   ->option_text("SCRIPT");
  // Stores the path alone. main reads the file after the parse and hands the text to set_keys(),
  // so a fault in the script is found there. Both returns are spelled as Refusal because a
  // lambda's returns must have one type.
  const auto set_keys_file = [](const std::string &path, std::optional<std::string> &target) {
    if (path.empty()) return Refusal("--keys-file needs a file's name (or - for standard input)");
    target = path;
    return Refusal();
  };
  keys->excludes(add_setting(app, "--keys-file", set_keys_file, p.options.keys_file,
                             "the key script from FILE (- for standard input), for a long one; "
                             "a line end at its end is not a key")
                     ->option_text("FILE"));
  app.add_option("--cmdline", s.cmdline,
                 "the raw DOS command tail, split by the program's own splitter, instead of ARGs")
      ->option_text("TEXT");
  // An option that names a file the run writes: "-" is benchsim's own standard output.
  const auto file_option = [this](const std::string &name, std::string &path, const char *help) {
    // `name` is copied into the lambda, which runs during the parse, when the argument of
    // file_option is gone.
    const auto set_path = [name](const std::string &text, std::string &target) -> Refusal {
      // An empty path is how a dump that was not asked for is known later, so an empty value would
      // pass for no option at all.
      if (text.empty()) return name + " needs a file's name (or - for standard output)";
      target = text;
      return std::nullopt;
    };
    add_setting(app, name, set_path, path, help)->option_text("FILE");
  };
  file_option("--stdout", s.stdout_path,
              "standard output redirected to FILE, as DOS '> FILE' does; it holds code page "
              "866 (iconv -f cp866 FILE)");
  file_option("--screen", s.screen_path, "the screen at the end as JSON: rows, attrs, cursor");
  file_option("--screen-text", s.screen_text_path,
              "the screen at the end as 25 lines of UTF-8 text");
  file_option("--state", s.state_path,
              "the hardware state at the end as JSON: UARTs, RK, interrupt masks, vectors");
  file_option("--trace", s.trace_path,
              "one line per port access, vector operation and interrupt, as the run goes; the "
              "first column is the virtual time in microseconds since the start");
  file_option("--vcd", s.vcd_path, "the lines of the bench as a waveform (VCD) in FILE");
  // Taken after the parse, which must first know whether --vcd was given.
  app.add_option("--vcd-window", p.vcd_window,
                 "the part of the run that the waveform keeps, in virtual ms")
      ->option_text("FROM_MS:TO_MS");
  app.add_option("--vcd-scopes", p.vcd_scopes,
                 "the waveform's scopes, comma-separated, of com1 .. com6, card, pic, cpu, rk1, "
                 "rk2, rk3 (default: all but rk1 .. rk3, 57 lines; PulseView 0.4.2 opens files of "
                 "up to 64)")
      ->option_text("LIST");
  add_setting(app, "--speed", set_speed, s,
              "pace virtual time to the wall clock, or run as fast as possible (default: real "
              "when interactive, max when scripted)")
      ->option_text("real|max");
  add_setting(app, "--time-limit", set_time_limit, s, "end the run after S seconds of virtual time")
      ->option_text("S");
  add_setting(app, "--clock", set_clock, s,
              "the emulated PC's DOS date and time at the start, local, moving on with virtual "
              "time (default: the host's), for runs that must give the same bytes")
      ->option_text("YYYY-MM-DDTHH:MM:SS");
  app.add_flag("--quiet", p.options.quiet,
               "no progress line on a terminal's standard error during a scripted run");
  app.add_flag("--version", p.options.version, "benchsim's version, and nothing else");
  app.footer(help_footer());
}

// The Parser is made once on the heap and keeps its address, which its own callbacks rely on.
CommandLine::CommandLine() : parser_(std::make_unique<Parser>()) {}

// Defined here, where Parser is a complete type, as the deletion of parser_ needs.
CommandLine::~CommandLine() = default;

namespace {

// What CLI11 says of a word it refuses, in benchsim's words: the option's own refusals (the
// settings') as they are, a missing value or a repeated option saying what to give.
std::string own_words(const CLI::ParseError &e, const CLI::App &app) {
  const std::string text = e.what();
  // Where the text begins with an option's name and ": ", that option is looked up, for its name
  // and the word it takes. With any other beginning, `option` is null and the argument rewording
  // is passed over.
  const size_t colon = text.find(": ");
  const CLI::Option *option =
      colon == std::string::npos ? nullptr : app.get_option_no_throw(text.substr(0, colon));
  if (dynamic_cast<const CLI::ArgumentMismatch *>(&e) != nullptr && option != nullptr) {
    const std::string name = text.substr(0, colon);
    // This and the tests below look for CLI11's own English wording; a message worded otherwise
    // falls through and is returned as it stands.
    if (text.find(" missing") != std::string::npos) {
      return name + " needs a value: " + name + " " + option->get_option_text();
    }
    if (text.find("At Most") != std::string::npos) {
      return name + " is given more than once; give it once";
    }
  }
  if (dynamic_cast<const CLI::ExcludesError *>(&e) != nullptr) {
    const size_t excludes = text.find(" excludes ");
    if (excludes != std::string::npos) {
      // 10 is the length of " excludes " with both its blanks: "--native excludes --dos" is cut
      // into --native and --dos.
      return text.substr(0, excludes) + " and " + text.substr(excludes + 10) +
             " cannot be given together; give one of them";
    }
  }
  return text;
}

// Whether two dumps' paths name one file that both would write: "-" twice, or one regular file
// (or one not there yet). A device such as /dev/null takes any number of them.
bool one_file(const std::string &a, const std::string &b) {
  // Settled before any path is made of it: "-" is standard output, while "./-" is a file of that
  // name.
  if (a == "-" || b == "-") return a == b;
  namespace fs = std::filesystem;
  std::error_code error;
  // Resolves the part of the path that exists and tidies the rest, so out.txt and ./out.txt are
  // found equal before either file is there.
  const fs::path pa = fs::weakly_canonical(fs::absolute(a, error), error);
  // A path that cannot be resolved is compared by its text instead.
  if (error) return a == b;
  const fs::path pb = fs::weakly_canonical(fs::absolute(b, error), error);
  if (error) return a == b;
  const fs::file_status status = fs::status(pa, error);
  if (fs::exists(status) && !fs::is_regular_file(status)) return false;
  // Equal paths cover files not made yet; equivalent() adds two names of one existing file, such
  // as hard links. Its error is ignored, as it then returns false.
  return pa == pb || (fs::exists(status) && fs::equivalent(pa, pb, error));
}

}  // namespace

Refusal CommandLine::parse(const std::vector<std::string> &argv, Options &result) {
  // The first word is the name benchsim was started by and is left out; an empty argv is taken as
  // no arguments.
  std::vector<std::string> args(argv.begin() + (argv.empty() ? 0 : 1), argv.end());
  std::reverse(args.begin(), args.end());
  try {
    parser_->parse(args);
  } catch (const CLI::CallForHelp &) {
    // CallForHelp is itself a ParseError, so its handler has to stand first, or --help would come
    // back as a refusal. The result holds the help alone.
    result = Options{};
    result.help = true;
    result.help_text = parser_->app.help();
    return std::nullopt;
  } catch (const CLI::ParseError &e) {
    return own_words(e, parser_->app);
  }
  Parsed &p = parser_->parsed;
  Options &options = p.options;
  Scenario &s = options.scenario;
  // Answered before PROGRAM is looked for, so --version needs none. The other settings are
  // dropped.
  if (options.version) {
    result = Options{};
    result.version = true;
    return std::nullopt;
  }

  std::vector<std::string> rest = parser_->app.remaining();
  // "--" ends benchsim's options; what follows it is PROGRAM and its arguments, whatever they
  // are.
  const bool ended = !rest.empty() && rest.front() == "--";
  if (ended) rest.erase(rest.begin());
  if (rest.empty()) return "PROGRAM is missing: orvane, kettor or orvauto";
  s.program = rest.front();
  // CLI11 stops at the first word it does not know, so a mistyped option arrives here as PROGRAM.
  // After "--" such a word goes on to find_program, and so does a lone "-".
  if (!ended && s.program.size() > 1 && s.program[0] == '-') {
    return "unknown option " + shown(s.program) + " (benchsim --help lists them)";
  }
  if (find_program(s.program) == nullptr) {
    return "PROGRAM must be orvane, kettor or orvauto, not '" + shown(s.program) + "'";
  }
  s.args.assign(rest.begin() + 1, rest.end());
  // `cmdline` is tested for having been given, not for its contents.
  if (s.cmdline && !s.args.empty()) {
    return "give the program's arguments either as ARGs or with --cmdline";
  }
  // The program takes them, as DOS programs may take any word; a user may have meant them for
  // benchsim.
  for (const std::string &arg : s.args) {
    if (ended || !arg.starts_with("--")) continue;
    // An option may carry its value: --trace=t is looked up as --trace. The size test passes over
    // a bare "--".
    const std::string name = arg.substr(0, arg.find('='));
    if (name.size() > 2 && parser_->app.get_option_no_throw(name) != nullptr) {
      options.warnings.push_back(name + " after " + s.program + " goes to " + s.program +
                                 ", not to benchsim: benchsim's options come before PROGRAM");
    }
  }

  s.target = p.native_flag ? Target::kNative : Target::kDos;
  if (p.no_card_flag) s.bench.card_fitted = false;
  // The status line's words: the plugs in the help's order, the line mode, the faults.
  for (const PlugInfo &plug : kPlugs) {
    if (std::find(p.plugs.begin(), p.plugs.end(), plug.name) != p.plugs.end()) {
      options.fitted += (options.fitted.empty() ? "" : " ") + std::string(plug.name);
    }
  }
  // Counted, not compared with the default, so --mode56 rs422 is shown when it was given even
  // though it changes nothing.
  if (parser_->app.count("--mode56") != 0) {
    options.fitted += std::string(options.fitted.empty() ? "" : " ") +
                      (s.bench.serial.mode56 == sim::LineMode::kRs485 ? "rs485" : "rs422");
  }
  for (const std::string &fault : p.faults)
    options.fitted += (options.fitted.empty() ? "" : " ") + fault;
  if (!p.vcd_window.empty()) {
    if (s.vcd_path.empty()) return "--vcd-window needs --vcd";
    if (Refusal refusal = set_vcd_window(p.vcd_window, s)) return refusal;
  }
  const std::pair<const char *, const std::string *> dumps[] = {
      {"--stdout", &s.stdout_path},
      {"--screen", &s.screen_path},
      {"--screen-text", &s.screen_text_path},
      {"--state", &s.state_path},
      {"--trace", &s.trace_path},
      {"--vcd", &s.vcd_path}};
  // Each pair is looked at once, j starting after i. Dumps that were not asked for have empty
  // paths and are skipped.
  for (size_t i = 0; i < std::size(dumps); ++i) {
    for (size_t j = i + 1; j < std::size(dumps); ++j) {
      const std::string &a = *dumps[i].second, &b = *dumps[j].second;
      if (a.empty() || b.empty() || !one_file(a, b)) continue;
      return std::string(dumps[i].first) + " and " + dumps[j].first + " both name " +
             (a == "-" ? "- (standard output)" : shown(a)) +
             ", where they would mix; give each dump a file of its own";
    }
  }
  if (!p.vcd_scopes.empty()) {
    if (s.vcd_path.empty()) return "--vcd-scopes needs --vcd";
    if (Refusal refusal = set_vcd_scopes(p.vcd_scopes, s)) return refusal;
  }
  // Made from argv as given, with the name benchsim was started by, so that the line can repeat
  // the run.
  s.command_line = shell_words(argv);
  s.bench.stdout_redirected = !s.stdout_path.empty();
  // Leaves `parsed` moved from; Parser::parse() sets it back to the defaults before it is used
  // again.
  result = std::move(options);
  return std::nullopt;
}

// The same parse for callers that want an exception: the refusal's text becomes the message of
// std::invalid_argument. Help and version are no refusals and come back as flags in the Options.
Options options_or_throw(const std::vector<std::string> &argv) {
  Options options;
  if (Refusal refusal = CommandLine().parse(argv, options)) {
    throw std::invalid_argument(*refusal);
  }
  return options;
}

}  // namespace benchsim
