// The portable pieces of the board library: the formatter, the decimal conversion, the argument
// splitter and both variants of the address parser.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/args.h"
#include "board/format.h"
#include "board/platform.h"
#include "board/regs.h"
#include "board/str2hex.h"

namespace {

// The sink given to format_to takes just a byte and no context pointer, so capture and format meet
// in this one string. Calls must therefore not overlap.
std::string g_formatted;
void capture(uint8_t byte) {
  g_formatted += static_cast<char>(byte);
}

// Clears the shared string first, since capture only appends and earlier output would otherwise
// lead the next result. The return value is a copy, so a later call cannot change it.
std::string format(const char *fmt, ...) {
  g_formatted.clear();
  va_list args;
  va_start(args, fmt);
  format_to(capture, fmt, args);
  va_end(args);
  return g_formatted;
}

TEST(Formatter, FormatsEachConversionAndCopiesPlainBytes) {
  EXPECT_EQ(format("%.3Xh", 0x300), "300h");
  EXPECT_EQ(format("%.3X", 0x30), "030");
  // The precision is a minimum digit count: 0x30 is padded to 030, while a fourth digit is kept.
  EXPECT_EQ(format("%.3X", 0x1000), "1000");
  EXPECT_EQ(format("%.3X", 0xFFFF), "FFFF");
  EXPECT_EQ(format("%.3X", 0), "000");
  EXPECT_EQ(format("%d", 5), "5");
  EXPECT_EQ(format("%d", -32768), "-32768");
  // 0x12345 keeps its low half, 0x2345, which is 9029.
  EXPECT_EQ(format("%d", 0x12345), "9029");  // a 16-bit value: the upper bits do not belong to it
  EXPECT_EQ(format("%ld", static_cast<int32_t>(-1)), "-1");
  EXPECT_EQ(format("%ld", static_cast<int32_t>(INT32_MIN)), "-2147483648");
  EXPECT_EQ(format("%ld", static_cast<int32_t>(100000)), "100000");
  EXPECT_EQ(format("a %ld, b %ld\r", static_cast<int32_t>(1), static_cast<int32_t>(0)),
            "a 1, b 0\r");
  // Anything but the three conversions is copied byte for byte.
  EXPECT_EQ(format("100% %x %s %%"), "100% %x %s %%");
  EXPECT_EQ(format("\xE2\x84\x96\n\r"), "\xE2\x84\x96\n\r");
  // A percent sign right before the terminator is copied, and formatting must end there.
  EXPECT_EQ(format("tail %"), "tail %");
}

TEST(DecimalConversion, TakesTheLeadingDigitsModulo2To32) {
  // Blanks may precede one optional sign, and digits must follow it directly, so "+-5" and "- 5"
  // both give 0. Overflow wraps: 4294967301 is 2^32 + 5 and gives 5, and 99999999999 less 23 *
  // 2^32 leaves 1215752191.
  const struct {
    const char *text;
    int32_t value;
  } cases[] = {
      {"\t +15", 15},
      {"-3", -3},
      {"12abc", 12},
      {"abc", 0},
      {"", 0},
      {"4294967296", 0},
      {"4294967301", 5},
      {"-", 0},
      {"+-5", 0},
      {"  \n\v\f\r7", 7},
      {"261", 261},
      {"-2147483648", INT32_MIN},
      {"2147483648", INT32_MIN},
      {"05", 5},
      {"- 5", 0},
      {"99999999999", 1215752191},
  };
  for (const auto &c : cases)
    EXPECT_EQ(decimal_value(c.text), c.value) << '"' << c.text << '"';
}

// Slot 0 of argv is skipped, so argc must be at least 1 even for an empty tail. The arguments are
// copied into strings before the local buffers go out of scope.
std::vector<std::string> split(const std::string &tail) {
  char storage[ARGS_STORAGE];
  char *argv[ARGS_MAX + 2];
  const int argc = split_arguments(tail.data(), static_cast<uint16_t>(tail.size()), storage,
                                   sizeof storage, argv, ARGS_MAX);
  EXPECT_EQ(argv[argc], nullptr);
  return std::vector<std::string>(argv + 1, argv + argc);
}

TEST(ArgumentSplitting, CutsAtBlanksOutsideQuotesAndTakesBackslashQuoteAsAQuote) {
  using V = std::vector<std::string>;
  // A quote also ends the argument before it, so 3"00" 5 gives three arguments, and an empty pair
  // gives none. A backslash is special only before a quote; elsewhere, as in c:\dos\x, it stays.
  const struct {
    std::string tail;
    V args;
  } cases[] = {
      {"300 5", {"300", "5"}},
      {" \t 300 \t\t 5  \t", {"300", "5"}},
      {"", {}},
      {"   ", {}},
      {"\"300 5\"", {"300 5"}},
      {"3\"00 5\"", {"3", "00 5"}},
      {"3\"00\" 5", {"3", "00", "5"}},
      {"\"\" 5", {"5"}},
      {"a3\"bc\"", {"a3", "bc"}},
      {"\"bc\"d", {"bc", "d"}},
      {"\"open to the end", {"open to the end"}},
      {"a\\\"b", {"a\"b"}},
      {"\"say \\\"hi\\\"\"", {"say \"hi\""}},
      {"\\\"", {"\""}},
      {"c:\\dos\\x 5", {"c:\\dos\\x", "5"}},
      {"a\\", {"a\\"}},
      {"\"\\\"\"", {"\""}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(split(c.tail), c.args) << c.tail;
}

TEST(ArgumentSplitting, AFullTailOfTinyArgumentsStaysInItsBuffers) {
  std::string tail;
  for (int i = 0; i < 63; ++i)
    tail += "a ";
  tail += "\"b";  // 128 bytes: more than DOS passes, still held
  // 63 single letters plus the b after the unclosed quote.
  EXPECT_EQ(split(tail).size(), 64u);
  std::string quotes;
  for (int i = 0; i < 42; ++i)
    quotes += "x\"\"";  // 126 bytes of arguments and empty quotes
  // Each empty pair separates two x's without adding an argument of its own.
  EXPECT_EQ(split(quotes).size(), 42u);
  std::string many(200, 'z');
  for (size_t i = 1; i < many.size(); i += 2)
    many[i] = '"';  // z"z"z"...: one argument each
  const auto args = split(many);
  // The tail offers 100 separate z's; only the upper bound on the count is required here.
  EXPECT_LE(args.size(), static_cast<size_t>(ARGS_MAX));
}

TEST(ArgumentSplitting, AnArgumentPastTheStorageIsDroppedNotCut) {
  // "ab" and its terminator use 3 of the 6 bytes, and "abcdef" would need 7. The later "c" would
  // fit but is not taken either: splitting ends at the first argument that does not fit.
  char storage[6];
  char *argv[ARGS_MAX + 2];
  const std::string tail = "ab abcdef c";
  const int argc = split_arguments(tail.data(), static_cast<uint16_t>(tail.size()), storage,
                                   sizeof storage, argv, ARGS_MAX);
  EXPECT_EQ(std::vector<std::string>(argv + 1, argv + argc), std::vector<std::string>{"ab"});
  EXPECT_EQ(argv[argc], nullptr);
}

TEST(AddressParser, BothVariantsTakeOnlyHexDigitsWithinTheirPlaces) {
  // The 16-bit variant limits the digit count, not the value, so "00000300" fails there although
  // it equals 0x300. Empty text is accepted as 0 by both. Where a row expects failure, its value
  // is only a filler.
  const struct {
    const char *text;
    bool orvane_ok;
    uint32_t orvane;
    bool kettor_ok;
    uint16_t kettor;
  } cases[] = {
      {"300", true, 0x300, true, 0x300},
      {"3a0", true, 0x3A0, true, 0x3A0},
      {"3A0", true, 0x3A0, true, 0x3A0},
      {"0300", true, 0x300, true, 0x300},
      {"", true, 0, true, 0},
      {"FFFF", true, 0xFFFF, true, 0xFFFF},
      {"aBcD", true, 0xABCD, true, 0xABCD},
      {"0x300", false, 0, false, 0},
      {"300h", false, 0, false, 0},
      {"-300", false, 0, false, 0},
      {"+300", false, 0, false, 0},
      {"3 0", false, 0, false, 0},
      {"30G", false, 0, false, 0},
      {"\xA0\xA1", false, 0, false, 0},  // Cyrillic letters in code page 866
      {"10300", true, 0x10300, false, 0},
      {"00000300", true, 0x300, false, 0},
      {"F00000300", true, 0x300, false, 0},  // the ninth digit must be valid, takes no part
      {"G00000300", false, 0, false, 0},
      {"FFFFFFFF", true, 0xFFFFFFFF, false, 0},
      {"000000300", true, 0x300, false, 0},
      {"0000000300", false, 0, false, 0},  // longer than the nine digit places
  };
  for (const auto &c : cases) {
    // No row expects 0xDEAD, so a parser that reports success without storing a result is caught.
    uint32_t o = 0xDEAD;
    EXPECT_EQ(str2hex_orvane(c.text, &o), c.orvane_ok) << c.text;
    if (c.orvane_ok) {
      EXPECT_EQ(o, c.orvane) << c.text;
    }
    uint16_t k = 0xDEAD;
    EXPECT_EQ(str2hex_kettor(c.text, &k), c.kettor_ok) << c.text;
    if (c.kettor_ok) {
      EXPECT_EQ(k, c.kettor) << c.text;
    }
  }
}

TEST(RegisterMap, GivesEachLinesVectorAndEachRegistersAddress) {
  EXPECT_EQ(int_vect[3], 0x0B);
  EXPECT_EQ(int_vect[7], 0x0F);
  EXPECT_EQ(int_vect[9], 0x71);
  EXPECT_EQ(int_vect[15], 0x77);
  EXPECT_EQ(channel_address(0x300, 5) + UART_IER, 0x321);
  EXPECT_EQ(rk_data_register(0x300, 3), 0x335);
  EXPECT_EQ(rk_direction_register(0x300, 1), channel_address(0x300, 6) + 8);
  // The first data register lies 0x31 above the base: 0xFFF0 + 0x31 is 0x10021, and the carry is
  // dropped.
  EXPECT_EQ(rk_data_register(0xFFF0, 1), 0x0021);  // sums are formed in 16 bits
}

}  // namespace
