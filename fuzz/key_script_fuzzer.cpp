// benchsim's key-script parser on any text.
#include <stdexcept>
#include <utility>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "tools/benchsim/key_script.h"
#include "tools/benchsim/quote.h"

namespace {

using Keys = std::vector<sim::Bench::ScriptedKey>;

// The codes of the keys one by one, with their times; a user break as -1.
std::vector<std::pair<sim::Nanos, int>> codes_in_order(const Keys &keys) {
  std::vector<std::pair<sim::Nanos, int>> codes;
  for (const auto &key : keys) {
    if (key.user_break) codes.emplace_back(key.at, -1);
    for (const uint8_t code : key.codes)
      codes.emplace_back(key.at, code);
  }
  return codes;
}

// The same keys written back as raw codes, breaks and waits, in upper case (names are not
// case-sensitive) and with every wait within its limit.
std::string script_of(const Keys &keys) {
  constexpr sim::Nanos kLongestWait = 1000LL * 1000 * 1000 * sim::kMilli;
  std::string script;
  sim::Nanos at = 0;
  for (const auto &key : keys) {
    for (sim::Nanos wait = key.at - at; wait > 0;) {
      const sim::Nanos step = std::min(wait, kLongestWait);
      script += "{WAIT:" + std::to_string(step / sim::kMilli) + "}";
      wait -= step;
    }
    at = key.at;
    if (key.user_break) script += "{BREAK}";
    for (const uint8_t code : key.codes) {
      char raw[8];
      std::snprintf(raw, sizeof raw, "{0X%02X}", code);
      script += raw;
    }
  }
  return script;
}

Keys parse(const std::string &script, const char *what) {
  try {
    return benchsim::parse_key_script(script);
  } catch (const std::invalid_argument &) {
    throw;
  } catch (const std::exception &e) {
    FUZZ_CHECK(false, "%s \"%s\" threw %s", what, fuzz::escaped(script).c_str(), e.what());
  }
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string script(reinterpret_cast<const char *>(data), size);
  const std::string shown = fuzz::escaped(script);
  Keys keys;
  try {
    keys = parse(script, "the script");
  } catch (const std::invalid_argument &) {
    return 0;
  }

  FUZZ_CHECK(!benchsim::utf8_fault(script), "\"%s\": taken, and not UTF-8", shown.c_str());
  FUZZ_CHECK(keys.size() <= script.size(), "\"%s\": more keys than characters", shown.c_str());
  sim::Nanos previous = 0;
  for (const auto &key : keys) {
    FUZZ_CHECK(key.at >= previous, "\"%s\": a key time goes backwards", shown.c_str());
    FUZZ_CHECK(key.at % sim::kMilli == 0, "\"%s\": a time between milliseconds", shown.c_str());
    previous = key.at;
    if (key.user_break) {
      FUZZ_CHECK(key.codes.empty(), "\"%s\": a break with codes", shown.c_str());
    } else {
      // One code, or a two-code key: 0 and then its scan code.
      FUZZ_CHECK(key.codes.size() == 1 || (key.codes.size() == 2 && key.codes[0] == 0),
                 "\"%s\": a key of %zu codes", shown.c_str(), key.codes.size());
    }
  }

  // Printable ASCII outside braces is one key per character, typed ahead.
  if (script.find_first_of("{}") == std::string::npos &&
      std::all_of(script.begin(), script.end(), [](char c) { return c >= 0x20 && c < 0x7F; })) {
    FUZZ_CHECK(keys.size() == script.size(), "\"%s\"", shown.c_str());
    for (size_t i = 0; i < keys.size(); ++i) {
      FUZZ_CHECK(keys[i].at == 0 && keys[i].codes == std::vector<uint8_t>{(uint8_t)script[i]},
                 "\"%s\": key %zu", shown.c_str(), i);
    }
  }

  // The keys written back in raw form read as the same codes at the same times.
  const std::string again = script_of(keys);
  Keys reread;
  try {
    reread = parse(again, "the written-back script");
  } catch (const std::invalid_argument &e) {
    FUZZ_CHECK(false, "\"%s\" written back as \"%s\" is refused: %s", shown.c_str(), again.c_str(),
               e.what());
  }
  FUZZ_CHECK(codes_in_order(reread) == codes_in_order(keys), "\"%s\" written back as \"%s\"",
             shown.c_str(), again.c_str());
  return 0;
}
