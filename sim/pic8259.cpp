#include "sim/pic8259.h"

#include <bit>

namespace sim {

namespace {

// ICW1 (command port, bit 4 set) and its bits.
constexpr uint8_t kIcw1 = 0x10;
constexpr uint8_t kIcw1Ic4 = 0x01;   // an ICW4 follows
constexpr uint8_t kIcw1Sngl = 0x02;  // single chip: no ICW3
// OCW3 (command port, bit 4 clear, bit 3 set) and OCW2 (both clear).
constexpr uint8_t kOcw3 = 0x08;
constexpr uint8_t kOcw3Rr = 0x02;   // the read-register command is valid ...
constexpr uint8_t kOcw3Ris = 0x01;  // ... and chooses ISR rather than IRR
constexpr uint8_t kOcw2Eoi = 0x20;
constexpr uint8_t kOcw2Sl = 0x40;  // specific: the level is in bits 0..2
constexpr uint8_t kOcw2Level = 0x07;
constexpr uint8_t kIcw2VectorMask = 0xF8;  // 8086 mode: bits 0..2 come from the line

uint8_t bit(int line) {
  return static_cast<uint8_t>(1u << line);
}

}  // namespace

void Pic8259::write(uint8_t a0, uint8_t value) {
  if (a0 & 1) {
    data(value);
  } else {
    command(value);
  }
  notify();
}

uint8_t Pic8259::read(uint8_t a0) const {
  if (a0 & 1) return imr_;
  return read_isr_ ? isr_ : irr();
}

void Pic8259::command(uint8_t value) {
  if (value & kIcw1) {
    // ICW1 restarts the chip: the mask is cleared, reads give IRR, and the edge-sense latches
    // are reset, so a line already high must fall and rise again to request. The datasheet
    // leaves ISR alone; clearing it keeps a re-initialised chip from blocking forever on a
    // service that will never see its EOI.
    icw1_ = value;
    icw3_ = 0;
    edge_ = 0;
    glitch_ = 0;
    isr_ = 0;
    imr_ = 0;
    read_isr_ = false;
    init_ = Init::kIcw2;
  } else if (value & kOcw3) {
    if (value & kOcw3Rr) read_isr_ = value & kOcw3Ris;
  } else if (value & kOcw2Eoi) {
    end_of_interrupt(value);
  }
  // Any other OCW2 (rotation, set priority) is ignored: the priority stays fixed.
}

void Pic8259::data(uint8_t value) {
  switch (init_) {
    case Init::kIcw2:
      vector_base_ = value & kIcw2VectorMask;
      if (!(icw1_ & kIcw1Sngl)) {
        init_ = Init::kIcw3;
      } else {
        init_ = (icw1_ & kIcw1Ic4) ? Init::kIcw4 : Init::kReady;
      }
      break;
    case Init::kIcw3:
      icw3_ = value;
      init_ = (icw1_ & kIcw1Ic4) ? Init::kIcw4 : Init::kReady;
      break;
    case Init::kIcw4:  // 8086 mode is assumed; AEOI, buffering and SFNM are not modelled
      init_ = Init::kReady;
      break;
    case Init::kReady:
      imr_ = value;
      glitch_ &= static_cast<uint8_t>(~imr_);
      break;
  }
}

void Pic8259::end_of_interrupt(uint8_t ocw2) {
  if (ocw2 & kOcw2Sl) {
    isr_ &= static_cast<uint8_t>(~bit(ocw2 & kOcw2Level));
  } else {
    isr_ &= static_cast<uint8_t>(isr_ - 1);  // the highest-priority (lowest) bit in service
  }
}

void Pic8259::set_input(int line, bool level) {
  if (line < 0 || line >= kLines) return;
  const uint8_t b = bit(line);
  if (level) {
    if (!(level_ & b)) edge_ |= b;
    level_ |= b;
  } else {
    // A request must stay high until it is acknowledged; one that falls before is lost.
    level_ &= static_cast<uint8_t>(~b);
    edge_ &= static_cast<uint8_t>(~b);
  }
  notify();
}

bool Pic8259::cascaded(int line) const {
  return is_master_ && !(icw1_ & kIcw1Sngl) && (icw3_ & bit(line));
}

int Pic8259::line_to_serve(uint8_t extra_requests) const {
  const auto requests = static_cast<uint8_t>((irr() | extra_requests) & ~imr_);
  if (!requests) return -1;
  const int line = std::countr_zero(requests);
  // Fixed priority: a request waits while that level or a higher one is in service.
  const auto same_or_higher = static_cast<uint8_t>((2u << line) - 1);
  return (isr_ & same_or_higher) ? -1 : line;
}

bool Pic8259::glitch() {
  auto open = static_cast<uint8_t>(~imr_);
  if (is_master_ && !(icw1_ & kIcw1Sngl)) open &= static_cast<uint8_t>(~icw3_);
  if (!open) return false;
  const uint8_t line = bit(std::countr_zero(open));
  if (line_to_serve(line) < 0) return false;  // held off by a level in service
  glitch_ = line;
  notify();
  return true;
}

int Pic8259::acknowledge() {
  glitch_ = 0;  // by the INTA cycle the noise is gone
  const int line = line_to_serve();
  if (line >= 0) {
    edge_ &= static_cast<uint8_t>(~bit(line));
    isr_ |= bit(line);
  }
  notify();
  return line;
}

void Pic8259::notify() {
  const bool now = intr();
  if (now == last_intr_) return;
  last_intr_ = now;
  if (on_intr_change) on_intr_change();
}

PicPair::PicPair(uint8_t master_imr, uint8_t slave_imr) : master_(true), slave_(false) {
  slave_.on_intr_change = [this] { master_.set_input(kCascadeLine, slave_.intr()); };
  // The BIOS's programming: edge-triggered, cascaded, ICW4 for 8086 mode.
  const uint8_t master_init[] = {0x08, 1u << kCascadeLine, 0x01};
  const uint8_t slave_init[] = {0x70, kCascadeLine, 0x01};
  master_.write(0, kIcw1 | kIcw1Ic4);
  for (uint8_t v : master_init)
    master_.write(1, v);
  slave_.write(0, kIcw1 | kIcw1Ic4);
  for (uint8_t v : slave_init)
    slave_.write(1, v);
  master_.write(1, master_imr);
  slave_.write(1, slave_imr);
  last_intr_ = master_.intr();
}

void PicPair::set_irq(int irq, bool level) {
  if (irq >= 8 && irq < 16) {
    slave_.set_input(irq - 8, level);
  } else if (irq >= 0 && irq < 8 && irq != kCascadeLine) {
    master_.set_input(irq, level);
  }
  notify();
}

uint8_t PicPair::acknowledge() {
  const int line = master_.acknowledge();
  uint8_t vector;
  if (line < 0) {
    last_irq_ = -1;
    vector = master_.vector(Pic8259::kSpuriousLine);
  } else if (master_.cascaded(line)) {
    // The master's second INTA pulse is the slave's turn to put its vector on the bus.
    const int slave_line = slave_.acknowledge();
    last_irq_ = slave_line < 0 ? -1 : 8 + slave_line;
    vector = slave_.vector(slave_line < 0 ? Pic8259::kSpuriousLine : slave_line);
  } else {
    last_irq_ = line;
    vector = master_.vector(line);
  }
  notify();
  return vector;
}

bool PicPair::glitch(bool slave) {
  bool raised;
  if (!slave) {
    raised = master_.glitch();
  } else {
    // The slave's INT must get through the master's IR2 as any slave request does.
    auto open = static_cast<uint8_t>(~master_.imr());
    const auto cascade = static_cast<uint8_t>(1u << kCascadeLine);
    const auto same_or_higher = static_cast<uint8_t>((2u << kCascadeLine) - 1);
    raised = (open & cascade) && !(master_.isr() & same_or_higher) && slave_.glitch();
  }
  notify();
  return raised;
}

bool PicPair::decodes(uint16_t port) {
  return port == 0x20 || port == 0x21 || port == 0xA0 || port == 0xA1;
}

uint8_t PicPair::in(uint16_t port) const {
  if (!decodes(port)) return 0xFF;
  return (port & 0x80 ? slave_ : master_).read(port & 1);
}

void PicPair::out(uint16_t port, uint8_t value) {
  if (!decodes(port)) return;
  Pic8259 &chip = port & 0x80 ? slave_ : master_;
  const uint8_t mask = chip.imr();
  chip.write(port & 1, value);
  if (observer_ != nullptr && chip.imr() != mask) {
    observer_->changed(&chip == &master_ ? Signal::kImrMaster : Signal::kImrSlave, 0, chip.imr());
  }
  notify();
}

void PicPair::watch(SignalObserver *observer) {
  observer_ = observer;
  if (observer_ == nullptr) return;
  observer_->changed(Signal::kPicIntr, 0, last_intr_);
  observer_->changed(Signal::kImrMaster, 0, master_.imr());
  observer_->changed(Signal::kImrSlave, 0, slave_.imr());
}

void PicPair::notify() {
  const bool now = master_.intr();
  if (now == last_intr_) return;
  last_intr_ = now;
  if (observer_ != nullptr) observer_->changed(Signal::kPicIntr, 0, now);
  if (on_intr_change) on_intr_change();
}

}  // namespace sim
