#include "tools/benchsim/run_log.h"

namespace benchsim {

namespace {

constexpr int kOutcomeRow = 15;  // where orvane shows a test's outcome
constexpr uint8_t kGreen = 0x02, kRed = 0x04;

// The outcome row as "+text" (green), "-text" (red), or empty when it shows no outcome.
std::string outcome_row(const sim::TextScreen &screen) {
  std::string text = screen.row_text(kOutcomeRow);
  text.erase(text.find_last_not_of(' ') + 1);
  if (text.empty()) return "";
  int col = 1;
  while (screen.ch(col, kOutcomeRow) == ' ')
    ++col;
  const uint8_t colour = screen.attr(col, kOutcomeRow) & 0x07;
  if (colour != kGreen && colour != kRed) return "";
  return (colour == kGreen ? "+" : "-") + text.substr(text.find_first_not_of(' '));
}

}  // namespace

void RunLog::attach(sim::Bench &bench, bool outcomes) {
  bench_ = &bench;
  watch_outcomes_ = outcomes;
  auto before = std::move(bench.keyboard().on_take);
  bench.keyboard().on_take = [this, before] {
    if (before) before();
    key_taken();
  };
}

void RunLog::look() {
  if (bench_ == nullptr || !watch_outcomes_) return;
  const sim::TextScreen &screen = bench_->screen();
  if (screen.generation() == looked_generation_) return;
  looked_generation_ = screen.generation();
  std::string row = outcome_row(screen);
  if (row != seen_) {
    seen_ = std::move(row);
    seen_at_ = bench_->clock().now();
  }
}

// The program waits on the user (a key read) or has ended: its screen is complete, and an
// outcome line on it is whole.
void RunLog::record() {
  look();
  if (seen_ != recorded_ && !seen_.empty()) {
    outcomes_.push_back({seen_at_, seen_[0] == '+', seen_.substr(1)});
  }
  recorded_ = seen_;
}

void RunLog::finish() {
  if (bench_ != nullptr) record();
}

void RunLog::key_taken() {
  record();
  for (int com = 1; com <= sim::Card::kChannels; ++com) {
    sent_at_key_[com - 1] = bench_->card().bytes_sent(com);
    received_at_key_[com - 1] = bench_->card().bytes_received(com);
  }
}

uint64_t RunLog::sent(int com) const {
  return bench_ == nullptr ? 0 : bench_->card().bytes_sent(com) - sent_at_key_[com - 1];
}

uint64_t RunLog::received(int com) const {
  return bench_ == nullptr ? 0 : bench_->card().bytes_received(com) - received_at_key_[com - 1];
}

std::string RunLog::counts_as(const char *prefix, const char *between, bool thousands,
                              int last) const {
  auto number = [thousands](uint64_t n) {
    return thousands && n >= 10000 ? std::to_string(n / 1000) + "k" : std::to_string(n);
  };
  auto moved = [this](int com) { return sent(com) != 0 || received(com) != 0; };
  int skip = -last;
  for (int com = 1; com <= sim::Card::kChannels; ++com)
    skip += moved(com) ? 1 : 0;
  std::string text;
  for (int com = 1; com <= sim::Card::kChannels; ++com) {
    if (!moved(com) || skip-- > 0) continue;
    // Appended piece by piece: g++ 12 at -O3 warns falsely of a chained concatenation here.
    if (!text.empty()) text += ' ';
    text += prefix;
    text += std::to_string(com);
    text += between;
    text += number(sent(com));
    text += '/';
    text += number(received(com));
  }
  return text;
}

std::string RunLog::counts() const {
  return counts_as("COM", " ", false);
}

std::string RunLog::short_counts() const {
  return counts_as("", ":", false);
}

std::string RunLog::tiny_counts() const {
  return counts_as("", ":", true);
}

std::string RunLog::latest_counts() const {
  return counts_as("", ":", true, 2);
}

}  // namespace benchsim
