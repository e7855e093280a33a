/*
 * Routes port accesses to the UART channels and the RK block, carries characters between channels,
 * and merges the interrupt sources into one line. A frame reported by a UART reaches
 * frame_started, which picks the paths that the enabled drivers and the plugs allow; put_on_line
 * then decides whether the receiver hears the character and applies its faults. Interrupt changes
 * from the chips and the storm's pulse meet in update_irq, which calls on_irq_change only when the
 * combined level changes.
 */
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
    // The callbacks hold this, so the card has to stay at one address; it cannot be copied.
    ch.uart.on_irq_change = [this] { update_irq(); };
    ch.uart.on_frame = [this, com](const SerialFrame &frame) { frame_started(com, frame); };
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
  // Six channels of eight registers end just where the RK block starts. With base 0x300, port
  // 0x30A is offset 10: channel 2, register 2.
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

// Gives 0 when the pair's plug is absent, which the caller tests as false. Channels 3 and 4 both
// give index 1, rs232_34.
int Card::rs232_partner(int com) const {
  const bool plugged[] = {wiring_.rs232_12, wiring_.rs232_34, wiring_.rs232_56};
  if (!plugged[(com - 1) / 2]) return 0;
  return com % 2 == 1 ? com + 1 : com - 1;
}

void Card::watch(SignalObserver *observer) {
  observer_ = observer;
  for (int com = 1; com <= kChannels; ++com)
    channels_[com - 1].uart.watch(observer, com);
  rk_.watch(observer);
  if (observer_ == nullptr) return;
  rk_irq_reported_ = rk_.irq() && fitted_;
  storm_reported_ = storm_pulse_;
  observer_->changed(Signal::kRkIrq, 0, rk_irq_reported_);
  observer_->changed(Signal::kStorm, 0, storm_reported_);
  observer_->changed(Signal::kCardIrq, 0, irq_);
}

void Card::frame_started(int com, const SerialFrame &frame) {
  Channel &ch = channels_[com - 1];
  if (ch.dead) return;  // its transmitter sends nothing
  ++ch.sent;
  if (observer_ != nullptr) observer_->sent(com, frame);
  const uint8_t mcr = ch.uart.mcr();
  // The two drivers are tested independently, so channel 5 or 6 with both enabled can send one
  // frame down both paths.
  if ((mcr & uart_reg::UART_MCR_OUT2) != 0) {
    if (const int partner = rs232_partner(com)) {
      put_on_line(partner, SerialLine::kPartner, Path::kRs232, frame);
    }
  }
  if (has_transceiver(com) && (mcr & uart_reg::UART_MCR_DTR) != 0) {
    if (wiring_.mode56 == LineMode::kRs485) {
      put_on_line(com, SerialLine::kEcho, Path::kTransceiver, frame);
    }
    if (wiring_.rs422_56) {
      put_on_line(com == 5 ? 6 : 5, SerialLine::kPartner, Path::kTransceiver, frame);
    }
  }
}

// A character on its way into channel `com`'s receiver by `path`, which the receiver hears only
// if it listens there; the faults of that channel act on it.
void Card::put_on_line(int com, SerialLine::Driver driver, Path path, const SerialFrame &frame) {
  Channel &ch = channels_[com - 1];
  const bool listens_to_transceiver =
      has_transceiver(com) && (ch.uart.mcr() & uart_reg::UART_MCR_DTR) != 0;
  if ((path == Path::kTransceiver) != listens_to_transceiver) return;
  // Counted only once the receiver is known to listen on this path, so the K of a fault skips
  // characters it never heard.
  const uint64_t k = ++ch.received;
  SerialFrame on_line = frame;
  if (std::find(ch.corrupt_at.begin(), ch.corrupt_at.end(), k) != ch.corrupt_at.end()) {
    // With 7 data bits the mask is 0x7F, so 0x41 becomes 0x3E and no bit above the frame's width
    // is touched.
    on_line.data ^= static_cast<uint8_t>(kCorruptMask >> (8 - frame.data_bits));
  }
  ch.uart.put_on_line(driver, on_line);
  if (observer_ != nullptr) observer_->received(com, on_line);
  if (std::find(ch.stray_after.begin(), ch.stray_after.end(), k) != ch.stray_after.end()) {
    // One more character, a whole one, from the K-th's end: the receiver has it a character time
    // after the K-th, before the exchange can bring the next byte, so that it is read as data
    // however soon or late the handler of the K-th byte runs.
    SerialFrame stray = frame.with_data(kStrayByte);
    stray.start_ns = frame.end;
    stray.start_frac = 0;
    stray.end = frame.end + (frame.end - frame.start_ns);
    // The stray passes through here as character K + 1, so it counts as received and a fault set
    // for that number acts on it too.
    put_on_line(com, SerialLine::kFault, path, stray);
  }
}

void Card::start_irq_storm(Nanos period) {
  clock_.schedule_in(period, [this, period] { storm_tick(period); });
}

void Card::storm_tick(Nanos period) {
  // Rescheduled before the early return, so a tick that finds the line high skips its pulse
  // without ending the storm.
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
  if (observer_ != nullptr) {
    // The sources that are not a channel's, each on a line of its own, before their OR.
    const bool rk = rk_.irq() && fitted_;
    if (rk != rk_irq_reported_) observer_->changed(Signal::kRkIrq, 0, rk_irq_reported_ = rk);
    if (storm_pulse_ != storm_reported_) {
      observer_->changed(Signal::kStorm, 0, storm_reported_ = storm_pulse_);
    }
  }
  if (level == irq_) return;
  // Stored before the callback runs, so a call back into update_irq from there compares with the
  // new level.
  irq_ = level;
  if (observer_ != nullptr) observer_->changed(Signal::kCardIrq, 0, irq_);
  if (on_irq_change) on_irq_change(level);
}

}  // namespace sim
