// What a run has shown so far, gathered as it goes, for the status line, the progress line and
// the summary at its end: orvane's outcome lines with the virtual time each appeared, and the
// card's byte counts of the current test (since the program last took a key: at the menu, the
// key that started the test).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/bench.h"

namespace benchsim {

class RunLog {
 public:
  struct Outcome {
    sim::Nanos at;  // when the line appeared
    bool passed;    // green; otherwise red
    std::string text;
  };

  RunLog() = default;
  RunLog(const RunLog &) = delete;
  RunLog &operator=(const RunLog &) = delete;

  // Starts on a run's bench, watching its keyboard (after any watcher already set there).
  // `outcomes`: whether the program shows outcome lines (orvane does).
  void attach(sim::Bench &bench, bool outcomes);

  // As virtual time passes: notes an outcome line as it appears.
  void look();
  // At the end of the run: an outcome line still on the screen counts too.
  void finish();

  const std::vector<Outcome> &outcomes() const { return outcomes_; }

  // The current test's bytes of channel `com`.
  uint64_t sent(int com) const;
  uint64_t received(int com) const;
  // The current test's counts as "COM1 120/118 COM2 118/120" (sent/received), for the channels
  // that have moved bytes; empty when none has.
  std::string counts() const;
  std::string short_counts() const;  // "1:120/118 2:118/120"
  std::string tiny_counts() const;   // "1:100k/99k 2:99k/100k": thousands from 10000 on
  // The tiny counts of the last two channels that have moved bytes: the pair or the channel that
  // exchanges now, as the tests take the channels in order ("5:26k/26k 6:26k/26k").
  std::string latest_counts() const;

 private:
  void key_taken();
  std::string counts_as(const char *prefix, const char *between, bool thousands,
                        int last = sim::Card::kChannels) const;
  void record();

  sim::Bench *bench_ = nullptr;
  bool watch_outcomes_ = false;
  std::vector<Outcome> outcomes_;
  // The outcome row as last seen, and since when; and as the last outcome recorded it.
  std::string seen_;
  sim::Nanos seen_at_ = 0;
  std::string recorded_;
  uint64_t looked_generation_ = ~0ull;
  std::array<uint64_t, 6> sent_at_key_{}, received_at_key_{};
};

}  // namespace benchsim
