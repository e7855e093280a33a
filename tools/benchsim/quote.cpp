#include "tools/benchsim/quote.h"

#include <cstdio>

namespace benchsim {

namespace {

constexpr size_t kShownCharacters = 60;

// The length of the well-formed character at `at`, or 0.
size_t character_length(std::string_view text, size_t at) {
  const auto byte = [&text](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the second byte's range
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // shorter forms are overlong
    if (lead == 0xED) high = 0x9F;  // D800-DFFF are surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // past U+10FFFF
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  }
  return length;
}

}  // namespace

std::optional<size_t> utf8_fault(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    const size_t length = character_length(text, at);
    if (length == 0) return at;
    at += length;
  }
  return std::nullopt;
}

std::string shown(std::string_view value) {
  std::string text;
  size_t at = 0, characters = 0;
  bool clean = true;
  while (at < value.size() && characters < kShownCharacters) {
    const size_t length = character_length(value, at);
    if (length == 0) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(value[at]));
      text += hex;
      clean = false;
      ++at;
    } else {
      text.append(value, at, length);
      at += length;
    }
    ++characters;
  }
  if (at < value.size()) {
    text += "... (" + std::to_string(value.size()) + " bytes)";
  } else if (clean) {
    return std::string(value);
  }
  return text;
}

}  // namespace benchsim
