// The waveform: the frames on the serial wires bit by bit, and the file as real tools read it:
// sigrok-cli's UART decoder must find on each wire exactly the bytes that the trace shows
// written to THR and read from RBR, and GTKWave's vcd2fst must take the file.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "sim/cpu_timing.h"
#include "sim/rk_block.h"
#include "sim/uart8250.h"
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
ChannelBytes channel_bytes(const sim::Bench &bench, int com) {
  const uint16_t port = static_cast<uint16_t>(bench.card().base() + 8 * (com - 1));
  ChannelBytes bytes;
  bool dlab = false, hooked = false;
  for (const TraceEvent &e : bench.trace()) {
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
  benchsim::RunResult result;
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
  benchsim::Scenario s = testing_bench::scenario(words);
  s.bench.trace = true;
  run.result = benchsim::run_scenario(s);
  return run;
}

TEST(Waveform, TheWiresOfTheFirst20MsDecodeToTheBytesOfTheTrace) {
  const Key1Run run = key1("key1", "0:20");
  const sim::Bench &bench = *run.result.bench;
  const Nanos char_time = bench.card().uart(1).char_time();
  for (int com : {1, 2}) {
    const std::string name = "com" + std::to_string(com);
    const ChannelBytes bytes = channel_bytes(bench, com);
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
  const ChannelBytes bytes = channel_bytes(bench, 1);
  const Nanos char_time = bench.card().uart(1).char_time();
  expect_within(decoded(run.vcd, "com1_tx"), between(bytes.thr, 7500000, 12500000 - char_time),
                "com1_tx");
  expect_within(decoded(run.vcd, "com2_rx"),
                between(channel_bytes(bench, 2).rbr, 7500000 + 2 * char_time, 12500000), "com2_rx");
  std::remove(run.vcd.c_str());
}

// The 3rd byte that COM2 receives arrives altered, and one byte more after its 5th.
TEST(Waveform, ACorruptedAndAStrayByteShowOnTheReceiveWireWhereTheFaultsSay) {
  const Key1Run run = key1("faults", "0:20", {"corrupt:COM2:3", "stray:COM2:5"});
  const sim::Bench &bench = *run.result.bench;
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
  const auto rbr = between(channel_bytes(bench, 2).rbr, 0, 20 * sim::kMilli);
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
  const sim::Bench &bench = *run.result.bench;
  const Waveform w = read_vcd(run.vcd);
  int irqs = 0;
  for (const TraceEvent &e : bench.trace()) {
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
  const std::string vcd = temp_path("vcd_scopes.vcd");
  benchsim::Scenario s =
      testing_bench::scenario({"--plug", "x3", "--keys", "4", "--vcd", vcd, "--vcd-scopes",
                               "rk2,card", "orvane", "300", "5"});
  benchsim::run_scenario(s);
  const Waveform w = read_vcd(vcd);
  EXPECT_EQ(w.header.find("$scope module com1"), std::string::npos);
  EXPECT_EQ(w.header.find("$scope module rk1"), std::string::npos);
  for (const char *name : {"card_irq", "card_rk_irq", "rk2_dir[7]", "rk2_out[0]", "rk2_x3[3]"})
    EXPECT_NE(w.header.find(std::string(" ") + name + " $end"), std::string::npos) << name;
  // The RK block's request raises the card's line, and the file shows both.
  ASSERT_GE(w.changes.at("card_rk_irq").size(), 2u);
  EXPECT_EQ(w.changes.at("card_rk_irq"), w.changes.at("card_irq"));
  std::remove(vcd.c_str());
  for (const char *bad : {"rk", "com1,,pic", "com7", "card,"}) {
    EXPECT_THROW(benchsim::parse_options(
                     {"benchsim", "--vcd", "x.vcd", "--vcd-scopes", bad, "kettor", "300", "1"}),
                 std::invalid_argument)
        << bad;
  }
}

TEST(Waveform, TheWindowMustBeTwoTimesInOrder) {
  for (const char *bad : {"5", "5:", ":5", "10:5", "5:5", "a:b", "-1:5", "1:2:3", "1e12:2e12"}) {
    EXPECT_THROW(benchsim::parse_options(
                     {"benchsim", "--vcd", "x.vcd", "--vcd-window", bad, "kettor", "300", "1"}),
                 std::invalid_argument)
        << bad;
  }
  EXPECT_THROW(benchsim::parse_options({"benchsim", "--vcd-window", "0:5", "kettor", "300", "1"}),
               std::invalid_argument);
  const auto s = benchsim::parse_options(
                     {"benchsim", "--vcd", "x.vcd", "--vcd-window", "0.5:20", "kettor", "300", "1"})
                     .scenario;
  EXPECT_EQ(s.vcd_window.from, 500 * sim::kMicro);
  EXPECT_EQ(s.vcd_window.to, 20 * sim::kMilli);
}

}  // namespace

namespace sim {
namespace {

// A UART at divisor 1 with the given line settings, and the characters it starts on its wire.
struct Transmitter {
  explicit Transmitter(uint8_t lcr) {
    uart.on_frame = [this](const SerialFrame &f) { frames.push_back(f); };
    uart.write(uart_reg::UART_LCR, uart_reg::UART_LCR_DLAB);
    uart.write(uart_reg::UART_DLL, 1);
    uart.write(uart_reg::UART_LCR, lcr);
  }
  Clock clock;
  Uart8250 uart{clock};
  std::vector<SerialFrame> frames;
};

// A character's bits as the transmitter lays them out: the line settings, LSB first, the parity
// of each kind, and each bit's start rounded up to the nanosecond from the exact clock.
TEST(SerialFrame, BitsAndTheirTimesFollowTheLineSettings) {
  using namespace uart_reg;
  const struct {
    uint8_t lcr, byte;
    const char *levels;  // start, data, parity
  } cases[] = {
      {0x03, 0x41, "010000010"},                                     // 8N1 'A'
      {0x03 | UART_LCR_PARITY | UART_LCR_EPAR, 0x41, "0100000100"},  // even: two ones, 0
      {0x03 | UART_LCR_PARITY, 0x41, "0100000101"},                  // odd: 1
      {0x02 | UART_LCR_PARITY | UART_LCR_EPAR, 0x07, "011100001"},   // 7E1: three ones, 1
      {0x00 | UART_LCR_PARITY | UART_LCR_SPAR, 0xFF, "0111111"},     // 5 bits, stick parity 1
      {0x00 | UART_LCR_PARITY | UART_LCR_SPAR | UART_LCR_EPAR, 0x1F, "0111110"},  // stick 0
  };
  for (const auto &c : cases) {
    Transmitter t(c.lcr);
    t.clock.advance_to(1000);
    t.uart.write(UART_TX, c.byte);
    ASSERT_EQ(t.frames.size(), 1u);
    const SerialFrame &f = t.frames[0];
    std::string levels;
    for (int slot = 0; slot < f.slots(); ++slot)
      levels += f.level(slot) ? '1' : '0';
    EXPECT_EQ(levels, c.levels) << "LCR " << int(c.lcr);
    EXPECT_EQ(f.end, 1000 + t.uart.char_time());
  }
  // 115200 bit/s: a bit is 8680.555... ns.
  Transmitter t(0x03);
  t.uart.write(UART_TX, 0x00);
  t.uart.write(UART_TX, 0x00);  // back to back: starts where the first ends, exactly
  t.clock.advance_to(sim::kMilli);
  const std::vector<SerialFrame> &frames = t.frames;
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].slot_start(0), 0);
  EXPECT_EQ(frames[0].slot_start(1), 8681);
  EXPECT_EQ(frames[0].slot_start(2), 17362);
  EXPECT_EQ(frames[0].slot_start(9), 78125);
  EXPECT_EQ(frames[1].slot_start(0), 86806);  // 86805.55...
  EXPECT_EQ(frames[1].slot_start(1), 95487);  // 95486.11...
  EXPECT_EQ(frames[1].end, 173612);           // 173611.11...
  // In loopback the wire stays idle.
  t.uart.write(UART_MCR, UART_MCR_LOOP);
  t.uart.write(UART_TX, 0x55);
  EXPECT_EQ(frames.size(), 2u);
}

// The X3 levels that the RK block reports, against each line's level, over random registers on
// every plug with broken and stuck wires.
TEST(RkSignals, TheX3LevelsAreThoseOfEachLine) {
  struct Recorder : SignalObserver {
    void changed(Signal signal, int unit, uint32_t value) override {
      if (signal == Signal::kRkX3) x3[unit] = static_cast<uint8_t>(value);
    }
    void sent(int, const SerialFrame &) override {}
    void received(int, const SerialFrame &) override {}
    uint8_t x3[4] = {};
  } recorder;
  uint32_t seed = 12345;
  const auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 16; };
  for (int plug = 0; plug < 4; ++plug) {
    X3Wiring wiring;
    wiring.channels_1_2 = plug & 1;
    wiring.channel_3_halves = plug & 2;
    for (int line = 0; line < 24; ++line) {
      wiring.open[line] = next() % 5 == 0;
      if (next() % 6 == 0) wiring.stuck[line] = next() % 2 == 0;
    }
    RkBlock rk;
    rk.set_wiring(wiring);
    rk.watch(&recorder);
    for (int step = 0; step < 200; ++step) {
      rk.write(static_cast<uint8_t>(next() % 6), static_cast<uint8_t>(next()));
      for (int channel = 1; channel <= 3; ++channel) {
        for (int bit = 0; bit < 8; ++bit) {
          ASSERT_EQ((recorder.x3[channel] >> bit) & 1, rk.line_level(channel, bit) ? 1 : 0)
              << "plug " << plug << " step " << step << " channel " << channel << " bit " << bit;
        }
      }
    }
  }
}

}  // namespace
}  // namespace sim
