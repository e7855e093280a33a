#include "sim/uart8250.h"

#include <bit>

namespace sim {

using namespace uart_reg;

namespace {

// The IIR's priority, highest first: the cause's enable bit in IER and its identification.
struct IrqSource {
  uint8_t ier_bit;
  uint8_t iir;
};
constexpr IrqSource kIrqPriority[] = {
    {UART_IER_RLSI, UART_IIR_RLSI},
    {UART_IER_RDI, UART_IIR_RDI},
    {UART_IER_THRI, UART_IIR_THRI},
    {UART_IER_MSI, UART_IIR_MSI},
};

}  // namespace

bool SerialFrame::level(int slot) const {
  if (slot == 0) return false;  // the start bit
  if (slot <= data_bits) return (data >> (slot - 1)) & 1;
  // Stick parity sends the even-select bit inverted; otherwise the bit makes the count of ones
  // even or odd.
  if (parity & UART_LCR_SPAR) return !(parity & UART_LCR_EPAR);
  const bool odd_ones = std::popcount(static_cast<uint8_t>(data & (0xFF >> (8 - data_bits)))) & 1;
  return (parity & UART_LCR_EPAR) ? odd_ones : !odd_ones;
}

Nanos SerialFrame::slot_start(int slot) const {
  const uint64_t scaled = start_frac + static_cast<uint64_t>(slot) * bit_scaled;
  return start_ns + static_cast<Nanos>((scaled + clock_hz - 1) / clock_hz);
}

Uart8250::Uart8250(Clock &clock) : clock_(clock) {
  reset();
}

Uart8250::~Uart8250() {
  clock_.cancel(shift_event_);
  clock_.cancel(rx_event_);
}

void Uart8250::reset() {
  clock_.cancel(shift_event_);
  shift_event_ = 0;
  shift_end_ = {0, 0};
  shift_end_ns_ = 0;
  clock_.cancel(rx_event_);
  rx_event_ = 0;
  line_.clear();
  rx_from_ = static_cast<LineTime>(clock_.now()) * clock_hz_;
  rbr_ = thr_ = tsr_ = 0;
  const uint8_t mcr_before = mcr_;
  ier_ = lcr_ = mcr_ = scr_ = 0;
  report_mcr(mcr_before);
  // The divisor latch is not cleared by MR on every part; a reset bench starts it at 0.
  dll_ = dlm_ = 0;
  lsr_ = UART_LSR_THRE;  // TEMT comes from the clock (lsr_peek)
  msr_ = modem_inputs_;
  thr_ipending_ = false;
  update_irq();
}

uint8_t Uart8250::read(uint8_t offset) {
  switch (offset & 7) {
    case UART_RX:
      return dlab() ? dll_ : read_rbr();
    case UART_IER:
      return dlab() ? dlm_ : ier_;
    case UART_IIR:
      return read_iir();
    case UART_LCR:
      return lcr_;
    case UART_MCR:
      return mcr_;
    case UART_LSR:
      return read_lsr();
    case UART_MSR:
      return read_msr();
    default:
      return scr_;
  }
}

void Uart8250::write(uint8_t offset, uint8_t value) {
  switch (offset & 7) {
    case UART_TX:
      if (dlab()) {
        dll_ = value;
      } else {
        write_thr(value);
      }
      break;
    case UART_IER:
      if (dlab()) {
        dlm_ = value;
      } else {
        write_ier(value);
      }
      break;
    case UART_FCR:
      break;  // a 16450 has no FIFO
    case UART_LCR:
      lcr_ = value;
      break;
    case UART_MCR:
      write_mcr(value);
      break;
    case UART_LSR:
    case UART_MSR:
      break;  // factory test access on the 8250; read only here
    default:
      scr_ = value;
      break;
  }
}

uint8_t Uart8250::read_rbr() {
  lsr_ &= static_cast<uint8_t>(~UART_LSR_DR);
  update_irq();
  return rbr_;
}

uint8_t Uart8250::read_iir() {
  const uint8_t value = iir_;
  // Reading IIR while it reports the transmitter empty is that interrupt's acknowledge.
  if ((value & UART_IIR_ID) == UART_IIR_THRI) {
    thr_ipending_ = false;
    update_irq();
  }
  return value;
}

uint8_t Uart8250::lsr_peek() const {
  // The shift register is empty once the last character's stop bits are over.
  if ((lsr_ & UART_LSR_THRE) && !transmitting()) return lsr_ | UART_LSR_TEMT;
  return lsr_;
}

uint8_t Uart8250::read_lsr() {
  const uint8_t value = lsr_peek();
  lsr_ &= static_cast<uint8_t>(~UART_LSR_BRK_ERROR_BITS);
  update_irq();
  return value;
}

uint8_t Uart8250::read_msr() {
  const uint8_t value = msr_;
  msr_ &= static_cast<uint8_t>(~UART_MSR_ANY_DELTA);
  update_irq();
  return value;
}

void Uart8250::write_thr(uint8_t value) {
  thr_ = value;
  lsr_ &= static_cast<uint8_t>(~UART_LSR_THRE);
  thr_ipending_ = false;
  if (transmitting()) {
    schedule_shift_end();  // it follows the character on the wire without a gap
  } else {
    start_shift({clock_.now(), 0});
  }
  update_irq();
}

void Uart8250::write_ier(uint8_t value) {
  const auto enabled = static_cast<uint8_t>(value & ~ier_);
  ier_ = value & UART_IER_MASK;
  // Enabling the transmitter interrupt with THR already empty raises it at once.
  if ((enabled & UART_IER_THRI) && (lsr_ & UART_LSR_THRE)) thr_ipending_ = true;
  update_irq();
}

void Uart8250::write_mcr(uint8_t value) {
  const uint8_t before = mcr_;
  mcr_ = value & UART_MCR_MASK;
  report_mcr(before);
  update_msr();
}

void Uart8250::watch(SignalObserver *observer, int unit) {
  observer_ = observer;
  unit_ = unit;
  if (observer_ == nullptr) return;
  report_mcr(static_cast<uint8_t>(~mcr_));
  observer_->changed(Signal::kUartIntr, unit_, irq_);
}

void Uart8250::report_mcr(uint8_t before) {
  if (observer_ == nullptr) return;
  const auto changed = static_cast<uint8_t>(before ^ mcr_);
  if (changed & UART_MCR_DTR) observer_->changed(Signal::kDtr, unit_, (mcr_ & UART_MCR_DTR) != 0);
  if (changed & UART_MCR_RTS) observer_->changed(Signal::kRts, unit_, (mcr_ & UART_MCR_RTS) != 0);
  if (changed & UART_MCR_OUT2) {
    observer_->changed(Signal::kOut2, unit_, (mcr_ & UART_MCR_OUT2) != 0);
  }
}

void Uart8250::set_modem_inputs(uint8_t lines) {
  modem_inputs_ = lines & static_cast<uint8_t>(~UART_MSR_ANY_DELTA);
  update_msr();
}

void Uart8250::update_msr() {
  uint8_t lines = modem_inputs_;
  if (loopback()) {
    lines = static_cast<uint8_t>(
        ((mcr_ & UART_MCR_RTS) ? UART_MSR_CTS : 0) | ((mcr_ & UART_MCR_DTR) ? UART_MSR_DSR : 0) |
        ((mcr_ & UART_MCR_OUT1) ? UART_MSR_RI : 0) | ((mcr_ & UART_MCR_OUT2) ? UART_MSR_DCD : 0));
  }
  const auto old = static_cast<uint8_t>(msr_ & ~UART_MSR_ANY_DELTA);
  // Each input's delta bit sits four places below it; RI reports only its trailing edge.
  auto deltas = static_cast<uint8_t>(((old ^ lines) >> 4) & ~UART_MSR_TERI);
  if ((old & UART_MSR_RI) && !(lines & UART_MSR_RI)) deltas |= UART_MSR_TERI;
  msr_ = static_cast<uint8_t>(lines | (msr_ & UART_MSR_ANY_DELTA) | deltas);
  update_irq();
}

void Uart8250::receive(uint8_t byte, uint8_t errors) {
  if (!loopback()) take_char(byte, errors);
}

void Uart8250::put_on_line(SerialLine::Driver driver, const SerialFrame &frame) {
  const bool idle = rx_event_ == 0 && line_.empty();
  line_.put(driver, frame);
  if (idle) {
    // The usual case: a character on an idle line, whose start bit is the line's first fall.
    if (!plain_sampling_ && SerialLine::start_of(frame) >= rx_from_) {
      sample_from(frame.start_ns, frame.start_frac);
    } else {
      hunt();
    }
    return;
  }
  // A character being sampled stands; a hunt, or a fall that lies ahead (a character put on the
  // line before its time), may find an earlier fall in what came now.
  if (rx_event_ != 0) {
    if (rx_start_ <= static_cast<LineTime>(clock_.now()) * clock_hz_) return;
    clock_.cancel(rx_event_);
    rx_event_ = 0;
  }
  hunt();
}

void Uart8250::hunt() {
  if (line_.empty()) return;  // idle: the next character put on the line resumes the hunt
  // Alone on the line, a character's start bit is the line's first fall.
  if (const SerialFrame *f = line_.alone(); f != nullptr && !plain_sampling_) {
    if (SerialLine::start_of(*f) >= rx_from_) {
      sample_from(f->start_ns, f->start_frac);
      return;
    }
  }
  if (const auto fall = line_.next_fall(rx_from_)) sample_from(*fall);
}

void Uart8250::sample_from(LineTime start) {
  sample_from(static_cast<Nanos>(start / clock_hz_), static_cast<uint64_t>(start % clock_hz_));
}

void Uart8250::sample_from(Nanos start_ns, uint64_t start_frac) {
  rx_start_ns_ = start_ns;
  rx_start_frac_ = start_frac;
  rx_start_ = static_cast<LineTime>(start_ns) * clock_hz_ + start_frac;
  rx_lcr_ = lcr_;
  rx_bit_ = 16 * static_cast<uint64_t>(divisor() ? divisor() : 65536u) * kSecond;
  rx_slots_ = 1 + 5 + (rx_lcr_ & UART_LCR_WLEN) + ((rx_lcr_ & UART_LCR_PARITY) ? 1 : 0);
  // Within a character the offsets are small: 64 bits hold them.
  const uint64_t stop_sample = start_frac + rx_slots_ * rx_bit_ + rx_bit_ / 2;
  const Nanos at = start_ns + static_cast<Nanos>((stop_sample + clock_hz_ - 1) / clock_hz_);
  rx_event_ = clock_.schedule_at(at, [this] { stop_bit_due(); });
}

void Uart8250::stop_bit_due() {
  rx_event_ = 0;
  // The usual case, fast: one character alone on the line since the last one, in the receiver's
  // own timing and word, samples to its own data (its test: Uart.TheFastPathSamplesAsThePlainOne).
  if (const SerialFrame *f = line_.alone();
      !plain_sampling_ && f != nullptr && f->start_ns == rx_start_ns_ &&
      f->start_frac == rx_start_frac_ && f->bit_scaled == rx_bit_ && same_word(*f)) {
    rx_from_ = rx_start_ + static_cast<LineTime>(rx_slots_ * rx_bit_ + rx_bit_ / 2);
    line_.forget_before(rx_from_);
    if (!loopback()) {
      take_char(f->data, 0);
      if (on_receive) on_receive(f->data, 0);
    }
    hunt();
    return;
  }
  sample_line();
}

bool Uart8250::same_word(const SerialFrame &f) const {
  return f.data_bits == 5 + (rx_lcr_ & UART_LCR_WLEN) &&
         f.parity == (rx_lcr_ & (UART_LCR_PARITY | UART_LCR_EPAR | UART_LCR_SPAR)) &&
         (f.data & ~(0xFFu >> (8 - f.data_bits))) == 0;
}

void Uart8250::sample_line() {
  auto sample = [this](int slot) {
    return line_.level(rx_start_ + static_cast<LineTime>(slot) * rx_bit_ + rx_bit_ / 2);
  };
  if (sample(0)) {
    // The start bit is high again at its middle: noise, not a character.
    rx_from_ = rx_start_ + rx_bit_ / 2;
    hunt();
    return;
  }
  SerialFrame word;
  word.data_bits = static_cast<uint8_t>(5 + (rx_lcr_ & UART_LCR_WLEN));
  word.parity = rx_lcr_ & (UART_LCR_PARITY | UART_LCR_EPAR | UART_LCR_SPAR);
  for (int bit = 0; bit < word.data_bits; ++bit) {
    if (sample(1 + bit)) word.data = static_cast<uint8_t>(word.data | 1u << bit);
  }
  int slot = 1 + word.data_bits;
  uint8_t errors = 0;
  bool parity_bit = false;
  if (word.parity & UART_LCR_PARITY) {
    parity_bit = sample(slot);
    if (parity_bit != word.level(slot)) errors |= UART_LSR_PE;
    ++slot;
  }
  const bool stop = sample(slot);
  if (!stop) {
    errors |= UART_LSR_FE;
    if (word.data == 0 && !parity_bit) errors |= UART_LSR_BI;
  }
  if (!loopback()) {
    take_char(word.data, errors);
    if (on_receive) on_receive(word.data, errors);
  }
  const LineTime stop_start = rx_start_ + static_cast<LineTime>(slot) * rx_bit_;
  if (!stop) {
    // The chip takes the low stop bit for the next start bit and samples on from there.
    sample_from(stop_start);
    return;
  }
  rx_from_ = stop_start + rx_bit_ / 2;
  line_.forget_before(rx_from_);
  hunt();
}

void Uart8250::take_char(uint8_t byte, uint8_t errors) {
  // A byte still unread in RBR is overwritten and lost.
  if (lsr_ & UART_LSR_DR) lsr_ |= UART_LSR_OE;
  rbr_ = byte & word_mask();
  lsr_ |= UART_LSR_DR | (errors & (UART_LSR_PE | UART_LSR_FE | UART_LSR_BI));
  update_irq();
}

uint8_t Uart8250::word_mask() const {
  return static_cast<uint8_t>(0xFF >> (3 - (lcr_ & UART_LCR_WLEN)));
}

uint64_t Uart8250::char_time_scaled() const {
  const uint64_t data_bits = 5 + (lcr_ & UART_LCR_WLEN);
  const uint64_t parity_bits = (lcr_ & UART_LCR_PARITY) ? 1 : 0;
  uint64_t stop_halves = 2;
  if (lcr_ & UART_LCR_STOP) stop_halves = data_bits == 5 ? 3 : 4;
  const uint64_t half_bits = 2 * (1 + data_bits + parity_bits) + stop_halves;
  const uint64_t divisor_value = divisor() ? divisor() : 65536;
  // 16 clocks a bit, 8 a half bit.
  return half_bits * 8 * divisor_value * static_cast<uint64_t>(kSecond);
}

Nanos Uart8250::char_time() const {
  return static_cast<Nanos>((char_time_scaled() + clock_hz_ - 1) / clock_hz_);
}

void Uart8250::start_shift(ExactTime start) {
  tsr_ = thr_ & word_mask();
  lsr_ |= UART_LSR_THRE;
  thr_ipending_ = true;
  const uint64_t total = start.frac + char_time_scaled();
  shift_end_ = {start.ns + static_cast<Nanos>(total / clock_hz_), total % clock_hz_};
  shift_end_ns_ = shift_end_.ns + (shift_end_.frac ? 1 : 0);
  if (loopback() || on_transmit) schedule_shift_end();
  if (on_frame && !loopback()) {
    // 16 clocks a bit.
    const uint64_t bit_scaled =
        16 * (divisor() ? divisor() : 65536u) * static_cast<uint64_t>(kSecond);
    on_frame({start.ns, start.frac, clock_hz_, bit_scaled, shift_end_ns_,
              static_cast<uint8_t>(5 + (lcr_ & UART_LCR_WLEN)),
              static_cast<uint8_t>(lcr_ & (UART_LCR_PARITY | UART_LCR_EPAR | UART_LCR_SPAR)),
              tsr_});
  }
}

void Uart8250::schedule_shift_end() {
  if (shift_event_ == 0) shift_event_ = clock_.schedule_at(shift_end_ns_, [this] { shift_done(); });
}

void Uart8250::shift_done() {
  shift_event_ = 0;
  const uint8_t byte = tsr_;
  if (!(lsr_ & UART_LSR_THRE)) start_shift(shift_end_);
  update_irq();
  if (loopback()) {
    take_char(byte, 0);
  } else if (on_transmit) {
    on_transmit(byte);
  }
}

void Uart8250::update_irq() {
  uint8_t causes = 0;
  if (lsr_ & UART_LSR_BRK_ERROR_BITS) causes |= UART_IER_RLSI;
  if (lsr_ & UART_LSR_DR) causes |= UART_IER_RDI;
  if (thr_ipending_) causes |= UART_IER_THRI;
  if (msr_ & UART_MSR_ANY_DELTA) causes |= UART_IER_MSI;
  causes &= ier_;

  iir_ = UART_IIR_NO_INT;
  for (const IrqSource &source : kIrqPriority) {
    if (causes & source.ier_bit) {
      iir_ = source.iir;
      break;
    }
  }
  const bool level = causes != 0;
  if (level == irq_) return;
  irq_ = level;
  if (observer_ != nullptr) observer_->changed(Signal::kUartIntr, unit_, irq_);
  if (on_irq_change) on_irq_change();
}

}  // namespace sim
