/*
 * Both functions step through a text by sim::utf8_length_at, and take a length of 0 as a byte that
 * belongs to no character: utf8_fault stops there, shown escapes that one byte and goes on.
 */
#include "tools/benchsim/quote.h"

#include <cstdio>

#include "sim/text_screen.h"

namespace benchsim {

namespace {

constexpr size_t kShownCharacters = 60;

}  // namespace

std::optional<size_t> utf8_fault(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    const size_t length = sim::utf8_length_at(text, at);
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
    const size_t length = sim::utf8_length_at(value, at);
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
  // Bytes remain only when the limit cut the text: 100 letters give 60 and "... (100 bytes)". An
  // escaped byte counts as one character.
  if (at < value.size()) {
    text += "... (" + std::to_string(value.size()) + " bytes)";
  } else if (clean) {
    return std::string(value);
  }
  return text;
}

}  // namespace benchsim
