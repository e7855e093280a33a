// The waveform (--vcd): the bench's lines as an IEEE 1364 Value Change Dump, written as the run
// goes, for GTKWave, PulseView, sigrok-cli and the like. Timescale 1 ns; one scope per device
// (com1 .. com6, card, pic, cpu, rk); only changes are written.
//
// Every variable is one line: a group of eight (a mask, an RK register or the X3 levels) is
// written as name[7] .. name[0], as a logic analyser records a bus. Debian 12's sigrok (libsigrok
// 0.5.2) stops reading a file at its first value of a wider variable; GTKWave shows the eight as
// one value with Combine Down.
//
// The serial wires are laid out bit by bit from the frames the card reports. A character reaches
// a receiver, and is reported on its rx wire, only as it ends, so the writer holds back what
// comes after the start of any character still on a wire; what it holds is what happens within
// one character time, whatever the run's length. Two characters on one wire at once (a stray
// byte over a real one, two senders on one RS-485 pair) give the low level wherever either is
// low, as the line's drivers would.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <queue>
#include <string>
#include <vector>

#include "sim/bench.h"
#include "sim/signals.h"
#include "tools/benchsim/stream_writer.h"

namespace benchsim {

// The part of the run that a waveform keeps, in virtual time since the start.
struct VcdWindow {
  sim::Nanos from = 0;
  sim::Nanos to = std::numeric_limits<sim::Nanos>::max();

  bool operator==(const VcdWindow &) const = default;
};

class VcdWriter : public sim::SignalObserver {
 public:
  // Opens the file (throws as StreamWriter does), writes the declarations and starts watching.
  VcdWriter(sim::Bench &bench, const std::string &path, VcdWindow window = {});
  ~VcdWriter() override;
  VcdWriter(const VcdWriter &) = delete;
  VcdWriter &operator=(const VcdWriter &) = delete;

  void changed(sim::Signal signal, int unit, uint32_t value) override;
  void sent(int com, const sim::SerialFrame &frame) override;
  void received(int com, const sim::SerialFrame &frame) override;

  // The end of the run: what was held back, then the last time. Throws std::runtime_error if a
  // write failed.
  void close();

 private:
  struct Var {
    std::string scope, name;
    uint32_t value = 0, written = 0;
    char id[4] = {};
    int low = 0;  // a serial wire: the characters holding it low now
    bool touched = false;
  };
  // A change waiting to be written: a value, or for a wire one character more (+1) or fewer
  // (-1) holding it low.
  struct Change {
    sim::Nanos time;
    uint64_t seq;
    uint16_t var;
    bool wire;
    int32_t value;
    bool operator>(const Change &o) const { return time != o.time ? time > o.time : seq > o.seq; }
  };
  // A character on a transmit wire whose receivers may still report it.
  struct OnWire {
    sim::Nanos start = 0, end = -1;
  };

  void add(const std::string &scope, const std::string &name, sim::Signal signal, int unit);
  void declare();
  void lay_out(int var, const sim::SerialFrame &frame);
  void push(sim::Nanos time, int var, int32_t value, bool wire);
  void write_until(sim::Nanos limit);
  void write_dump(sim::Nanos time);
  void write_time(sim::Nanos time);
  void write_value(int var);

  sim::Bench &bench_;
  VcdWindow window_;
  StreamWriter out_;
  std::vector<Var> vars_;
  std::array<std::array<uint16_t, 7>, 12> first_var_{};  // per signal and unit
  std::array<uint16_t, 7> tx_var_{}, rx_var_{};          // per COM
  std::priority_queue<Change, std::vector<Change>, std::greater<Change>> pending_;
  uint64_t seq_ = 0;
  std::array<std::array<OnWire, 2>, 7> on_wire_{};  // per COM: the last two characters
  bool dumped_ = false;                             // the window's first values are out
  sim::Nanos last_time_ = -1;                       // the last time stamp written
  sim::Nanos done_until_ = -1;                      // changes up to here are written
  std::vector<int> touched_;
};

}  // namespace benchsim
