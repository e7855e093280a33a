#include "sim/card.h"

#include <algorithm>

namespace sim {

namespace {

bool has_transceiver(int com) {
  return com == 5 || com == 6;
}

}  // namespace

Card::Card(Clock &clock, bool fitted, uint16_t base, const SerialWiring &wiring)
    : clock_(clock), fitted_(fitted), base_(base), wiring_(wiring) {
  for (int com = 1; com <= kChannels; ++com) {
    Channel &ch = channels_[com - 1];
    ch.uart.set_clock_hz(wiring_.uart_clock_hz);
    ch.uart.on_irq_change = [this] { update_irq(); };
    ch.uart.on_transmit = [this, com](uint8_t byte) { transmitted(com, byte); };
  }
  for (const SerialFault &f : wiring_.faults) {
    Channel &ch = channels_[f.com - 1];
    if (f.kind == SerialFault::kDead) ch.dead = true;
    if (f.kind == SerialFault::kCorrupt) ch.corrupt_at.push_back(f.k);
    if (f.kind == SerialFault::kStray) ch.stray_after.push_back(f.k);
  }
  rk_.on_irq_change = [this] { update_irq(); };
}

uint8_t Card::in(uint16_t port) {
  const auto offset = static_cast<uint16_t>(port - base_);
  if (offset >= kRkOffset) return rk_.read(static_cast<uint8_t>(offset - kRkOffset));
  return uart(offset / 8 + 1).read(static_cast<uint8_t>(offset % 8));
}

void Card::out(uint16_t port, uint8_t value) {
  const auto offset = static_cast<uint16_t>(port - base_);
  if (offset >= kRkOffset) {
    rk_.write(static_cast<uint8_t>(offset - kRkOffset), value);
  } else {
    uart(offset / 8 + 1).write(static_cast<uint8_t>(offset % 8), value);
  }
}

int Card::rs232_partner(int com) const {
  const bool plugged[] = {wiring_.rs232_12, wiring_.rs232_34, wiring_.rs232_56};
  if (!plugged[(com - 1) / 2]) return 0;
  return com % 2 == 1 ? com + 1 : com - 1;
}

void Card::watch(SignalObserver *observer) {
  observer_ = observer;
  for (int com = 1; com <= kChannels; ++com) {
    Channel &ch = channels_[com - 1];
    ch.uart.watch(observer, com);
    ch.on_wire = {};
    ch.uart.on_frame = nullptr;
    if (observer == nullptr) continue;
    ch.uart.on_frame = [this, com](const SerialFrame &frame) {
      Channel &c = channels_[com - 1];
      c.on_wire[0] = c.on_wire[1];
      c.on_wire[1] = frame;
      if (!c.dead) observer_->sent(com, frame);
    };
  }
  rk_.watch(observer);
  if (observer_ != nullptr) observer_->changed(Signal::kCardIrq, 0, irq_);
}

void Card::transmitted(int com, uint8_t byte) {
  Channel &ch = channels_[com - 1];
  if (ch.dead) return;  // its transmitter sends nothing
  ++ch.sent;
  // The character that ends now (the next one may have started already).
  const SerialFrame *frame = nullptr;
  if (observer_ != nullptr) {
    for (const SerialFrame &f : ch.on_wire) {
      if (f.end == clock_.now()) frame = &f;
    }
  }
  const uint8_t mcr = ch.uart.mcr();
  if ((mcr & uart_reg::UART_MCR_OUT2) != 0) {
    if (const int partner = rs232_partner(com)) deliver(partner, byte, Path::kRs232, frame);
  }
  if (has_transceiver(com) && (mcr & uart_reg::UART_MCR_DTR) != 0) {
    if (wiring_.mode56 == LineMode::kRs485) deliver(com, byte, Path::kTransceiver, frame);
    if (wiring_.rs422_56) deliver(com == 5 ? 6 : 5, byte, Path::kTransceiver, frame);
  }
}

// `frame`: the character as it was sent, when watched; none for a stray byte.
void Card::deliver(int com, uint8_t byte, Path path, const SerialFrame *frame) {
  Channel &ch = channels_[com - 1];
  const bool listens_to_transceiver =
      has_transceiver(com) && (ch.uart.mcr() & uart_reg::UART_MCR_DTR) != 0;
  if ((path == Path::kTransceiver) != listens_to_transceiver) return;
  const uint64_t k = ++ch.received;
  if (std::find(ch.corrupt_at.begin(), ch.corrupt_at.end(), k) != ch.corrupt_at.end()) {
    byte = static_cast<uint8_t>(byte ^ kCorruptMask);
  }
  if (observer_ != nullptr && frame != nullptr) observer_->received(com, frame->with_data(byte));
  ch.uart.receive(byte);
  if (std::find(ch.stray_after.begin(), ch.stray_after.end(), k) != ch.stray_after.end()) {
    // One more character arrives half a character time later: between the K-th byte and the
    // next one that the exchange can bring, so that it is read as data however soon or late the
    // handler of the K-th byte runs. (A full character time later it could meet the next byte
    // and be overrun by it, and whether it was seen would depend on the interrupt latency.)
    // On the wire it is drawn as a whole character from the K-th byte's end, in the K-th's
    // framing: its receiver has it before its stop bit is over.
    if (observer_ != nullptr && frame != nullptr) {
      SerialFrame stray = frame->with_data(kStrayByte);
      stray.start_ns = clock_.now();
      stray.start_frac = 0;
      stray.end = stray.start_ns + (frame->end - frame->slot_start(0));
      observer_->received(com, stray);
    }
    clock_.schedule_in(ch.uart.char_time() / 2,
                       [this, com, path] { deliver(com, kStrayByte, path, nullptr); });
  }
}

void Card::start_irq_storm(Nanos period) {
  clock_.schedule_in(period, [this, period] { storm_tick(period); });
}

void Card::storm_tick(Nanos period) {
  clock_.schedule_in(period, [this, period] { storm_tick(period); });
  if (irq_ || !fitted_) return;
  storm_pulse_ = true;
  storm_pulse_end_ = clock_.schedule_in(period / 2, [this] { end_storm_pulse(); });
  update_irq();
}

void Card::irq_acknowledged() {
  if (!storm_pulse_) return;
  clock_.cancel(storm_pulse_end_);
  end_storm_pulse();
}

void Card::end_storm_pulse() {
  storm_pulse_ = false;
  update_irq();
}

void Card::update_irq() {
  bool level = rk_.irq() || storm_pulse_;
  for (const Channel &ch : channels_)
    level = level || ch.uart.irq();
  level = level && fitted_;
  if (level == irq_) return;
  irq_ = level;
  if (observer_ != nullptr) observer_->changed(Signal::kCardIrq, 0, irq_);
  if (on_irq_change) on_irq_change(level);
}

}  // namespace sim
