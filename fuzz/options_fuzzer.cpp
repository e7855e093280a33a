// benchsim's settings of the bench and its whole command line, on any words. The input
// is the words one to a line.
#include <optional>
#include <span>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "tools/benchsim/options.h"

namespace {

// benchsim's command line: its name, then the words.
std::vector<std::string> command_line_of(const std::string &text) {
  std::vector<std::string> words{"benchsim"};
  size_t from = 0;
  for (;;) {
    const size_t newline = text.find('\n', from);
    words.push_back(text.substr(from, newline - from));
    if (newline == std::string::npos) return words;
    from = newline + 1;
  }
}

// In the checks below, `shown()` gives the input's text for a report: it is made only when a
// check fails.

// An accepted bench configuration: numbers within their ranges, and a bench that can be built
// from it with the card decoding its 0x36 ports from the base on (summed in 16 bits).
void check_config(const sim::BenchConfig &config, const auto &shown) {
  FUZZ_CHECK(config.irq >= 0 && config.irq <= 15 && config.irq != 2, "%s: IRQ %d", shown().c_str(),
             config.irq);
  for (const auto &fault : config.serial.faults) {
    if (fault.kind == sim::SerialFault::kCorrupt || fault.kind == sim::SerialFault::kStray ||
        fault.kind == sim::SerialFault::kDead) {
      FUZZ_CHECK(fault.com >= 1 && fault.com <= 6, "%s: COM%d", shown().c_str(), fault.com);
    }
    if (fault.kind == sim::SerialFault::kCorrupt || fault.kind == sim::SerialFault::kStray) {
      FUZZ_CHECK(fault.k >= 1, "%s: byte %llu", shown().c_str(), (unsigned long long)fault.k);
    }
  }
  FUZZ_CHECK(config.serial.uart_clock_hz >= 16 && config.serial.uart_clock_hz <= 100000000,
             "%s: clock %u", shown().c_str(), config.serial.uart_clock_hz);
  // An interrupt fault comes with a period, of 2 us to 1 s for a storm.
  const sim::InterruptFaults &irq = config.irq_faults;
  FUZZ_CHECK(irq.storm_period == 0 ||
                 (irq.storm_period >= 2 * sim::kMicro && irq.storm_period <= sim::kSecond),
             "%s: storm period %lld", shown().c_str(), static_cast<long long>(irq.storm_period));
  FUZZ_CHECK(
      (irq.spurious == sim::InterruptFaults::Spurious::kNone) == (irq.spurious_period == 0) &&
          irq.spurious_period >= 0,
      "%s: spurious period %lld", shown().c_str(), static_cast<long long>(irq.spurious_period));

  static sim::Bench bench{sim::BenchConfig{}};  // reset for each configuration
  bench.reset(config);
  const sim::Card &card = bench.card();
  FUZZ_CHECK(card.fitted() == config.card_fitted && card.base() == config.base, "%s",
             shown().c_str());
  if (config.card_fitted) {
    FUZZ_CHECK(card.decodes(config.base) &&
                   card.decodes(static_cast<uint16_t>(config.base + 0x35)) &&
                   !card.decodes(static_cast<uint16_t>(config.base + 0x36)),
               "%s: base %X", shown().c_str(), config.base);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::vector<std::string> argv =
      command_line_of(std::string(reinterpret_cast<const char *>(data), size));
  const std::span<const std::string> words(argv.begin() + 1, argv.end());

  // Each word on its own as every setting of the bench's configuration: a refusal says why and
  // leaves the configuration as it was (the settings throw nothing; a throw ends the run as a
  // crash).
  using Setting = benchsim::Refusal (*)(const std::string &, sim::BenchConfig &);
  const struct {
    const char *name;
    Setting setting;
  } settings[] = {
      {"--plug", benchsim::fit_plug},
      {"--fault", benchsim::add_fault},
      {"--card", benchsim::set_card},
      {"--mode56", benchsim::set_line_mode},
      {"--screen-attr", benchsim::set_screen_attr},
  };
  static const sim::BenchConfig kUntouched;
  for (const std::string &word : words) {
    for (const auto &setting : settings) {
      const auto shown = [&] {
        return std::string(setting.name) + " \"" + fuzz::escaped(word) + "\"";
      };
      sim::BenchConfig config;
      const benchsim::Refusal refusal = setting.setting(word, config);
      if (!refusal) {
        check_config(config, shown);
        continue;
      }
      FUZZ_CHECK(!refusal->empty(), "%s: a refusal without a message", shown().c_str());
      FUZZ_CHECK(config == kUntouched, "%s: refused, and the configuration changed",
                 shown().c_str());
    }
  }

  // All words as benchsim's command line.
  const auto shown = [&] {
    std::string text = "benchsim";
    for (const std::string &word : words)
      text += " \"" + fuzz::escaped(word) + "\"";
    return text;
  };
  // A refused line says why and leaves the options as they were; nothing may be thrown.
  static const benchsim::Options kDefaults;
  static benchsim::CommandLine line;  // built once: a parse costs far less than building it
  benchsim::Options options;
  const benchsim::Refusal refusal = line.parse(argv, options);
  if (refusal) {
    FUZZ_CHECK(!refusal->empty(), "%s: a refusal without a message", shown().c_str());
    FUZZ_CHECK(options.scenario.program == kDefaults.scenario.program &&
                   options.scenario.bench == kDefaults.scenario.bench,
               "%s: refused, and the options changed", shown().c_str());
    return 0;
  }
  if (options.help) {
    FUZZ_CHECK(!options.help_text.empty(), "%s: help without a text", shown().c_str());
    return 0;
  }
  if (options.version) return 0;  // --version, like --help, wants no PROGRAM
  const benchsim::Scenario &s = options.scenario;
  FUZZ_CHECK(s.program == "orvane" || s.program == "kettor" || s.program == "orvauto",
             "%s: program %s", shown().c_str(), s.program.c_str());
  FUZZ_CHECK(!s.cmdline || s.args.empty(), "%s: a command tail and ARGs", shown().c_str());
  if (s.time_limit_s) {
    FUZZ_CHECK(*s.time_limit_s > 0 && *s.time_limit_s <= 1e6, "%s: time limit %g", shown().c_str(),
               *s.time_limit_s);
  }
  FUZZ_CHECK(s.bench.stdout_redirected == !s.stdout_path.empty(), "%s", shown().c_str());
  check_config(s.bench, shown);
  return 0;
}
