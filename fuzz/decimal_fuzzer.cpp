// The decimal conversion on any text.
#include <cstring>
#include <memory>

#include "board/platform.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::unique_ptr<char[]> text = fuzz::program_text(data, size);
  const std::string shown = fuzz::escaped(text.get());

  const int32_t value = decimal_value(text.get());
  const int32_t expected = fuzz::decimal_oracle(text.get());
  FUZZ_CHECK(value == expected, "\"%s\" gave %d, not %d", shown.c_str(), value, expected);

  // Where the number fits in 64 bits the C library's own conversion agrees, modulo 2^32.
  errno = 0;
  const long long wide = std::strtoll(text.get(), nullptr, 10);
  if (errno == 0) {
    FUZZ_CHECK(value == static_cast<int32_t>(static_cast<uint32_t>(wide)), "\"%s\" gave %d",
               shown.c_str(), value);
  }
  return 0;
}
