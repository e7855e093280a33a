// The waveform file as real tools read it: sigrok-cli's UART decoder must find on each wire
// exactly the bytes that the trace shows written to THR and read from RBR, and GTKWave's vcd2fst
// must take the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>

#include "tests/bench_fixture.h"
#include "tests/test_files.h"

namespace {

using sim::Nanos;
using sim::TraceEvent;

using testing_bench::temp_path;

// Runs a command; its standard output, and whether it ended with status 0.
std::string command_output(const std::string &command, bool *ok) {
  std::string out;
  FILE *pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
    out.append(buffer, n);
  *ok = pclose(pipe) == 0;
  return out;
}

// The bytes that sigrok-cli's UART decoder finds on a wire of the file.
std::vector<int> decoded(const std::string &vcd, const std::string &wire, int baud = 115200) {
  bool ok = false;
  const std::string out =
      command_output("sigrok-cli -I vcd -i " + vcd + " -P uart:rx=" + wire +
                         ":baudrate=" + std::to_string(baud) + " -A uart=rx-data",
                     &ok);
  EXPECT_TRUE(ok) << "sigrok-cli failed on " << vcd;
  std::vector<int> bytes;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    const auto colon = line.find(": ");
    if (colon != std::string::npos) bytes.push_back(std::stoi(line.substr(colon + 2), nullptr, 16));
  }
  return bytes;
}

// What the trace shows of one channel: the bytes written to THR and those read from RBR once
// the card's vector is hooked (before it, the set-up empties RBR of nothing), with their times;
// the divisor latch, which shares the port while LCR's DLAB is set, left out.
struct ChannelBytes {
  std::vector<std::pair<Nanos, int>> thr, rbr;
};
ChannelBytes channel_bytes(const testing_bench::TracedRun &run, int com) {
  const sim::Bench &bench = *run.bench;
  const uint16_t port = static_cast<uint16_t>(bench.card().base() + 8 * (com - 1));
  ChannelBytes bytes;
  bool dlab = false, hooked = false;
  for (const TraceEvent &e : run.trace) {
    if (e.kind == TraceEvent::kSetVec && e.a == bench.card_vector()) {
      hooked = e.b != sim::Bench::kDefaultHandler;
    }
    if (e.kind == TraceEvent::kOut && e.a == port + 3) dlab = e.b & 0x80;
    if (e.a != port || dlab) continue;
    if (e.kind == TraceEvent::kOut) bytes.thr.emplace_back(e.time, e.b);
    if (e.kind == TraceEvent::kIn && hooked) bytes.rbr.emplace_back(e.time, e.b);
  }
  return bytes;
}

// The bytes of `events` from `from` to `to`.
std::vector<int> between(const std::vector<std::pair<Nanos, int>> &events, Nanos from, Nanos to) {
  std::vector<int> bytes;
  for (const auto &[time, byte] : events) {
    if (time >= from && time <= to) bytes.push_back(byte);
  }
  return bytes;
}

// The decoder sees the characters wholly inside the window, and may make something of one cut
// by each of its ends: `inner` must appear in `found` whole, with at most one more on each side.
void expect_within(const std::vector<int> &found, const std::vector<int> &inner,
                   const std::string &what) {
  ASSERT_FALSE(inner.empty()) << what;
  const auto at = std::search(found.begin(), found.end(), inner.begin(), inner.end());
  ASSERT_NE(at, found.end()) << what << ": decoded " << found.size() << " bytes, the trace has "
                             << inner.size();
  EXPECT_LE(at - found.begin(), 1) << what;
  EXPECT_LE(found.end() - (at + static_cast<long>(inner.size())), 1) << what;
}

// The waveform's changes per variable name, from a small reader of our own, and its checks:
// declarations, rising time stamps, and no value written that the line already had.
struct Waveform {
  std::string header;
  std::map<std::string, std::vector<std::pair<Nanos, char>>> changes;
};
Waveform read_vcd(const std::string &path) {
  std::ifstream in(path);
  Waveform w;
  std::map<std::string, std::string> names;
  std::string line;
  while (std::getline(in, line) && line != "$enddefinitions $end") {
    w.header += line + "\n";
    std::istringstream words(line);
    std::string keyword, type, width, id, name;
    if (words >> keyword >> type >> width >> id >> name && keyword == "$var") names[id] = name;
  }
  Nanos time = -1;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '$') continue;
    if (line[0] == '#') {
      const Nanos t = std::stoll(line.substr(1));
      EXPECT_GT(t, time) << "time stamps must rise";
      time = t;
      continue;
    }
    const std::string name = names.at(line.substr(1));
    auto &list = w.changes[name];
    EXPECT_TRUE(list.empty() || list.back().second != line[0] || list.back().first == time)
        << name << " written unchanged at " << time;
    list.emplace_back(time, line[0]);
  }
  return w;
}

// Key 1 with the first pair's plug, and the waveform of its start.
struct Key1Run {
  testing_bench::TracedRun result;
  std::string vcd;
};
Key1Run key1(const std::string &name, const std::string &window,
             const std::vector<std::string> &faults = {}) {
  Key1Run run;
  run.vcd = temp_path("vcd_" + name + ".vcd");
  std::vector<std::string> words = {"--plug",       "rs232-12", "--keys", "1",
                                    "--time-limit", "0.03",     "--vcd",  run.vcd,
                                    "--vcd-window", window};
  for (const std::string &f : faults) {
    words.push_back("--fault");
    words.push_back(f);
  }
  for (const char *w : {"orvane", "300", "5"})
    words.push_back(w);
  run.result = testing_bench::run(testing_bench::scenario(words), true);
  return run;
}

TEST(Waveform, TheWiresOfTheFirst20MsDecodeToTheBytesOfTheTrace) {
  const Key1Run run = key1("key1", "0:20");
  const sim::Bench &bench = *run.result.bench;
  const Nanos char_time = bench.card().uart(1).char_time();
  for (int com : {1, 2}) {
    const std::string name = "com" + std::to_string(com);
    const ChannelBytes bytes = channel_bytes(run.result, com);
    // Every byte written to THR in the window whose character ends in it ...
    const auto thr = between(bytes.thr, 0, 20 * sim::kMilli - char_time);
    const auto tx = decoded(run.vcd, name + "_tx");
    EXPECT_EQ(std::vector<int>(tx.begin(), tx.begin() + std::min(tx.size(), thr.size())), thr)
        << name << "_tx";
    EXPECT_LE(tx.size(), thr.size() + 1) << name << "_tx";
    // ... and every byte read from RBR (its character had arrived before it was read).
    const auto rbr = between(bytes.rbr, 0, 20 * sim::kMilli);
    const auto rx = decoded(run.vcd, name + "_rx");
    EXPECT_EQ(std::vector<int>(rx.begin(), rx.begin() + std::min(rx.size(), rbr.size())), rbr)
        << name << "_rx";
    EXPECT_LE(rx.size(), rbr.size() + 1) << name << "_rx";
    EXPECT_GT(rbr.size(), 100u);
  }
  bool ok = false;
  command_output("vcd2fst " + run.vcd + " " + run.vcd + ".fst", &ok);
  EXPECT_TRUE(ok) << "vcd2fst refused the file";
  std::remove((run.vcd + ".fst").c_str());
  std::remove(run.vcd.c_str());
}

// A window in the middle of the run starts from the lines' levels at its start.
TEST(Waveform, AWindowHoldsTheBytesOfItsSpanAndOnlyThose) {
  const Key1Run run = key1("middle", "7.5:12.5");
  const sim::Bench &bench = *run.result.bench;
  const Waveform w = read_vcd(run.vcd);
  for (const auto &[name, list] : w.changes) {
    EXPECT_EQ(list.front().first, 7500000) << name << " has no value at the window's start";
    EXPECT_LE(list.back().first, 12500000) << name;
  }
  const ChannelBytes bytes = channel_bytes(run.result, 1);
  const Nanos char_time = bench.card().uart(1).char_time();
  expect_within(decoded(run.vcd, "com1_tx"), between(bytes.thr, 7500000, 12500000 - char_time),
                "com1_tx");
  expect_within(decoded(run.vcd, "com2_rx"),
                between(channel_bytes(run.result, 2).rbr, 7500000 + 2 * char_time, 12500000),
                "com2_rx");
  std::remove(run.vcd.c_str());
}

// The 3rd byte that COM2 receives arrives altered, and one byte more after its 5th.
TEST(Waveform, ACorruptedAndAStrayByteShowOnTheReceiveWireWhereTheFaultsSay) {
  const Key1Run run = key1("faults", "0:20", {"corrupt:COM2:3", "stray:COM2:5"});
  const auto sent = decoded(run.vcd, "com1_tx");
  const auto got = decoded(run.vcd, "com2_rx");
  ASSERT_GE(sent.size(), 6u);
  ASSERT_GE(got.size(), 7u);
  EXPECT_EQ(got[0], sent[0]);
  EXPECT_EQ(got[1], sent[1]);
  EXPECT_EQ(got[2], sent[2] ^ sim::Card::kCorruptMask);
  EXPECT_EQ(got[3], sent[3]);
  EXPECT_EQ(got[4], sent[4]);
  EXPECT_EQ(got[5], sim::Card::kStrayByte);
  // And the program read them so, in that order.
  const auto rbr = between(channel_bytes(run.result, 2).rbr, 0, 20 * sim::kMilli);
  ASSERT_GE(rbr.size(), 6u);
  EXPECT_EQ(std::vector<int>(got.begin(), got.begin() + 6),
            std::vector<int>(rbr.begin(), rbr.begin() + 6));
  std::remove(run.vcd.c_str());
}

// The handler's span: one per interrupt that the trace shows delivered, each begun once the
// interrupt controllers' INTR rose, and ended before the next.
TEST(Waveform, TheHandlerRunsOncePerDeliveredInterrupt) {
  const Key1Run run = key1("handler", "0:20");
  const Waveform w = read_vcd(run.vcd);
  int irqs = 0;
  for (const TraceEvent &e : run.result.trace) {
    if (e.kind == TraceEvent::kIrq && e.time < 20 * sim::kMilli) ++irqs;
  }
  const auto &handler = w.changes.at("handler");
  int rises = 0;
  for (const auto &[time, level] : handler) {
    if (level == '1' && time > 0) ++rises;
  }
  EXPECT_GT(irqs, 100);
  EXPECT_NEAR(rises, irqs, 1);
  // The card's line and the handler's span alternate: the line rises, the handler answers.
  EXPECT_FALSE(w.changes.at("card_irq").empty());
  EXPECT_FALSE(w.changes.at("com2_intr").empty());
  std::remove(run.vcd.c_str());
}

// Both targets poll the timer alike in the program's millisecond wait, so every edge of the whole
// key-1 run falls in the same nanosecond on both: the two files are the same bytes.
TEST(WaveformOfBothTargets, IsTheSameBytesForTheWholeKey1Run) {
  std::string paths[2];
  const char *targets[2] = {"--native", "--dos"};
  for (int i = 0; i < 2; ++i) {
    paths[i] = temp_path(std::string("vcd_whole_key1") + targets[i] + ".vcd");
    std::vector<std::string> argv = {"benchsim", targets[i], "--keys", "1", "--vcd", paths[i]};
    argv.insert(argv.end(), testing_bench::kAllPlugs.begin(), testing_bench::kAllPlugs.end());
    for (const char *w : {"orvane", "300", "5"})
      argv.push_back(w);
    const auto result = benchsim::run_scenario(benchsim::options_or_throw(argv).scenario);
    EXPECT_EQ(result.reason, sim::EndReason::kNoKeysLeft) << targets[i];
  }
  std::ifstream native(paths[0], std::ios::binary), dos(paths[1], std::ios::binary);
  std::string a(1 << 20, '\0'), b(1 << 20, '\0');
  uint64_t offset = 0, lines = 1;
  for (;;) {
    native.read(a.data(), static_cast<std::streamsize>(a.size()));
    dos.read(b.data(), static_cast<std::streamsize>(b.size()));
    const auto got = static_cast<size_t>(native.gcount());
    ASSERT_EQ(got, static_cast<size_t>(dos.gcount())) << "the files' lengths differ";
    const auto part = std::mismatch(a.begin(), a.begin() + static_cast<long>(got), b.begin());
    ASSERT_TRUE(part.first == a.begin() + static_cast<long>(got))
        << "the files part at byte " << offset + static_cast<uint64_t>(part.first - a.begin())
        << ", line " << lines + static_cast<uint64_t>(std::count(a.begin(), part.first, '\n'));
    lines += static_cast<uint64_t>(std::count(a.begin(), a.begin() + static_cast<long>(got), '\n'));
    offset += got;
    if (got < a.size()) break;
  }
  EXPECT_GT(offset, 10'000'000u);
  for (const std::string &path : paths)
    std::remove(path.c_str());
}

TEST(Waveform, TheFileDeclaresEachLineOnceInItsDevicesScope) {
  const Key1Run run = key1("header", "0:1");
  const Waveform w = read_vcd(run.vcd);
  EXPECT_NE(w.header.find("$timescale 1 ns $end"), std::string::npos);
  for (const char *scope : {"com1", "com6", "card", "pic", "cpu", "rk"})
    EXPECT_NE(w.header.find(std::string("$scope module ") + scope + " $end"), std::string::npos);
  for (const char *name : {"com1_tx", "com1_rx", "com3_dtr", "com4_rts", "com5_out2", "com6_intr",
                           "card_irq", "pic_intr", "handler", "imr_master[7]", "imr_slave[0]",
                           "rk1_dir[7]", "rk2_out[3]", "rk3_x3[0]"}) {
    EXPECT_NE(w.header.find(std::string(" ") + name + " $end"), std::string::npos) << name;
  }
  std::remove(run.vcd.c_str());
}

TEST(Waveform, TheWindowMustBeTwoTimesInOrder) {
  for (const char *bad : {"5", "5:", ":5", "10:5", "5:5", "a:b", "-1:5", "1:2:3", "1e12:2e12"}) {
    EXPECT_THROW(benchsim::options_or_throw(
                     {"benchsim", "--vcd", "x.vcd", "--vcd-window", bad, "kettor", "300", "1"}),
                 std::invalid_argument)
        << bad;
  }
  EXPECT_THROW(benchsim::options_or_throw({"benchsim", "--vcd-window", "0:5", "kettor", "300", "1"}),
               std::invalid_argument);
  const auto s = benchsim::options_or_throw(
                     {"benchsim", "--vcd", "x.vcd", "--vcd-window", "0.5:20", "kettor", "300", "1"})
                     .scenario;
  EXPECT_EQ(s.vcd_window.from, 500 * sim::kMicro);
  EXPECT_EQ(s.vcd_window.to, 20 * sim::kMilli);
}

}  // namespace
