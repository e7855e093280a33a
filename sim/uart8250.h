// One 8250/16450 UART channel: the register set, the transmitter and receiver timed on the
// virtual clock, and the interrupt identification.
//
// - No FIFO: this is a 16450, so a write to +2 (FCR on later parts) does nothing.
// - A character takes (1 start + data + parity + stop bits) x 16 x divisor / clock seconds, with
//   1.5 stop bits for 5 data bits when two are selected; a divisor of 0 counts as 65536. The
//   line settings in force when a character enters the shift register set its length.
// - Back-to-back characters are timed exactly: each one ends a whole number of clock periods
//   after the previous one, kept as an exact fraction of a nanosecond, and its event falls on
//   the first nanosecond at or after that end (rounded up, never early). A stream therefore
//   never drifts by more than 1 ns from the ideal line, however long it runs.
// - The interrupt output is NOT gated by MCR OUT2 on this card: the card's IRQ logic ORs the
//   channels' outputs directly. OUT2 and DTR switch the channel's line drivers, which the card
//   model handles outside this class.
// - In loopback (MCR bit 4) the transmitter's characters go to this channel's own receiver, the
//   receiver hears nothing from the line, and the modem inputs follow the modem outputs
//   (CTS = RTS, DSR = DTR, RI = OUT1, DCD = OUT2).
// - The transmitter puts each character on its wire as it enters the shift register (on_frame:
//   the whole frame, whose bits follow in time); nothing happens on the wire when it ends, so a
//   character costs no event of its own unless another waits in THR (or in loopback, where it
//   reaches the receiver as its stop bit ends). TEMT is read from the clock: set once the last
//   character's stop bits are over.
// - The receiver works from its receive line's level (a SerialLine that the card's wiring
//   fills): a fall of the line while it hunts starts a character; the start bit is checked at
//   its middle (high again there: noise, no character, the hunt goes on from that middle); the
//   data bits, the parity bit and the first stop bit are sampled at their middles, one bit time
//   (16 x divisor / clock) apart, counted exactly from the fall. The receiver's own line
//   settings set the bit time and the word, as the chip's do, whoever sent.
// - RBR is loaded, DR (and any error) set and the received-data interrupt raised at the stop
//   bit's sample, the middle of the first stop bit. The PC16450/PC16550 datasheet's receiver
//   timing draws DR and the interrupt set from that sample point (tSINT, one RCLK after it; we
//   leave out that sixteenth of a bit), not from the stop bit's end: a receiver hands over a
//   byte half a bit before its sender's frame is over, never before its stop bit has been
//   sampled.
// - A low stop bit is a framing error: the byte is still loaded, with FE, as the chip does; the
//   chip then takes that low for the next start bit (it resynchronises there), and so does this
//   model. All bits low, the stop bit too, is a break (BI, with FE). Parity, when enabled, is
//   checked against the sampled data (PE).
// - The line's frames are worked out only when the stop bit is due: one event per character,
//   whatever the edges. `receive` hands over a whole character directly, for tests of the
//   register interface.
#pragma once

#include <cstdint>
#include <functional>

#include "sim/clock.h"
#include "sim/serial_line.h"
#include "sim/signals.h"

namespace sim {

// Register offsets and bits, named as in Linux's serial_reg.h.
namespace uart_reg {

constexpr uint8_t UART_RX = 0;   // read, DLAB 0: receiver buffer (RBR)
constexpr uint8_t UART_TX = 0;   // write, DLAB 0: transmitter holding register (THR)
constexpr uint8_t UART_DLL = 0;  // DLAB 1: divisor latch, low byte
constexpr uint8_t UART_DLM = 1;  // DLAB 1: divisor latch, high byte
constexpr uint8_t UART_IER = 1;  // DLAB 0: interrupt enable
constexpr uint8_t UART_IIR = 2;  // read: interrupt identification
constexpr uint8_t UART_FCR = 2;  // write: FIFO control on later parts, nothing here
constexpr uint8_t UART_LCR = 3;  // line control
constexpr uint8_t UART_MCR = 4;  // modem control
constexpr uint8_t UART_LSR = 5;  // line status
constexpr uint8_t UART_MSR = 6;  // modem status
constexpr uint8_t UART_SCR = 7;  // scratch

constexpr uint8_t UART_IER_RDI = 0x01;   // received data available
constexpr uint8_t UART_IER_THRI = 0x02;  // transmitter holding register empty
constexpr uint8_t UART_IER_RLSI = 0x04;  // receiver line status
constexpr uint8_t UART_IER_MSI = 0x08;   // modem status
constexpr uint8_t UART_IER_MASK = 0x0F;  // bits 4..7 read as 0 on a 16450

constexpr uint8_t UART_IIR_NO_INT = 0x01;  // no interrupt pending
constexpr uint8_t UART_IIR_MSI = 0x00;     // modem status changed
constexpr uint8_t UART_IIR_THRI = 0x02;    // transmitter holding register empty
constexpr uint8_t UART_IIR_RDI = 0x04;     // received data available
constexpr uint8_t UART_IIR_RLSI = 0x06;    // receiver line status (an error)
constexpr uint8_t UART_IIR_ID = 0x0E;      // the identification bits

constexpr uint8_t UART_LCR_WLEN = 0x03;  // word length - 5
constexpr uint8_t UART_LCR_STOP = 0x04;  // two stop bits (1.5 with 5-bit words)
constexpr uint8_t UART_LCR_PARITY = 0x08;
constexpr uint8_t UART_LCR_EPAR = 0x10;
constexpr uint8_t UART_LCR_SPAR = 0x20;
constexpr uint8_t UART_LCR_SBC = 0x40;   // send break (not modelled)
constexpr uint8_t UART_LCR_DLAB = 0x80;  // +0 and +1 reach the divisor latch

constexpr uint8_t UART_MCR_DTR = 0x01;
constexpr uint8_t UART_MCR_RTS = 0x02;
constexpr uint8_t UART_MCR_OUT1 = 0x04;
constexpr uint8_t UART_MCR_OUT2 = 0x08;
constexpr uint8_t UART_MCR_LOOP = 0x10;
constexpr uint8_t UART_MCR_MASK = 0x1F;  // bits 5..7 read as 0

constexpr uint8_t UART_LSR_DR = 0x01;              // a received byte is in RBR
constexpr uint8_t UART_LSR_OE = 0x02;              // overrun: a byte arrived while DR was still set
constexpr uint8_t UART_LSR_PE = 0x04;              // parity error
constexpr uint8_t UART_LSR_FE = 0x08;              // framing error
constexpr uint8_t UART_LSR_BI = 0x10;              // break
constexpr uint8_t UART_LSR_THRE = 0x20;            // THR empty
constexpr uint8_t UART_LSR_TEMT = 0x40;            // THR and shift register both empty
constexpr uint8_t UART_LSR_BRK_ERROR_BITS = 0x1E;  // cleared by reading LSR

constexpr uint8_t UART_MSR_DCTS = 0x01;
constexpr uint8_t UART_MSR_DDSR = 0x02;
constexpr uint8_t UART_MSR_TERI = 0x04;  // RI went from on to off
constexpr uint8_t UART_MSR_DDCD = 0x08;
constexpr uint8_t UART_MSR_ANY_DELTA = 0x0F;  // cleared by reading MSR
constexpr uint8_t UART_MSR_CTS = 0x10;
constexpr uint8_t UART_MSR_DSR = 0x20;
constexpr uint8_t UART_MSR_RI = 0x40;
constexpr uint8_t UART_MSR_DCD = 0x80;

}  // namespace uart_reg

class Uart8250 {
 public:
  static constexpr uint32_t kDefaultClockHz = 1843200;

  explicit Uart8250(Clock &clock);
  ~Uart8250();
  Uart8250(const Uart8250 &) = delete;
  Uart8250 &operator=(const Uart8250 &) = delete;

  // Master reset: every register to its reset value, the transmitter idle, nothing received.
  void reset();

  // The register interface, offsets 0..7 from the channel address.
  uint8_t read(uint8_t offset);
  void write(uint8_t offset, uint8_t value);

  // A character that a driver puts on the receive line (its start now or ahead): the receiver
  // samples it when its stop bit is due.
  void put_on_line(SerialLine::Driver driver, const SerialFrame &frame);
  // A whole character handed over now, with any of UART_LSR_PE / FE / BI, as if sampled off the
  // line: for tests of the register interface. Ignored in loopback, where the receiver is cut
  // off from the line.
  void receive(uint8_t byte, uint8_t errors = 0);
  // The levels of the modem inputs from the line, as MSR bits 4..7 (CTS, DSR, RI, DCD).
  void set_modem_inputs(uint8_t lines);

  void set_clock_hz(uint32_t hz) { clock_hz_ = hz ? hz : 1; }
  uint32_t clock_hz() const { return clock_hz_; }
  // The time of one character with the present settings, rounded up to whole nanoseconds.
  Nanos char_time() const;

  bool irq() const { return irq_; }
  // Called whenever irq() changes.
  std::function<void()> on_irq_change;
  // Called, when set, with each byte at the moment its last stop bit has left the line (not in
  // loopback); setting it costs an event per character.
  std::function<void(uint8_t)> on_transmit;
  // Called as each character starts on the transmitter's wire (not in loopback, where the wire
  // stays idle): the whole frame.
  std::function<void(const SerialFrame &)> on_frame;
  // Called with each character the receiver takes off the line (not in loopback), with its
  // errors, as RBR is loaded.
  std::function<void(uint8_t, uint8_t)> on_receive;

  // Reports the modem-control outputs and the interrupt output as channel `unit` to the
  // observer (none: null), their present levels first.
  void watch(SignalObserver *observer, int unit);

  uint8_t ier() const { return ier_; }
  uint8_t lcr() const { return lcr_; }
  uint8_t mcr() const { return mcr_; }
  uint16_t divisor() const { return static_cast<uint16_t>(dlm_ << 8 | dll_); }
  // Registers as they stand, without the side effects of reading them.
  uint8_t lsr_peek() const;
  uint8_t iir_peek() const { return iir_; }
  uint8_t msr_peek() const { return msr_; }
  uint8_t peek_rbr() const { return rbr_; }
  // For the test of the receiver's fast path: sample every character off the line's level.
  void set_plain_sampling(bool plain) { plain_sampling_ = plain; }

 private:
  // A point on the virtual clock kept exactly: ns + frac / clock_hz_ nanoseconds.
  struct ExactTime {
    Nanos ns;
    uint64_t frac;
  };

  uint8_t read_rbr();
  uint8_t read_iir();
  uint8_t read_lsr();
  uint8_t read_msr();
  void write_thr(uint8_t value);
  void write_ier(uint8_t value);
  void write_mcr(uint8_t value);

  bool dlab() const { return lcr_ & uart_reg::UART_LCR_DLAB; }
  bool loopback() const { return mcr_ & uart_reg::UART_MCR_LOOP; }
  uint8_t word_mask() const;
  // The character's length times the clock rate: whole nanoseconds x clock_hz_.
  uint64_t char_time_scaled() const;

  void start_shift(ExactTime start);
  void shift_done();
  bool transmitting() const { return clock_.now() < shift_end_ns_; }
  void schedule_shift_end();
  // The receiver: hunting for a start bit from rx_from_, or sampling the character that
  // started at rx_start_, whose stop bit is due at rx_event_.
  void hunt();
  void sample_from(LineTime start);
  void sample_from(Nanos start_ns, uint64_t start_frac);
  void stop_bit_due();
  bool same_word(const SerialFrame &f) const;
  // The plain way: each bit sampled off the line's level at its middle.
  void sample_line();
  void take_char(uint8_t byte, uint8_t errors);
  void update_msr();
  void update_irq();
  void report_mcr(uint8_t before);

  Clock &clock_;
  uint32_t clock_hz_ = kDefaultClockHz;

  uint8_t rbr_ = 0;
  uint8_t thr_ = 0;
  uint8_t tsr_ = 0;
  uint8_t ier_ = 0;
  uint8_t iir_ = uart_reg::UART_IIR_NO_INT;
  uint8_t lcr_ = 0;
  uint8_t mcr_ = 0;
  uint8_t lsr_ = uart_reg::UART_LSR_THRE | uart_reg::UART_LSR_TEMT;
  uint8_t msr_ = 0;
  uint8_t scr_ = 0;
  uint8_t dll_ = 0;
  uint8_t dlm_ = 0;
  uint8_t modem_inputs_ = 0;
  bool thr_ipending_ = false;  // the holding register emptied and nobody has looked yet
  bool irq_ = false;

  SignalObserver *observer_ = nullptr;
  int unit_ = 0;

  ExactTime shift_end_{0, 0};
  Nanos shift_end_ns_ = 0;  // rounded up: the transmitter is busy before it
  Clock::EventId shift_event_ = 0;

  SerialLine line_;
  LineTime rx_from_ = 0;   // the hunt for a start bit looks from here
  LineTime rx_start_ = 0;  // the start bit's fall of the character being sampled
  Nanos rx_start_ns_ = 0;  // the same, as nanoseconds and the clock periods' fraction
  uint64_t rx_start_frac_ = 0;
  uint64_t rx_bit_ = 0;  // its bit time, as the receiver's settings were at the fall
  int rx_slots_ = 0;     // its bits before the stop bit
  uint8_t rx_lcr_ = 0;   // its word settings
  Clock::EventId rx_event_ = 0;
  bool plain_sampling_ = false;
};

}  // namespace sim
