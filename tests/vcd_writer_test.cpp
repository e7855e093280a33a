// The waveform file as real tools read it: sigrok-cli's UART decoder must find on each wire
// exactly the bytes that the trace shows written to THR and read from RBR, and GTKWave's vcd2fst
// must take the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

#include "sim/cpu_timing.h"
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

// A traced run of benchsim's `words` (with a waveform of its own file), and the file read back.
struct WaveformRun {
  testing_bench::TracedRun result;
  Waveform w;
};
WaveformRun with_waveform(const std::string &name, const std::vector<std::string> &words) {
  const std::string vcd = temp_path("vcd_" + name + ".vcd");
  std::vector<std::string> all = {"--vcd", vcd};
  all.insert(all.end(), words.begin(), words.end());
  WaveformRun run;
  run.result = testing_bench::run(testing_bench::scenario(all), true);
  run.w = read_vcd(vcd);
  std::remove(vcd.c_str());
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

// The handler's span: one per interrupt that the trace shows delivered, each begun after the
// card's line rose (taking the interrupt takes time), and ended before the next; the card's
// line is the OR of its sources wherever the file shows them.
TEST(Waveform, TheHandlerRunsOncePerDeliveredInterrupt) {
  const Key1Run run = key1("handler", "0:20");
  const Waveform w = read_vcd(run.vcd);
  int irqs = 0;
  for (const TraceEvent &e : run.result.trace) {
    if (e.kind == TraceEvent::kIrq && e.time < 20 * sim::kMilli) ++irqs;
  }
  int rises = 0;
  Nanos last_fall = -1, last_irq_rise = -1;
  const auto &irq = w.changes.at("card_irq");
  for (const auto &[time, level] : w.changes.at("cpu_handler")) {
    if (level == '1' && time > 0) {
      ++rises;
      for (const auto &[t, l] : irq) {
        if (l == '1' && t < time) last_irq_rise = t;
      }
      EXPECT_GT(time, last_fall) << "two runs of the handler touch at " << time;
      EXPECT_GE(time - last_irq_rise, sim::kInterruptAcknowledge + sim::kInterruptEntry) << time;
    } else if (level == '0') {
      last_fall = time;
    }
  }
  EXPECT_GT(irqs, 100);
  EXPECT_EQ(rises, irqs);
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
  // Past the headers, which name the run's time and its target.
  for (std::ifstream *file : {&native, &dos}) {
    std::string line;
    while (std::getline(*file, line) && line != "$enddefinitions $end") {
    }
  }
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

TEST(Waveform, TheFileSaysWhatMadeItAndNamesEachLineWithItsScope) {
  const Key1Run run = key1("header", "0:1");
  const Waveform w = read_vcd(run.vcd);
  EXPECT_NE(w.header.find("$date "), std::string::npos);
  EXPECT_NE(w.header.find("$version benchsim " ORVANE_VERSION " $end"), std::string::npos);
  EXPECT_NE(w.header.find("$comment benchsim "), std::string::npos);
  EXPECT_NE(w.header.find("--plug rs232-12 --keys 1 --time-limit 0.03 --vcd "), std::string::npos);
  EXPECT_NE(w.header.find("--vcd-window 0:1 orvane 300 5 $end"), std::string::npos);
  EXPECT_NE(w.header.find("$timescale 1 ns $end"), std::string::npos);
  for (const char *scope : {"com1", "com6", "card", "pic", "cpu"})
    EXPECT_NE(w.header.find(std::string("$scope module ") + scope + " $end"), std::string::npos);
  EXPECT_EQ(w.header.find("$scope module rk"), std::string::npos) << "the RK scopes on request";
  int variables = 0;
  for (size_t at = 0; (at = w.header.find("$var wire 1 ", at)) != std::string::npos; ++at)
    ++variables;
  // PulseView 0.4.2 (Debian 12) gives up on a file of more.
  EXPECT_LE(variables, benchsim::kPulseViewVariables);
  EXPECT_EQ(variables, benchsim::vcd_variables(benchsim::kDefaultVcdScopes));
  for (const char *name : {"com1_tx", "com1_rx", "com3_dtr", "com4_rts", "com5_out2", "com6_intr",
                           "card_irq", "card_rk_irq", "card_storm", "pic_intr", "cpu_handler",
                           "pic_imr_master[7]", "pic_imr_slave[0]"}) {
    EXPECT_NE(w.header.find(std::string(" ") + name + " $end"), std::string::npos) << name;
  }
  std::remove(run.vcd.c_str());
}

TEST(Waveform, TheScopesAreThoseAskedFor) {
  const Waveform w = with_waveform("scopes", {"--plug", "x3", "--keys", "4", "--vcd-scopes",
                                              "rk2,card", "orvane", "300", "5"})
                         .w;
  EXPECT_EQ(w.header.find("$scope module com1"), std::string::npos);
  EXPECT_EQ(w.header.find("$scope module rk1"), std::string::npos);
  for (const char *name : {"card_irq", "card_rk_irq", "rk2_dir[7]", "rk2_out[0]", "rk2_x3[3]"})
    EXPECT_NE(w.header.find(std::string(" ") + name + " $end"), std::string::npos) << name;
  // The RK block's request raises the card's line, and the file shows both.
  ASSERT_GE(w.changes.at("card_rk_irq").size(), 2u);
  EXPECT_EQ(w.changes.at("card_rk_irq"), w.changes.at("card_irq"));
  for (const char *bad : {"rk", "com1,,pic", "com7", "card,"}) {
    EXPECT_THROW(benchsim::options_or_throw(
                     {"benchsim", "--vcd", "x.vcd", "--vcd-scopes", bad, "kettor", "300", "1"}),
                 std::invalid_argument)
        << bad;
  }
}

TEST(Waveform, TheWindowMustBeTwoTimesInOrder) {
  for (const char *bad : {"5", "5:", ":5", "10:5", "5:5", "a:b", "-1:5", "1:2:3", "1e12:2e12"}) {
    EXPECT_THROW(benchsim::options_or_throw(
                     {"benchsim", "--vcd", "x.vcd", "--vcd-window", bad, "kettor", "300", "1"}),
                 std::invalid_argument)
        << bad;
  }
  EXPECT_THROW(
      benchsim::options_or_throw({"benchsim", "--vcd-window", "0:5", "kettor", "300", "1"}),
      std::invalid_argument);
  const auto s = benchsim::options_or_throw(
                     {"benchsim", "--vcd", "x.vcd", "--vcd-window", "0.5:20", "kettor", "300", "1"})
                     .scenario;
  EXPECT_EQ(s.vcd_window.from, 500 * sim::kMicro);
  EXPECT_EQ(s.vcd_window.to, 20 * sim::kMilli);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The faults that the waveform once showed, each on both targets: what a sampling receiver of
// the tests' own finds on a line, against what the UARTs and the handler did.

// A character as a receiver samples it off a line's changes: the start bit's fall and the stop
// bit's middle, the data bits sampled at their middles (8N1).
struct Sampled {
  Nanos fall, stop_sample;
  int data;
  bool framing_error;
};
std::vector<Sampled> sample_line(const std::vector<std::pair<Nanos, char>> &changes,
                                 double bit_ns) {
  auto level_at = [&changes](double t) {
    char level = '1';
    for (const auto &[time, value] : changes) {
      if (static_cast<double>(time) > t) break;
      level = value;
    }
    return level == '1';
  };
  std::vector<Sampled> found;
  double hunt_from = 0;
  for (size_t i = 0; i < changes.size(); ++i) {
    const auto &[time, value] = changes[i];
    if (value != '0' || static_cast<double>(time) < hunt_from) continue;
    const double fall = static_cast<double>(time);
    if (level_at(fall + bit_ns / 2)) continue;  // noise
    int data = 0;
    for (int bit = 0; bit < 8; ++bit) {
      if (level_at(fall + (1.5 + bit) * bit_ns)) data |= 1 << bit;
    }
    const double stop = fall + 9.5 * bit_ns;
    found.push_back({time, static_cast<Nanos>(stop), data, !level_at(stop)});
    hunt_from = stop;
  }
  return found;
}

constexpr double kBitNs = 1e9 / 115200;

std::vector<Nanos> rises(const Waveform &w, const std::string &name) {
  std::vector<Nanos> times;
  for (const auto &[time, level] : w.changes.at(name)) {
    if (level == '1' && time > 0) times.push_back(time);
  }
  return times;
}

// Each rise of a channel's interrupt output comes at a character's stop-bit sample on its
// receive line (within the half bit to its end), one for each character.
void expect_interrupts_at_stop_bits(const Waveform &w, int com, size_t at_least) {
  const std::string name = "com" + std::to_string(com);
  const std::vector<Sampled> frames = sample_line(w.changes.at(name + "_rx"), kBitNs);
  const std::vector<Nanos> intr = rises(w, name + "_intr");
  ASSERT_GE(intr.size(), at_least) << name;
  size_t next = 0;
  for (const Nanos t : intr) {
    while (next < frames.size() && frames[next].stop_sample + kBitNs / 2 < t)
      ++next;
    ASSERT_LT(next, frames.size()) << name << "_intr rises at " << t << " after every frame";
    EXPECT_GE(t, frames[next].stop_sample - 1) << name << "_intr rises before its stop bit";
    EXPECT_LE(t, frames[next].stop_sample + kBitNs / 2) << name << "_intr at " << t;
    ++next;  // once per frame
  }
}

// A stray byte on COM2: it is on the wire whole before COM2 has it, and the handler reads 55h only
// after its stop bit was sampled; the file shows every delivery of the interrupt as a run.
TEST(WireFaults, AStrayByteIsReadOnlyAfterItsFrameHasArrived) {
  const Key1Run run = key1("stray", "0:2", {"stray:COM2:3"});
  const Waveform w = read_vcd(run.vcd);
  const std::vector<Sampled> frames = sample_line(w.changes.at("com2_rx"), kBitNs);
  const auto stray =
      std::find_if(frames.begin(), frames.end(), [](const Sampled &f) { return f.data == 0x55; });
  ASSERT_NE(stray, frames.end());
  EXPECT_FALSE(stray->framing_error);
  bool read = false;
  for (const auto &[time, byte] : channel_bytes(run.result, 2).rbr) {
    if (byte != 0x55 || read) continue;
    read = true;
    EXPECT_GT(time, stray->stop_sample) << "55h read before its frame had arrived";
  }
  EXPECT_TRUE(read);
  expect_interrupts_at_stop_bits(w, 2, 10);
  int irqs = 0;
  for (const TraceEvent &e : run.result.trace) {
    if (e.kind == TraceEvent::kIrq && e.time < 2 * sim::kMilli) ++irqs;
  }
  EXPECT_EQ(rises(w, "cpu_handler").size(), static_cast<size_t>(irqs));
  std::remove(run.vcd.c_str());
}

// Two RS-485 senders on one pair: each receiver takes what sampling the wired-AND gives, one
// interrupt for each character it samples, none where no frame ends.
TEST(WireFaults, TwoRs485SendersGiveEachReceiverWhatTheBusSamplesTo) {
  const WaveformRun run =
      with_waveform("rs485", {"--mode56", "rs485", "--plug", "rs422-56", "--keys", "2",
                              "--time-limit", "0.2", "--vcd-window", "0:1", "orvane", "300", "5"});
  const Waveform &w = run.w;
  for (const int com : {5, 6}) {
    const std::string name = "com" + std::to_string(com);
    expect_interrupts_at_stop_bits(w, com, 1);
    // What the handler read is what the bus sampled to.
    std::vector<int> sampled;
    for (const Sampled &f : sample_line(w.changes.at(name + "_rx"), kBitNs)) {
      sampled.push_back(f.data);
    }
    const auto rbr = between(channel_bytes(run.result, com).rbr, 0, sim::kMilli);
    ASSERT_FALSE(rbr.empty());
    EXPECT_EQ(
        std::vector<int>(sampled.begin(), sampled.begin() + std::min(sampled.size(), rbr.size())),
        rbr)
        << name;
  }
}

// A storm pulse is taken in no nanosecond: the file shows the pulse on its own line and on the
// card's, and the handler starts after it rose.
TEST(WireFaults, AStormPulseShowsOnItsLineAndTheCardsBeforeTheHandlerRuns) {
  const Key1Run run = key1("storm", "0:1", {"irq-storm:50"});
  const Waveform w = read_vcd(run.vcd);
  const std::vector<Nanos> storm = rises(w, "card_storm"), irq = rises(w, "card_irq");
  const std::vector<Nanos> handler = rises(w, "cpu_handler");
  ASSERT_GE(storm.size(), 2u);
  for (const Nanos t : storm)
    EXPECT_NE(std::find(irq.begin(), irq.end(), t), irq.end()) << "card_irq silent at " << t;
  ASSERT_GE(handler.size(), 2u);
  // Each run takes a rise of its own (the interrupt controller latches edges), one that came
  // at least the interrupt's entry before the run.
  for (size_t run = 0; run < handler.size(); ++run) {
    const Nanos latest = handler[run] - (sim::kInterruptAcknowledge + sim::kInterruptEntry);
    const auto taken = std::upper_bound(irq.begin(), irq.end(), latest) - irq.begin();
    EXPECT_GT(static_cast<size_t>(taken), run) << "the handler run at " << handler[run];
  }
  std::remove(run.vcd.c_str());
}

// Key 4: the card's IRQ line is the OR of its sources at every time stamp of the file.
TEST(WireFaults, TheCardsLineIsTheOrOfItsSourcesAtEveryTimeStamp) {
  const Waveform w =
      with_waveform("or", {"--plug", "x3", "--keys", "4", "--vcd-scopes",
                           "com1,com2,com3,com4,com5,com6,card", "orvane", "300", "5"})
          .w;
  std::vector<std::string> sources = {"card_rk_irq", "card_storm"};
  for (int com = 1; com <= 6; ++com)
    sources.push_back("com" + std::to_string(com) + "_intr");
  std::set<Nanos> times;
  for (const auto &[name, list] : w.changes) {
    for (const auto &change : list)
      times.insert(change.first);
  }
  auto level = [&w](const std::string &name, Nanos t) {
    char value = '0';
    for (const auto &[time, v] : w.changes.at(name)) {
      if (time > t) break;
      value = v;
    }
    return value == '1';
  };
  EXPECT_GE(rises(w, "card_rk_irq").size(), 1u);
  for (const Nanos t : times) {
    bool any = false;
    for (const std::string &name : sources)
      any = any || level(name, t);
    EXPECT_EQ(level("card_irq", t), any) << "at " << t;
  }
}

// A window after the run's end gives a file of the run's last values, and benchsim says so.
TEST(WireFaults, AWindowAfterTheRunsEndIsSaid) {
  const std::string vcd = temp_path("vcd_late.vcd");
  auto notes = [&vcd](const char *window, const char *scopes) {
    return benchsim::run_scenario(
               testing_bench::scenario({"--plug", "rs232-12", "--keys", "1", "--time-limit", "0.01",
                                        "--vcd", vcd, "--vcd-window", window, "--vcd-scopes",
                                        scopes, "orvane", "300", "5"}))
        .vcd_notes;
  };
  const std::vector<std::string> late = notes("50:60", "com1,com2");
  ASSERT_EQ(late.size(), 1u);
  EXPECT_NE(late[0].find("before the waveform's window starts at 50.000 ms"), std::string::npos)
      << late[0];
  EXPECT_TRUE(notes("1:2", "com1,com2").empty());
  // More lines than PulseView 0.4.2 opens is said too.
  const std::vector<std::string> wide = notes("1:2", "cpu,rk1,rk2,rk3");
  ASSERT_EQ(wide.size(), 1u);
  EXPECT_NE(wide[0].find("73 one-bit lines"), std::string::npos) << wide[0];
  std::remove(vcd.c_str());
}
