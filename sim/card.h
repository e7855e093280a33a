// The ORVANE card: its I/O decode at the jumpered base and its IRQ line. The card answers from
// base + 0x00 to base + 0x35 (each address the 16-bit sum of the base and an offset): six UART
// channels of eight addresses each, then the RK block's six registers. Every source of the card
// is OR-ed onto the one IRQ line, computed in one place.
#pragma once

#include <cstdint>
#include <functional>

#include "sim/rk_block.h"

namespace sim {

class Card {
 public:
  static constexpr uint16_t kRkOffset = 0x30;
  static constexpr uint16_t kDecodedPorts = 0x36;

  Card(bool fitted, uint16_t base) : fitted_(fitted), base_(base) {
    rk_.on_irq_change = [this] { update_irq(); };
  }
  Card(const Card &) = delete;
  Card &operator=(const Card &) = delete;

  bool fitted() const { return fitted_; }
  uint16_t base() const { return base_; }

  bool decodes(uint16_t port) const {
    return fitted_ && static_cast<uint16_t>(port - base_) < kDecodedPorts;
  }
  uint8_t in(uint16_t port);
  void out(uint16_t port, uint8_t value);

  RkBlock &rk() { return rk_; }
  const RkBlock &rk() const { return rk_; }

  bool irq() const { return irq_; }
  // Called whenever the IRQ line changes level.
  std::function<void(bool)> on_irq_change;

 private:
  void update_irq();

  bool fitted_;
  uint16_t base_;
  RkBlock rk_;
  bool irq_ = false;
};

}  // namespace sim
