// The sweep's look at the wire: from the bench's own line events, with a sampling receiver of
// the test's own (not the UART model's), each run must show
// - every byte that a handler read from RBR is the character that sampling the channel's receive
//   line last gave before the read;
// - every rise of a channel's interrupt output, while only its received-data interrupt is
//   enabled, comes inside the window after a character's stop bit (from its sample, the bit's
//   middle, to its end), once per character, or as the program enables the interrupt with a
//   byte already waiting;
// - every interrupt of the card's line that the CPU takes follows a rise of the line of its
//   own (the interrupt controller latches edges), and every run of the card's handler starts the
//   interrupt's entry time after one was taken.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/bench.h"
#include "sim/signals.h"

namespace sweep {

class WireWatch : public sim::SignalObserver {
 public:
  explicit WireWatch(sim::Bench &bench) : bench_(bench) {}
  void changed(sim::Signal signal, int unit, uint32_t value) override;
  void sent(int, const sim::SerialFrame &) override {}
  void received(int com, const sim::SerialFrame &frame) override;

  struct Frame {
    sim::Nanos start_ns;
    double start, bit;  // in nanoseconds
    uint8_t data, data_bits, parity;
  };
  std::vector<Frame> rx[7];               // per COM: the characters put on its receive line
  std::vector<sim::Nanos> intr_rises[7];  // per COM
  std::vector<sim::Nanos> irq_rises, handler_rises, handler_falls;

 private:
  sim::Bench &bench_;
};

// A character as the test's receiver samples it off a line.
struct Sampled {
  double stop_sample, stop_end;
  uint8_t data;
};
// Samples the wired-AND of the frames (8 data bits or fewer, as the frame that falls first says).
std::vector<Sampled> sample_frames(const std::vector<WireWatch::Frame> &frames);

// The checks above; each adds what is wrong to `problems`.
void check_wire(const sim::Bench &bench, const std::vector<sim::TraceEvent> &trace,
                const WireWatch &watch, std::vector<std::string> &problems);

}  // namespace sweep
