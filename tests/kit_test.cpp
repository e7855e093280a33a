// The technician's kit (build/kit): the floppy image and the zip hold the tested executables
// unchanged and the handbook; the handbook is a code page 866 text with CR LF line ends and short
// lines, and the program texts that it quotes are the programs' own. Its run in DOSBox is in
// dosbox_test.cpp.
#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "board/regs.h"
#include "sim/text_screen.h"
#include "tests/test_files.h"

namespace {

namespace fs = std::filesystem;

const fs::path kBin = ORVANE_BIN_DIR;
const fs::path kKit = fs::path(ORVANE_BIN_DIR).parent_path() / "kit";
const fs::path kHandbookSource = fs::path(ORVANE_SOURCE_DIR) / "kit" / "README.TXT";

using testing_bench::read_file;

// Standard output of a shell command, byte for byte.
std::string output_of(const std::string &command) {
  std::string out;
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
    out.append(buffer, n);
  pclose(pipe);
  return out;
}

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::stringstream s(text);
  for (std::string line; std::getline(s, line);)
    lines.push_back(line);
  return lines;
}

class Kit : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kKit / "orvane.img")) {
      GTEST_SKIP() << "the kit is not built (it needs iconv, mtools and zip, and ORVANE_DOS on)";
    }
  }
};

const char *const kKitFiles[] = {"ORVANE.EXE", "KETTOR.EXE", "ORVAUTO.EXE", "README.TXT"};

std::string tested_file(const std::string &name) {
  if (name == "README.TXT") return read_file(kKit / name);
  std::string lower = name;
  for (char &c : lower)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return read_file(kBin / lower);
}

TEST_F(Kit, FloppyAndZipHoldTheTestedExecutablesAndTheHandbookUnchanged) {
  const std::string image = (kKit / "orvane.img").string();
  const std::string zip = (kKit / "orvane-kit.zip").string();
  EXPECT_EQ(fs::file_size(image), 1474560u);
  EXPECT_EQ(read_file(image).substr(0x36, 8), "FAT12   ");

  std::set<std::string> expected_listing, expected_zip;
  for (const char *name : kKitFiles) {
    expected_listing.insert(std::string("::/") + name);
    expected_zip.insert(name);
  }
  const auto listing = lines_of(output_of("mdir -i '" + image + "' -b ::"));
  EXPECT_EQ(std::set<std::string>(listing.begin(), listing.end()), expected_listing);
  const auto zipped = lines_of(output_of("unzip -Z1 '" + zip + "'"));
  EXPECT_EQ(std::set<std::string>(zipped.begin(), zipped.end()), expected_zip);

  for (const std::string name : kKitFiles) {
    SCOPED_TRACE(name);
    const std::string tested = tested_file(name);
    ASSERT_FALSE(tested.empty());
    EXPECT_TRUE(output_of("mcopy -n -i '" + image + "' ::" + name + " -") == tested)
        << "the floppy's copy differs";
    EXPECT_TRUE(output_of("unzip -p '" + zip + "' " + name) == tested) << "the zip's copy differs";
  }
}

TEST_F(Kit, HandbookIsCodePage866WithCrLfLineEndsAndLinesOfAtMost79Characters) {
  const std::string text = read_file(kKit / "README.TXT");
  ASSERT_FALSE(text.empty());
  size_t line_start = 0, line_number = 1;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\r') {
      ASSERT_TRUE(i + 1 < text.size() && text[i + 1] == '\n')
          << "a bare CR on line " << line_number;
      EXPECT_LE(i - line_start, 79u) << "line " << line_number << " is too long";
      line_start = i + 2;
      ++line_number;
      ++i;
    } else {
      EXPECT_NE(c, '\n') << "a bare LF on line " << line_number;
      EXPECT_TRUE(c >= 0x20) << "control code " << int(c) << " on line " << line_number;
    }
  }
  EXPECT_EQ(line_start, text.size()) << "the last line has no CR LF";

  // Back from code page 866 with iconv: the handbook's source, as UTF-8 with LF line ends.
  std::string round_trip =
      output_of("iconv -f CP866 -t UTF-8 '" + (kKit / "README.TXT").string() + "'");
  std::string source = read_file(kHandbookSource);
  std::string source_crlf;
  for (const char c : source)
    source_crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_TRUE(round_trip == source_crlf) << "the code page 866 text does not convert back";
  EXPECT_NE(text.find(sim::utf8_to_cp866("Руководство наладчика")), std::string::npos);
}

// A quoted program text as the byte strings that a program holds for it: an address that the
// handbook shows for a card at 300h stands for "%.3Xh", a number in an example for "%d", "%ld" or
// itself, and a path for the piece that the program writes separately. One list of alternatives
// per piece of the text.
using Alternatives = std::vector<std::string>;

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

std::vector<Alternatives> pieces_of(const std::string &text) {
  std::vector<Alternatives> pieces;
  Alternatives current{""};
  auto append = [&](const Alternatives &options) {
    Alternatives next;
    for (const auto &head : current)
      for (const auto &tail : options)
        next.push_back(head + tail);
    current = next;
  };
  for (size_t i = 0; i < text.size();) {
    size_t j = i;
    if (j + 2 < text.size() && text[j] >= 'A' && text[j] <= 'Z' && text[j + 1] == ':' &&
        text[j + 2] == '\\') {
      j += 3;
      while (j < text.size() && (std::isalnum(static_cast<unsigned char>(text[j])) ||
                                 text[j] == '.' || text[j] == '\\'))
        ++j;
      if (current != Alternatives{""}) pieces.push_back(current);
      current = {""};
      i = j;
      continue;
    }
    while (j < text.size() && is_hex_digit(text[j]))
      ++j;
    const bool address =
        j - i >= 3 && j - i <= 4 && j < text.size() && text[j] == 'h' &&
        (j + 1 == text.size() || !std::isalnum(static_cast<unsigned char>(text[j + 1])));
    if (address) {
      append({"%.3Xh"});
      i = j + 1;
      continue;
    }
    j = i;
    while (j < text.size() && is_digit(text[j]))
      ++j;
    if (j > i) {
      append({"%d", "%ld", text.substr(i, j - i)});
      i = j;
      continue;
    }
    append({std::string(1, text[i++])});
  }
  if (current != Alternatives{""}) pieces.push_back(current);
  return pieces;
}

bool holds_any(const std::string &programs, const Alternatives &alternatives) {
  return std::any_of(alternatives.begin(), alternatives.end(),
                     [&](const std::string &a) { return programs.find(a) != std::string::npos; });
}

// The program texts that the handbook quotes: every text in double quotes that has a Cyrillic
// letter, and the outcome lines that it gives from the start of a line.
std::vector<std::string> quoted_program_texts(const std::string &handbook) {
  std::vector<std::string> texts;
  for (const std::string &line : lines_of(handbook)) {
    if (line.rfind("Тест пройден", 0) == 0 || line.rfind("Тест не пройден", 0) == 0) {
      texts.push_back(line);
    }
    for (size_t open = line.find('"'); open != std::string::npos;) {
      const size_t close = line.find('"', open + 1);
      if (close == std::string::npos) break;
      const std::string quoted = line.substr(open + 1, close - open - 1);
      const bool cyrillic = std::any_of(quoted.begin(), quoted.end(), [](char c) {
        return static_cast<unsigned char>(c) >= 0x80;
      });
      if (cyrillic) texts.push_back(quoted);
      open = line.find('"', close + 1);
    }
  }
  return texts;
}

TEST_F(Kit, EveryProgramTextThatTheHandbookQuotesIsTheProgramsOwn) {
  const std::string programs = read_file(kBin / "orvane.exe") + read_file(kBin / "kettor.exe") +
                               read_file(kBin / "orvauto.exe");
  const std::string handbook = read_file(kHandbookSource);
  const auto texts = quoted_program_texts(handbook);
  ASSERT_FALSE(texts.empty());
  for (const std::string &text : texts) {
    for (const Alternatives &piece : pieces_of(sim::utf8_to_cp866(text))) {
      EXPECT_TRUE(holds_any(programs, piece)) << "no program writes \"" << text << "\"";
    }
  }

  // And every outcome line that orvane can show is there, each explained.
  const char *const kOutcomes[] = {
      "Тест пройден. Ошибок не обнаружено.",
      "Тест не пройден. Выход по таймауту (COM(300h)<->COM(308h)). Проверте заглушку.",
      "Тест не пройден. Обнаружены ошибки при обмене данными (COM(300h)<->COM(308h))",
      "Тест не пройден. Выход по таймауту (COM(320h)).",
      "Тест не пройден. Обнаружены ошибки при обмене данными COM(320h).",
      "Тест не пройден. Обнаружены ошибки.",
  };
  const auto lines = lines_of(handbook);
  for (const char *outcome : kOutcomes) {
    const auto at = std::find(lines.begin(), lines.end(), outcome);
    ASSERT_NE(at, lines.end()) << "the handbook does not give \"" << outcome << "\"";
    EXPECT_TRUE(at + 1 != lines.end() && (at + 1)->rfind("    ", 0) == 0)
        << "no explanation follows \"" << outcome << "\"";
  }
}

TEST_F(Kit, HandbookNamesTheFilesAndTheIrqLinesThatOrvaneAccepts) {
  const std::string handbook = read_file(kHandbookSource);
  for (const char *name : kKitFiles)
    EXPECT_NE(handbook.find(std::string("  ") + name + "  "), std::string::npos) << name;

  std::set<int> accepted;
  for (int irq = 0; irq < 16; ++irq) {
    if (int_vect[irq] != 0) accepted.insert(irq);
  }
  std::set<int> listed;
  for (const std::string &line : lines_of(handbook)) {
    const std::string label = "Допустимые линии IRQ:";
    const size_t at = line.find(label);
    if (at == std::string::npos) continue;
    std::stringstream numbers(line.substr(at + label.size()));
    for (std::string n; std::getline(numbers, n, ',');)
      listed.insert(std::stoi(n));
  }
  EXPECT_EQ(listed, accepted);
}

}  // namespace
