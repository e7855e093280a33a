// The card's RK block: three 8-bit channels, each a direction register (a set bit makes that line
// an output) and a data register, with their 24 lines out on connector X3.
//
// What the block does that the programs do not say (our choices):
// - A data register's read gives its output bits as last written and the levels of its input
//   lines. Lines joined by a plug form one wire: two outputs with different levels, or an output
//   against a line held from outside, give low (wired-AND); an undriven wire reads high.
// - The interrupt: while RK channel 3 is set up as the loop check sets it up (direction 0x0F:
//   lines 0 to 3 outputs, 4 to 7 inputs), every write to RK channel 1's data register that takes
//   line 4 from low to high raises the block's interrupt request, which stays up until RK
//   channel 3's data register is next written. A check that writes 0 to 255 to RK channel 1 thus
//   sees eight interrupts. Nothing else raises it, so the soak tester never does.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "sim/signals.h"

namespace sim {

// What is fitted on X3 and what is wrong with it or with the card.
struct X3Wiring {
  bool channels_1_2 = false;      // line n of RK channel 1 joined to line n of RK channel 2
  bool channel_3_halves = false;  // RK channel 3: line 4+n joined to line n
  // Per line (index (channel - 1) * 8 + bit): the wire in the plug is broken.
  std::array<bool, 24> open{};
  // Levels, as the two arrays below hold them.
  static constexpr bool kLow = false, kHigh = true;
  // A line held at this level from outside.
  std::array<std::optional<bool>, 24> held_level{};
  // A faulty card: the bit of the data register reads this level whatever was written.
  std::array<std::optional<bool>, 24> bad_bit_level{};

  bool operator==(const X3Wiring &) const = default;
};

class RkBlock {
 public:
  static constexpr int kChannels = 3;

  void set_wiring(const X3Wiring &wiring);
  const X3Wiring &wiring() const { return wiring_; }

  // Registers by offset from the block's first register: 0 direction 1, 1 data 1, 2 direction 2 ...
  uint8_t read(uint8_t reg) const;
  void write(uint8_t reg, uint8_t value);

  uint8_t direction(int channel) const { return direction_[channel - 1]; }
  uint8_t data(int channel) const { return latch_[channel - 1]; }

  // The level on a line of X3 (channel 1 to 3, bit 0 to 7).
  bool line_level(int channel, int bit) const;

  bool irq() const { return irq_; }
  std::function<void()> on_irq_change;

  // Reports each channel's direction, output latch and X3 levels to the observer (none: null).
  void watch(SignalObserver *observer);

 private:
  bool drives(int line, bool *level) const;
  bool net_level(int line) const;
  void set_irq(bool level);
  uint8_t x3_levels(int channel) const;
  void report(int channel_written);

  X3Wiring wiring_;
  std::array<uint8_t, kChannels> direction_{};
  std::array<uint8_t, kChannels> latch_{};
  bool irq_ = false;
  SignalObserver *observer_ = nullptr;
  std::array<uint8_t, kChannels> x3_reported_{};
  // The wiring per channel as masks, for the X3 levels of all eight lines at once.
  std::array<uint8_t, kChannels> open_{}, stuck_low_{};
};

}  // namespace sim
