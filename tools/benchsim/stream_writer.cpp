/*
 * Buffers go round between two threads: the run fills one, hand_over() queues it with its length,
 * and the writer's thread writes it out and returns it to the free list. One mutex and one
 * condition variable serve both directions, hence a predicate at each wait. The filling side
 * belongs to a single thread, since filling_ and used_ are changed by write() and commit() without
 * the lock.
 */
#include "tools/benchsim/stream_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "tools/benchsim/stop_signal.h"

namespace benchsim {

StreamWriter::StreamWriter(const std::string &path, Transform transform)
    : transform_(std::move(transform)), file_(path) {
  for (int i = 0; i < kBuffers; ++i) {
    buffers_.emplace_back(new char[kBufferSize]);  // not cleared: untouched until used
    free_.push_back(buffers_.back().get());
  }
  filling_ = free_.back();
  free_.pop_back();
  thread_ = std::thread([this] { write_out(); });
}

StreamWriter::~StreamWriter() {
  stop();
}

void StreamWriter::write(std::string_view text) {
  while (!text.empty()) {
    if (used_ == kBufferSize) hand_over();
    const size_t n = std::min(text.size(), kBufferSize - used_);
    std::memcpy(filling_ + used_, text.data(), n);
    used_ += n;
    text.remove_prefix(n);
  }
}

void StreamWriter::hand_over() {
  std::unique_lock lock(mutex_);
  full_.emplace_back(filling_, used_);
  changed_.notify_all();
  // With the other buffers all queued or being written, the run waits here, which keeps memory at
  // kBuffers buffers.
  changed_.wait(lock, [this] { return !free_.empty(); });
  filling_ = free_.back();
  free_.pop_back();
  used_ = 0;
}

void StreamWriter::write_out() {
  // A stop signal goes to the run's thread, which asks the run to stop; this one writes on.
  const HeldStopSignals held;
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return !full_.empty() || stopping_; });
    // Stopping counts only once the queue is empty, so buffers already handed over still get
    // written.
    if (full_.empty()) return;
    auto [buffer, length] = full_.front();
    full_.pop_front();
    writing_ = true;
    lock.unlock();
    if (transform_) {
      transform_(buffer, length, [this](const char *text, size_t size) {
        file_.write({text, size});
      });
    } else {
      file_.write({buffer, length});
    }
    lock.lock();
    writing_ = false;
    free_.push_back(buffer);
    changed_.notify_all();
  }
}

void StreamWriter::flush() {
  if (!open_) return;
  if (used_ > 0) hand_over();
  std::unique_lock lock(mutex_);
  // An empty queue is not enough: the thread takes a buffer off it before writing.
  changed_.wait(lock, [this] { return full_.empty() && !writing_; });
}

void StreamWriter::stop() {
  if (!open_) return;
  flush();
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
  open_ = false;
}

void StreamWriter::close() {
  stop();
  if (const auto failure = file_.close()) throw std::runtime_error(*failure);
}

}  // namespace benchsim
