// The 8259A programmable interrupt controller, and the PC/AT pair of them.
//
// What the model keeps of the chip: the ICW1..ICW4 initialisation sequence, the vector base,
// the mask (OCW1), non-specific and specific end of interrupt (OCW2), and the choice of IRR or
// ISR for command-port reads (OCW3). Priority is fixed, IR0 highest. Rotation, automatic EOI,
// special mask mode, special fully nested mode, polling and level-triggered mode are accepted
// and ignored: the PC BIOS programs none of them, and neither do the programs on the bench.
//
// Inputs are edge-triggered, as on the ISA bus: a rising edge latches a request, a line that
// stays high raises no second one, and a request whose line falls before the acknowledge is
// gone (the acknowledge then gives the spurious IR7).
//
// A glitch: noise on an input that lasts long enough to raise INT but is gone by the INTA cycle.
// It can only pass where a line is unmasked and not held off by a level in service; it then
// keeps INT up until the next acknowledge, which finds no request behind it and gives the IR7
// vector with no in-service bit set (unless a real request is there to be served instead, which
// the glitch then only hastened). Masking the line it came in on, or a new ICW1, takes it away.
#pragma once

#include <cstdint>
#include <functional>

#include "sim/signals.h"

namespace sim {

class Pic8259 {
 public:
  static constexpr int kLines = 8;
  static constexpr int kSpuriousLine = 7;

  // `master` is the SP/EN strap: it decides whether ICW3 lists cascaded lines or is the
  // chip's own slave identity.
  explicit Pic8259(bool master = true) : is_master_(master) {}

  // a0 0: the command port (0x20 / 0xA0); a0 1: the data port (0x21 / 0xA1).
  void write(uint8_t a0, uint8_t value);
  uint8_t read(uint8_t a0) const;

  // The level of input IR0..IR7.
  void set_input(int line, bool level);

  // The INT output.
  bool intr() const { return line_to_serve(glitch_) >= 0; }

  // Noise on the highest-priority unmasked input (a master's cascade lines left out): whether it
  // raised INT.
  bool glitch();

  // The first INTA pulse: the line being served moves from request to in-service and is
  // returned; -1 when no request is left (the chip then gives the IR7 vector and sets no ISR bit).
  int acknowledge();
  uint8_t vector(int line) const { return static_cast<uint8_t>(vector_base_ + line); }
  // Whether a slave's INT is wired to this line (a master with the line's bit set in ICW3).
  bool cascaded(int line) const;

  uint8_t irr() const { return edge_; }
  uint8_t isr() const { return isr_; }
  uint8_t imr() const { return imr_; }
  uint8_t vector_base() const { return vector_base_; }

  // Called whenever intr() changes.
  std::function<void()> on_intr_change;

 private:
  enum class Init : uint8_t { kReady, kIcw2, kIcw3, kIcw4 };

  int line_to_serve(uint8_t extra_requests = 0) const;
  void command(uint8_t value);
  void data(uint8_t value);
  void end_of_interrupt(uint8_t ocw2);
  void notify();

  bool is_master_;
  uint8_t level_ = 0;   // the input lines now
  uint8_t edge_ = 0;    // edge-sense latches: a rising edge seen, line still high, not acknowledged
  uint8_t glitch_ = 0;  // the line of a glitch that raised INT, until the next acknowledge
  uint8_t isr_ = 0;
  uint8_t imr_ = 0;
  uint8_t vector_base_ = 0;
  uint8_t icw1_ = 0;
  uint8_t icw3_ = 0;
  bool read_isr_ = false;
  Init init_ = Init::kReady;
  bool last_intr_ = false;
};

// The two controllers of a PC/AT: the slave's INT drives the master's IR2. IRQ 0..7 are the
// master's IR0..IR7 (IRQ 2 is the cascade: a bus request on it is not wired), IRQ 8..15 the
// slave's IR0..IR7. A slave interrupt is in service on both chips (master ISR bit 2 and the
// slave's own bit) until each gets its EOI; meanwhile the master, in fixed priority without
// special fully nested mode, passes no further slave request.
class PicPair {
 public:
  // Programmed as the BIOS leaves them: master vectors 0x08-0x0F, slave 0x70-0x77.
  PicPair(uint8_t master_imr, uint8_t slave_imr);
  PicPair(const PicPair &) = delete;
  PicPair &operator=(const PicPair &) = delete;

  void set_irq(int irq, bool level);
  // The master's INTR, as the last change left it: every change of either chip comes through
  // this pair, which looks at the line again at its end (notify), so a look costs a load.
  bool intr() const { return last_intr_; }
  // The INTA cycle: returns the vector number and puts the request in service.
  uint8_t acknowledge();
  // A glitch on one chip's inputs, as PCs get them: on the master it ends in the IR7 vector
  // (IRQ 7) with nothing in service; on the slave its INT, a real edge on the master's IR2, puts
  // the cascade in service and the slave then gives its IR7 vector (IRQ 15) with no slave bit in
  // service, so master ISR bit 2 waits for an EOI. Nothing happens while the chip has no line
  // that could pass it (for the slave: or while master IR2 could not). Returns whether INT rose.
  bool glitch(bool slave);
  // The IRQ line that the last acknowledge served, -1 for a spurious interrupt.
  int last_irq() const { return last_irq_; }

  static bool decodes(uint16_t port);
  uint8_t in(uint16_t port) const;
  void out(uint16_t port, uint8_t value);

  uint8_t master_imr() const { return master_.imr(); }
  uint8_t slave_imr() const { return slave_.imr(); }
  uint8_t master_irr() const { return master_.irr(); }
  uint8_t master_isr() const { return master_.isr(); }
  uint8_t slave_irr() const { return slave_.irr(); }
  uint8_t slave_isr() const { return slave_.isr(); }
  const Pic8259 &master() const { return master_; }
  const Pic8259 &slave() const { return slave_; }

  // Called whenever intr() changes (after the state that changed it is complete).
  std::function<void()> on_intr_change;

  // Reports INTR and the two masks to the observer (none: null).
  void watch(SignalObserver *observer);

 private:
  static constexpr int kCascadeLine = 2;

  void notify();

  Pic8259 master_;
  Pic8259 slave_;
  int last_irq_ = -1;
  bool last_intr_ = false;
  SignalObserver *observer_ = nullptr;
};

}  // namespace sim
