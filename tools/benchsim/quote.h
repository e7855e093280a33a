// A user's text as a refusal shows it, and the check that a text is UTF-8.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace benchsim {

// The offset of the first byte that does not belong to well-formed UTF-8 (a stray continuation
// byte, a character cut short, an overlong form, a surrogate, past U+10FFFF), or nothing.
std::optional<size_t> utf8_fault(std::string_view text);

// A value of the user's for a refusal: itself when it is short and UTF-8; otherwise its first
// 60 characters with each byte that is not UTF-8 as \xHH, and "... (N bytes)".
std::string shown(std::string_view value);

}  // namespace benchsim
