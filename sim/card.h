// The ORVANE card: its I/O decode at the jumpered base, six 8250/16450 UART channels with their
// line drivers and what is plugged into them, the RK block, and its one IRQ line.
//
// The card answers from base + 0x00 to base + 0x35, each address the 16-bit sum of the base and
// an offset: channel k's eight registers at base + 8 * (k - 1), then the RK block's six.
//
// What the card does that the programs do not say (our choices):
// - MCR OUT2 (0x08) enables a channel's RS-232 line driver. Channels 5 and 6 also have an
//   RS-422/RS-485 transceiver, enabled by MCR DTR (0x01); while it is enabled the channel's UART
//   listens to the transceiver, otherwise to its RS-232 receiver. A channel whose enabled drivers
//   lead nowhere sends into the void.
// - Channels 5 and 6 each have a line-mode setting: RS-422 full duplex, or RS-485 half duplex, in
//   which the transceiver hears its own transmission (the echo path of the RS-485 test).
// - A UART's interrupt output is not gated by OUT2 on this card: every UART's output and the RK
//   block's interrupt are OR-ed onto the one IRQ line, computed in one place (update_irq).
// - A plug is wires: a character is on the receive line at the other end as it starts on the
//   sender's wire, bit by bit, and the receiver there samples it (see Uart8250). Each receive
//   line is a wired-AND of what drives it: the other end of a plug, the channel's own RS-485
//   transceiver hearing its transmission, a fault. Two RS-485 transceivers sending at once on
//   the pair give the low level wherever either sends low, and each receiver takes what
//   sampling that level gives.
// - The faults act on the wire: a corrupted character has its data bits inverted on the line
//   into the receiver; a stray character (55h, in the framing of the one it follows) starts on
//   the line as the K-th character's stop bit ends, so the receiver has it one character time
//   after the K-th.
// - An interrupt storm (a fault): the IRQ line pulses with nothing pending on the card. See
//   start_irq_storm.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "sim/clock.h"
#include "sim/rk_block.h"
#include "sim/signals.h"
#include "sim/uart8250.h"

namespace sim {

enum class LineMode { kRs422, kRs485 };

struct SerialFault {
  enum Kind { kCorrupt, kStray, kDead };
  Kind kind;
  int com;         // 1 to 6
  uint64_t k = 0;  // the K-th byte that the channel receives (corrupt, stray)

  bool operator==(const SerialFault &) const = default;
};

struct SerialWiring {
  bool rs232_12 = false, rs232_34 = false, rs232_56 = false;  // RS-232 loopback plugs of the pairs
  bool rs422_56 = false;  // the RS-422 plug joining channels 5 and 6
  LineMode mode56 = LineMode::kRs422;
  std::vector<SerialFault> faults;
  uint32_t uart_clock_hz = Uart8250::kDefaultClockHz;

  bool operator==(const SerialWiring &) const = default;
};

class Card {
 public:
  static constexpr int kChannels = 6;
  static constexpr uint16_t kRkOffset = 0x30;
  static constexpr uint16_t kDecodedPorts = 0x36;
  // What a corrupted byte becomes, and what a stray byte is.
  static constexpr uint8_t kCorruptMask = 0xFF;
  static constexpr uint8_t kStrayByte = 0x55;

  Card(Clock &clock, bool fitted, uint16_t base, const SerialWiring &wiring);
  Card(const Card &) = delete;
  Card &operator=(const Card &) = delete;

  bool fitted() const { return fitted_; }
  uint16_t base() const { return base_; }

  bool decodes(uint16_t port) const {
    return fitted_ && static_cast<uint16_t>(port - base_) < kDecodedPorts;
  }
  uint8_t in(uint16_t port);
  void out(uint16_t port, uint8_t value);

  Uart8250 &uart(int com) { return channels_[com - 1].uart; }
  const Uart8250 &uart(int com) const { return channels_[com - 1].uart; }
  uint64_t bytes_sent(int com) const { return channels_[com - 1].sent; }
  uint64_t bytes_received(int com) const { return channels_[com - 1].received; }

  RkBlock &rk() { return rk_; }
  const RkBlock &rk() const { return rk_; }

  bool irq() const { return irq_; }
  // Called whenever the IRQ line changes level.
  std::function<void(bool)> on_irq_change;

  // The storm: every `period` the line, if it is low, pulses high with no source on the card
  // behind it. The pulse ends when the interrupt controller acknowledges the line (the CPU has
  // taken it), or after half a period if nobody does (the line masked, or held off by a level in
  // service). Since it only rises on a low line, its edge is always a fresh request, and since it
  // ends at the acknowledge, a real source that rises meanwhile still holds the line high when
  // the handler runs, which then finds it: the pulse cannot swallow a real request's edge. A
  // pulse that times out leaves the edge latched if a real source rose under it (the line never
  // fell). One that falls before any acknowledge withdraws its request, as a real one would.
  void start_irq_storm(Nanos period);
  // The interrupt controller's acknowledge of this card's line.
  void irq_acknowledged();
  bool storm_pulse() const { return storm_pulse_; }

  // Reports the card's lines to the observer (none: null): each channel's, the RK block's, the
  // IRQ line and its sources that are not a channel's (the RK block's request, the storm's
  // pulse), and the characters on the serial wires. A transmit wire shows what the channel's
  // UART sends, whether or not its drivers lead anywhere, and nothing of a dead transmitter. A
  // receive wire shows each character put on the line into the channel's receiver, with the
  // faults applied, as it is put there (a stray one ahead of its start).
  void watch(SignalObserver *observer);

 private:
  enum class Path { kRs232, kTransceiver };
  struct Channel {
    explicit Channel(Clock &clock) : uart(clock) {}
    Uart8250 uart;
    uint64_t sent = 0, received = 0;
    bool dead = false;
    std::vector<uint64_t> corrupt_at, stray_after;
  };

  void frame_started(int com, const SerialFrame &frame);
  void put_on_line(int com, SerialLine::Driver driver, Path path, const SerialFrame &frame);
  int rs232_partner(int com) const;
  void update_irq();
  void storm_tick(Nanos period);
  void end_storm_pulse();

  Clock &clock_;
  bool fitted_;
  uint16_t base_;
  SerialWiring wiring_;
  static_assert(kChannels == 6);
  std::array<Channel, kChannels> channels_{Channel(clock_), Channel(clock_), Channel(clock_),
                                           Channel(clock_), Channel(clock_), Channel(clock_)};
  RkBlock rk_;
  bool irq_ = false;
  bool rk_irq_reported_ = false, storm_reported_ = false;
  bool storm_pulse_ = false;
  Clock::EventId storm_pulse_end_ = 0;
  SignalObserver *observer_ = nullptr;
};

}  // namespace sim
