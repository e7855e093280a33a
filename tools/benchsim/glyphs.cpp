#include "tools/benchsim/glyphs.h"

#include <langinfo.h>

#include <cctype>
#include <climits>
#include <clocale>
#include <cstring>
#include <cwchar>

#include "sim/text_screen.h"

namespace benchsim {

namespace {

// The Cyrillic capitals А to Я in Latin letters; the small letters are their lower case.
constexpr const char *kCyrillic[32] = {
    "A", "B", "V", "G", "D", "E",  "Zh", "Z",  "I",  "Y",    "K",  "L", "M", "N", "O",  "P",
    "R", "S", "T", "U", "F", "Kh", "Ts", "Ch", "Sh", "Shch", "\"", "Y", "'", "E", "Yu", "Ya",
};

struct Fallback {
  char32_t c;
  const char *text;
};

// The other glyphs of code page 866 that no Latin-1 terminal has.
constexpr Fallback kOthers[] = {
    {U'Ё', "Yo"}, {U'ё', "yo"}, {U'Є', "Ye"}, {U'є', "ye"},     {U'Ї', "Yi"}, {U'ї', "yi"},
    {U'Ў', "U"},  {U'ў', "u"},  {U'°', "o"},  {U'∙', "."},      {U'·', "."},  {U'√', "v"},
    {U'№', "No"}, {U'¤', "*"},  {U'■', "#"},  {U'\u00A0', " "}, {U'☺', "o"},  {U'☻', "o"},
    {U'♥', "v"},  {U'♦', "*"},  {U'♣', "*"},  {U'♠', "*"},      {U'•', "*"},  {U'◘', "#"},
    {U'○', "o"},  {U'◙', "#"},  {U'♂', "m"},  {U'♀', "f"},      {U'♪', "d"},  {U'♫', "d"},
    {U'☼', "*"},  {U'►', ">"},  {U'◄', "<"},  {U'↕', "|"},      {U'‼', "!"},  {U'¶', "P"},
    {U'§', "S"},  {U'▬', "-"},  {U'↨', "|"},  {U'↑', "^"},      {U'↓', "v"},  {U'→', ">"},
    {U'←', "<"},  {U'∟', "L"},  {U'↔', "-"},  {U'▲', "^"},      {U'▼', "v"},  {U'⌂', "^"},
};

std::string transliterated(char32_t c) {
  if (c < 0x80) return std::string(1, static_cast<char>(c));
  if (c >= U'А' && c <= U'Я') return kCyrillic[c - U'А'];
  if (c >= U'а' && c <= U'я') {
    std::string text = kCyrillic[c - U'а'];
    for (char &ch : text)
      ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return text;
  }
  for (const Fallback &f : kOthers) {
    if (f.c == c) return f.text;
  }
  // Lines and blocks: the single and double lines as themselves, corners and crossings as +.
  if (c == U'─' || c == U'═') return c == U'─' ? "-" : "=";
  if (c == U'│' || c == U'║') return "|";
  if (c >= 0x2500 && c <= 0x257F) return "+";
  if (c >= 0x2580 && c <= 0x259F) return "#";
  return "?";
}

}  // namespace

std::string choose_locale() {
  std::setlocale(LC_ALL, "");
  const std::string codeset = nl_langinfo(CODESET);
  if (codeset == "UTF-8") return "";
  if (codeset == "ANSI_X3.4-1968") {  // the C and POSIX locales: they say nothing of the terminal
    for (const char *name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
      if (std::setlocale(LC_CTYPE, name) != nullptr) return "";
    }
    return "benchsim: this machine has no UTF-8 locale (C.UTF-8), so the bench's Cyrillic "
           "letters and lines are shown transliterated into ASCII";
  }
  int lacking = 0;
  for (int code = 1; code < 256; ++code)
    lacking += shows(sim::cp866_glyph(static_cast<uint8_t>(code))) ? 0 : 1;
  if (lacking == 0) return "";
  return "benchsim: the locale's character set " + codeset + " lacks " + std::to_string(lacking) +
         " of the bench's 255 glyphs; they are shown transliterated into ASCII";
}

bool shows(char32_t c) {
  char bytes[MB_LEN_MAX];
  std::mbstate_t state{};
  return std::wcrtomb(bytes, static_cast<wchar_t>(c), &state) != static_cast<size_t>(-1);
}

char cell_fallback(char32_t c) {
  // One letter a cell: the first of the Latin ones, but Х as H, Ю as U and Я as A, which read
  // better alone.
  if (c == U'Х' || c == U'х') return c == U'Х' ? 'H' : 'h';
  if (c == U'Ю' || c == U'ю') return c == U'Ю' ? 'U' : 'u';
  if (c == U'Я' || c == U'я') return c == U'Я' ? 'A' : 'a';
  return transliterated(c)[0];
}

std::string for_locale(const std::string &utf8) {
  const bool utf8_locale = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  if (utf8_locale) return utf8;
  std::string out;
  for (const char32_t c : sim::decode_utf8(utf8)) {
    char bytes[MB_LEN_MAX];
    std::mbstate_t state{};
    const size_t n = std::wcrtomb(bytes, static_cast<wchar_t>(c), &state);
    out += n == static_cast<size_t>(-1) ? transliterated(c) : std::string(bytes, n);
  }
  return out;
}

}  // namespace benchsim
