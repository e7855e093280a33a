// How the bench's code page 866 glyphs reach this machine's terminal and standard error.
//
// The locale comes from the environment. Where it names no character set of its own (C or
// POSIX, or LANG unset, as on many fresh installs) the terminal is taken to show UTF-8, as
// nearly every terminal does, and the character type switches to a UTF-8 locale (C.UTF-8 is on
// every Debian). Where the locale's character set lacks some glyphs (KOI8-R has no box corners,
// and ASCII nothing but Latin), or no UTF-8 locale exists, those glyphs are transliterated into
// readable ASCII: Cyrillic letters as Latin ones, lines and blocks as - | + #.
#pragma once

#include <string>

namespace benchsim {

// Sets the locale as above. Returns a note for standard error when some glyphs cannot be shown
// and are transliterated; empty when all can.
std::string choose_locale();

// Whether the locale's character set holds the character.
bool shows(char32_t c);

// One printable ASCII character for the character, for a screen cell.
char cell_fallback(char32_t c);

// A UTF-8 text as the locale's character set shows it: converted, with the characters it lacks
// transliterated (Cyrillic letters as one to four Latin ones: Ж as Zh, Щ as Shch).
std::string for_locale(const std::string &utf8);

}  // namespace benchsim
