#include "tools/benchsim/options.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <stdexcept>

namespace benchsim {

namespace {

// The interrupt faults' default periods. 200 µs is a little over two characters at the card's
// fastest rate (86.8 µs a byte at 115200 bit/s): every test meets the fault many times, the RK
// check too, whose handler is hooked for only about 0.6 ms, and a pulse or glitch falls into
// every phase of an exchange and of its handler; yet between two of them the exchange moves on.
constexpr uint32_t kStormPeriodUs = 200;
constexpr uint32_t kSpuriousPeriodUs = 200;

template <typename T>
T number(const std::string &text, int base, T low, T high, const std::string &what) {
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < low ||
      value > high) {
    throw std::invalid_argument(what);
  }
  return value;
}

int com_number(const std::string &text, const std::string &fault) {
  return number<int>(text, 10, 1, 6, "--fault " + fault + ": COMn names a channel from 1 to 6");
}

int rk_line(const std::string &channel, const std::string &line, const std::string &fault) {
  const std::string what = "--fault " + fault + ": C.L names RK channel 1 to 3 and line 0 to 7";
  return (number<int>(channel, 10, 1, 3, what) - 1) * 8 + number<int>(line, 10, 0, 7, what);
}

}  // namespace

void apply_card(const std::string &text, sim::BenchConfig &config) {
  const std::string what = "--card takes BASE:IRQ, a hexadecimal base and a decimal IRQ (300:5)";
  const size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || colon > 4) throw std::invalid_argument(what);
  config.card_fitted = true;
  config.base = number<uint16_t>(text.substr(0, colon), 16, 0, 0xFFFF, what);
  config.irq = number<int>(text.substr(colon + 1), 10, 0, 15, "--card: the IRQ line is 0 to 15");
  if (config.irq == 2) {
    throw std::invalid_argument("--card: IRQ 2 is the cascade of the second interrupt controller");
  }
}

void apply_plug(const std::string &name, sim::BenchConfig &config) {
  if (name == "rs232-12") {
    config.serial.rs232_12 = true;
  } else if (name == "rs232-34") {
    config.serial.rs232_34 = true;
  } else if (name == "rs232-56") {
    config.serial.rs232_56 = true;
  } else if (name == "rs422-56") {
    config.serial.rs422_56 = true;
  } else if (name == "x3") {
    config.x3.channels_1_2 = true;
    config.x3.channel_3_halves = true;
  } else if (name == "x3-no-ch3") {
    config.x3.channels_1_2 = true;
  } else {
    throw std::invalid_argument(
        "--plug " + name + ": the plugs are rs232-12, rs232-34, rs232-56, rs422-56, x3, x3-no-ch3");
  }
}

namespace {

// "PREFIX:REST" with REST returned, or false.
bool take_prefix(const std::string &text, const std::string &prefix, std::string *rest) {
  if (text.rfind(prefix, 0) != 0) return false;
  *rest = text.substr(prefix.size());
  return true;
}

// "C.L" into an RK line index.
int rk_line_of(const std::string &text, const std::string &fault) {
  const size_t dot = text.find('.');
  if (dot == std::string::npos) {
    throw std::invalid_argument("--fault " + fault +
                                ": C.L names RK channel 1 to 3 and line 0 to 7");
  }
  return rk_line(text.substr(0, dot), text.substr(dot + 1), fault);
}

// "COMn" into n.
int com_of(const std::string &text, const std::string &fault) {
  if (text.rfind("COM", 0) != 0) {
    throw std::invalid_argument("--fault " + fault + ": COMn names a channel from 1 to 6");
  }
  return com_number(text.substr(3), fault);
}

}  // namespace

void apply_fault(const std::string &fault, sim::BenchConfig &config) {
  std::string rest;
  if (take_prefix(fault, "corrupt:", &rest) || take_prefix(fault, "stray:", &rest)) {
    const auto kind = fault[0] == 'c' ? sim::SerialFault::kCorrupt : sim::SerialFault::kStray;
    const size_t colon = rest.find(':');
    if (colon == std::string::npos) {
      throw std::invalid_argument("--fault " + fault + ": the form is " +
                                  fault.substr(0, fault.find(':')) + ":COMn:K");
    }
    const int com = com_of(rest.substr(0, colon), fault);
    const auto k = number<uint64_t>(rest.substr(colon + 1), 10, 1, UINT64_MAX / 2,
                                    "--fault " + fault + ": K counts bytes from 1");
    config.serial.faults.push_back({kind, com, k});
  } else if (take_prefix(fault, "dead:", &rest)) {
    config.serial.faults.push_back({sim::SerialFault::kDead, com_of(rest, fault), 0});
  } else if (take_prefix(fault, "rk-stuck:", &rest) || take_prefix(fault, "rk-bad:", &rest)) {
    const size_t eq = rest.find('=');
    if (eq == std::string::npos) {
      throw std::invalid_argument("--fault " + fault + ": the form is C.L=V");
    }
    const int line = rk_line_of(rest.substr(0, eq), fault);
    const bool level =
        number<int>(rest.substr(eq + 1), 10, 0, 1, "--fault " + fault + ": V is 0 or 1") == 1;
    (fault[3] == 's' ? config.x3.stuck : config.x3.bad)[line] = level;
  } else if (take_prefix(fault, "rk-open:", &rest)) {
    config.x3.open[rk_line_of(rest, fault)] = true;
  } else if (fault == "irq-storm" || take_prefix(fault, "irq-storm:", &rest)) {
    const uint32_t us = fault == "irq-storm"
                            ? kStormPeriodUs
                            : number<uint32_t>(rest, 10, 2, 1000000,
                                               "--fault " + fault +
                                                   ": US is the period in microseconds, 2 to "
                                                   "1000000");
    config.irq_faults.storm_period = us * sim::kMicro;
  } else if (fault == "spurious" || fault == "spurious:7" || fault == "spurious:15") {
    using Spurious = sim::InterruptFaults::Spurious;
    config.irq_faults.spurious = fault == "spurious"     ? Spurious::kBoth
                                 : fault == "spurious:7" ? Spurious::kMaster
                                                         : Spurious::kSlave;
    config.irq_faults.spurious_period = kSpuriousPeriodUs * sim::kMicro;
  } else if (take_prefix(fault, "spurious:", &rest)) {
    throw std::invalid_argument("--fault " + fault +
                                ": spurious interrupts come on IRQ 7 or 15 (spurious:7, "
                                "spurious:15; spurious alone: both in turn)");
  } else {
    throw std::invalid_argument("--fault " + fault +
                                ": the faults are corrupt:COMn:K, stray:COMn:K, dead:COMn, "
                                "rk-stuck:C.L=V, rk-open:C.L, rk-bad:C.L=V, irq-storm[:US], "
                                "spurious[:7|:15]");
  }
}

void apply_vcd_window(const std::string &from_to, Scenario &s) {
  const auto colon = from_to.find(':');
  double ms[2];
  bool ok = colon != std::string::npos;
  for (int i = 0; ok && i < 2; ++i) {
    const std::string text = i == 0 ? from_to.substr(0, colon) : from_to.substr(colon + 1);
    size_t used = 0;
    try {
      ms[i] = std::stod(text, &used);
    } catch (const std::exception &) {
      used = 0;
    }
    ok = used != 0 && used == text.size() && ms[i] >= 0 && ms[i] <= 1e9;
  }
  if (!ok || !(ms[0] < ms[1])) {
    throw std::invalid_argument(
        "--vcd-window takes FROM_MS:TO_MS, milliseconds from 0, FROM "
        "before TO, not '" +
        from_to + "'");
  }
  s.vcd_window = {static_cast<sim::Nanos>(ms[0] * sim::kMilli),
                  static_cast<sim::Nanos>(ms[1] * sim::kMilli)};
}

Options parse_options(const std::vector<std::string> &argv) {
  Options options;
  Scenario &s = options.scenario;
  CLI::App app{"benchsim: runs orvane, kettor or orvauto on a simulated PC with the ORVANE card",
               "benchsim"};
  app.prefix_command();  // everything after PROGRAM belongs to the program

  bool native = false, dos = false, no_card = false;
  std::string card, speed, mode56;
  std::vector<std::string> plugs, faults;
  std::optional<double> time_limit;
  std::optional<uint32_t> uart_clock;
  app.add_flag("--native", native,
               "run the native build of the program (compiled for this machine)");
  app.add_flag("--dos", dos, "run the DOS executable on the emulated PC (the default)");
  app.add_option("--card", card,
                 "BASE:IRQ where the card is jumpered, hex base, decimal IRQ; default 300:5");
  app.add_flag("--no-card", no_card, "no card fitted: its ports read 0xFF, its IRQ never rises");
  app.add_option("--plug", plugs,
                 "fit a plug: rs232-12, rs232-34, rs232-56, rs422-56, x3, x3-no-ch3")
      ->allow_extra_args(false);
  app.add_option("--mode56", mode56, "line mode of channels 5 and 6: rs422 or rs485");
  app.add_option("--fault", faults, "inject a fault (repeatable)")->allow_extra_args(false);
  app.add_option("--uart-clock", uart_clock, "UART input clock in Hz, default 1843200");
  app.add_option("--keys", s.keys, "the keyboard, scripted");
  app.add_option("--stdout", s.stdout_path, "standard output redirected to FILE");
  app.add_option("--screen", s.screen_path, "the screen as JSON at the end of the run");
  app.add_option("--state", s.state_path, "the hardware state as JSON at the end of the run");
  app.add_option("--trace", s.trace_path, "the port, vector and interrupt trace");
  std::string vcd_window;
  app.add_option("--vcd", s.vcd_path, "the lines of the bench as a waveform (VCD) in FILE");
  app.add_option("--vcd-window", vcd_window,
                 "FROM_MS:TO_MS the part of the run that the waveform keeps, in virtual ms");
  app.add_option("--speed", speed, "real or max");
  app.add_option("--time-limit", time_limit, "end the run after S seconds of virtual time");
  app.add_option("--cmdline", s.cmdline, "the raw command tail");

  std::vector<std::string> args(argv.begin() + (argv.empty() ? 0 : 1), argv.end());
  std::reverse(args.begin(), args.end());
  try {
    app.parse(args);
  } catch (const CLI::CallForHelp &) {
    options.help = true;
    options.help_text = app.help();
    return options;
  } catch (const CLI::ParseError &e) {
    throw std::invalid_argument(e.what());
  }

  const std::vector<std::string> rest = app.remaining();
  if (rest.empty()) throw std::invalid_argument("PROGRAM is missing: orvane, kettor or orvauto");
  s.program = rest.front();
  if (s.program.size() > 1 && s.program[0] == '-') {
    throw std::invalid_argument("unknown option " + s.program);
  }
  if (s.program != "orvane" && s.program != "kettor" && s.program != "orvauto") {
    throw std::invalid_argument("PROGRAM must be orvane, kettor or orvauto, not '" + s.program +
                                "'");
  }
  s.args.assign(rest.begin() + 1, rest.end());
  if (s.cmdline && !s.args.empty()) {
    throw std::invalid_argument("give the program's arguments either as ARGs or with --cmdline");
  }

  if (native && dos) throw std::invalid_argument("--native and --dos exclude each other");
  s.target = native ? Target::kNative : Target::kDos;
  if (no_card && !card.empty())
    throw std::invalid_argument("--card and --no-card exclude each other");
  if (!card.empty()) apply_card(card, s.bench);
  if (no_card) s.bench.card_fitted = false;
  for (const auto &plug : plugs)
    apply_plug(plug, s.bench);
  for (const auto &fault : faults)
    apply_fault(fault, s.bench);
  if (!mode56.empty()) {
    if (mode56 == "rs422") {
      s.bench.serial.mode56 = sim::LineMode::kRs422;
    } else if (mode56 == "rs485") {
      s.bench.serial.mode56 = sim::LineMode::kRs485;
    } else {
      throw std::invalid_argument("--mode56 takes rs422 or rs485");
    }
  }
  if (uart_clock) {
    if (*uart_clock < 16 || *uart_clock > 100000000) {
      throw std::invalid_argument("--uart-clock takes a clock from 16 Hz to 100 MHz");
    }
    s.bench.serial.uart_clock_hz = *uart_clock;
  }
  if (!speed.empty()) {
    if (speed == "real") {
      s.speed = Speed::kReal;
    } else if (speed == "max") {
      s.speed = Speed::kMax;
    } else {
      throw std::invalid_argument("--speed takes real or max");
    }
  }
  if (time_limit) {
    if (!(*time_limit > 0) || *time_limit > 1e6) {
      throw std::invalid_argument("--time-limit takes a number of seconds above 0");
    }
    s.time_limit_s = time_limit;
  }
  if (!vcd_window.empty()) {
    if (s.vcd_path.empty()) throw std::invalid_argument("--vcd-window needs --vcd");
    apply_vcd_window(vcd_window, s);
  }
  s.bench.stdout_redirected = !s.stdout_path.empty();
  return options;
}

}  // namespace benchsim
