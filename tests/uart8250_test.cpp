#include "sim/uart8250.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <utility>
#include <vector>

namespace sim {
namespace {

using namespace uart_reg;

constexpr uint8_t k8N1 = 0x03;
// One 8N1 character at divisor 1 and 1.8432 MHz: 160 clocks, 86805.555... ns.
constexpr Nanos kByteNs = 86806;  // rounded up

class UartTest : public ::testing::Test {
 protected:
  UartTest() {
    uart.on_transmit = [this](uint8_t byte) { sent.emplace_back(clock.now(), byte); };
    uart.on_irq_change = [this] {
      ++irq_changes;
      EXPECT_NE(uart.irq(), last_irq) << "called without a change";
      last_irq = uart.irq();
    };
  }

  void set_line(uint8_t lcr, uint16_t divisor) {
    uart.write(UART_LCR, UART_LCR_DLAB);
    uart.write(UART_DLL, divisor & 0xFF);
    uart.write(UART_DLM, divisor >> 8);
    uart.write(UART_LCR, lcr);
  }
  uint8_t iir() { return uart.read(UART_IIR); }
  uint8_t lsr() { return uart.read(UART_LSR); }

  Clock clock;
  Uart8250 uart{clock};
  std::vector<std::pair<Nanos, uint8_t>> sent;
  int irq_changes = 0;
  bool last_irq = false;
};

TEST_F(UartTest, ResetValuesAreThoseOfAReset8250) {
  EXPECT_EQ(uart.read(UART_IER), 0x00);
  EXPECT_EQ(iir(), 0x01);
  EXPECT_EQ(uart.read(UART_LCR), 0x00);
  EXPECT_EQ(uart.read(UART_MCR), 0x00);
  EXPECT_EQ(lsr(), 0x60);
  EXPECT_EQ(uart.read(UART_MSR), 0x00);
  EXPECT_EQ(uart.divisor(), 0);
  EXPECT_FALSE(uart.irq());

  set_line(k8N1, 1);
  uart.write(UART_IER, UART_IER_RDI | UART_IER_THRI);
  uart.write(UART_MCR, UART_MCR_OUT2);
  uart.write(UART_TX, 0x41);
  uart.receive(0x42);
  EXPECT_TRUE(uart.irq());
  uart.reset();
  EXPECT_FALSE(uart.irq());
  EXPECT_EQ(uart.ier(), 0);
  EXPECT_EQ(uart.lcr(), 0);
  EXPECT_EQ(uart.mcr(), 0);
  EXPECT_EQ(uart.divisor(), 0);
  EXPECT_EQ(uart.lsr_peek(), 0x60);
  EXPECT_EQ(uart.iir_peek(), 0x01);
  clock.advance_to(kSecond);
  EXPECT_TRUE(sent.empty()) << "reset abandons the character being sent";
}

TEST_F(UartTest, DlabRoutesOffsets0And1ToTheDivisorLatch) {
  uart.write(UART_LCR, UART_LCR_DLAB | k8N1);
  uart.write(0, 0x34);
  uart.write(1, 0x12);
  EXPECT_EQ(uart.divisor(), 0x1234);
  EXPECT_EQ(uart.ier(), 0x00);
  EXPECT_EQ(uart.lsr_peek(), 0x60) << "a DLL write is not a THR write";
  EXPECT_EQ(uart.read(0), 0x34);
  EXPECT_EQ(uart.read(1), 0x12);

  uart.write(UART_LCR, k8N1);
  uart.write(1, 0x05);
  EXPECT_EQ(uart.ier(), 0x05);
  EXPECT_EQ(uart.read(1), 0x05);
  EXPECT_EQ(uart.divisor(), 0x1234);
  uart.write(0, 0x41);
  EXPECT_EQ(uart.lsr_peek() & UART_LSR_TEMT, 0) << "THR reached, the transmitter started";

  uart.write(UART_FCR, 0xC7);  // no FIFO to enable: nothing changes
  EXPECT_EQ(iir() & 0xC0, 0);
  uart.write(UART_SCR, 0xA5);
  EXPECT_EQ(uart.read(UART_SCR), 0xA5);
}

TEST(UartTiming, CharacterTimeFollowsTheFrameDivisorAndClock) {
  struct Case {
    uint8_t lcr;
    uint16_t divisor;
    uint32_t hz;
    Nanos ns;  // the exact time, rounded up
  };
  const Case cases[] = {
      {0x03, 1, 1843200, 86806},       // 8N1, 10 bits: 86805.56
      {0x1F, 1, 1843200, 104167},      // 8E2, 12 bits: 104166.67
      {0x0A, 1, 1843200, 86806},       // 7O1, 10 bits
      {0x04, 1, 1843200, 65105},       // 5 bits, 1.5 stop: 7.5 bits, 65104.17
      {0x00, 1, 1843200, 60764},       // 5N1, 7 bits: 60763.89
      {0x03, 12, 1843200, 1041667},    // 9600 bit/s
      {0x03, 0, 1843200, 5688888889},  // divisor 0 counts as 65536
      {0x03, 13, 24000000, 86667},     // another clock: 86666.67
      {0x03, 1, 1600000, 100000},      // an exact one: 100 us
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "lcr " << int(c.lcr) << " divisor " << c.divisor);
    Clock clock;
    Uart8250 uart(clock);
    uart.set_clock_hz(c.hz);
    uart.write(UART_LCR, UART_LCR_DLAB);
    uart.write(UART_DLL, c.divisor & 0xFF);
    uart.write(UART_DLM, c.divisor >> 8);
    uart.write(UART_LCR, c.lcr);
    EXPECT_EQ(uart.char_time(), c.ns);

    Nanos left_at = -1;
    uart.on_transmit = [&](uint8_t) { left_at = clock.now(); };
    uart.write(UART_TX, 0x00);
    clock.advance_to(c.ns - 1);
    EXPECT_EQ(left_at, -1);
    clock.advance_to(c.ns);
    EXPECT_EQ(left_at, c.ns);
  }
}

TEST_F(UartTest, ThreAndTemtFollowTheHoldingAndShiftRegisters) {
  set_line(k8N1, 1);
  uart.write(UART_TX, 0x41);
  EXPECT_EQ(lsr(), UART_LSR_THRE) << "the byte moved to the shift register at once";
  uart.write(UART_TX, 0x42);
  EXPECT_EQ(lsr(), 0x00);

  clock.advance_to(kByteNs - 1);
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(lsr(), 0x00);
  clock.advance_to(kByteNs);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], std::make_pair(kByteNs, uint8_t{0x41}));
  EXPECT_EQ(lsr(), UART_LSR_THRE);

  // The second byte started at the exact end of the first (86805.56 ns), not at 86806.
  const Nanos second_end = 173612;  // 173611.11 rounded up
  clock.advance_to(second_end - 1);
  EXPECT_EQ(sent.size(), 1u);
  clock.advance_to(second_end);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1], std::make_pair(second_end, uint8_t{0x42}));
  EXPECT_EQ(lsr(), UART_LSR_THRE | UART_LSR_TEMT);

  // After an idle line, a character starts at the THR write.
  clock.advance_to(1000000);
  uart.write(UART_TX, 0x43);
  clock.advance_to(1000000 + kByteNs);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2].first, 1000000 + kByteNs);
}

TEST_F(UartTest, ShortWordsSendAndKeepOnlyTheirDataBits) {
  set_line(0x00, 1);  // 5 data bits
  uart.write(UART_TX, 0xFF);
  clock.advance_to(kSecond);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].second, 0x1F);
  uart.receive(0xFF);
  EXPECT_EQ(uart.read(UART_RX), 0x1F);
}

TEST_F(UartTest, HundredThousandBackToBackBytesDoNotDrift) {
  constexpr int kBytes = 100000;
  set_line(k8N1, 1);
  int written = 0;
  uart.on_transmit = [&](uint8_t byte) {
    sent.emplace_back(clock.now(), byte);
    if (written < kBytes) uart.write(UART_TX, static_cast<uint8_t>(written++));
  };
  uart.write(UART_TX, static_cast<uint8_t>(written++));
  uart.write(UART_TX, static_cast<uint8_t>(written++));

  const auto wall_start = std::chrono::steady_clock::now();
  clock.advance_to(10 * kSecond);
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - wall_start;
  std::printf("[ info     ] %d bytes in %.3f s of wall time\n", kBytes, wall.count());

  ASSERT_EQ(sent.size(), static_cast<size_t>(kBytes));
  for (int k = 1; k <= kBytes; ++k) {
    // The k-th byte ends after k x 160 clocks at 1.8432 MHz, exactly, rounded up to 1 ns.
    const Nanos exact_up = (k * 160 * kSecond + 1843199) / 1843200;
    ASSERT_EQ(sent[k - 1].first, exact_up) << "byte " << k;
    ASSERT_EQ(sent[k - 1].second, static_cast<uint8_t>(k - 1));
  }
  EXPECT_EQ(sent.back().first, 8680555556);  // 100000 x 86805.555... ns
}

TEST(UartIir, ReportsTheHighestPendingCause) {
  struct Case {
    uint8_t ier;
    bool overrun, data, modem_delta;  // the THR is empty throughout
    uint8_t iir;
  };
  const Case cases[] = {
      {0x0F, true, true, true, UART_IIR_RLSI},   {0x0B, true, true, true, UART_IIR_RDI},
      {0x0F, false, true, true, UART_IIR_RDI},   {0x0F, false, false, true, UART_IIR_THRI},
      {0x08, true, true, true, UART_IIR_MSI},    {0x04, false, true, true, UART_IIR_NO_INT},
      {0x00, true, true, true, UART_IIR_NO_INT},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "ier " << int(c.ier) << " overrun " << c.overrun);
    Clock clock;
    Uart8250 uart(clock);
    uart.write(UART_IER, c.ier);
    if (c.overrun) uart.receive(1);
    if (c.data) uart.receive(2);
    if (c.modem_delta) uart.set_modem_inputs(UART_MSR_CTS);
    EXPECT_EQ(uart.read(UART_IIR), c.iir);
    EXPECT_EQ(uart.irq(), c.iir != UART_IIR_NO_INT);
  }
}

TEST_F(UartTest, ClearingEachCauseUncoversTheNext) {
  uart.write(UART_IER, 0x0F);  // THR empty: the THRE interrupt is pending at once
  uart.receive(1);
  uart.receive(2);  // overrun
  uart.set_modem_inputs(UART_MSR_DSR);
  EXPECT_EQ(iir(), UART_IIR_RLSI);
  EXPECT_EQ(lsr(), UART_LSR_DR | UART_LSR_OE | UART_LSR_THRE | UART_LSR_TEMT);
  EXPECT_EQ(iir(), UART_IIR_RDI);
  EXPECT_EQ(iir(), UART_IIR_RDI) << "reading IIR clears only a THRE report";
  EXPECT_EQ(uart.read(UART_RX), 2);
  EXPECT_EQ(iir(), UART_IIR_THRI);
  EXPECT_TRUE(uart.irq()) << "the modem status change is still pending";
  EXPECT_EQ(iir(), UART_IIR_MSI);
  EXPECT_EQ(uart.read(UART_MSR), UART_MSR_DSR | UART_MSR_DDSR);
  EXPECT_EQ(uart.read(UART_MSR), UART_MSR_DSR);
  EXPECT_FALSE(uart.irq());
  EXPECT_EQ(iir(), UART_IIR_NO_INT);
}

TEST_F(UartTest, ThreInterruptIsRaisedByEnablingAndByEmptyingAndClearedByIir) {
  set_line(k8N1, 1);
  uart.write(UART_IER, UART_IER_THRI);
  EXPECT_TRUE(uart.irq()) << "enabled with THR empty";
  EXPECT_EQ(iir(), UART_IIR_THRI);
  EXPECT_FALSE(uart.irq()) << "reading IIR acknowledged it";
  EXPECT_EQ(iir(), UART_IIR_NO_INT);
  uart.write(UART_IER, UART_IER_THRI);
  EXPECT_FALSE(uart.irq()) << "rewriting the same enable is no new switch-on";

  uart.write(UART_TX, 0x41);
  EXPECT_TRUE(uart.irq()) << "the byte went on to the shift register, THR is empty again";
  uart.write(UART_TX, 0x42);
  EXPECT_FALSE(uart.irq()) << "writing THR clears it";
  clock.advance_to(kByteNs - 1);
  EXPECT_FALSE(uart.irq());
  clock.advance_to(kByteNs);
  EXPECT_TRUE(uart.irq()) << "0x42 moved on";
  EXPECT_EQ(sent.size(), 1u);

  uart.write(UART_IER, 0);
  EXPECT_FALSE(uart.irq());
  uart.write(UART_IER, UART_IER_THRI);
  EXPECT_TRUE(uart.irq()) << "switched off and on with THR empty";
  EXPECT_EQ(irq_changes, 7);
}

TEST_F(UartTest, OverrunLosesTheOldByteAndReadingLsrClearsIt) {
  set_line(k8N1, 1);
  uart.write(UART_IER, UART_IER_RLSI);
  uart.receive(0x11);
  EXPECT_FALSE(uart.irq());
  uart.receive(0x22);
  EXPECT_TRUE(uart.irq());
  EXPECT_EQ(uart.peek_rbr(), 0x22);
  EXPECT_EQ(lsr(), UART_LSR_DR | UART_LSR_OE | UART_LSR_THRE | UART_LSR_TEMT);
  EXPECT_FALSE(uart.irq());
  EXPECT_EQ(lsr(), UART_LSR_DR | UART_LSR_THRE | UART_LSR_TEMT);
  EXPECT_EQ(uart.read(UART_RX), 0x22);
  EXPECT_EQ(lsr(), UART_LSR_THRE | UART_LSR_TEMT);

  uart.receive(0x33, UART_LSR_FE);
  EXPECT_TRUE(uart.irq());
  EXPECT_EQ(lsr(), UART_LSR_DR | UART_LSR_FE | UART_LSR_THRE | UART_LSR_TEMT);
}

TEST_F(UartTest, ReceivedDataInterruptFollowsDr) {
  set_line(k8N1, 1);
  uart.write(UART_IER, UART_IER_RDI);
  clock.advance_to(5000);
  uart.receive(0x5A);
  EXPECT_TRUE(uart.irq());
  EXPECT_EQ(iir(), UART_IIR_RDI);
  EXPECT_TRUE(uart.irq()) << "reading IIR does not clear received data";
  EXPECT_EQ(uart.read(UART_RX), 0x5A);
  EXPECT_FALSE(uart.irq());
  EXPECT_EQ(iir(), UART_IIR_NO_INT);
  EXPECT_EQ(irq_changes, 2);
}

TEST_F(UartTest, LoopbackSendsToTheOwnReceiverAndNotTheLine) {
  set_line(k8N1, 1);
  uart.write(UART_IER, UART_IER_RDI);
  uart.write(UART_MCR, UART_MCR_LOOP | UART_MCR_DTR | UART_MCR_RTS);
  EXPECT_EQ(uart.read(UART_MSR), UART_MSR_CTS | UART_MSR_DSR | UART_MSR_DCTS | UART_MSR_DDSR);
  EXPECT_EQ(uart.read(UART_MSR), UART_MSR_CTS | UART_MSR_DSR);

  uart.receive(0x99);
  EXPECT_EQ(uart.lsr_peek() & UART_LSR_DR, 0) << "the line is cut off from the receiver";

  uart.write(UART_TX, 0xC3);
  clock.advance_to(kByteNs - 1);
  EXPECT_FALSE(uart.irq());
  clock.advance_to(kByteNs);
  EXPECT_TRUE(uart.irq());
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(uart.read(UART_RX), 0xC3);

  uart.write(UART_MCR, UART_MCR_OUT2);
  uart.write(UART_TX, 0x3C);
  clock.advance_to(2 * kByteNs + 1000);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].second, 0x3C);
  EXPECT_EQ(uart.lsr_peek() & UART_LSR_DR, 0);
}

TEST(UartLifetime, DestroyingAUartCancelsItsPendingCharacter) {
  Clock clock;
  {
    Uart8250 uart(clock);
    uart.write(UART_TX, 0x41);
  }
  EXPECT_FALSE(clock.next_event_time().has_value());
}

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

}  // namespace
}  // namespace sim

// ---------------------------------------------------------------------------------------------
// The receiver, from its line's level.

namespace sim {
namespace {

using namespace uart_reg;

// A sender and a receiver on one clock, the sender's wire put on the receiver's line.
struct Wire {
  explicit Wire(uint16_t divisor = 1, uint8_t lcr = 0x03, uint16_t rx_divisor = 0,
                uint8_t rx_lcr = 0xFF) {
    set_line(tx, lcr, divisor);
    set_line(rx, rx_lcr == 0xFF ? lcr : rx_lcr, rx_divisor ? rx_divisor : divisor);
    tx.on_frame = [this](const SerialFrame &f) { rx.put_on_line(SerialLine::kPartner, f); };
    rx.on_receive = [this](uint8_t byte, uint8_t errors) {
      got.push_back({clock.now(), byte, errors});
    };
    rx.write(UART_IER, UART_IER_RDI);
  }
  static void set_line(Uart8250 &u, uint8_t lcr, uint16_t divisor) {
    u.write(UART_LCR, UART_LCR_DLAB);
    u.write(UART_DLL, divisor & 0xFF);
    u.write(UART_DLM, divisor >> 8);
    u.write(UART_LCR, lcr);
  }
  struct Got {
    Nanos at;
    uint8_t byte, errors;
    bool operator==(const Got &) const = default;
  };
  Clock clock;
  Uart8250 tx{clock}, rx{clock};
  std::vector<Got> got;
};

// RBR is loaded and the interrupt raised at the stop bit's sample, its middle: 9.5 bits after
// the start bit's fall for 8N1, 10.5 with parity, rounded up to the nanosecond; not before.
TEST(UartReceiver, HandsTheByteOverAtTheStopBitsMiddle) {
  struct Case {
    uint16_t divisor;
    uint8_t lcr;
    double bits;
  };
  for (const Case c : {Case{1, 0x03, 9.5}, Case{12, 0x03, 9.5}, Case{1, 0x1A, 9.5},
                       Case{3, 0x0B, 10.5}, Case{2, 0x00, 6.5}}) {
    SCOPED_TRACE(testing::Message() << "divisor " << c.divisor << " lcr " << int(c.lcr));
    Wire w(c.divisor, c.lcr);
    w.clock.advance_to(1000);
    w.tx.write(UART_TX, 0x5A);
    const double bit_ns = 16.0 * c.divisor * 1e9 / Uart8250::kDefaultClockHz;
    const auto due = static_cast<Nanos>(std::ceil(1000 + c.bits * bit_ns));
    w.clock.advance_to(due - 1);
    EXPECT_FALSE(w.rx.irq());
    EXPECT_EQ(w.rx.lsr_peek() & UART_LSR_DR, 0);
    w.clock.advance_to(due);
    EXPECT_TRUE(w.rx.irq());
    const uint8_t mask = static_cast<uint8_t>(0xFF >> (3 - (c.lcr & 3)));
    ASSERT_EQ(w.got.size(), 1u);
    EXPECT_EQ(w.got[0], (Wire::Got{due, static_cast<uint8_t>(0x5A & mask), 0}));
    EXPECT_EQ(w.rx.read(UART_RX), 0x5A & mask);
  }
}

// A receiver set to 7 data bits takes an 8-bit sender's bit 7 for its stop bit: low is a framing
// error, the byte handed over all the same; and it resynchronises on that low as a start bit.
TEST(UartReceiver, ALowStopBitIsAFramingErrorAndTheByteIsStillHandedOver) {
  Wire w(1, 0x03, 1, 0x02);
  w.tx.write(UART_TX, 0xC1);  // bit 7 high: a good stop bit for 7N1
  w.clock.advance_to(kMilli);
  w.tx.write(UART_TX, 0x41);  // bit 7 low
  w.clock.advance_to(2 * kMilli);
  ASSERT_GE(w.got.size(), 2u);
  EXPECT_EQ(w.got[0].byte, 0x41);
  EXPECT_EQ(w.got[0].errors, 0);
  EXPECT_EQ(w.got[1].byte, 0x41);
  EXPECT_EQ(w.got[1].errors, UART_LSR_FE);
  EXPECT_EQ(w.rx.read(UART_LSR) & (UART_LSR_FE | UART_LSR_DR), UART_LSR_FE | UART_LSR_DR);
  // The low stop bit was taken for a start bit: one more character, of the stop bits' highs.
  ASSERT_EQ(w.got.size(), 3u);
  EXPECT_EQ(w.got[2].byte, 0x7F);
}

// A low shorter than half the receiver's bit is noise: no character.
TEST(UartReceiver, AStartBitHighAgainAtItsMiddleIsNoise) {
  Wire w(1, 0x03, 12, 0x03);  // a fast sender, a receiver at a twelfth of its rate
  w.tx.write(UART_TX, 0xFF);  // low only for its start bit: a twelfth of the receiver's bit
  w.clock.advance_to(10 * kMilli);
  EXPECT_TRUE(w.got.empty());
  EXPECT_FALSE(w.rx.irq());
}

// Two drivers at once: the receiver samples their wired-AND.
TEST(UartReceiver, TwoDriversAtOnceGiveTheWiredAnd) {
  Wire w;
  Clock &clock = w.clock;
  Uart8250 other(clock);
  Wire::set_line(other, 0x03, 1);
  other.on_frame = [&w](const SerialFrame &f) { w.rx.put_on_line(SerialLine::kEcho, f); };
  w.tx.write(UART_TX, 0x0F);
  other.write(UART_TX, 0xF3);
  clock.advance_to(kMilli);
  ASSERT_EQ(w.got.size(), 1u);
  EXPECT_EQ(w.got[0].byte, 0x03);
  // Three microseconds apart: one low period, one character, from the first fall (the second
  // start bit ends before the middle of the first's bit 0).
  w.got.clear();
  w.tx.write(UART_TX, 0xFF);
  clock.advance_to(clock.now() + 3000);
  other.write(UART_TX, 0xFF);
  clock.advance_to(clock.now() + kMilli);
  ASSERT_EQ(w.got.size(), 1u);
  EXPECT_EQ(w.got[0].byte, 0xFF);
  EXPECT_EQ(w.got[0].errors, 0);
}

// The fast path for a character alone on its line against sampling each bit off the line.
TEST(UartReceiver, TheFastPathSamplesAsThePlainOne) {
  std::mt19937 random(22);
  for (int round = 0; round < 200; ++round) {
    const uint8_t lcr = static_cast<uint8_t>(random() & 0x3F);
    const auto divisor = static_cast<uint16_t>(1 + random() % 4);
    const auto rx_lcr = static_cast<uint8_t>(random() % 4 == 0 ? random() & 0x3F : lcr);
    Wire fast(divisor, lcr, divisor, rx_lcr), plain(divisor, lcr, divisor, rx_lcr);
    plain.rx.set_plain_sampling(true);
    for (int i = 0; i < 8; ++i) {
      const auto byte = static_cast<uint8_t>(random());
      const Nanos gap = static_cast<Nanos>(random() % 200000);
      for (Wire *w : {&fast, &plain}) {
        w->clock.advance_to(w->clock.now() + gap);
        w->tx.write(UART_TX, byte);
      }
    }
    fast.clock.advance_to(kSecond);
    plain.clock.advance_to(kSecond);
    SCOPED_TRACE(testing::Message() << "lcr " << int(lcr) << " rx lcr " << int(rx_lcr));
    EXPECT_EQ(fast.got, plain.got);
    EXPECT_FALSE(fast.got.empty());
  }
}

}  // namespace
}  // namespace sim
