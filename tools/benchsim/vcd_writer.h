// The waveform (--vcd): the bench's lines as an IEEE 1364 Value Change Dump, written as the run
// goes, for GTKWave, PulseView, sigrok-cli and the like. Timescale 1 ns; one scope per device
// (com1 .. com6, card, pic, cpu, rk); only changes are written.
//
// Every variable is one line: a group of eight (a mask, an RK register or the X3 levels) is
// written as name[7] .. name[0], as a logic analyser records a bus. Debian 12's sigrok (libsigrok
// 0.5.2) stops reading a file at its first value of a wider variable; GTKWave shows the eight as
// one value with Combine Down.
//
// The scopes chosen (--vcd-scopes) are the only ones declared; the default keeps the file within
// 64 one-bit variables, the most that Debian 12's PulseView (0.4.2) opens. Every variable's name
// starts with its scope's (`pic_imr_master[3]`, `cpu_handler`): sigrok and PulseView drop scopes.
//
// The serial wires are laid out bit by bit from the frames the card reports as each character
// is put on a wire (now, or for a stray one ahead of its start). Two characters on one wire at
// once (a stray byte over a real one, two senders on one RS-485 pair) give the low level
// wherever either is low, as the line does. Every change is written, in the order it happened,
// two at one time stamp included (a pulse that rises and falls in one nanosecond shows).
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

// The scopes of a waveform, as bits of a set.
enum VcdScope : uint8_t {
  kCom1,
  kCom2,
  kCom3,
  kCom4,
  kCom5,
  kCom6,
  kCard,
  kPic,
  kCpu,
  kRk1,
  kRk2,
  kRk3,
  kVcdScopes
};
constexpr uint32_t kDefaultVcdScopes = (1u << kRk1) - 1;  // all but the RK channels
// The scopes' names, as --vcd-scopes takes them, in VcdScope's order.
extern const char *const kVcdScopeNames[kVcdScopes];
// The one-bit variables that a set of scopes declares.
int vcd_variables(uint32_t scopes);
constexpr int kPulseViewVariables = 64;  // the most that PulseView 0.4.2 opens

// What the file's header says of the run that made it.
struct VcdHeader {
  std::string date;     // empty: now, in the local time
  std::string version;  // the writer's program and version
  std::string comment;  // the run's whole command line
};

class VcdWriter : public sim::SignalObserver {
 public:
  // Opens the file (throws as StreamWriter does), writes the declarations and starts watching.
  VcdWriter(sim::Bench &bench, const std::string &path, VcdWindow window = {},
            uint32_t scopes = kDefaultVcdScopes, const VcdHeader &header = {});
  ~VcdWriter() override;
  VcdWriter(const VcdWriter &) = delete;
  VcdWriter &operator=(const VcdWriter &) = delete;

  void changed(sim::Signal signal, int unit, uint32_t value) override;
  void sent(int com, const sim::SerialFrame &frame) override;
  void received(int com, const sim::SerialFrame &frame) override;

  // The end of the run: what was held back, then the last time. Throws std::runtime_error if a
  // write failed.
  void close();
  // Where the run and the window missed each other, after close: what to say of it, or nothing.
  std::string window_note() const;

 private:
  static constexpr uint16_t kNone = 0xFFFF;  // a line of a scope left out
  struct Var {
    std::string name;
    uint32_t value = 0, written = 0;
    char id[4] = {};
    int low = 0;  // a serial wire: the characters holding it low now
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

  void add(int scope, const std::string &name, sim::Signal signal, int unit);
  uint16_t add_wire(int scope, const std::string &name);
  void declare(const VcdHeader &header);
  void lay_out(int var, const sim::SerialFrame &frame);
  void push(sim::Nanos time, int var, int32_t value, bool wire);
  void write_until(sim::Nanos limit);
  void write_dump(sim::Nanos time);
  void write_time(sim::Nanos time);
  void write_value(int var);

  sim::Bench &bench_;
  VcdWindow window_;
  uint32_t scopes_;
  StreamWriter out_;
  std::vector<Var> vars_;
  std::vector<int> var_scope_;
  std::array<std::array<uint16_t, 7>, 16> first_var_{};  // per signal and unit
  std::array<uint16_t, 7> tx_var_{}, rx_var_{};          // per COM
  std::priority_queue<Change, std::vector<Change>, std::greater<Change>> pending_;
  uint64_t seq_ = 0;
  bool dumped_ = false;        // the window's first values are out
  sim::Nanos last_time_ = -1;  // the last time stamp written
  sim::Nanos done_until_ = 0;  // changes before here are written
  sim::Nanos run_end_ = -1;    // at close
};

}  // namespace benchsim
