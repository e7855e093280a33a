#include "sim/card.h"

namespace sim {

uint8_t Card::in(uint16_t port) {
  const auto offset = static_cast<uint16_t>(port - base_);
  if (offset >= kRkOffset) return rk_.read(static_cast<uint8_t>(offset - kRkOffset));
  return 0xFF;
}

void Card::out(uint16_t port, uint8_t value) {
  const auto offset = static_cast<uint16_t>(port - base_);
  if (offset >= kRkOffset) rk_.write(static_cast<uint8_t>(offset - kRkOffset), value);
}

void Card::update_irq() {
  const bool level = fitted_ && rk_.irq();
  if (level == irq_) return;
  irq_ = level;
  if (on_irq_change) on_irq_change(level);
}

}  // namespace sim
