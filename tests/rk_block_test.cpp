// The RK block: what a data register reads from its latch, its lines and the X3 plug's wires
// (wired-AND, pull-up, broken wires, lines held from outside, a faulty card), the interrupt of the
// loop check, and the eight-lines-at-once levels that it reports against each line's level.
#include "sim/rk_block.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace sim {
namespace {

int line(int channel, int bit) {
  return (channel - 1) * 8 + bit;
}

uint8_t direction_reg(int channel) {
  return static_cast<uint8_t>((channel - 1) * 2);
}
uint8_t data_reg(int channel) {
  return static_cast<uint8_t>((channel - 1) * 2 + 1);
}

TEST(RkBlock, ADataReadGivesTheOutputsAsWrittenAndTheInputLinesLevels) {
  struct Case {
    const char *what;
    X3Wiring wiring;
    uint8_t dir1, data1, dir2, data2;
    uint8_t read1, read2;
    uint8_t wires1;  // the levels of channel 1's lines on X3
  };
  X3Wiring none, plug;
  plug.channels_1_2 = true;
  X3Wiring broken = plug;
  broken.open[line(2, 0)] = true;
  X3Wiring held = plug;
  held.held_level[line(1, 1)] = X3Wiring::kLow;
  held.held_level[line(2, 2)] = X3Wiring::kHigh;
  X3Wiring faulty = plug;
  faulty.bad_bit_level[line(1, 0)] =
      X3Wiring::kHigh;  // an output that reads high whatever it drives
  faulty.bad_bit_level[line(2, 3)] = X3Wiring::kLow;  // an input that reads low whatever its wire
  const Case cases[] = {
      {"undriven lines are pulled high", none, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF},
      {"outputs read as written", none, 0xFF, 0x5A, 0x0F, 0x03, 0x5A, 0xF3, 0x5A},
      {"no plug: channel 2 does not hear channel 1", none, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF,
       0x00},
      {"the plug joins line n to line n", plug, 0xFF, 0x5A, 0x00, 0x00, 0x5A, 0x5A, 0x5A},
      // Two outputs on one wire: wired-AND, and each output still reads its own latch.
      {"outputs against each other", plug, 0xFF, 0xF0, 0xFF, 0x3C, 0xF0, 0x3C, 0x30},
      {"an output and an input of the other side", plug, 0x0F, 0x0A, 0xF0, 0x50, 0x5A, 0x5A, 0x5A},
      {"a broken wire leaves both ends alone", broken, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00},
      // Held low, line 1.1 pulls its wire low; held high, line 2.2 cannot lift a wire driven low.
      {"lines held from outside", held, 0x00, 0x00, 0xFF, 0xFB, 0xF9, 0xFB, 0xF9},
      {"a held line's own output reads its latch", held, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFD, 0xFD},
      // A faulty card's bit changes the read, not the wire: channel 2 hears line 1.0 low.
      {"a faulty card's bits", faulty, 0xFF, 0xFE, 0x00, 0x00, 0xFF, 0xF6, 0xFE},
  };
  for (const Case &c : cases) {
    RkBlock rk;
    rk.set_wiring(c.wiring);
    rk.write(direction_reg(1), c.dir1);
    rk.write(data_reg(1), c.data1);
    rk.write(direction_reg(2), c.dir2);
    rk.write(data_reg(2), c.data2);
    EXPECT_EQ(rk.read(data_reg(1)), c.read1) << c.what;
    EXPECT_EQ(rk.read(data_reg(2)), c.read2) << c.what;
    EXPECT_EQ(rk.read(direction_reg(1)), 0xFF) << c.what << ": direction registers are write-only";
    EXPECT_EQ(rk.data(1), c.data1) << c.what;
    uint8_t wires1 = 0;
    for (int bit = 0; bit < 8; ++bit)
      wires1 = static_cast<uint8_t>(wires1 | (rk.line_level(1, bit) ? 1u << bit : 0u));
    EXPECT_EQ(wires1, c.wires1) << c.what;
  }
}

TEST(RkBlock, TheChannel3PlugJoinsItsHalves) {
  X3Wiring wiring;
  wiring.channel_3_halves = true;
  wiring.open[line(3, 7)] = true;  // line 3 alone of the four pairs is broken
  RkBlock rk;
  rk.set_wiring(wiring);
  rk.write(direction_reg(3), 0x0F);
  rk.write(data_reg(3), 0x00);
  EXPECT_EQ(rk.read(data_reg(3)), 0x80);
  rk.write(data_reg(3), 0x05);
  EXPECT_EQ(rk.read(data_reg(3)), 0xD5);
}

TEST(RkBlock, TheLoopCheckRaisesTheInterruptAtEachRiseOfLine4UntilChannel3IsWritten) {
  struct Case {
    const char *what;
    uint8_t direction3;
    int interrupts;  // over writes of 0 to 255 to channel 1, channel 3 written after each one
  };
  const Case cases[] = {
      {"set up as the loop check", 0x0F, 8},
      {"channel 3 all inputs (the soak tester)", 0x00, 0},
      {"channel 3 all outputs", 0xFF, 0},
  };
  for (const Case &c : cases) {
    RkBlock rk;
    int changes = 0;
    rk.on_irq_change = [&] { ++changes; };
    rk.write(direction_reg(3), c.direction3);
    int interrupts = 0;
    for (int value = 0; value <= 255; ++value) {
      rk.write(data_reg(1), static_cast<uint8_t>(value));
      if (rk.irq()) {
        ++interrupts;
        rk.write(data_reg(1), static_cast<uint8_t>(value));  // no new rise: stays up
        EXPECT_TRUE(rk.irq()) << c.what;
        rk.write(data_reg(3), 0x00);
        EXPECT_FALSE(rk.irq()) << c.what;
      }
    }
    EXPECT_EQ(interrupts, c.interrupts) << c.what;
    EXPECT_EQ(changes, 2 * c.interrupts) << c.what;
  }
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
      if (next() % 6 == 0) wiring.held_level[line] = next() % 2 == 0;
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
