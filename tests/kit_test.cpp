// The technician's kit (build/kit): the floppy image and the zip hold the tested executables
// unchanged and the handbook; the handbook is a code page 866 text with CR LF line ends and short
// lines, and the program texts that it quotes are the programs' own. Its run in DOSBox is in
// dosbox_test.cpp.
#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "board/regs.h"
#include "sim/text_screen.h"
#include "tests/bench_fixture.h"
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

// The program texts that the handbook quotes: every text in double quotes (a quote broken over
// two lines is one text, the line break and the next line's indent a blank), and the outcome
// lines that it gives from the start of a line. `paired` is false when a quote is left open.
std::vector<std::string> quoted_program_texts(const std::string &handbook, bool *paired) {
  std::vector<std::string> texts;
  std::string flowing;
  for (const std::string &line : lines_of(handbook)) {
    if (line.rfind("Тест пройден", 0) == 0 || line.rfind("Тест не пройден", 0) == 0) {
      texts.push_back(line);
    }
    const size_t indent = line.find_first_not_of(' ');
    if (!flowing.empty()) flowing += ' ';
    if (indent != std::string::npos) flowing += line.substr(indent);
  }
  size_t open = flowing.find('"');
  for (; open != std::string::npos; open = flowing.find('"', open + 1)) {
    const size_t close = flowing.find('"', open + 1);
    if (close == std::string::npos) break;
    texts.push_back(flowing.substr(open + 1, close - open - 1));
    open = close;
  }
  *paired = open == std::string::npos;
  return texts;
}

TEST_F(Kit, EveryProgramTextThatTheHandbookQuotesIsTheProgramsOwn) {
  const std::string programs = read_file(kBin / "orvane.exe") + read_file(kBin / "kettor.exe") +
                               read_file(kBin / "orvauto.exe");
  const std::string handbook = read_file(kHandbookSource);
  bool paired = false;
  const auto texts = quoted_program_texts(handbook, &paired);
  EXPECT_TRUE(paired) << "a double quote is left open";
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

// The handbook's lines after the line that holds `heading`: the indented ones that follow it
// (`framed` false), or those between the two dashed rules that follow it.
std::vector<std::string> block_after(const std::string &heading, bool framed) {
  const auto lines = lines_of(read_file(kHandbookSource));
  std::vector<std::string> block;
  auto at = std::find_if(lines.begin(), lines.end(), [&](const std::string &line) {
    return line.find(heading) != std::string::npos;
  });
  if (at == lines.end()) return block;
  int rules = 0;
  for (++at; at != lines.end(); ++at) {
    if (framed) {
      if (at->rfind("-----", 0) == 0) {
        if (++rules == 2) break;
      } else if (rules == 1) {
        block.push_back(*at);
      }
    } else if (at->rfind("  ", 0) == 0) {
      block.push_back(at->substr(2));
    } else if (!block.empty()) {
      break;
    }
  }
  return block;
}

std::vector<std::string> words_of(const std::string &text) {
  std::stringstream s(text);
  std::vector<std::string> words;
  for (std::string w; s >> w;)
    words.push_back(w);
  return words;
}

TEST(Handbook, TheExampleReportIsWhatOrvautoWritesOnTheBenchThatItNames) {
  if (testing_bench::native_target()) GTEST_SKIP() << "orvauto runs on the emulated PC only";
  // "Пример отчета (ORVAUTO 300 5 14 A-1234, заглушка пары 3-4 не надета):"
  const std::string caption = "Пример отчета (ORVAUTO ";
  const auto example = block_after(caption, true);
  ASSERT_GE(example.size(), 3u);
  std::string command;
  for (const std::string &line : lines_of(read_file(kHandbookSource))) {
    const size_t at = line.find(caption);
    if (at != std::string::npos) command = line.substr(at + caption.size());
  }
  ASSERT_NE(command.find(", заглушка пары 3-4 не надета):"), std::string::npos) << command;
  command = command.substr(0, command.find(','));

  // The run starts when the example's first line says.
  const std::string &start = example.front();
  ASSERT_EQ(start.rfind(program_texts::kOrvautoStartLabel, 0), 0u) << start;
  int day, month, year, hour, minute, second;
  ASSERT_EQ(std::sscanf(start.c_str() + program_texts::kOrvautoStartLabel.size(),
                        "%d.%d.%d %d:%d:%d", &day, &month, &year, &hour, &minute, &second),
            6);
  using namespace std::chrono;
  benchsim::Scenario s = testing_bench::scenario(
      testing_bench::with({"--plug", "rs232-12", "--plug", "rs232-56", "--plug", "x3", "--stdout",
                           "/dev/null", "orvauto"},
                          words_of(command)));
  s.clock = local_days{std::chrono::year{year} / month / day} + hours{hour} + minutes{minute} +
            seconds{second};
  const auto result = benchsim::run_scenario(s);
  std::string expected;
  for (const std::string &line : example)
    expected += line + "\r\n";
  EXPECT_EQ(result.bench->stdout_file(), sim::utf8_to_cp866(expected));
  EXPECT_EQ(result.program_status, 1);
}

// What the handbook's CARD.BAT says when its ORVAUTO line ends with `status`: its IF ERRORLEVEL,
// GOTO and ECHO lines followed as COMMAND.COM follows them.
std::string batch_says(const std::vector<std::string> &batch, int status) {
  std::string said;
  for (size_t i = 0; i < batch.size(); ++i) {
    const auto words = words_of(batch[i]);
    if (words.empty()) continue;
    std::string target;
    if (words.size() == 5 && words[0] == "IF" && words[1] == "ERRORLEVEL" && words[3] == "GOTO") {
      if (status >= std::stoi(words[2])) target = words[4];
    } else if (words.size() == 2 && words[0] == "GOTO") {
      target = words[1];
    } else if (words[0] == "ECHO") {
      said += batch[i].substr(5) + "\n";
    }
    if (!target.empty()) {
      const auto label = std::find(batch.begin(), batch.end(), ":" + target);
      if (label == batch.end()) return "no label " + target;
      i = static_cast<size_t>(label - batch.begin());
    }
  }
  return said;
}

TEST(Handbook, TheBatchFileCallsAGoodCardGoodAndTellsTheOtherEndsApart) {
  const auto batch = block_after("Пример командного файла CARD.BAT:", false);
  const auto run_line = std::find_if(batch.begin(), batch.end(), [](const std::string &line) {
    return line.rfind("ORVAUTO ", 0) == 0;
  });
  ASSERT_NE(run_line, batch.end());
  const std::string good = "Модуль исправен.\n", bad = "Модуль неисправен, см. CARD.TXT\n",
                    none = "Проверка не выполнена, см. CARD.TXT\n";
  for (const auto &[status, says] :
       std::vector<std::pair<int, std::string>>{{0, good}, {1, bad}, {120, bad}, {255, none}}) {
    EXPECT_EQ(batch_says(batch, status), says) << "ERRORLEVEL " << status;
  }

  if (testing_bench::native_target()) return;
  // Its ORVAUTO line on the standard bench: every plug that tests 1 and 4 need.
  auto words = words_of(run_line->substr(0, run_line->find('>')));
  words[0] = "orvauto";
  auto bench_run = [&](const std::vector<std::string> &plugs) {
    return benchsim::run_scenario(
               testing_bench::scenario(testing_bench::with(
                   plugs, testing_bench::with({"--stdout", "/dev/null"}, words))))
        .program_status;
  };
  EXPECT_EQ(batch_says(batch, bench_run(testing_bench::kAllPlugs)), good);
  EXPECT_EQ(batch_says(batch, bench_run({"--plug", "x3"})), bad);
}

}  // namespace
