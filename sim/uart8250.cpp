#include "sim/uart8250.h"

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

Uart8250::Uart8250(Clock &clock) : clock_(clock) {
  reset();
}

Uart8250::~Uart8250() {
  clock_.cancel(shift_event_);
}

void Uart8250::reset() {
  clock_.cancel(shift_event_);
  shift_event_ = 0;
  shifting_ = false;
  rbr_ = thr_ = tsr_ = 0;
  ier_ = lcr_ = mcr_ = scr_ = 0;
  // The divisor latch is not cleared by MR on every part; a reset bench starts it at 0.
  dll_ = dlm_ = 0;
  lsr_ = UART_LSR_THRE | UART_LSR_TEMT;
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

uint8_t Uart8250::read_lsr() {
  const uint8_t value = lsr_;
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
  if (!shifting_) start_shift({clock_.now(), 0});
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
  mcr_ = value & UART_MCR_MASK;
  update_msr();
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
  shifting_ = true;
  lsr_ |= UART_LSR_THRE;
  lsr_ &= static_cast<uint8_t>(~UART_LSR_TEMT);
  thr_ipending_ = true;
  const uint64_t total = start.frac + char_time_scaled();
  shift_end_ = {start.ns + static_cast<Nanos>(total / clock_hz_), total % clock_hz_};
  shift_event_ =
      clock_.schedule_at(shift_end_.ns + (shift_end_.frac ? 1 : 0), [this] { shift_done(); });
}

void Uart8250::shift_done() {
  shift_event_ = 0;
  const uint8_t byte = tsr_;
  if (lsr_ & UART_LSR_THRE) {
    shifting_ = false;
    lsr_ |= UART_LSR_TEMT;
  } else {
    start_shift(shift_end_);
  }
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
  if (on_irq_change) on_irq_change();
}

}  // namespace sim
