// The card: its decode at the jumpered base and its register map, where a character that a
// channel sends arrives (the plugs, the line drivers, the line mode of channels 5 and 6), the
// faults on its serial channels, and its one IRQ line, the OR of every source on it.
#include "sim/card.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace sim {
namespace {

using namespace uart_reg;

constexpr uint16_t kBase = 0x300;
constexpr uint8_t kOut2 = UART_MCR_OUT2, kDtr = UART_MCR_DTR;

// A card on its own clock, its channels at divisor 1, 8N1.
struct CardUnderTest {
  explicit CardUnderTest(const SerialWiring &wiring = {}, bool fitted = true)
      : card(clock, fitted, kBase, wiring) {
    for (int com = 1; com <= Card::kChannels; ++com) {
      write(com, UART_LCR, UART_LCR_DLAB);
      write(com, UART_DLL, 1);
      write(com, UART_DLM, 0);
      write(com, UART_LCR, 0x03);
    }
  }
  static uint16_t port(int com, uint8_t reg) {
    return static_cast<uint16_t>(kBase + 8 * (com - 1) + reg);
  }
  void write(int com, uint8_t reg, uint8_t value) { card.out(port(com, reg), value); }
  uint8_t read(int com, uint8_t reg) { return card.in(port(com, reg)); }
  void write_rk(uint8_t reg, uint8_t value) { card.out(kBase + Card::kRkOffset + reg, value); }
  void pass(Nanos span) { clock.advance_to(clock.now() + span); }

  // Sends `byte` from channel `from`, then for three character times reads every byte that a
  // channel receives; the channels that received one, each byte checked.
  std::vector<int> receivers_of(int from, uint8_t byte) {
    write(from, UART_TX, byte);
    std::vector<int> receivers;
    for (int step = 0; step < 30; ++step) {
      pass(10 * kMicro);
      for (int com = 1; com <= Card::kChannels; ++com) {
        if ((read(com, UART_LSR) & UART_LSR_DR) == 0) continue;
        EXPECT_EQ(read(com, UART_RX), byte) << "COM" << com;
        receivers.push_back(com);
      }
    }
    return receivers;
  }

  Clock clock;
  Card card;
};

TEST(Card, DecodesItsPortsFromTheBaseAndMapsTheChannelsAndTheRkBlock) {
  const struct {
    uint16_t base;
    bool fitted;
  } cases[] = {{0x300, true}, {0x100, true}, {0xFFE0, true}, {0x300, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "base " << std::hex << c.base << (c.fitted ? "" : ", not fitted"));
    Clock clock;
    Card card(clock, c.fitted, c.base, {});
    const auto at = [&](int offset) { return static_cast<uint16_t>(c.base + offset); };
    EXPECT_FALSE(card.decodes(at(-1)));
    EXPECT_EQ(card.decodes(at(0)), c.fitted);
    EXPECT_EQ(card.decodes(at(0x35)), c.fitted);  // past 0xFFFF, the sum wraps
    EXPECT_FALSE(card.decodes(at(0x36)));
    if (!c.fitted) continue;
    // Each channel's scratch register, eight ports apart, then the RK block's data registers.
    for (int com = 1; com <= Card::kChannels; ++com) {
      card.out(at(8 * (com - 1) + UART_SCR), static_cast<uint8_t>(0xA0 + com));
      EXPECT_EQ(card.uart(com).read(UART_SCR), 0xA0 + com);
      EXPECT_EQ(card.in(at(8 * (com - 1) + UART_SCR)), 0xA0 + com);
    }
    for (int channel = 1; channel <= RkBlock::kChannels; ++channel) {
      card.out(at(Card::kRkOffset + 2 * channel - 2), 0xFF);
      card.out(at(Card::kRkOffset + 2 * channel - 1), static_cast<uint8_t>(0x50 + channel));
      EXPECT_EQ(card.rk().direction(channel), 0xFF);
      EXPECT_EQ(card.rk().data(channel), 0x50 + channel);
      EXPECT_EQ(card.in(at(Card::kRkOffset + 2 * channel - 1)), 0x50 + channel);
    }
  }
}

TEST(Card, ACharacterArrivesWhereThePlugsAndTheDriversTakeIt) {
  const auto wiring = [](std::function<void(SerialWiring &)> set) {
    SerialWiring w;
    set(w);
    return w;
  };
  const SerialWiring none;
  const SerialWiring rs232_12 = wiring([](SerialWiring &w) { w.rs232_12 = true; });
  const SerialWiring rs232_34 = wiring([](SerialWiring &w) { w.rs232_34 = true; });
  const SerialWiring rs232_56 = wiring([](SerialWiring &w) { w.rs232_56 = true; });
  const SerialWiring rs422 = wiring([](SerialWiring &w) { w.rs422_56 = true; });
  const SerialWiring rs485 = wiring([](SerialWiring &w) {
    w.rs422_56 = true;
    w.mode56 = LineMode::kRs485;
  });
  const SerialWiring rs485_unplugged = wiring([](SerialWiring &w) { w.mode56 = LineMode::kRs485; });
  constexpr uint8_t O = kOut2, D = kDtr, OD = kOut2 | kDtr;
  const struct {
    const char *what;
    SerialWiring wiring;
    uint8_t mcr[6];  // of COM1 to COM6
    int from;
    std::vector<int> to;
  } cases[] = {
      {"an RS-232 plug joins its pair", rs232_12, {O, O, O, O, O, O}, 1, {2}},
      {"both ways", rs232_12, {O, O, O, O, O, O}, 2, {1}},
      {"the plug of pair 3-4 leaves 1-2 alone", rs232_34, {O, O, O, O, O, O}, 1, {}},
      {"pair 3-4", rs232_34, {O, O, O, O, O, O}, 4, {3}},
      {"the sender's RS-232 driver off", rs232_12, {0, O, O, O, O, O}, 1, {}},
      {"the receiver's own driver off", rs232_12, {O, 0, O, O, O, O}, 1, {2}},
      {"pair 5-6 over RS-232", rs232_56, {O, O, O, O, O, O}, 5, {6}},
      {"COM6 listening to its transceiver", rs232_56, {O, O, O, O, O, OD}, 5, {}},
      {"the RS-422 plug joins the transceivers", rs422, {0, 0, 0, 0, D, D}, 5, {6}},
      {"COM6 listening to its RS-232 receiver", rs422, {0, 0, 0, 0, D, O}, 5, {}},
      {"COM5's transceiver off", rs422, {0, 0, 0, 0, O, D}, 5, {}},
      {"RS-485: the transceiver hears itself", rs485, {0, 0, 0, 0, D, D}, 6, {5, 6}},
      {"RS-485 without a plug: the echo alone", rs485_unplugged, {0, 0, 0, 0, D, D}, 5, {5}},
      {"no plug: into the void", none, {OD, OD, OD, OD, OD, OD}, 5, {}},
      {"COM1 has no transceiver", rs485, {D, D, D, D, D, D}, 1, {}},
  };
  for (const auto &c : cases) {
    CardUnderTest t(c.wiring);
    for (int com = 1; com <= Card::kChannels; ++com)
      t.write(com, UART_MCR, c.mcr[com - 1]);
    EXPECT_EQ(t.receivers_of(c.from, 0x5A), c.to) << c.what;
    EXPECT_EQ(t.card.bytes_sent(c.from), 1u) << c.what;
  }
}

// COM1 sends 1, 2, 3 and 4 to COM2 over the RS-232 plug.
TEST(Card, SerialFaultsActOnTheChannelTheyName) {
  const auto fault = [](SerialFault::Kind kind, int com, uint64_t k) {
    SerialWiring w;
    w.rs232_12 = true;
    w.faults.push_back({kind, com, k});
    return w;
  };
  using F = SerialFault;
  const uint8_t kCorrupted = 2 ^ Card::kCorruptMask;
  const struct {
    const char *what;
    SerialWiring wiring;
    std::vector<uint8_t> received;
  } cases[] = {
      {"none", fault(F::kCorrupt, 3, 1), {1, 2, 3, 4}},
      {"the second byte into COM2 corrupted", fault(F::kCorrupt, 2, 2), {1, kCorrupted, 3, 4}},
      {"a fault of the sender's receiver", fault(F::kCorrupt, 1, 2), {1, 2, 3, 4}},
      {"a stray byte after the second", fault(F::kStray, 2, 2), {1, 2, Card::kStrayByte, 3, 4}},
      {"the sender dead", fault(F::kDead, 1, 0), {}},
      {"the receiver dead: it still hears", fault(F::kDead, 2, 0), {1, 2, 3, 4}},
      {"the sender falling silent after its second byte", fault(F::kDead, 1, 2), {1, 2}},
  };
  for (const auto &c : cases) {
    CardUnderTest t(c.wiring);
    t.write(1, UART_MCR, kOut2);
    std::vector<uint8_t> received;
    for (uint8_t byte = 1; byte <= 4; ++byte) {
      t.write(1, UART_TX, byte);
      for (int step = 0; step < 30; ++step) {
        t.pass(10 * kMicro);
        if (t.read(2, UART_LSR) & UART_LSR_DR) received.push_back(t.read(2, UART_RX));
      }
    }
    EXPECT_EQ(received, c.received) << c.what;
  }
}

// Every source on the card drives its one IRQ line: it is high while any of them is up, and
// the bench hears of each change once.
TEST(Card, TheIrqLineIsTheOrOfEverySource) {
  struct Source {
    const char *name;
    std::function<void(CardUnderTest &)> raise, clear;
  };
  const Source sources[] = {
      {"COM1's transmitter empty", [](CardUnderTest &t) { t.write(1, UART_IER, UART_IER_THRI); },
       [](CardUnderTest &t) { t.read(1, UART_IIR); }},
      {"COM6's transmitter empty", [](CardUnderTest &t) { t.write(6, UART_IER, UART_IER_THRI); },
       [](CardUnderTest &t) { t.read(6, UART_IIR); }},
      {"COM3's received byte",
       [](CardUnderTest &t) {
         t.write(3, UART_MCR, UART_MCR_LOOP);
         t.write(3, UART_IER, UART_IER_RDI);
         t.write(3, UART_TX, 0x41);
         t.pass(100 * kMicro);
       },
       [](CardUnderTest &t) { t.read(3, UART_RX); }},
      {"the RK block's loop check",
       [](CardUnderTest &t) {
         t.write_rk(4, 0x0F);  // RK channel 3 set up as the loop check sets it up
         t.write_rk(1, 0x00);
         t.write_rk(1, 0x10);  // line 4 of RK channel 1 rises
       },
       [](CardUnderTest &t) { t.write_rk(5, 0x00); }},
  };
  for (const Source &a : sources) {
    for (const Source &b : sources) {
      if (&a == &b) continue;
      SCOPED_TRACE(std::string(a.name) + ", then " + b.name);
      CardUnderTest t;
      std::vector<bool> changes;
      t.card.on_irq_change = [&](bool level) { changes.push_back(level); };
      a.raise(t);
      EXPECT_TRUE(t.card.irq());
      b.raise(t);
      a.clear(t);
      EXPECT_TRUE(t.card.irq());
      b.clear(t);
      EXPECT_FALSE(t.card.irq());
      EXPECT_EQ(changes, (std::vector<bool>{true, false}));
    }
  }
  // A card that is not fitted raises nothing.
  CardUnderTest t({}, false);
  for (const Source &s : sources)
    s.raise(t);
  EXPECT_FALSE(t.card.irq());
}

}  // namespace
}  // namespace sim
