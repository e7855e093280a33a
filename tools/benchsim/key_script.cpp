/*
 * Turns a key script into a list of key presses, each with its codes and the virtual time it is
 * due. The text is checked and decoded as UTF-8 first; one pass then takes either a plain
 * character or a name in braces, which goes to parse_wait or named_key. A wait makes no entry: it
 * moves forward the time that later presses carry. The first mistake ends the parse with an
 * exception.
 */
#include "tools/benchsim/key_script.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <map>

#include "sim/keyboard.h"
#include "sim/text_screen.h"
#include "tools/benchsim/quote.h"

namespace benchsim {

namespace {

// Expects the name in lower case already. An extended or Alt key gives two codes, 0 and then its
// scan code; the others give one.
std::vector<uint8_t> named_key(const std::string &name) {
  static const std::map<std::string, std::vector<uint8_t>> kKeys = {
      {"esc", {27}}, {"enter", {13}},    {"space", {32}},
      {"tab", {9}},  {"backspace", {8}}, {"ctrl+c", {3}},
  };
  if (auto it = kKeys.find(name); it != kKeys.end()) return it->second;
  if (const int scan = sim::extended_scan_code(name); scan >= 0) {
    return {0, static_cast<uint8_t>(scan)};
  }
  if (name.size() == 5 && name.rfind("alt+", 0) == 0) {
    const int scan = sim::alt_scan_code(static_cast<unsigned char>(name[4]));
    if (scan >= 0) return {0, static_cast<uint8_t>(scan)};
  }
  if (name.size() == 4 && name.rfind("0x", 0) == 0 &&
      std::isxdigit(static_cast<unsigned char>(name[2])) &&
      std::isxdigit(static_cast<unsigned char>(name[3]))) {
    // Both digits have been checked, so std::stoi cannot throw and the value fits a byte: 0x1b
    // gives 27.
    return {static_cast<uint8_t>(std::stoi(name.substr(2), nullptr, 16))};
  }
  throw std::invalid_argument("unknown key {" + shown(name) + "} in the key script");
}

// A thousand of the longest waits, some thirty years: far short of what the clock holds.
constexpr sim::Nanos kLongestScript = 1000LL * 1000 * 1000 * sim::kSecond;

sim::Nanos parse_wait(const std::string &value) {
  long long ms = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), ms);
  // The number must reach the end of the text, so "5x" is refused, and so is " 5", as from_chars
  // skips no blanks.
  if (value.empty() || ec != std::errc() || end != value.data() + value.size() || ms < 0 ||
      ms > 1000LL * 1000 * 1000) {
    throw std::invalid_argument("{wait:" + shown(value) +
                                "} needs a whole number of milliseconds, 0 to 1000000000");
  }
  return ms * sim::kMilli;
}

}  // namespace

std::vector<sim::Bench::ScriptedKey> parse_key_script(const std::string &script) {
  std::vector<sim::Bench::ScriptedKey> keys;
  sim::Nanos at = 0;
  auto press = [&](std::vector<uint8_t> codes, bool user_break = false) {
    keys.push_back({at, std::move(codes), user_break});
  };
  if (const auto fault = utf8_fault(script)) {
    char byte[8];
    std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned char>(script[*fault]));
    throw std::invalid_argument(
        "the key script is not UTF-8 at byte " + std::to_string(*fault) + " (" + byte +
        ", counting from 0): write its characters in UTF-8, and a raw code as {0xHH}");
  }
  const std::u32string text = sim::decode_utf8(script);
  for (size_t i = 0; i < text.size(); ++i) {
    const char32_t c = text[i];
    if (c != U'{') {
      if (c == U'}') throw std::invalid_argument("a '}' without its '{' in the key script");
      const int code = sim::cp866_from_unicode(c);
      if (code < 0) {
        throw std::invalid_argument("the key script holds " + sim::utf8(c) +
                                    ", which code page 866 lacks");
      }
      press({static_cast<uint8_t>(code)});
      continue;
    }
    // The first '}' closes the name, so braces do not nest; a '{' itself is pressed with {0x7B}.
    const size_t close = text.find(U'}', i);
    if (close == std::u32string::npos) {
      throw std::invalid_argument("a '{' without its '}' in the key script");
    }
    std::string name;
    for (size_t j = i + 1; j < close; ++j) {
      // Checked before the character is narrowed to char for tolower.
      if (text[j] >= 0x80) throw std::invalid_argument("unknown key in the key script");
      name += static_cast<char>(std::tolower(static_cast<int>(text[j])));
    }
    i = close;
    if (name.rfind("wait:", 0) == 0) {
      const sim::Nanos wait = parse_wait(name.substr(5));
      // Written as a subtraction because `at` never passes kLongestScript: at + wait is only
      // formed once it is known to fit.
      if (wait > kLongestScript - at) {
        throw std::invalid_argument("the key script's waits add up to more than 1000000000 s");
      }
      at += wait;
    } else if (name == "break") {
      press({}, true);
    } else {
      press(named_key(name));
    }
  }
  return keys;
}

}  // namespace benchsim
