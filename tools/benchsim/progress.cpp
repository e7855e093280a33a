/*
 * On each tick the run log looks at the screen first, then a pending stop signal is turned into a
 * thrown sim::RunEnd, and only after that is the progress line redrawn. The line is fitted to the
 * terminal by status_line and drawn over itself on standard error. shown_ records that a line is
 * up, so clear(), which the destructor also calls, writes nothing when there is none to erase.
 */
#include "tools/benchsim/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <utility>

#include "sim/bench.h"
#include "tools/benchsim/report.h"
#include "tools/benchsim/status_line.h"
#include "tools/benchsim/stop_signal.h"

namespace benchsim {

namespace {

constexpr auto kShowEvery = std::chrono::milliseconds(200);

size_t stderr_width() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
  return size.ws_col;
}

}  // namespace

Progress::Progress(RunLog &log, bool line, std::string fitted)
    : log_(log), line_(line), fitted_(std::move(fitted)) {
  wall_start_ = std::chrono::steady_clock::now();
  // Counting from the start holds the first line back for 200 ms: a shorter run draws none.
  last_shown_ = wall_start_;
}

Progress::~Progress() {
  clear();
}

void Progress::tick(sim::Bench &bench) {
  log_.look();
  if (stop_signal() != 0) throw sim::RunEnd{sim::EndReason::kStopped, 0};
  if (!line_) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - last_shown_ < kShowEvery) return;
  last_shown_ = now;
  const double wall = std::chrono::duration<double>(now - wall_start_).count();
  const double virtual_s = static_cast<double>(bench.clock().now()) / sim::kSecond;
  char speed[32];
  std::snprintf(speed, sizeof speed, ", %.2gx real time", wall > 0 ? virtual_s / wall : 0.0);
  StatusParts parts;
  parts.time = virtual_time(bench.clock().now()) + speed;
  parts.counts = log_.counts();
  parts.short_counts = log_.short_counts();
  parts.tiny_counts = log_.tiny_counts();
  parts.latest_counts = log_.latest_counts();
  parts.fitted = fitted_;
  parts.keys = false;
  // One column stays free, 79 of 80 say: a full row could carry the cursor to the next, where \r
  // no longer returns to this line.
  const std::string text = status_line(stderr_width() - 1, parts);
  std::fprintf(stderr, "\r%s\x1b[K", text.c_str());
  std::fflush(stderr);
  shown_ = true;
}

void Progress::clear() {
  if (!shown_) return;
  std::fputs("\r\x1b[K", stderr);
  std::fflush(stderr);
  shown_ = false;
}

}  // namespace benchsim
