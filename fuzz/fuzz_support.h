// What the fuzz targets share: the check that stops a run on a broken property, and oracles for
// the address parser and the decimal conversion computed another way than the code under test.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

// Stops the fuzzer with a report: libFuzzer keeps the input that broke the property.
#define FUZZ_CHECK(condition, ...)                                                       \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::fprintf(stderr, "  " __VA_ARGS__);                                            \
      std::fprintf(stderr, "\n");                                                        \
      std::abort();                                                                      \
    }                                                                                    \
  } while (0)

namespace fuzz {

// The input as a program gets a text: up to its first zero byte, zero-ended, in a buffer of just
// that size, so that a read past the end is caught.
inline std::unique_ptr<char[]> program_text(const uint8_t *data, size_t size) {
  const size_t n = strnlen(reinterpret_cast<const char *>(data), size);
  std::unique_ptr<char[]> text(new char[n + 1]);
  std::memcpy(text.get(), data, n);
  text[n] = '\0';
  return text;
}

// A printable form of arbitrary bytes for the reports.
inline std::string escaped(const std::string &bytes) {
  std::string out;
  for (const unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

// The address parser's outcome for `text` with `places` digit places and the value from the low
// `cells` digits: none for a refused text, else the low 32 bits of those digits' value.
inline std::optional<uint32_t> hex_oracle(const char *text, size_t places, size_t cells) {
  const size_t n = std::strlen(text);
  if (n > places || std::strspn(text, "0123456789abcdefABCDEF") != n) return std::nullopt;
  const size_t low = std::min(n, cells);
  if (low == 0) return 0u;
  return static_cast<uint32_t>(std::strtoull(text + n - low, nullptr, 16));  // at most 36 bits
}

// The decimal conversion's value: strtoll finds where the digits end (also past an overflow);
// the digit run is then summed in nine-digit pieces modulo 2^32.
inline int32_t decimal_oracle(const char *text) {
  char *end = nullptr;
  errno = 0;
  (void)std::strtoll(text, &end, 10);
  const char *digits = end;
  while (digits > text && digits[-1] >= '0' && digits[-1] <= '9')
    --digits;
  if (digits == end) return 0;
  uint64_t value = 0;
  for (const char *p = digits; p < end;) {
    const size_t piece = std::min<size_t>(9, static_cast<size_t>(end - p));
    const std::string part(p, piece);
    uint64_t scale = 1;
    for (size_t i = 0; i < piece; ++i)
      scale *= 10;
    value = (value * scale + std::strtoull(part.c_str(), nullptr, 10)) & 0xFFFFFFFFu;
    p += piece;
  }
  if (digits > text && digits[-1] == '-') value = (0u - value) & 0xFFFFFFFFu;
  return static_cast<int32_t>(static_cast<uint32_t>(value));
}

}  // namespace fuzz
