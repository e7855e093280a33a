// benchsim's own pieces: the key script, the option words, the dumps, the exit statuses.
#include <gtest/gtest.h>
#include <iconv.h>
#include <sys/wait.h>
#include <algorithm>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "sim/text_screen.h"
#include "tests/bench_fixture.h"
#include "tools/benchsim/dumps.h"
#include "tools/benchsim/key_script.h"

namespace {

using benchsim::parse_key_script;
using Codes = std::vector<uint8_t>;

TEST(KeyScript, ReadsNamedKeysCharactersAndWaits) {
  const auto keys = parse_key_script(
      "1ж{ESC}{enter}{space}{f1}{F10}{alt+n}{alt+1}{ctrl+c}{0x9f}{up}"
      "{wait:50}x{break}{wait:5}{wait:7}y");
  ASSERT_EQ(keys.size(), 15u);
  const Codes expected[] = {{'1'},    {0xA6}, {27},   {13},    {32},  {0, 59}, {0, 68}, {0, 49},
                            {0, 120}, {3},    {0x9F}, {0, 72}, {'x'}, {},      {'y'}};
  for (size_t i = 0; i < 13; ++i)
    EXPECT_EQ(keys[i].codes, expected[i]) << i;
  for (size_t i = 0; i < 12; ++i)
    EXPECT_EQ(keys[i].at, 0) << i;
  EXPECT_EQ(keys[12].at, 50 * sim::kMilli);
  EXPECT_TRUE(keys[13].user_break);
  EXPECT_EQ(keys[14].codes, Codes{'y'});
  EXPECT_EQ(keys[14].at, 62 * sim::kMilli);
}

TEST(KeyScript, MistakesAreReported) {
  for (const char *bad : {"{", "}", "{nope}", "{f11}", "{f0}", "{alt+!}", "{0x1}", "{0xZZ}",
                          "{wait:}", "{wait:-1}", "{wait:1.5}", "€", "{ж}"}) {
    EXPECT_THROW(parse_key_script(bad), std::invalid_argument) << bad;
  }
  // Each wait may be long; together they may not pass what the clock holds.
  std::string waits;
  for (int i = 0; i < 1001; ++i)
    waits += "{wait:1000000000}";
  EXPECT_THROW(parse_key_script(waits), std::invalid_argument);
  EXPECT_EQ(parse_key_script(waits.substr(0, 1000 * 17) + "x").back().at,
            1000000000 * sim::kSecond);
}

TEST(CodePage866, TheGlyphTableAgreesWithIconv) {
  iconv_t cd = iconv_open("UTF-32LE", "CP866");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
  for (int code = 0x20; code < 0x100; ++code) {
    if (code == 0x7F) continue;  // the screen shows DEL as its house glyph
    char in = static_cast<char>(code);
    char32_t out = 0;
    char *inp = &in, *outp = reinterpret_cast<char *>(&out);
    size_t inleft = 1, outleft = sizeof out;
    ASSERT_NE(iconv(cd, &inp, &inleft, &outp, &outleft), static_cast<size_t>(-1)) << code;
    EXPECT_EQ(sim::cp866_glyph(static_cast<uint8_t>(code)), out) << std::hex << code;
    EXPECT_EQ(sim::cp866_from_unicode(out), code);
  }
  iconv_close(cd);
}

TEST(Options, ArgumentsJoinAsDosWouldSeeThem) {
  EXPECT_EQ(benchsim::join_arguments({"300", "5"}), "300 5");
  EXPECT_EQ(benchsim::join_arguments({"3 0", "a\"b", "", "\t"}), "\"3 0\" \"a\\\"b\" \"\" \"\t\"");
  // A quoted argument that ends in a backslash: last, the line's end closes it; before another
  // it cannot be written.
  EXPECT_EQ(benchsim::join_arguments({"5", "C:\\my dir\\"}), "5 \"C:\\my dir\\");
  EXPECT_EQ(benchsim::join_arguments({"C:\\dir\\", "5"}), "C:\\dir\\ 5");
  EXPECT_THROW(benchsim::join_arguments({"C:\\my dir\\", "5"}), std::invalid_argument);
  const auto s = testing_bench::scenario({"--card", "2f8:11", "--plug", "x3", "--plug", "rs232-12",
                                          "--fault", "rk-stuck:1.7=0", "kettor", "300", "-1"});
  EXPECT_EQ(s.bench.base, 0x2F8);
  EXPECT_EQ(s.bench.irq, 11);
  EXPECT_TRUE(s.bench.x3.channels_1_2 && s.bench.x3.channel_3_halves && s.bench.serial.rs232_12);
  EXPECT_EQ(s.bench.x3.stuck[7], false);
  EXPECT_EQ(s.args, (std::vector<std::string>{"300", "-1"}));
}

TEST(Options, BadWordsAreRefused) {
  const std::vector<std::vector<std::string>> bad = {
      {},
      {"foo"},
      {"--bogus", "orvane"},
      {"--card", "300", "orvane"},
      {"--card", "300:16", "orvane"},
      {"--card", "12345:5", "orvane"},
      {"--card", "300:5", "--no-card", "orvane"},
      {"--plug", "rs232-78", "orvane"},
      {"--fault", "corrupt:COM7:1", "orvane"},
      {"--fault", "corrupt:COM1:0", "orvane"},
      {"--fault", "rk-stuck:4.0=1", "orvane"},
      {"--fault", "rk-bad:1.8=1", "orvane"},
      {"--fault", "rk-open:1.1=1", "orvane"},
      {"--mode56", "rs232", "orvane"},
      {"--speed", "slow", "orvane"},
      {"--time-limit", "0", "orvane"},
      {"--time-limit", "abc", "orvane"},
      {"--uart-clock", "0", "orvane"},
      {"--cmdline", "300 5", "orvane", "300"},
  };
  for (const auto &words : bad) {
    std::string joined;
    for (const auto &w : words)
      joined += w + " ";
    EXPECT_THROW(testing_bench::scenario(words), std::invalid_argument) << joined;
  }
  EXPECT_THROW(testing_bench::run({"--cmdline", std::string(127, 'x'), "orvane"}),
               std::invalid_argument);
}

// The executable itself: exit statuses and the dumps on every end.
int benchsim(const std::string &args) {
  const std::string command =
      std::string(ORVANE_BIN_DIR) + "/benchsim " + args + " </dev/null >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

nlohmann::json read_json(const std::string &path) {
  std::ifstream in(path);
  return nlohmann::json::parse(in);
}

TEST(BenchsimExecutable, EndsWithItsExitStatusesAndWritesTheDumpsOnBothTargets) {
  const std::string dir = ::testing::TempDir();
  const std::string screen = dir + "/screen.json", state = dir + "/state.json";
  for (const std::string target : {"", "--dos ", "--native "}) {
    SCOPED_TRACE("target [" + target + "]");
    EXPECT_EQ(benchsim(target + "--keys '{esc}' --screen " + screen + " orvane 300 5"), 0);
    EXPECT_EQ(read_json(screen)["cursor"]["visible"], false);
    EXPECT_EQ(
        benchsim(target + "--keys '' --screen " + screen + " --state " + state + " orvane 300 5"),
        3);
    const auto s = read_json(screen);
    EXPECT_EQ(s["rows"].size(), 25u);
    EXPECT_EQ(s["rows"][12], "Выберите номер теста:" + std::string(59, ' '));
    EXPECT_EQ(s["attrs"][0].get<std::string>().substr(36, 4), "0F0F");
    EXPECT_EQ(s["cursor"], (nlohmann::json{{"col", 1}, {"row", 14}, {"visible", true}}));
    const auto st = read_json(state);
    EXPECT_EQ(st["rk"][0], (nlohmann::json{{"channel", 1}, {"direction", 0}, {"data", 0}}));
    const auto card_vector =
        std::find_if(st["vectors"].begin(), st["vectors"].end(),
                     [](const nlohmann::json &v) { return v["number"] == 13; });
    ASSERT_NE(card_vector, st["vectors"].end());
    EXPECT_EQ((*card_vector)["now"], "F000:FF53");
    EXPECT_EQ(benchsim(target + "--keys '' --time-limit 0.01 --state " + state + " kettor 300 0"),
              4);
    EXPECT_EQ(read_json(state)["rk"][2]["direction"].is_number(), true);
  }
  EXPECT_EQ(benchsim("--bogus orvane"), 2);
  EXPECT_EQ(benchsim("--dos --native orvane"), 2);
  EXPECT_EQ(benchsim("--keys '{nope}' orvane 300 5"), 2);
  EXPECT_EQ(benchsim("--keys '' --stdout /nonexistent/dir/out orvane"), 2);
  EXPECT_EQ(benchsim("--help"), 0);
}

}  // namespace

namespace {

using namespace testing_bench;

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
  ASSERT_NE(used.bench->vector(0x0D), used.bench->vector_at_start(0x0D));
  const sim::Bench *const bench = used.bench.get();

  const benchsim::RunResult fresh = benchsim::run_scenario(next);
  const benchsim::RunResult reused = benchsim::run_scenario(next, nullptr, std::move(used.bench));
  EXPECT_EQ(reused.bench.get(), bench);
  EXPECT_EQ(reused.exit_status, fresh.exit_status);
  EXPECT_EQ(reused.handler_calls, fresh.handler_calls);
  EXPECT_EQ(reused.bench->stdout_file(), fresh.bench->stdout_file());
  EXPECT_EQ(benchsim::screen_json(reused.bench->screen()),
            benchsim::screen_json(fresh.bench->screen()));
  EXPECT_EQ(benchsim::state_json(*reused.bench), benchsim::state_json(*fresh.bench));
  const auto trace = [](const sim::Bench &b) {
    std::vector<std::string> lines;
    for (const sim::TraceEvent &e : b.trace())
      lines.push_back(sim::format_trace_event(e));
    return lines;
  };
  EXPECT_FALSE(trace(*fresh.bench).empty());
  EXPECT_EQ(trace(*reused.bench), trace(*fresh.bench));
}

}  // namespace
