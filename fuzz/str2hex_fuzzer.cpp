// The address parser, both programs' variants and the general form, on any text.
#include <cstring>
#include <memory>

#include "board/str2hex.h"
#include "fuzz/fuzz_support.h"

namespace {

// One parse against the oracle: refused where it refuses, else the same value.
void check(const char *form, bool ok, uint32_t value, const std::optional<uint32_t> &expected,
           const std::string &shown) {
  FUZZ_CHECK(ok == expected.has_value(), "%s \"%s\"", form, shown.c_str());
  if (ok) FUZZ_CHECK(value == *expected, "%s \"%s\" gave %X", form, shown.c_str(), value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::unique_ptr<char[]> text = fuzz::program_text(data, size);
  const std::string shown = fuzz::escaped(text.get());

  // orvane: nine places, 32 bits from the low eight digits.
  uint32_t orvane = 0;
  const bool orvane_ok = str2hex_orvane(text.get(), &orvane);
  check("orvane", orvane_ok, orvane, fuzz::hex_oracle(text.get(), 9, 8), shown);

  // kettor: four places, 16 bits.
  uint16_t kettor = 0;
  const bool kettor_ok = str2hex_kettor(text.get(), &kettor);
  check("kettor", kettor_ok, kettor, fuzz::hex_oracle(text.get(), 4, 4), shown);

  // The general form: more places than the row of nine, or more value cells than places, are
  // cut down to what there is.
  const struct {
    uint8_t places, cells;
  } forms[] = {{0, 0}, {1, 9}, {3, 2}, {9, 9}, {12, 3}, {255, 255}};
  for (const auto &form : forms) {
    const size_t places = std::min<size_t>(form.places, STR2HEX_MAX_PLACES);
    const size_t cells = std::min<size_t>(form.cells, places);
    uint32_t value = 0;
    const bool ok = str2hex(text.get(), form.places, form.cells, &value);
    char name[16];
    std::snprintf(name, sizeof name, "(%u, %u)", form.places, form.cells);
    check(name, ok, value, fuzz::hex_oracle(text.get(), places, cells), shown);
  }
  return 0;
}
