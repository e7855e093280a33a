// benchsim's own pieces: the key script, the option words, the dumps, the exit statuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <clocale>
#include <csignal>
#include <optional>
#include <set>
#include <string>
#include <tuple>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "sim/text_screen.h"
#include "tests/bench_fixture.h"
#include "tests/test_files.h"
#include "tools/benchsim/dumps.h"
#include "tools/benchsim/glyphs.h"
#include "tools/benchsim/key_script.h"
#include "tools/benchsim/report.h"
#include "tools/benchsim/status_line.h"
#include "tools/benchsim/stop_signal.h"

namespace {

using benchsim::parse_key_script;
using Codes = std::vector<uint8_t>;

// A wait makes no entry of its own: it moves the time of every key after it. So the sixteen or so
// pieces of the script give 15 entries, and the times are absolute from the start of the script,
// not gaps between keys.
TEST(KeyScript, ReadsNamedKeysCharactersAndWaits) {
  const auto keys = parse_key_script(
      "1ж{ESC}{enter}{space}{f1}{F10}{alt+n}{alt+1}{ctrl+c}{0x9f}{up}"
      "{wait:50}x{break}{wait:5}{wait:7}y");
  // The loops and checks below index up to entry 14, so a wrong count has to stop the test here.
  ASSERT_EQ(keys.size(), 15u);
  // A character is one code page 866 byte (ж is 0xA6), whatever its length in UTF-8. A key without
  // a character is two bytes, a zero and then its scan code, as the PC's BIOS and DOS give it:
  // {up} is 0, 72 and {alt+1} is 0, 120.
  const Codes expected[] = {{'1'},    {0xA6}, {27},   {13},    {32},  {0, 59}, {0, 68}, {0, 49},
                            {0, 120}, {3},    {0x9F}, {0, 72}, {'x'}, {},      {'y'}};
  // The comparison stops before entry 13, the break, which is told by its user_break flag below.
  // Entry 14 is compared on its own, with its time.
  for (size_t i = 0; i < 13; ++i)
    EXPECT_EQ(keys[i].codes, expected[i]) << i;
  for (size_t i = 0; i < 12; ++i)
    EXPECT_EQ(keys[i].at, 0) << i;
  // The first wait stands before x, so the twelve keys ahead of it stay at 0 and x is the first to
  // come at 50 ms.
  EXPECT_EQ(keys[12].at, 50 * sim::kMilli);
  EXPECT_TRUE(keys[13].user_break);
  EXPECT_EQ(keys[14].codes, Codes{'y'});
  // All three waits add up, across the break too: 50 + 5 + 7 = 62 ms. Two waits in a row count as
  // their sum.
  EXPECT_EQ(keys[14].at, 62 * sim::kMilli);
}

// The bad scripts cover unbalanced braces, names just outside the known ranges ({f0} and {f11}
// around F1 to F10), raw codes without exactly two hex digits, waits that are not whole numbers
// from 0, and a character (€) that code page 866 does not have.
TEST(KeyScript, MistakesAreReported) {
  for (const char *bad : {"{", "}", "{nope}", "{f11}", "{f0}", "{alt+!}", "{0x1}", "{0xZZ}",
                          "{wait:}", "{wait:-1}", "{wait:1.5}", "€", "{ж}"}) {
    EXPECT_THROW(parse_key_script(bad), std::invalid_argument) << bad;
  }
  // Each wait may be long; together they may not pass what the clock holds.
  std::string waits;
  // Each wait is 10^9 ms, a million seconds. A thousand of them make 10^9 seconds, which is still
  // taken; the 1001st goes past the limit although it is a valid wait by itself.
  for (int i = 0; i < 1001; ++i)
    waits += "{wait:1000000000}";
  EXPECT_THROW(parse_key_script(waits), std::invalid_argument);
  // One "{wait:1000000000}" is 17 characters, so the substring is exactly 1000 whole waits. The x
  // after them gives the total something to be read from.
  EXPECT_EQ(parse_key_script(waits.substr(0, 1000 * 17) + "x").back().at,
            1000000000 * sim::kSecond);
}

// The system's iconv serves as an independent source for the table. Each code is taken both ways,
// so two codes that shared a glyph, or a glyph that the reverse lookup missed, would fail too.
TEST(CodePage866, TheGlyphTableAgreesWithIconv) {
  // Naming the byte order (LE) keeps iconv from writing a byte order mark first. The four bytes it
  // writes are then the character itself and fill `out` exactly, on a little-endian host.
  iconv_t cd = iconv_open("UTF-32LE", "CP866");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
  for (int code = 0x20; code < 0x100; ++code) {
    if (code == 0x7F) continue;  // the screen shows DEL as its house glyph
    char in = static_cast<char>(code);
    char32_t out = 0;
    // iconv moves both pointers and lowers both counts as it converts, so they are set up afresh
    // for each code.
    char *inp = &in, *outp = reinterpret_cast<char *>(&out);
    size_t inleft = 1, outleft = sizeof out;
    ASSERT_NE(iconv(cd, &inp, &inleft, &outp, &outleft), static_cast<size_t>(-1)) << code;
    EXPECT_EQ(sim::cp866_glyph(static_cast<uint8_t>(code)), out) << std::hex << code;
    EXPECT_EQ(sim::cp866_from_unicode(out), code);
  }
  iconv_close(cd);
}

// Joining has to keep the boundaries between arguments: one with a blank in it, or an empty one,
// is put in quotes, and a plain one is left as it is. The second half reads a whole set of option
// words into a scenario.
TEST(Options, ArgumentsJoinAsDosWouldSeeThem) {
  EXPECT_EQ(benchsim::join_arguments({"300", "5"}), "300 5");
  // Quotes go round the argument with a space, the one with a quote, the empty one and the one
  // with a tab. The quote inside a"b gets a backslash, so that it does not end the argument.
  EXPECT_EQ(benchsim::join_arguments({"3 0", "a\"b", "", "\t"}), "\"3 0\" \"a\\\"b\" \"\" \"\t\"");
  // A quoted argument that ends in a backslash: last, the line's end closes it; before another
  // it cannot be written.
  EXPECT_EQ(benchsim::join_arguments({"5", "C:\\my dir\\"}), "5 \"C:\\my dir\\");
  // No blank, so no quotes are added, and the backslash at the end has no closing quote after it
  // to change.
  EXPECT_EQ(benchsim::join_arguments({"C:\\dir\\", "5"}), "C:\\dir\\ 5");
  // Quoted, this would be "C:\my dir\" 5: the last backslash would turn the closing quote into a
  // plain character, and the 5 would run into the first argument.
  EXPECT_THROW(benchsim::join_arguments({"C:\\my dir\\", "5"}), std::invalid_argument);
  // The base is read as hex and the line as decimal, so 2f8:11 is 0x2F8 and 11. The -1 comes after
  // PROGRAM and therefore is the program's argument, not an option to be refused.
  const auto s = testing_bench::scenario({"--card", "2f8:11", "--plug", "x3", "--plug", "rs232-12",
                                          "--fault", "rk-stuck:1.7=0", "kettor", "300", "-1"});
  EXPECT_EQ(s.bench.base, 0x2F8);
  EXPECT_EQ(s.bench.irq, 11);
  EXPECT_TRUE(s.bench.x3.channels_1_2 && s.bench.x3.channel_3_halves && s.bench.serial.rs232_12);
  EXPECT_EQ(s.bench.x3.held_level[7], sim::X3Wiring::kLow);
  EXPECT_EQ(s.args, (std::vector<std::string>{"300", "-1"}));
  EXPECT_FALSE(s.clock);
  using namespace std::chrono;
  // 2028 is a leap year, so 29 February is a valid date here; the table of refusals below has the
  // same day in 2026.
  EXPECT_EQ(testing_bench::scenario({"--clock", "2028-02-29T23:59:07", "orvauto"}).clock,
            local_days{year{2028} / 2 / 29} + hours{23} + minutes{59} + seconds{7});
}

// Each row is a command line with one mistake and the words the user must see for it. Most rows
// give only the part of the message that tells this refusal from others, so the match is by
// substring; a changed message in the options code needs its row changed here.
TEST(Options, BadWordsAreRefusedSayingWhatIsWrong) {
  const struct {
    std::vector<std::string> words;
    std::string message;  // the refusal, or a part of it
  } bad[] = {
      {{}, "PROGRAM is missing"},
      {{"foo"}, "PROGRAM must be orvane, kettor or orvauto, not 'foo'"},
      {{"--bogus", "orvane"}, "unknown option --bogus (benchsim --help lists them)"},
      {{"--card", "300", "orvane"}, "BASE:IRQ"},
      {{"--card", "300:16", "orvane"}, "IRQ line is 0 to 15"},
      {{"--card", "12345:5", "orvane"}, "BASE:IRQ"},
      // benchsim's own words where CLI11 has its own.
      {{"--card", "300:5", "--no-card", "orvane"},
       "--card and --no-card cannot be given together; give one of them"},
      {{"--native", "--dos", "orvane"},
       "--native and --dos cannot be given together; give one of them"},
      {{"--card", "300:5", "--card", "310:7", "orvane"},
       "--card is given more than once; give it once"},
      {{"--plug"}, "--plug needs a value: --plug NAME"},
      {{"--keys"}, "--keys needs a value: --keys SCRIPT"},
      {{"--plug", "rs232-78", "orvane"},
       "--plug rs232-78: the plugs are rs232-12, rs232-34, rs232-56, rs422-56, x3, x3-no-ch3"},
      // One plug to a connector.
      {{"--plug", "x3", "--plug", "x3", "orvane"},
       "--plug x3: connector X3 has x3 on it already; a connector takes one plug"},
      {{"--plug", "x3", "--plug", "x3-no-ch3", "orvane"},
       "--plug x3-no-ch3: connector X3 has x3 on it already; a connector takes one plug"},
      {{"--plug", "rs232-12", "--plug", "rs232-12", "orvane"},
       "--plug rs232-12: connector COM1-COM2 (RS-232) has rs232-12 on it already"},
      {{"--fault", "corrupt:COM7:1", "orvane"}, "COMn names a channel from 1 to 6"},
      {{"--fault", "corrupt:COM1:0", "orvane"}, "K counts bytes from 1"},
      {{"--fault", "rk-stuck:4.0=0", "orvane"}, "RK channel 1 to 3"},
      {{"--fault", "rk-stuck:1.2=1", "orvane"}, "wired-AND"},
      {{"--fault", "rk-bad:1.8=1", "orvane"}, "line 0 to 7"},
      {{"--fault", "rk-open:1.1=1", "orvane"}, "line 0 to 7"},
      {{"--mode56", "rs232", "orvane"}, "--mode56 takes rs422 or rs485, not 'rs232'"},
      {{"--speed", "slow", "orvane"}, "--speed takes real or max, not 'slow'"},
      {{"--speed", "1", "orvane"}, "real or max, not '1'"},  // not the value a name stands for
      {{"--time-limit", "0", "orvane"},
       "--time-limit takes a number of seconds above 0 and up to 1000000, not '0'"},
      {{"--time-limit", "abc", "orvane"}, "seconds above 0"},
      {{"--uart-clock", "0", "orvane"},
       "--uart-clock takes the UARTs' clock in Hz, a whole number from 16 to 100000000, not '0'"},
      {{"--uart-clock", "9600x", "orvane"}, "16 to 100000000, not '9600x'"},
      {{"--screen-attr", "100", "orvane"},
       "--screen-attr takes a text attribute as two hex digits (1F), not '100'"},
      {{"--clock", "2026-02-29T10:00:00", "orvauto"}, "YYYY-MM-DDTHH:MM:SS from 1980 to 2099"},
      {{"--clock", "1979-12-31T23:59:59", "orvauto"}, "from 1980 to 2099"},
      {{"--clock", "2100-01-01T00:00:00", "orvauto"}, "from 1980 to 2099"},
      {{"--clock", "2026-12-25T24:00:00", "orvauto"}, "not '2026-12-25T24:00:00'"},
      {{"--clock", "2026-12-25 08:00:00", "orvauto"}, "YYYY-MM-DDTHH:MM:SS"},
      {{"--clock", "2026-12-25T8:00:00", "orvauto"}, "YYYY-MM-DDTHH:MM:SS"},
      {{"--clock", "2026-12-25T08:00:+1", "orvauto"}, "YYYY-MM-DDTHH:MM:SS"},
      {{"--screen-attr", "7", "orvane"}, "two hex digits (1F), not '7'"},
      {{"--screen-attr", "001F", "orvane"}, "two hex digits (1F), not '001F'"},
      {{"--cmdline", "300 5", "orvane", "300"}, "either as ARGs or with --cmdline"},
      // A dump needs a file, and each dump a file of its own; devices take any number.
      {{"--trace", "", "orvane"}, "--trace needs a file's name (or - for standard output)"},
      {{"--trace", "same.txt", "--stdout", "./same.txt", "orvane"},
       "--stdout and --trace both name ./same.txt, where they would mix; give each dump a file "
       "of its own"},
      {{"--screen", "-", "--state", "-", "orvane"},
       "--screen and --state both name - (standard output), where they would mix; give each "
       "dump a file of its own"},
      // The key script: UTF-8, known keys, waits within their limit.
      {{"--keys",
        "\xd0"
        "4{enter}",
        "orvane"},
       "the key script is not UTF-8 at byte 0 (0xD0, counting from 0): write its characters in "
       "UTF-8, and a raw code as {0xHH}"},
      {{"--keys", "1\xc3", "orvane"}, "not UTF-8 at byte 1 (0xC3"},
      {{"--keys", "\xc0\xaf", "orvane"}, "not UTF-8 at byte 0 (0xC0"},
      {{"--keys", "\xed\xa0\x80", "orvane"}, "not UTF-8 at byte 0 (0xED"},  // a surrogate
      {{"--keys", "{nope}", "orvane"}, "unknown key {nope} in the key script"},
      {{"--keys", "{wait:1000000001}", "orvane"},
       "{wait:1000000001} needs a whole number of milliseconds, 0 to 1000000000"},
  };
  // Each row is refused twice, once through scenario(), which throws, and once through
  // CommandLine::parse, which returns the refusal. The texts of the two must be equal.
  for (const auto &b : bad) {
    std::string joined;
    for (const auto &w : b.words)
      joined += w + " ";
    try {
      testing_bench::scenario(b.words);
      // Reached only when no exception came. ADD_FAILURE does not leave the test, so the remaining
      // rows are still tried.
      ADD_FAILURE() << joined << "was taken";
    } catch (const std::invalid_argument &e) {
      EXPECT_NE(std::string(e.what()).find(b.message), std::string::npos)
          << joined << ": " << e.what();
      // The form that gives the refusal says the same and leaves the options as they were.
      std::vector<std::string> argv{"benchsim"};
      // The second parse needs the same words that scenario() builds, the target's option
      // included, or the two refusals could differ for that reason alone.
      if (testing_bench::native_target()) argv.push_back("--native");
      argv.insert(argv.end(), b.words.begin(), b.words.end());
      benchsim::Options kept;
      // Values that differ from the defaults, so that a parse which refused the line after
      // clearing or filling the options would show below.
      kept.scenario.program = "kettor";
      kept.fitted = "x3";
      EXPECT_EQ(benchsim::CommandLine().parse(argv, kept), std::optional<std::string>(e.what()))
          << joined;
      EXPECT_EQ(kept.scenario.program, "kettor") << joined;
      EXPECT_EQ(kept.fitted, "x3") << joined;
    }
  }
  // A DOS command tail has room for 126 characters and the carriage return that ends it, so 127 is
  // the shortest length that does not fit. The call is run() and not scenario(), so the refusal
  // may come at either step.
  EXPECT_THROW(testing_bench::run({"--cmdline", std::string(127, 'x'), "orvane"}),
               std::invalid_argument);
}

// The words mix --name=value with --name value, even for one repeated option (--plug), and both
// plugs must be taken.
TEST(Options, WordsGivenWithAnEqualsSignCountAsMuchAsSeparateOnes) {
  // options_or_throw is called directly because scenario() hands back only the scenario, while
  // this test also reads `fitted`. It also means that no target option is added.
  const benchsim::Options o = benchsim::options_or_throw(
      {"benchsim", "--plug=x3", "--plug", "rs232-12", "--mode56=rs485", "--fault=dead:COM3",
       "--speed=max", "--screen-attr=1f", "--uart-clock=9600", "orvane", "300", "5"});
  // Both plugs are on, although one was given with = and the other as a separate word.
  EXPECT_TRUE(o.scenario.bench.x3.channel_3_halves && o.scenario.bench.serial.rs232_12);
  EXPECT_EQ(o.scenario.bench.serial.mode56, sim::LineMode::kRs485);
  EXPECT_EQ(o.scenario.speed, benchsim::Speed::kMax);
  EXPECT_EQ(o.scenario.bench.start_attr, 0x1F);
  EXPECT_EQ(o.scenario.bench.serial.uart_clock_hz, 9600u);
  // The status line's words: the plugs in the help's order, the line mode, the faults.
  EXPECT_EQ(o.fitted, "rs232-12 x3 rs485 dead:COM3");
}

// Everything a parse gives, to compare two parses (none sets the scenario's on_bench).
auto parsed(const benchsim::Options &o) {
  // A field left out of the tuple is a field whose leftovers from an earlier parse go unseen, so a
  // new option's field belongs in this list as well.
  const benchsim::Scenario &s = o.scenario;
  // std::tie holds references, not copies: the Options must outlive the tuple. A temporary passed
  // in lives to the end of the full expression, which is long enough for the comparisons in the
  // next test.
  return std::tie(o.help, o.help_text, o.quiet, o.fitted, s.program, s.args, s.cmdline, s.target,
                  s.bench, s.keys, s.time_limit_s, s.speed, s.stdout_path, s.screen_path,
                  s.screen_text_path, s.state_path, s.trace_path, s.vcd_path, s.vcd_window,
                  s.exe_dir, s.count_handler_instructions);
}

// One CommandLine is used again and again with a full line, a bare line, a refused line and
// --help. Each result is compared with what the same words gave before, or with a default Options,
// so anything the parser kept from one call to the next shows as a difference.
TEST(Options, EachParseStartsFromTheDefaultsWhateverCameBefore) {
  // The line sets values away from the defaults, and has repeated options (--plug and --fault
  // twice each), where a parser that keeps its lists would add to them on the next call.
  const std::vector<std::string> every = {"benchsim",      "--native",
                                          "--card",        "2f8:11",
                                          "--plug",        "x3",
                                          "--plug",        "rs232-12",
                                          "--mode56",      "rs485",
                                          "--fault",       "dead:COM3",
                                          "--fault",       "rk-stuck:1.2=0",
                                          "--uart-clock",  "9600",
                                          "--screen-attr", "1f",
                                          "--keys",        "{esc}",
                                          "--cmdline",     "300 5",
                                          "--stdout",      "o",
                                          "--screen",      "s",
                                          "--screen-text", "t",
                                          "--state",       "j",
                                          "--trace",       "tr",
                                          "--vcd",         "v",
                                          "--vcd-window",  "1:2",
                                          "--speed",       "max",
                                          "--time-limit",  "3",
                                          "--quiet",       "orvane"};
  const std::vector<std::string> bare = {"benchsim", "kettor", "300", "0"};
  // Built by hand and not by a parse, so that the expected value cannot carry the leftovers that
  // the test looks for.
  benchsim::Options defaults;
  defaults.scenario.program = "kettor";
  defaults.scenario.args = {"300", "0"};
  // One command line for every parse, as the options fuzzer keeps one.
  benchsim::CommandLine line;
  // Takes the shared line by reference but fills new Options on each call, so only the line itself
  // can carry something over.
  const auto parse = [&line](const std::vector<std::string> &argv) {
    benchsim::Options options;
    // The check below is an EXPECT because gtest's ASSERT returns without a value and cannot stand
    // in a lambda that returns one.
    const benchsim::Refusal refusal = line.parse(argv, options);
    EXPECT_EQ(refusal, std::nullopt);
    return options;
  };
  // Taken before any other line is parsed, to be compared with the help asked for at the end.
  const std::string help = parse({"benchsim", "--help"}).help_text;

  const benchsim::Options all = parse(every);
  EXPECT_EQ(all.scenario.target, benchsim::Target::kNative);
  EXPECT_EQ(all.fitted, "rs232-12 x3 rs485 dead:COM3 rk-stuck:1.2=0");
  EXPECT_EQ(all.scenario.bench.serial.faults.size(), 1u);
  EXPECT_EQ(all.scenario.bench.x3.held_level[2], sim::X3Wiring::kLow);
  EXPECT_TRUE(parsed(parse(bare)) == parsed(defaults));
  // The same line again: the repeated options are not taken twice.
  EXPECT_TRUE(parsed(parse(every)) == parsed(all));
  // A line refused after some of its options were taken leaves nothing behind either.
  benchsim::Options refused;
  // The mistake is the time limit of 0. The plug, the fault and the card before it are valid, so
  // they are what could be left in the line when it is refused.
  EXPECT_NE(line.parse({"benchsim", "--plug", "x3", "--fault", "dead:COM3", "--card", "2f8:11",
                        "--time-limit", "0", "orvane"},
                       refused),
            std::nullopt);
  EXPECT_TRUE(parsed(parse(bare)) == parsed(defaults));
  EXPECT_EQ(parse({"benchsim", "--help"}).help_text, help);
}

// The executable itself: exit statuses and the dumps on every end.
int benchsim(const std::string &args) {
  // The arguments are pasted into a shell command, so callers quote what the shell would otherwise
  // change: '{esc}' for a key script and '' for an empty one. Standard input is /dev/null, so no
  // run can wait on the terminal of whoever runs the tests.
  const std::string command =
      std::string(ORVANE_BIN_DIR) + "/benchsim " + args + " </dev/null >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  // The value from std::system is a wait status and has to be unpacked. -1 stands for a shell that
  // did not exit normally, or was not started, and can equal no exit status, since those are 0 to
  // 255.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

using testing_bench::read_file;
using testing_bench::temp_path;

// A run of the executable with its standard output and error kept; `env` goes before it.
struct Ran {
  // The exit status, or -1 if the shell did not exit normally.
  int status;
  std::string out, err;
};
Ran benchsim_said(const std::string &args, const std::string &env = "") {
  // The names are the same on each call, so a call overwrites the files of the one before. That is
  // harmless because both are read into the result before it returns.
  const std::string out = temp_path("benchsim.out"), err = temp_path("benchsim.err");
  // `env` stands first so that the shell takes a word such as LC_ALL=C as a setting for this one
  // command; left empty, it adds just a space.
  const std::string command = env + " " + std::string(ORVANE_BIN_DIR) + "/benchsim " + args +
                              " </dev/null >" + out + " 2>" + err;
  const int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(out), read_file(err)};
}

// A file that is missing, empty or cut short makes the parse throw, which gtest reports as a
// failure of the calling test.
nlohmann::json read_json(const std::string &path) {
  std::ifstream in(path);
  return nlohmann::json::parse(in);
}

// The same expectations are checked with no target option, with --dos and with --native, so the
// targets must agree on statuses, screen text and state. The statuses seen are 0 for a program
// that ended, 3 for a script that ran out, 4 for the time limit, 2 for a refused command line and
// 1 for a dump that cannot be written.
TEST(BenchsimExecutable, EndsWithItsExitStatusesAndWritesTheDumpsOnBothTargets) {
  const std::string screen = temp_path("screen.json"), state = temp_path("state.json"),
                    text = temp_path("screen.txt");
  for (const std::string target : {"", "--dos ", "--native "}) {
    SCOPED_TRACE("target [" + target + "]");
    EXPECT_EQ(benchsim(target + "--keys '{esc}' --screen " + screen + " orvane 300 5"), 0);
    EXPECT_EQ(read_json(screen)["cursor"]["visible"], false);
    // With an empty script the program reaches its menu and waits, and the run ends there with 3.
    // That makes the menu the last screen, which the three dumps below are checked against.
    EXPECT_EQ(benchsim(target + "--keys '' --screen " + screen + " --screen-text " + text +
                       " --state " + state + " orvane 300 5"),
              3);
    // The text dump drops trailing spaces but keeps every row: 13 lines up to the prompt and 12
    // empty ones make the screen's 25.
    EXPECT_EQ(read_file(text),
              "                  Программа тестирования модуля ORVANE\n\n"
              "Конфигурация модуля:\nБазовый адрес....300h\nIRQ..............5\n\n"
              "Доступные тесты:\n"
              "1 - тест всех COM портов в режиме RS232\n"
              "2 - тест COM портов n5,6 в режиме RS422 (full duplex)\n"
              "3 - тест COM портов n5,6 в режиме RS485 (half duplex)\n"
              "4 - тест разовых команд\nEsc - выход\nВыберите номер теста:\n" +
                  std::string(12, '\n'));
    const auto s = read_json(screen);
    EXPECT_EQ(s["rows"].size(), 25u);
    // The JSON dump keeps the full width: the prompt is 21 characters, and 59 spaces fill the row
    // to 80. The index counts from 0, so this is row 13.
    EXPECT_EQ(s["rows"][12], "Выберите номер теста:" + std::string(59, ' '));
    // A cell's attribute is two hex digits, so offset 36 is the 19th cell of the row and four
    // digits cover two cells of the title.
    EXPECT_EQ(s["attrs"][0].get<std::string>().substr(36, 4), "0F0F");
    // Column and row count from 1 here, unlike the array indexes above: row 14 is the one below
    // the prompt.
    EXPECT_EQ(s["cursor"], (nlohmann::json{{"col", 1}, {"row", 14}, {"visible", true}}));
    const auto st = read_json(state);
    EXPECT_EQ(st["rk"][0], (nlohmann::json{{"channel", 1}, {"direction", 0}, {"data", 0}}));
    // IRQ 5 is on the PC's first interrupt controller, whose lines start at vector 8, so the
    // card's vector is 8 + 5 = 13. It is searched for by number, so its place in the list does not
    // matter.
    const auto card_vector =
        std::find_if(st["vectors"].begin(), st["vectors"].end(),
                     [](const nlohmann::json &v) { return v["number"] == 13; });
    ASSERT_NE(card_vector, st["vectors"].end());
    EXPECT_EQ((*card_vector)["now"], "F000:FF53");
    // A limit of 10 ms stops kettor while it is working; its state must still be written whole.
    EXPECT_EQ(benchsim(target + "--keys '' --time-limit 0.01 --state " + state + " kettor 300 0"),
              4);
    EXPECT_EQ(read_json(state)["rk"][2]["direction"].is_number(), true);
  }
  EXPECT_EQ(benchsim("--bogus orvane"), 2);
  EXPECT_EQ(benchsim("--dos --native orvane"), 2);
  EXPECT_EQ(benchsim("--keys '{nope}' orvane 300 5"), 2);
  EXPECT_EQ(benchsim("--keys '' --stdout /nonexistent/dir/out orvane"), 1);
  EXPECT_EQ(benchsim("--help"), 0);
}

// The plugs and faults are taken from the tables that benchsim itself exports, so a new term that
// the help does not show fails here without a change to the test.
TEST(BenchsimExecutable, TheHelpNamesTheProgramItsArgumentsAndEveryPlugAndFault) {
  const Ran help = benchsim_said("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: benchsim [OPTIONS] PROGRAM [ARG...]\n"), std::string::npos);
  for (const char *usage : {"(orvane BASE IRQ: orvane 300 5)", "(kettor BASE PASSES: kettor 300 0)",
                            "(orvauto BASE IRQ [TESTS [SERIAL]]:"}) {
    EXPECT_NE(help.out.find(usage), std::string::npos) << usage;
  }
  for (const auto *terms : {&benchsim::plug_terms(), &benchsim::fault_terms()}) {
    for (const benchsim::Term &t : *terms) {
      // The line start, the two spaces and the space after the name make it a whole word: x3 is
      // not found just because x3-no-ch3 is listed.
      EXPECT_NE(help.out.find("\n  " + t.name + " "), std::string::npos) << t.name;
    }
  }
  // One name to each --plug and --fault: nothing suggests that one takes several.
  EXPECT_NE(help.out.find("  --plug NAME "), std::string::npos);
  EXPECT_NE(help.out.find("  --fault FAULT "), std::string::npos);
  std::istringstream options(help.out);
  for (std::string line; std::getline(options, line);) {
    // Only lines that begin an option's entry are checked. The usage line has [ARG...] and must
    // keep its dots.
    if (line.rfind("  --", 0) == 0) {
      EXPECT_EQ(line.find("..."), std::string::npos) << line;
    }
  }
  std::istringstream lines(help.out);
  // The width is counted in characters after decoding; counting bytes would make a line with
  // Cyrillic in it look too long.
  for (std::string line; std::getline(lines, line);)
    EXPECT_LE(sim::decode_utf8(line).size(), 100u) << line;
}

// A text with every virtual time in it ("12.345 s") written T.
std::string times_as_t(const std::string &text) {
  std::string out;
  // Each turn takes a whole run of digits, or one other byte, and moves i past it, so the loop
  // always ends. UTF-8 letters go through byte by byte, unchanged.
  for (size_t i = 0; i < text.size();) {
    size_t j = i;
    while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j])))
      ++j;
    // A time is digits, a point, three digits and " s". The size test covers the six characters
    // from the point on, so the reads up to j + 5 stay inside the text; compare at j is allowed
    // even when j is the end.
    const bool time = j > i && text.compare(j, 1, ".") == 0 && j + 6 <= text.size() &&
                      std::isdigit(static_cast<unsigned char>(text[j + 1])) &&
                      std::isdigit(static_cast<unsigned char>(text[j + 2])) &&
                      std::isdigit(static_cast<unsigned char>(text[j + 3])) &&
                      text.compare(j + 4, 2, " s") == 0;
    if (time) {
      out += "T";
      // Skips the point and the three digits but leaves " s" to be copied: for "12.345 s" i is 0
      // and j is 2, so i becomes 6 and the result is "T s".
      i = j + 4;
    } else {
      // With no digits at i, j equals i and one byte is copied. With digits that are no time, as
      // in "300h", the whole run 300 is copied at once and the h on the next turn.
      out.append(text, i, std::max(j, i + 1) - i);
      i = std::max(j, i + 1);
    }
  }
  return out;
}

// Times vary between targets, so they are masked with times_as_t before whole messages are
// compared.
TEST(BenchsimExecutable, AScriptedRunThatBenchsimEndsSaysWhyInOneLine) {
  // The second turn runs under the C locale: the message must come out in the same UTF-8 when it
  // goes to a file.
  for (const std::string env : {"", "LC_ALL=C"}) {
    SCOPED_TRACE(env);
    const Ran waiting = benchsim_said("--keys '' orvane 300 5", env);
    EXPECT_EQ(waiting.status, 3);
    EXPECT_EQ(times_as_t(waiting.err),
              "benchsim: at T s of virtual time orvane waits for a key and the key script has "
              "none left (exit status 3); the screen ends with \"Esc - выход\" / \"Выберите "
              "номер теста:\"\n");
  }
  const Ran limited = benchsim_said("--keys '' --time-limit 0.05 kettor 300 0");
  EXPECT_EQ(limited.status, 4);
  // The first 50 characters end just after "0.050 s ", so this checks the limit's time itself, to
  // the millisecond, before the next check masks it.
  EXPECT_EQ(limited.err.substr(0, 50), "benchsim: the time limit ended the run at 0.050 s ");
  const std::string limit_note =
      "benchsim: the time limit ended the run at T s of virtual time (exit status 4); the "
      "screen ends with \"Состояние тестирования:\" / \"Выполнено проходов ";
  // Only the start is compared, because the number of passes that follows depends on how far the
  // run came.
  EXPECT_EQ(times_as_t(limited.err).substr(0, limit_note.size()), limit_note);
  // A run whose program ends says nothing.
  EXPECT_EQ(benchsim_said("--keys '{esc}' orvane 300 5").err, "");
}

// A shell command's status, standard output and error; {B} in it stands for benchsim.
Ran shell(std::string command) {
  const std::string exe = std::string(ORVANE_BIN_DIR) + "/benchsim";
  // Replaces one {B} on each turn and searches from the start again. It ends because the path put
  // in does not itself hold {B}.
  for (size_t at; (at = command.find("{B}")) != std::string::npos;)
    command.replace(at, 3, exe);
  const std::string out = temp_path("shell.out"), err = temp_path("shell.err");
  // The parentheses make one group of the command, so the redirections catch the output of every
  // part of a pipeline or list, not just the last.
  const int status = std::system(("(" + command + ") >" + out + " 2>" + err).c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(out), read_file(err)};
}

// Covers three moments at which a dump can fail: while it is written (/dev/full opens but takes no
// data), when it is opened, and when another process holds the file's lock. Each gives status 1
// and a message that names the file.
TEST(BenchsimExecutable, EveryDumpIsWrittenOrItsFailureSaidWithTheReason) {
  const std::string state = temp_path("d-state.json"), screen = temp_path("d-screen.json");
  // One dump fails: the others are whole, and the run ends with 1 saying which and why.
  const Ran full = benchsim_said("--keys '{wait:1000}xx' --stdout /dev/full --state " + state +
                                 " --screen " + screen + " kettor 300 0");
  EXPECT_EQ(full.status, 1);
  // The newline in front shows that the failure has a line to itself after what the run already
  // said.
  const std::string failed = "\nbenchsim: cannot write /dev/full: No space left on device\n";
  // Without this the subtraction below could wrap round on a short message, and substr would throw
  // instead of showing the text.
  ASSERT_GT(full.err.size(), failed.size());
  EXPECT_EQ(full.err.substr(full.err.size() - failed.size()), failed) << full.err;
  EXPECT_EQ(read_json(state)["rk"].size(), 3u);
  EXPECT_EQ(read_json(screen)["rows"].size(), 25u);
  const Ran text = benchsim_said("--keys '{esc}' --screen-text /dev/full orvane 300 5");
  EXPECT_EQ(text.status, 1);
  EXPECT_EQ(text.err, "benchsim: cannot write /dev/full: No space left on device\n");
  // A file that cannot be opened is refused before the run, with the system's reason.
  for (const char *option : {"--trace", "--screen", "--screen-text", "--state", "--stdout"}) {
    // /etc/passwd is a file, so a path beneath it fails with "Not a directory" for any user, root
    // included. The empty script would give status 3 if the run had started, so 1 also shows that
    // it did not.
    const Ran refused = benchsim_said(std::string("--keys '' ") + option + " /etc/passwd/x orvane");
    EXPECT_EQ(refused.status, 1) << option;
    EXPECT_EQ(refused.err, "benchsim: cannot write /etc/passwd/x: Not a directory\n") << option;
  }
  // A file that another benchsim writes is refused, naming it; the other's file stays as it is.
  const int held = open(state.c_str(), O_RDWR);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  const Ran locked = benchsim_said("--keys '{esc}' --state " + state + " orvane 300 5");
  EXPECT_EQ(locked.status, 1);
  EXPECT_EQ(locked.err, "benchsim: " + state +
                            " is being written by another benchsim run, which holds its lock: "
                            "let that run end, or give another file\n");
  // The earlier contents still parse, so the refused run had not truncated the file before it
  // tried the lock.
  EXPECT_EQ(read_json(state)["rk"].size(), 3u);
  // Closing the last descriptor releases the lock, so it stays open until the contents have been
  // checked.
  close(held);
}

TEST(BenchsimExecutable, ADashIsBenchsimsOwnStandardOutputAndTwoDashesEndItsOptions) {
  const Ran text = benchsim_said("--keys '' --screen-text - -- orvane 300 5");
  EXPECT_EQ(text.status, 3);
  // rfind with position 0 can match only at the start of the text, so a result of 0 means "begins
  // with". The same form is used in many checks below.
  EXPECT_EQ(text.out.rfind("                  Программа тестирования модуля ORVANE\n", 0), 0u);
  // --stdout passes on the program's own bytes, in code page 866, so the expected text is
  // converted first. The --screen-text dump above is in UTF-8.
  const Ran out = benchsim_said("--stdout - --keys '' orvane 300");
  EXPECT_EQ(out.status, 0);
  EXPECT_NE(out.out.find(testing_bench::cp866("Мало параметров... Выход...")), std::string::npos);
}

TEST(BenchsimExecutable, ARunSaysWhatTheProgramLastSaidWhenItShowedNoOutcome) {
  // orvane itself refuses IRQ 2 and still ends with status 0, so the summary on standard error is
  // the only sign that nothing was tested.
  const Ran refused = benchsim_said("--keys '' orvane 300 2");
  EXPECT_EQ(refused.status, 0);
  EXPECT_EQ(times_as_t(refused.err),
            "benchsim: orvane ended with status 0 at T s of virtual time; the screen ends with "
            "\"Второй параметр задан некорректно... Выход...\"\n");
  // Benchsim's option after PROGRAM goes to the program, with a warning.
  const Ran late = benchsim_said("--keys 4 orvane 300 5 --plug x3");
  // Takes the first line with its newline. Without any newline, npos + 1 is 0 and the empty string
  // fails the comparison.
  EXPECT_EQ(late.err.substr(0, late.err.find('\n') + 1),
            "benchsim: warning: --plug after orvane goes to orvane, not to benchsim: benchsim's "
            "options come before PROGRAM\n");
  EXPECT_NE(late.err.find("\"Мало параметров... Выход...\""), std::string::npos) << late.err;
  // kettor: its status line, its verdict and its prompt.
  const Ran kettor = benchsim_said("--keys '{wait:100}xx' kettor 300 0");
  EXPECT_EQ(times_as_t(kettor.err)
                .rfind("benchsim: kettor ended with status 0 at T s of virtual time; the screen "
                       "ends with \"Выполнено проходов ",
                       0),
            0u)
      << kettor.err;
}

// Linux limits one argument to 128 KiB, and each "{wait:1}" is 8 bytes, so 20000 of them are
// 160000 bytes, more than --keys could carry.
TEST(BenchsimExecutable, AKeyScriptMayComeFromAFileOfAnyLength) {
  // Longer than one argument may be (128 KiB): 20000 waits, then Esc, and the file's line end.
  const std::string path = temp_path("keys.txt");
  {
    // The inner block closes the stream, and so writes out its buffer, before benchsim reads the
    // file.
    std::ofstream keys(path);
    for (int i = 0; i < 20000; ++i)
      keys << "{wait:1}";
    keys << "{esc}\n";
  }
  // The waits add up to 20 s of virtual time, well inside the limit of 100 s. Status 0 means that
  // the Esc at the end was reached and taken.
  const Ran ran = benchsim_said("--keys-file " + path + " --time-limit 100 orvane 300 5");
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(benchsim_said("--keys-file " + path + ".none orvane 300 5").status, 1);
  EXPECT_EQ(benchsim_said("--keys '' --keys-file " + path + " orvane 300 5")
                .err.rfind("benchsim: --keys and --keys-file cannot be given together", 0),
            0u);
  // A long value is quoted in part.
  const Ran long_plug = benchsim_said("--plug " + std::string(100000, 'x') + " orvane");
  EXPECT_EQ(
      long_plug.err.rfind(
          "benchsim: --plug " + std::string(60, 'x') + "... (100000 bytes): the plugs are ", 0),
      0u)
      << long_plug.err.substr(0, 200);
}

TEST(BenchsimExecutable, WithoutKeysItNeedsATerminalThatCanMoveItsCursor) {
  // No terminal at all (a session of its own): what to give instead.
  const Ran none = shell("setsid -w {B} orvane 300 5 </dev/null");
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(none.err.rfind("benchsim: standard input is not a terminal, and without --keys the "
                           "run would be interactive: give --keys SCRIPT (--keys '' for none) or "
                           "--keys-file FILE for a scripted run, or run benchsim on a terminal\n",
                           0),
            0u)
      << none.err;
  // On a terminal (script gives the run one) that cannot draw the screen.
  const struct {
    // The words given to env before the command: a setting, or -u and a name to unset.
    const char *env;
    const char *said;
  } terminals[] = {
      {"TERM=dumb",
       "benchsim: TERM=dumb names a terminal that cannot move its cursor, which the bench's "
       "screen needs"},
      {"-u TERM",
       "benchsim: TERM is not set, so benchsim does not know how to draw on this "
       "terminal"},
  };
  for (const auto &t : terminals) {
    const Ran ran =
        shell(std::string("script -qec 'env ") + t.env + " {B} orvane 300 5' /dev/null </dev/null");
    EXPECT_EQ(ran.status, 1) << t.env;
    EXPECT_NE(ran.out.find(t.said), std::string::npos) << ran.out;
  }
  // Standard output redirected, on a terminal: the run is interactive on the terminal, and
  // Ctrl-] typed there ends it.
  const Ran redirected = shell(
      "(sleep 1; printf '\\035') | TERM=xterm script -qec 'stty rows 30 cols 100; {B} --speed "
      "max orvane 300 5 >/dev/null' /dev/null");
  EXPECT_EQ(redirected.status, 5);
  EXPECT_NE(redirected.out.find("benchsim: Ctrl-] ended the run at "), std::string::npos)
      << redirected.out;
}

TEST(BenchsimExecutable, SaysItsVersion) {
  const Ran version = benchsim_said("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("benchsim " ORVANE_VERSION, 0), 0u) << version.out;
}

TEST(RunScenario, StandardOutputIsStreamedToItsFileNotKept) {
  // scenario() clears stdout_path to keep the output in memory, so the path is set after the call.
  // The words had no --stdout, so the redirection is switched on by hand as well.
  benchsim::Scenario s = testing_bench::scenario({"--keys", "{wait:200}xx", "kettor", "300", "0"});
  s.stdout_path = temp_path("streamed.txt");
  s.bench.stdout_redirected = true;
  const benchsim::RunResult r = benchsim::run_scenario(s);
  // An empty stdout_file shows that the bytes went to the file and were not also gathered in
  // memory.
  EXPECT_EQ(r.bench->stdout_file(), "");
  EXPECT_NE(read_file(s.stdout_path).find(testing_bench::cp866("Выполнено проходов")),
            std::string::npos);
}

// Whether the process catches the signal yet (its handler is set), as /proc tells.
bool catches(pid_t pid, int sig) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigCgt:", 0) == 0) {
      // SigCgt is a hex mask in which signal n is bit n - 1: SIGTERM, 15, is bit 14. stoull skips
      // the tab after the colon, and the shift is done before the &.
      return (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1) & 1) != 0;
    }
  }
  return false;
}

// Each turn forks, starts benchsim on an endless kettor run and ends it with one signal. Status 5
// and complete dumps show that the signal was handled and did not simply kill the process.
TEST(BenchsimExecutable, ASignalEndsTheRunAsAnyEndDoesWithItsDumpsWritten) {
  const std::string screen = temp_path("signal-screen.json"),
                    state = temp_path("signal-state.json"), err = temp_path("signal.err");
  // A signal in the run; and one that comes before benchsim has started at all (held back here
  // until benchsim lets it in: in its first moments a signal must stop the run too).
  for (const auto &[sig, early] :
       {std::pair{SIGTERM, false}, {SIGINT, false}, {SIGPIPE, false}, {SIGHUP, true}}) {
    SCOPED_TRACE(sig);
    // The names are shared by all the turns, so without the removal the dumps of the turn before
    // could pass for this one's.
    std::remove(screen.c_str());
    std::remove(state.c_str());
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (early) {
        // A raised signal that is blocked stays pending, and both the mask and the pending signal
        // survive exec. benchsim therefore starts with the signal already waiting, and meets it as
        // soon as it unblocks it.
        sigset_t held;
        sigemptyset(&held);
        sigaddset(&held, sig);
        sigprocmask(SIG_BLOCK, &held, nullptr);
        raise(sig);
      }
      // kettor soaks until a key that the script never brings.
      std::freopen("/dev/null", "r", stdin);
      std::freopen("/dev/null", "w", stdout);
      std::freopen(err.c_str(), "w", stderr);
      const std::string exe = std::string(ORVANE_BIN_DIR) + "/benchsim";
      // execl uses no shell, so the empty script is simply "". The list ends in a null that is
      // cast to a pointer, because a variadic call does not convert it. If the signal failed to
      // end the run, the time limit would, with status 4 and not 5.
      execl(exe.c_str(), exe.c_str(), "--keys", "", "--time-limit", "5", "--screen", screen.c_str(),
            "--state", state.c_str(), "kettor", "300", "0", static_cast<char *>(nullptr));
      // Reached only if exec failed. _exit leaves the copied test process without running its exit
      // handlers or flushing its buffers a second time.
      _exit(127);
    }
    if (!early) {
      // Before the handler is set the signal's default action would kill the process, so the test
      // waits until /proc shows it as caught.
      while (!catches(pid, sig))
        usleep(1000);
      usleep(200 * 1000);  // into the soak
      kill(pid, sig);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 5);
    EXPECT_EQ(read_json(screen)["rows"].size(), 25u);
    // With the early signal the program may not have drawn anything yet, so its text is checked
    // only in the turns that gave it time.
    if (!early) {
      EXPECT_EQ(read_json(screen)["rows"][2].get<std::string>().rfind("Предел тестирования", 0),
                0u);
    }
    EXPECT_EQ(read_json(state)["rk"].size(), 3u);
    EXPECT_EQ(read_file(err).rfind(
                  std::string("benchsim: ") + benchsim::signal_name(sig) + " ended the run at ", 0),
              0u)
        << read_file(err);
  }
}

TEST(RunSummary, SaysHowTheRunEndedAndEachOutcomeInItsColoursWord) {
  // Test 4 passes with the X3 plug; test 2 then times out, with nothing on channels 5 and 6.
  benchsim::RunLog log;
  // 4 runs the first test, x leaves its result, 2 runs the second, x leaves that and Esc ends
  // orvane. The plug serves test 4 only, which gives one pass and one failure.
  const benchsim::Scenario s =
      testing_bench::scenario({"--plug", "x3", "--keys", "4x2x{esc}", "orvane", "300", "5"});
  const benchsim::RunResult result = benchsim::run_scenario(s, nullptr, &log);
  ASSERT_EQ(log.outcomes().size(), 2u);
  EXPECT_LT(log.outcomes()[0].at, log.outcomes()[1].at);
  // "Ctrl-]" is what would be named as the cause of a stop; this run ended by itself, so it must
  // not appear. The addresses are those of channels 5 and 6: 300h + 4 * 8 = 320h and 300h + 5 * 8
  // = 328h.
  EXPECT_EQ(times_as_t(benchsim::run_summary(s, result, log, "Ctrl-]")),
            "benchsim: orvane ended with status 0 after T s of virtual time; the tests' "
            "outcomes:\n"
            "  T s  passed  Тест пройден. Ошибок не обнаружено.\n"
            "  T s  failed  Тест не пройден. Выход по таймауту (COM(320h)<->COM(328h)). "
            "Проверте заглушку.\n");

  // Stopped with an outcome still on the screen, that outcome counts; kettor shows none.
  benchsim::RunLog stopped;
  // There is no plug, so test 4 fails. The key that would leave its result comes at 5 s, after the
  // 1 s limit, so the run is cut off with the result on show.
  const auto limited = testing_bench::scenario(
      {"--keys", "4{wait:5000}x", "--time-limit", "1", "orvane", "300", "5"});
  const auto limited_result = benchsim::run_scenario(limited, nullptr, &stopped);
  ASSERT_EQ(stopped.outcomes().size(), 1u);
  EXPECT_FALSE(stopped.outcomes()[0].passed);
  EXPECT_EQ(times_as_t(benchsim::run_summary(limited, limited_result, stopped, "")),
            "benchsim: the time limit ended the run at T s of virtual time (exit status 4); the "
            "tests' outcomes:\n  T s  failed  Тест не пройден. Обнаружены ошибки.\n");
}

TEST(RunSummary, KeepsKettorsStatusLineAndVerdictAndTheEndOfOrvautosReport) {
  benchsim::RunLog log;
  const benchsim::Scenario kettor =
      testing_bench::scenario({"--keys", "{wait:100}xx", "kettor", "300", "0"});
  const benchsim::RunResult ended = benchsim::run_scenario(kettor, nullptr, &log);
  // The summary has no list of outcomes here; it falls back on the last lines of the screen. The
  // passes vary, so the start and the end are matched and the number between them is not.
  const std::string summary = times_as_t(benchsim::run_summary(kettor, ended, log, ""));
  EXPECT_EQ(summary.rfind("benchsim: kettor ended with status 0 after T s of virtual time; the "
                          "screen ends with \"Выполнено проходов ",
                          0),
            0u)
      << summary;
  EXPECT_NE(summary.find("\" / \"Тестирование прервано пользователем!\" / \"Нажмите любую "
                         "клавишу для выхода!\"\n"),
            std::string::npos)
      << summary;
  if (testing_bench::native_target()) return;  // orvauto runs on the emulated PC only
  benchsim::RunLog report;
  const benchsim::Scenario orvauto =
      testing_bench::scenario({"--plug", "x3", "--keys", "", "orvauto", "300", "5", "4"});
  // The time printed in the report's end line is not compared: the text before it and the verdict
  // after it are matched separately.
  const benchsim::RunResult done = benchsim::run_scenario(orvauto, nullptr, &report);
  // Its report's end: the count of tests, the end's time, the verdict.
  const std::string report_end = times_as_t(benchsim::run_summary(orvauto, done, report, ""));
  EXPECT_EQ(report_end.rfind("benchsim: orvauto ended with status 0 after T s of virtual time; the "
                             "screen ends with \"Выполнено тестов: 1, из них не пройдено: 0\" / "
                             "\"Окончание",
                             0),
            0u)
      << report_end;
  EXPECT_TRUE(report_end.ends_with("\" / \"Итог: ИСПРАВЕН\"\n")) << report_end;
}

// A wait, for a key or for milliseconds, must not carry virtual time past the limit to the wait's
// own end. The cases put the limit inside both kinds.
TEST(TimeLimit, EndsTheRunAtTheLimitInKeyWaitsAndMillisecondWaits) {
  const struct {
    std::vector<std::string> words;
    sim::Nanos limit;
  } cases[] = {
      // Waiting at the menu for a key five seconds away, or a thousand years away.
      {{"--keys", "{wait:5000}x", "--time-limit", "1", "orvane", "300", "5"}, sim::kSecond},
      {{"--keys", "{wait:999999999}x", "--time-limit", "1", "orvane", "300", "5"}, sim::kSecond},
      // Inside the pair test's 50 ms waits.
      {{"--keys", "1", "--time-limit", "0.02", "orvane", "300", "5"}, 20 * sim::kMilli},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.words[1]);
    const benchsim::RunResult r = testing_bench::run(c.words);
    EXPECT_EQ(r.exit_status, 4);
    // Within a port access of the limit: a bus cycle, or on the emulated PC a timer poll, which
    // runs on towards the next event by sim::Bench::kIdlePoll at most.
    EXPECT_GT(r.bench->clock().now(), c.limit);
    EXPECT_LE(r.bench->clock().now(), c.limit + sim::Bench::kIdlePoll + 10 * sim::kMicro);
  }
}

TEST(RunLog, CountsTheCurrentTestsBytesOnly) {
  // Test 2 with nothing on channels 5 and 6, twice: the counts start again at each test's key.
  benchsim::RunLog log;
  std::vector<std::string> during;
  // Three keys and no more: the second test's prompt finds the script empty, and the run ends with
  // that test's counts still in the log.
  benchsim::Scenario s = testing_bench::scenario({"--keys", "2x2", "orvane", "300", "5"});
  s.on_bench = [&during, &log](sim::Bench &bench) {
    // Notes the counts at the moment each key is taken. It writes to `during` and `log` by
    // reference, so both must outlive the run.
    bench.keyboard().on_take = [&during, &log] { during.push_back(log.counts()); };
  };
  const benchsim::RunResult result = benchsim::run_scenario(s, nullptr, &log);  // keeps the bench
  // Taken: 2 at the menu, x at the first test's prompt, 2 at the menu; the run ends at the
  // second test's prompt.
  ASSERT_EQ(during.size(), 3u);
  EXPECT_EQ(during[0], "");
  EXPECT_EQ(during[1].rfind("COM5 ", 0), 0u) << during[1];
  EXPECT_EQ(during[2], "");
  // The second test sends what the first did, so equal counts show that they began again from
  // zero; counts carried over would be larger.
  EXPECT_EQ(log.counts(), during[1]);

  // Test 1 stopped in its third pair: the latest counts are those of COM5 and COM6 alone.
  benchsim::RunLog pairs;
  const benchsim::Scenario key1 = testing_bench::scenario(
      testing_bench::with(testing_bench::kAllRs232,
                          {"--native", "--keys", "1", "--time-limit", "45", "orvane", "300", "5"}));
  const benchsim::RunResult ended = benchsim::run_scenario(key1, nullptr, &pairs);  // the bench
  EXPECT_EQ(ended.exit_status, 4);
  // The first two pairs have finished with 100k bytes each way, and the third is under way, so its
  // figures are left open.
  EXPECT_EQ(pairs.tiny_counts().rfind("1:100k/100k 2:100k/100k 3:100k/100k 4:100k/100k 5:", 0), 0u)
      << pairs.tiny_counts();
  const std::string latest = pairs.latest_counts();
  EXPECT_EQ(latest.rfind("5:", 0), 0u) << latest;
  EXPECT_NE(latest.find(" 6:"), std::string::npos) << latest;
  // One space means two entries, so the finished pairs are not among the latest counts.
  EXPECT_EQ(std::count(latest.begin(), latest.end(), ' '), 1) << latest;
}

TEST(StatusLine, FitsTheWidthByWholeWordsAndAlwaysSaysTheBreakKey) {
  const benchsim::StatusParts parts{
      .time = "1234.567 s",
      .card = "card 300:5",
      .counts = "COM1 123456/123456 COM2 123456/123456",
      .short_counts = "1:123456/123456 2:123456/123456",
      .tiny_counts = "1:123k/123k 2:123k/123k",
      .latest_counts = "1:123k/123k 2:123k/123k",
      .fitted = "rs232-12 rs232-34 rs232-56 rs485 corrupt:COM1:5000 stray:COM2:7"};
  // Every word that a line may hold: the separator, the "+n" that stands for fittings left out,
  // and the words of each part below. A word cut in the middle would not be in the set.
  // latest_counts needs no entry, as it equals tiny_counts here.
  std::set<std::string> words = {"|", "+1", "+2", "+3", "+4", "+5"};
  for (const std::string &part :
       {parts.time, parts.card, parts.counts, parts.short_counts, parts.tiny_counts, parts.fitted,
        std::string("Ctrl-] quits, Ctrl-\\ is Ctrl-Break"), std::string("^] quit ^\\ Break")}) {
    std::istringstream in(part);
    for (std::string w; in >> w;)
      words.insert(w);
  }
  for (const size_t width : {80u, 100u, 132u, 200u}) {
    const std::string line = benchsim::status_line(width, parts);
    EXPECT_LE(line.size(), width);
    EXPECT_NE(line.find("1234.567 s"), std::string::npos) << line;
    EXPECT_NE(line.find("\\ "), std::string::npos) << line;  // Ctrl-\ is named
    std::istringstream in(line);
    for (std::string w; in >> w;)
      EXPECT_TRUE(words.count(w)) << width << ": " << w << " in " << line;
  }
  EXPECT_EQ(benchsim::status_line(200, parts),
            " 1234.567 s | card 300:5 | COM1 123456/123456 COM2 123456/123456 | " + parts.fitted +
                " | Ctrl-] quits, Ctrl-\\ is Ctrl-Break");
  // Six fittings become the first one and "+5", and the keys take their short form. The line is
  // then 97 characters; a second plug's name would add 9 and pass 100.
  EXPECT_EQ(benchsim::status_line(100, parts),
            " 1234.567 s | card 300:5 | COM1 123456/123456 COM2 123456/123456 | rs232-12 +5 | ^] "
            "quit ^\\ Break");

  // Six channels' counts, the last pair of test 1, keep the pair that runs before the keys go.
  const benchsim::StatusParts six{
      .time = "40.609 s",
      .card = "card 300:5",
      .counts =
          "COM1 100000/100000 COM2 100000/100000 COM3 100000/100000 COM4 100000/100000 "
          "COM5 26123/26122 COM6 26122/26123",
      .short_counts =
          "1:100000/100000 2:100000/100000 3:100000/100000 4:100000/100000 "
          "5:26123/26122 6:26122/26123",
      .tiny_counts = "1:100k/100k 2:100k/100k 3:100k/100k 4:100k/100k 5:26k/26k 6:26k/26k",
      .latest_counts = "5:26k/26k 6:26k/26k",
      .fitted = "rs232-12 rs232-34 rs232-56"};
  // With all six channels in their shortest form the line would be 98 characters: too long for 80,
  // but it fits the 100 of the next check. So at 80 only the running pair is kept.
  EXPECT_EQ(benchsim::status_line(80, six), " 40.609 s | 5:26k/26k 6:26k/26k | ^] quit ^\\ Break");
  EXPECT_EQ(benchsim::status_line(100, six),
            " 40.609 s | 1:100k/100k 2:100k/100k 3:100k/100k 4:100k/100k 5:26k/26k 6:26k/26k | "
            "^] quit ^\\ Break");
}

TEST(Glyphs, EveryCodeHasAReadableAsciiStandIn) {
  // Starts at 1, so code 0 is not covered.
  for (int code = 1; code < 256; ++code) {
    const char c = benchsim::cell_fallback(sim::cp866_glyph(static_cast<uint8_t>(code)));
    const bool blank = code == 0x20 || code == 0xFF;  // the space and the no-break space
    EXPECT_TRUE(blank ? c == ' ' : (c > ' ' && c < 0x7F)) << std::hex << code;
  }
  // The pointer that setlocale returns may be overwritten by the next call, so the name is copied
  // into a string. It is needed at the end to put the locale back for the tests that follow in
  // this process.
  const std::string before = std::setlocale(LC_ALL, nullptr);
  std::setlocale(LC_ALL, "C");
  // One letter may become several (Щ gives Shch, ё gives yo, № gives No), so the result can be
  // longer than the text. Lines and corners of a frame become = and +.
  EXPECT_EQ(benchsim::for_locale("Тест не пройден. Выход по таймауту. Щит, ёж, №5 ═╗"),
            "Test ne proyden. Vykhod po taymautu. Shchit, yozh, No5 =+");
  std::setlocale(LC_ALL, before.c_str());
}

TEST(OrvaneAndKettor, ColourFourOnAWhiteOnBlueScreenGivesRedOnBlue) {
  // orvane's timeout of test 4 with nothing on X3, and kettor's errors with no card.
  const auto orvane =
      testing_bench::run({"--screen-attr", "1F", "--keys", "4", "orvane", "300", "5"});
  // An attribute has the background in its high digit and the colour in its low one: 1F with the
  // colour set to 4 is 14. row_attr gives -1 if a single cell of the 70 differs, which fails here
  // too.
  EXPECT_EQ(testing_bench::row_attr(*orvane.bench, 15, 1, 70), 0x14);
  const auto kettor =
      testing_bench::run({"--screen-attr", "1F", "--no-card", "--keys", "", "kettor", "300", "1"});
  const sim::TextScreen &screen = kettor.bench->screen();
  // The search is made on decoded characters, so the index found is a screen column counted from
  // 0; in UTF-8 bytes it would not be. The 1 added below makes it the column that attr() takes.
  const std::u32string verdict = sim::decode_utf8("При тестировании были обнаружены ошибки!");
  // Stays -1, which is no attribute, if the verdict is on no row.
  int red = -1;
  for (int row = 1; row <= 25; ++row) {
    const size_t col = sim::decode_utf8(screen.row_text(row)).find(verdict);
    if (col != std::u32string::npos) red = screen.attr(static_cast<int>(col) + 1, row);
  }
  EXPECT_EQ(red, 0x14);
  EXPECT_EQ(screen.attr(80, 25), 0x1F);  // the cells nobody wrote keep the start attribute
}

}  // namespace

namespace {

using namespace testing_bench;

// The same scenario runs on a new bench and on one left in the middle of another run. Result,
// output, screen, state and trace must all be equal, so whatever a reset forgets to clear shows up
// in one of them.
TEST(RunScenario, ABenchHandedBackRunsTheNextScenarioAsANewBenchWould) {
  // The first run ends on its time limit inside the pair test, under a storm: the card's vector
  // hooked, channels on, events and keys still to come, a trace and standard output written.
  const benchsim::Scenario first =
      scenario(with(kAllRs232, {"--fault", "irq-storm", "--fault", "dead:COM4", "--stdout",
                                "/dev/null", "--trace", "/dev/null", "--keys", "1{wait:5000}x",
                                "--time-limit", "3", "orvane", "300", "5"}));
  // The next one has the card elsewhere, other plugs and faults.
  const benchsim::Scenario next =
      scenario({"--card", "2A0:10", "--plug", "x3", "--fault", "spurious:15", "--trace",
                "/dev/null", "--keys", "4{wait:100}x{esc}", "orvane", "2a0", "10"});
  benchsim::RunResult used = benchsim::run_scenario(first);
  ASSERT_EQ(used.reason, sim::EndReason::kTimeLimit);
  // Vector 0x0D belongs to IRQ 5, the first scenario's line. These two checks make sure that the
  // bench really is handed back in disorder; after a run that had tidied up, the comparison would
  // prove little.
  ASSERT_NE(used.bench->vector(0x0D), used.bench->vector_at_start(0x0D));
  // The bench is moved out of `used` below, so its address is noted now to check that the same
  // object comes back.
  const sim::Bench *const bench = used.bench.get();

  const TracedRun fresh = run(next, true);
  TraceRecorder recorder;
  // `next` stays as it is for the other run; record_trace is given a copy to set up with the
  // recorder.
  benchsim::Scenario recorded_next = next;
  record_trace(recorded_next, recorder);
  // Moving the bench in hands over its ownership; `used.bench` is empty from here on and must not
  // be used again.
  const benchsim::RunResult reused =
      benchsim::run_scenario(recorded_next, nullptr, nullptr, nullptr, std::move(used.bench));
  EXPECT_EQ(reused.bench.get(), bench);
  EXPECT_EQ(reused.exit_status, fresh.exit_status);
  EXPECT_EQ(reused.handler_calls, fresh.handler_calls);
  EXPECT_EQ(reused.bench->stdout_file(), fresh.bench->stdout_file());
  EXPECT_EQ(benchsim::screen_json(reused.bench->screen()),
            benchsim::screen_json(fresh.bench->screen()));
  EXPECT_EQ(benchsim::state_json(*reused.bench), benchsim::state_json(*fresh.bench));
  // The times stay in these lines, unlike those of program_trace, so the events must match in time
  // as well as in order.
  const auto lines = [](const std::vector<sim::TraceEvent> &trace) {
    std::vector<std::string> text;
    for (const sim::TraceEvent &e : trace)
      text.push_back(benchsim::format_trace_event(e));
    return text;
  };
  // Two empty traces would be equal as well, so this makes sure that there is something to
  // compare.
  EXPECT_FALSE(fresh.trace.empty());
  EXPECT_EQ(lines(recorder.events), lines(fresh.trace));
}

}  // namespace
