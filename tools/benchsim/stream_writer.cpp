#include "tools/benchsim/stream_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace benchsim {

StreamWriter::StreamWriter(const std::string &path, Transform transform)
    : path_(path), transform_(std::move(transform)) {
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd_ < 0) throw std::invalid_argument("cannot write " + path + ": " + std::strerror(errno));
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
  changed_.wait(lock, [this] { return !free_.empty(); });
  filling_ = free_.back();
  free_.pop_back();
  used_ = 0;
}

void StreamWriter::write_out() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return !full_.empty() || stopping_; });
    if (full_.empty()) return;
    auto [buffer, length] = full_.front();
    full_.pop_front();
    writing_ = true;
    lock.unlock();
    if (transform_) {
      transform_(buffer, length, [this](const char *text, size_t size) { write_file(text, size); });
    } else {
      write_file(buffer, length);
    }
    lock.lock();
    writing_ = false;
    free_.push_back(buffer);
    changed_.notify_all();
  }
}

void StreamWriter::write_file(const char *p, size_t length) {
  if (thread_error_ != 0) return;  // the file stops growing at the first failure
  while (length > 0) {
    const ssize_t n = ::write(fd_, p, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      thread_error_ = errno;
      std::lock_guard lock(mutex_);
      error_ = thread_error_;
      return;
    }
    p += n;
    length -= static_cast<size_t>(n);
  }
}

void StreamWriter::flush() {
  if (fd_ < 0) return;
  if (used_ > 0) hand_over();
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return full_.empty() && !writing_; });
}

void StreamWriter::stop() {
  if (fd_ < 0) return;
  flush();
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
  if (::close(fd_) != 0 && error_ == 0) error_ = errno;
  fd_ = -1;
}

void StreamWriter::close() {
  stop();
  if (error_ != 0) throw std::runtime_error("cannot write " + path_ + ": " + std::strerror(error_));
}

}  // namespace benchsim
