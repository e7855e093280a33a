/*
 * Models three 8-bit port channels whose 24 lines can be joined by a plug, held from outside or
 * faulty. Register writes store the direction or latch byte, tell the observer, and for data
 * writes then update the interrupt request; register reads combine the latch with levels worked
 * out from the wiring. Levels are computed on demand in two ways that must agree: net_level
 * follows one line, while x3_levels handles a whole channel through masks that set_wiring derives.
 * Channels count from 1, the arrays from 0.
 */
#include "sim/rk_block.h"

namespace sim {

namespace {

constexpr uint8_t kLoopCheckDirection = 0x0F;
constexpr uint8_t kStrobeBit = 0x10;  // line 4 of RK channel 1

int line_index(int channel, int bit) {
  return (channel - 1) * 8 + bit;
}

// The line on the other end of a line's plug wire, or -1.
int partner(const X3Wiring &w, int line) {
  const int channel = line / 8 + 1, bit = line % 8;
  if (w.channels_1_2 && channel == 1) return line_index(2, bit);
  if (w.channels_1_2 && channel == 2) return line_index(1, bit);
  // Flipping bit 2 of the bit number pairs the halves both ways: bit 1 gives bit 5, and bit 5
  // gives bit 1.
  if (w.channel_3_halves && channel == 3) return line_index(3, bit ^ 4);
  return -1;
}

}  // namespace

bool RkBlock::drives(int line, bool *level) const {
  const int channel = line / 8 + 1, bit = line % 8;
  if ((direction_[channel - 1] >> bit) & 1) {
    *level = (latch_[channel - 1] >> bit) & 1;
    return true;
  }
  return false;
}

bool RkBlock::net_level(int line) const {
  // A wire joins at most two lines; a broken wire leaves each line alone.
  int lines[2] = {line, -1};
  const int other = partner(wiring_, line);
  // A break recorded at either end separates both lines.
  if (other >= 0 && !wiring_.open[line] && !wiring_.open[other]) lines[1] = other;

  bool level = true;  // undriven: pulled high
  for (int l : lines) {
    if (l < 0) continue;
    bool driven = false;
    if (drives(l, &driven)) level = level && driven;
    if (wiring_.held_level[l]) level = level && *wiring_.held_level[l];
  }
  return level;
}

bool RkBlock::line_level(int channel, int bit) const {
  return net_level(line_index(channel, bit));
}

uint8_t RkBlock::read(uint8_t reg) const {
  const int channel = reg / 2 + 1;
  if (reg % 2 == 0) return 0xFF;  // direction registers are write-only
  uint8_t value = 0;
  for (int bit = 0; bit < 8; ++bit) {
    const int line = line_index(channel, bit);
    bool level;
    // Tested first, so a faulty bit overrides outputs and inputs alike.
    if (wiring_.bad_bit_level[line]) {
      level = *wiring_.bad_bit_level[line];
    } else if ((direction_[channel - 1] >> bit) & 1) {
      // An output bit comes from the latch, so a partner pulling the wire low does not show here.
      level = (latch_[channel - 1] >> bit) & 1;
    } else {
      level = net_level(line);
    }
    value = static_cast<uint8_t>(value | (level ? 1u << bit : 0u));
  }
  return value;
}

void RkBlock::write(uint8_t reg, uint8_t value) {
  const int channel = reg / 2 + 1;
  if (reg % 2 == 0) {
    direction_[channel - 1] = value;
    if (observer_ != nullptr) {
      observer_->changed(Signal::kRkDir, channel, value);
      report(channel);
    }
    return;
  }
  // Kept from before the store, since the interrupt below needs the strobe's old level to
  // recognise a rise.
  const uint8_t before = latch_[channel - 1];
  latch_[channel - 1] = value;
  if (observer_ != nullptr) {
    observer_->changed(Signal::kRkOut, channel, value);
    report(channel);
  }
  if (channel == 1 && direction_[2] == kLoopCheckDirection && !(before & kStrobeBit) &&
      (value & kStrobeBit)) {
    set_irq(true);
  }
  if (channel == 3) set_irq(false);
}

void RkBlock::set_wiring(const X3Wiring &wiring) {
  wiring_ = wiring;
  for (int channel = 1; channel <= kChannels; ++channel) {
    uint8_t open = 0, stuck_low = 0;
    for (int bit = 0; bit < 8; ++bit) {
      const int line = line_index(channel, bit);
      if (wiring.open[line]) open = static_cast<uint8_t>(open | 1u << bit);
      // An empty optional equals neither level, so this picks only lines held low. Lines held high
      // need no mask, because an undriven line already reads high.
      if (wiring.held_level[line] == X3Wiring::kLow) {
        stuck_low = static_cast<uint8_t>(stuck_low | 1u << bit);
      }
    }
    open_[channel - 1] = open;
    stuck_low_[channel - 1] = stuck_low;
  }
}

// net_level for the eight lines of a channel at once.
uint8_t RkBlock::x3_levels(int channel) const {
  // Inputs count as 1, so they cannot pull a wire low. With direction 0x0F, latch 0x05 and nothing
  // stuck, this gives 0xF5; joining the halves then ANDs it with 0x5F, giving 0x55.
  const auto own = [this](int c) {
    return static_cast<uint8_t>((~direction_[c - 1] | latch_[c - 1]) & ~stuck_low_[c - 1]);
  };
  const auto swap_halves = [](uint8_t v) { return static_cast<uint8_t>(v << 4 | v >> 4); };
  uint8_t other = 0xFF, joined = 0;
  if (wiring_.channels_1_2 && channel != 3) {
    const int c = channel == 1 ? 2 : 1;
    other = own(c);
    joined = static_cast<uint8_t>(~(open_[0] | open_[1]));
  } else if (wiring_.channel_3_halves && channel == 3) {
    other = swap_halves(own(3));
    joined = static_cast<uint8_t>(~(open_[2] | swap_halves(open_[2])));
  }
  // Unjoined bits of the other side are forced to 1, leaving this channel's own level.
  return static_cast<uint8_t>(own(channel) & (other | ~joined));
}

// The X3 levels after a write to `channel` (0: all of them, as watching starts); a plug joins
// channels 1 and 2, so a write may move the other's lines too.
void RkBlock::report(int channel_written) {
  // Uses observer_ unchecked, so callers must test it for null first.
  for (int channel = 1; channel <= kChannels; ++channel) {
    const uint8_t levels = x3_levels(channel);
    if (channel_written != 0 && levels == x3_reported_[channel - 1]) continue;
    x3_reported_[channel - 1] = levels;
    observer_->changed(Signal::kRkX3, channel, levels);
  }
}

void RkBlock::watch(SignalObserver *observer) {
  observer_ = observer;
  if (observer_ == nullptr) return;
  for (int channel = 1; channel <= kChannels; ++channel) {
    observer_->changed(Signal::kRkDir, channel, direction_[channel - 1]);
    observer_->changed(Signal::kRkOut, channel, latch_[channel - 1]);
  }
  report(0);
}

void RkBlock::set_irq(bool level) {
  // The callback runs only on a change, after irq_ holds the new level.
  if (irq_ == level) return;
  irq_ = level;
  if (on_irq_change) on_irq_change();
}

}  // namespace sim
