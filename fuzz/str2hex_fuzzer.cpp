// The address parser, both programs' variants and the general form, on any text.
#include <cstring>
#include <memory>

#include "board/str2hex.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::unique_ptr<char[]> text = fuzz::program_text(data, size);
  const std::string shown = fuzz::escaped(text.get());

  // orvane: nine places, 32 bits from the low eight digits.
  uint32_t orvane = 0;
  const bool orvane_ok = str2hex_orvane(text.get(), &orvane);
  const auto orvane_expected = fuzz::hex_oracle(text.get(), 9, 8);
  FUZZ_CHECK(orvane_ok == orvane_expected.has_value(), "orvane \"%s\"", shown.c_str());
  if (orvane_ok)
    FUZZ_CHECK(orvane == *orvane_expected, "orvane \"%s\" gave %X", shown.c_str(), orvane);

  // kettor: four places, 16 bits.
  uint16_t kettor = 0;
  const bool kettor_ok = str2hex_kettor(text.get(), &kettor);
  const auto kettor_expected = fuzz::hex_oracle(text.get(), 4, 4);
  FUZZ_CHECK(kettor_ok == kettor_expected.has_value(), "kettor \"%s\"", shown.c_str());
  if (kettor_ok)
    FUZZ_CHECK(kettor == *kettor_expected, "kettor \"%s\" gave %X", shown.c_str(), kettor);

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
    const auto expected = fuzz::hex_oracle(text.get(), places, cells);
    FUZZ_CHECK(ok == expected.has_value(), "(%u, %u) \"%s\"", form.places, form.cells,
               shown.c_str());
    if (ok) {
      FUZZ_CHECK(value == *expected, "(%u, %u) \"%s\" gave %X", form.places, form.cells,
                 shown.c_str(), value);
    }
  }
  return 0;
}
