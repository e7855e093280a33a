// The argument splitter and the start-up checks of orvane and kettor on any command tail: the
// splitter called directly, then both programs' native builds run on the simulated bench with the
// tail as their command line.
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "board/args.h"
#include "fuzz/fuzz_support.h"
#include "sim/text_screen.h"
#include "tests/program_texts.h"
#include "tests/trace_recorder.h"
#include "tools/benchsim/scenario.h"

namespace {

// What DOS passes after the program's name, beside the closing carriage return.
constexpr size_t kLongestTail = 126;

using Args = std::vector<std::string>;

// The input's text for a report, escaped only when a check fails and shows it.
class Shown {
 public:
  explicit Shown(const std::string &tail) : tail_(tail) {}
  const char *c_str() const {
    if (!text_) text_ = fuzz::escaped(tail_);
    return text_->c_str();
  }

 private:
  const std::string &tail_;
  mutable std::optional<std::string> text_;
};

// Code page 866 bytes of a UTF-8 text, by the simulated screen's own table.
std::string cp866(const std::string &utf8) {
  std::string out;
  for (const char32_t c : sim::decode_utf8(utf8)) {
    const int code = sim::cp866_from_unicode(c);
    FUZZ_CHECK(code >= 0, "no code page 866 code for U+%04X", static_cast<unsigned>(c));
    out += static_cast<char>(code);
  }
  return out;
}

// The texts that do not depend on the command line, converted once.
struct FixedTexts {
  std::string orvane_usage = cp866(program_texts::kOrvaneUsage);
  std::string orvane_bad_base = cp866(program_texts::kOrvaneBadBase);
  std::string orvane_bad_irq = cp866(program_texts::kOrvaneBadIrq);
  std::string kettor_usage = cp866(program_texts::kKettorUsage);
  std::string kettor_bad_base = cp866(program_texts::kKettorBadBase);
  std::string kettor_interrupted = cp866(program_texts::kKettorInterrupted);
  std::string kettor_any_key = cp866(program_texts::kKettorAnyKey);
};

const FixedTexts &fixed_texts() {
  static const FixedTexts texts;
  return texts;
}

// ---------------------------------------------------------------------------------------------
// The splitter

// Splits the tail with at most `max_args` arguments, in buffers of exactly their sizes so that a
// write past them is caught, and checks the shape of the result: argument 0 left alone, the
// count within its limit, a null after the last argument, every argument a zero-ended text of
// its own inside the storage, in order.
Args split(const std::string &tail, int max_args, const Shown &shown) {
  const std::unique_ptr<char[]> storage(new char[ARGS_STORAGE]);
  const std::unique_ptr<char *[]> argv(new char *[max_args + 2]);
  char argv0[] = "C:\\PROGRAM.EXE";
  argv[0] = argv0;
  const int argc = split_arguments(tail.data(), static_cast<uint16_t>(tail.size()), storage.get(),
                                   ARGS_STORAGE, argv.get(), max_args);
  FUZZ_CHECK(argc >= 1 && argc <= max_args + 1, "\"%s\": argc %d", shown.c_str(), argc);
  FUZZ_CHECK(argv[0] == argv0 && argv[argc] == nullptr, "\"%s\"", shown.c_str());
  Args args;
  args.reserve(static_cast<size_t>(argc));
  const char *free_from = storage.get();
  const char *const storage_end = storage.get() + ARGS_STORAGE;
  for (int i = 1; i < argc; ++i) {
    const char *arg = argv[i];
    FUZZ_CHECK(arg >= free_from && arg < storage_end, "\"%s\": argument %d outside the storage",
               shown.c_str(), i);
    const void *zero = std::memchr(arg, '\0', static_cast<size_t>(storage_end - arg));
    FUZZ_CHECK(zero != nullptr, "\"%s\": argument %d not ended", shown.c_str(), i);
    free_from = static_cast<const char *>(zero) + 1;
    args.emplace_back(arg);
  }
  return args;
}

// A text cut at its spaces and tabs.
Args words_of(const std::string &text) {
  Args words;
  size_t at = 0;
  while ((at = text.find_first_not_of(" \t", at)) != std::string::npos) {
    const size_t end = std::min(text.find_first_of(" \t", at), text.size());
    words.push_back(text.substr(at, end - at));
    at = end;
  }
  return words;
}

// The splitting rules read another way: the double quotes without a backslash before them cut
// the tail into pieces that lie by turns outside and inside quotes. A piece outside gives its
// words, a piece inside is one argument unless it is empty, and \" anywhere stands for a quote.
// Each argument is seen as a program sees it, up to a zero byte in it.
Args expected_split(const std::string &tail) {
  Args pieces(1);
  for (size_t i = 0; i < tail.size(); ++i) {
    if (tail[i] == '"' && (i == 0 || tail[i - 1] != '\\')) {
      pieces.emplace_back();
    } else {
      pieces.back() += tail[i];
    }
  }
  const auto as_seen = [](const std::string &text) {
    std::string arg;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '"') continue;
      arg += text[i];
    }
    return std::string(arg.c_str());
  };
  Args args;
  for (size_t k = 0; k < pieces.size(); ++k) {
    if (k % 2 == 1) {
      if (!pieces[k].empty()) args.push_back(as_seen(pieces[k]));
    } else {
      for (const std::string &word : words_of(pieces[k]))
        args.push_back(as_seen(word));
    }
  }
  return args;
}

bool needs_quotes(const std::string &arg) {
  return arg.empty() || arg.find_first_of(" \t\"") != std::string::npos;
}

Args check_splitter(const std::string &tail, const Shown &shown) {
  const Args args = split(tail, ARGS_MAX, shown);
  FUZZ_CHECK(args == expected_split(tail), "\"%s\": not split by the rules", shown.c_str());
  // A lower limit keeps the first arguments and drops the rest.
  for (const int max_args : {0, 1, 2}) {
    const Args fewer = split(tail, max_args, shown);
    const size_t kept = std::min(args.size(), static_cast<size_t>(max_args));
    FUZZ_CHECK(fewer == Args(args.begin(), args.begin() + static_cast<long>(kept)),
               "\"%s\" with at most %d arguments", shown.c_str(), max_args);
  }
  // benchsim's joining of ARGs into a tail gives these arguments back, or refuses them where
  // no tail can: a quoted argument that ends in a backslash, before another. Left out: a tail
  // with a zero byte, whose arguments are seen only up to it.
  if (tail.find('\0') == std::string::npos) {
    bool refused = false;
    std::string joined;
    try {
      joined = benchsim::join_arguments(args);
    } catch (const std::invalid_argument &) {
      refused = true;
    }
    bool writable = true;
    for (size_t i = 0; i + 1 < args.size(); ++i) {
      if (needs_quotes(args[i]) && !args[i].empty() && args[i].back() == '\\') writable = false;
    }
    FUZZ_CHECK(refused != writable, "\"%s\": joining %s", shown.c_str(),
               refused ? "refused a writable line" : "accepted an unwritable line");
    if (!refused) {
      FUZZ_CHECK(split(joined, ARGS_MAX, shown) == args, "\"%s\" joined back as \"%s\"",
                 shown.c_str(), fuzz::escaped(joined).c_str());
    }
  }
  return args;
}

// ---------------------------------------------------------------------------------------------
// The programs

// The last run; its bench is reset and used again by the next one, and its trace recorder
// emptied. The recorder has room for more events from the start than a run makes (a refusal
// none, kettor's start three): libFuzzer runs an input again to look for leaks when it allocated
// more than it freed.
benchsim::RunResult last_run;
testing_bench::TraceRecorder trace = [] {
  testing_bench::TraceRecorder recorder;
  recorder.events.reserve(256);
  return recorder;
}();

const benchsim::RunResult &run(const char *program, const std::string &tail) {
  benchsim::Scenario s;
  s.program = program;
  s.cmdline = tail;
  s.target = benchsim::Target::kNative;
  // Typed ahead: kettor's soak stops at its first look for a key, which its end then takes,
  // and the second key ends it. The menu ignores both.
  s.keys = "xy";
  s.time_limit_s = 1.0;
  s.bench.stdout_redirected = true;
  trace.events.clear();
  testing_bench::record_trace(s, trace);
  last_run = benchsim::run_scenario(s, nullptr, nullptr, nullptr, std::move(last_run.bench));
  return last_run;
}

// The screen as the bench hands it over: spaces in light grey on black.
const std::string &untouched_screen() {
  static const std::string cells = [] {
    const sim::TextScreen screen;
    return std::string(reinterpret_cast<const char *>(screen.memory()),
                       sim::TextScreen::kCols * sim::TextScreen::kRows * 2);
  }();
  return cells;
}

// Whether the row's 80 characters are those of a code page 866 text padded with spaces.
bool row_reads(const sim::Bench &bench, int row, const std::string &text) {
  const uint8_t *cells = bench.screen().memory() + (row - 1) * sim::TextScreen::kCols * 2;
  for (size_t col = 0; col < sim::TextScreen::kCols; ++col) {
    const uint8_t expected = col < text.size() ? static_cast<uint8_t>(text[col]) : ' ';
    if (cells[2 * col] != expected) return false;
  }
  return true;
}

// The port writes of the last run.
std::vector<std::pair<uint16_t, uint8_t>> port_writes(const Shown &shown) {
  std::vector<std::pair<uint16_t, uint8_t>> writes;
  for (const auto &e : trace.events) {
    FUZZ_CHECK(e.kind != sim::TraceEvent::kIn, "\"%s\": a port read at start-up", shown.c_str());
    if (e.kind == sim::TraceEvent::kOut) writes.emplace_back(e.a, static_cast<uint8_t>(e.b));
  }
  return writes;
}

// A refusal: the text on standard output, status 0, no port touched, the screen as it was.
void check_refusal(const benchsim::RunResult &r, const std::string &text, const char *what,
                   const Shown &shown) {
  const sim::Bench &bench = *r.bench;
  FUZZ_CHECK(r.reason == sim::EndReason::kProgramEnded && r.exit_status == 0,
             "\"%s\": %s expected, the run ended %d with %d", shown.c_str(), what,
             static_cast<int>(r.reason), r.exit_status);
  FUZZ_CHECK(bench.stdout_file() == text, "\"%s\": %s expected, standard output \"%s\"",
             shown.c_str(), what, fuzz::escaped(bench.stdout_file()).c_str());
  FUZZ_CHECK(port_writes(shown).empty(), "\"%s\": %s after port writes", shown.c_str(), what);
  FUZZ_CHECK(std::memcmp(bench.screen().memory(), untouched_screen().data(),
                         untouched_screen().size()) == 0,
             "\"%s\": %s with the screen written", shown.c_str(), what);
}

bool irq_accepted(uint8_t irq) {
  return (irq >= 3 && irq <= 7) || (irq >= 9 && irq <= 12) || irq == 14 || irq == 15;
}

void check_orvane(const std::string &tail, const Args &args, const Shown &shown) {
  const benchsim::RunResult &r = run("orvane", tail);
  const sim::Bench &bench = *r.bench;
  if (args.size() != 2)
    return check_refusal(r, fixed_texts().orvane_usage, "the usage text", shown);
  const auto base = fuzz::hex_oracle(args[0].c_str(), 9, 8);
  if (!base || static_cast<uint16_t>(*base) == 0) {
    return check_refusal(r, fixed_texts().orvane_bad_base, "the first refusal", shown);
  }
  const auto irq = static_cast<uint8_t>(fuzz::decimal_oracle(args[1].c_str()));
  if (!irq_accepted(irq))
    return check_refusal(r, fixed_texts().orvane_bad_irq, "the second refusal", shown);

  // The menu, waiting for a key; nothing on standard output and no port touched.
  FUZZ_CHECK(r.reason == sim::EndReason::kNoKeysLeft && r.exit_status == benchsim::kExitNoKeysLeft,
             "\"%s\": the menu expected, the run ended %d", shown.c_str(),
             static_cast<int>(r.reason));
  FUZZ_CHECK(bench.stdout_file().empty(), "\"%s\": standard output \"%s\" with the menu",
             shown.c_str(), fuzz::escaped(bench.stdout_file()).c_str());
  FUZZ_CHECK(port_writes(shown).empty(), "\"%s\": port writes before the menu", shown.c_str());
  const auto menu = program_texts::orvane_menu(
      program_texts::base_hex(static_cast<uint16_t>(*base)), std::to_string(irq));
  for (const int row : {1, 4, 5}) {
    FUZZ_CHECK(row_reads(bench, row, cp866(menu[row - 1].text)), "\"%s\": %s expected",
               shown.c_str(), menu[row - 1].text.c_str());
  }
}

void check_kettor(const std::string &tail, const Args &args, const Shown &shown) {
  const benchsim::RunResult &r = run("kettor", tail);
  const sim::Bench &bench = *r.bench;
  if (args.size() != 2)
    return check_refusal(r, fixed_texts().kettor_usage, "the usage text", shown);
  const auto base = fuzz::hex_oracle(args[0].c_str(), 4, 4);
  if (!base || *base == 0)
    return check_refusal(r, fixed_texts().kettor_bad_base, "the base refusal", shown);
  const int32_t limit = fuzz::decimal_oracle(args[1].c_str());

  // The soak starts: the RK channels made inputs and the heading written; the key typed ahead
  // stops it before the first pass, and the next one ends the program.
  FUZZ_CHECK(r.reason == sim::EndReason::kProgramEnded && r.exit_status == 0,
             "\"%s\": the soak's end expected, the run ended %d with %d", shown.c_str(),
             static_cast<int>(r.reason), r.exit_status);
  const std::string heading = cp866(program_texts::kettor_heading(
      std::to_string(limit), program_texts::base_hex(static_cast<uint16_t>(*base))));
  FUZZ_CHECK(bench.stdout_file() == heading, "\"%s\": standard output \"%s\"", shown.c_str(),
             fuzz::escaped(bench.stdout_file()).c_str());
  std::vector<std::pair<uint16_t, uint8_t>> inputs;
  for (const uint16_t offset : {0x30, 0x32, 0x34}) {
    const auto port = static_cast<uint16_t>(*base + offset);
    if (!sim::Pit8254::decodes(port)) inputs.emplace_back(port, 0x00);  // the trace omits the timer
  }
  FUZZ_CHECK(port_writes(shown) == inputs, "\"%s\": not the three RK directions", shown.c_str());
  FUZZ_CHECK(row_reads(bench, 2, fixed_texts().kettor_interrupted) &&
                 row_reads(bench, 3, fixed_texts().kettor_any_key),
             "\"%s\": the break's lines", shown.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > kLongestTail + 1) return -1;
  const std::string tail(reinterpret_cast<const char *>(data), size);
  const Shown shown(tail);
  const Args args = check_splitter(tail, shown);

  if (size > kLongestTail) {
    // One byte more than DOS passes: benchsim refuses the run.
    bool refused = false;
    try {
      run("orvane", tail);
    } catch (const std::invalid_argument &) {
      refused = true;
    }
    FUZZ_CHECK(refused, "\"%s\": a %zu-byte tail ran", shown.c_str(), size);
    return 0;
  }
  check_orvane(tail, args, shown);
  check_kettor(tail, args, shown);
  return 0;
}
