// A file written as the run goes, in constant memory: the run puts its bytes into one buffer
// while a thread of the writer's own hands the full ones to the file, so the run does not wait
// for the system's writes. The trace and the waveform both write through it.
//
// The bytes may be records that the thread first turns into the file's text (a Transform): the
// run then only copies each record, and the formatting too is done beside it.
//
// A failed write does not stop the run (the writers are called from deep inside it, in the
// emulator's hooks too): the file stops growing, and close() reports the failure.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tools/benchsim/dump_file.h"

namespace benchsim {

class StreamWriter {
 public:
  // Enough to ride out the thread's waits for a processor on a busy machine; a buffer takes
  // memory only once it is used.
  static constexpr size_t kBufferSize = 256 * 1024;
  static constexpr int kBuffers = 8;  // one being filled, the others written or waiting
  // The run's fields and the thread's lie on cache lines of their own: a line that both write
  // would move between their processors with every record. BM_TraceCostNative (bench/) guards
  // it: without these alignments and the trace writer's, a traced key-1 run took 7 to 14% longer
  // (0.279 s against 0.260 s, 0.288 against 0.253 s: two sessions of 30 interleaved rounds).
  static constexpr size_t kCacheLine = 64;

  // Turns a full buffer of records into text, handing it on in pieces to `write`. Runs on the
  // writer's thread.
  using Write = std::function<void(const char *text, size_t size)>;
  using Transform = std::function<void(const char *data, size_t size, const Write &write)>;

  // Opens the file as a DumpFile does, and throws as it does.
  explicit StreamWriter(const std::string &path, Transform transform = nullptr);
  // Writes what is left, without reporting a failure.
  ~StreamWriter();
  StreamWriter(const StreamWriter &) = delete;
  StreamWriter &operator=(const StreamWriter &) = delete;

  // Room for `n` bytes (at most kBufferSize) at the buffer's end, to be formatted in place and
  // then kept with commit().
  //
  // The cache line some way ahead is fetched for writing meanwhile. The thread read it last, so
  // it is in the other processor's cache; a store that waited for it would hold up every store
  // after it, and every load of the run that waits for one of those. BM_TraceCostNative (bench/)
  // guards it: without it a traced key-1 run took 7 to 10% longer (0.286 s against 0.260 s,
  // 0.272 against 0.253 s: two sessions of 30 interleaved rounds).
  char *reserve(size_t n) {
    if (kBufferSize - used_ < n) hand_over();
    prefetch_for_write(reinterpret_cast<uintptr_t>(filling_ + used_) + kPrefetchAhead);
    return filling_ + used_;
  }
  void commit(size_t n) { used_ += n; }
  void write(std::string_view text);

  // Writes everything so far to the file and waits until it is there.
  void flush();
  // Flushes and closes the file. Throws std::runtime_error if any write or the close failed.
  void close();

 private:
  static constexpr size_t kPrefetchAhead = 512;
  // An address, not a pointer: it may lie past the buffer's end, where fetching it does no harm.
  static void prefetch_for_write(uintptr_t address) {
#if defined(__x86_64__) || defined(__i386__)
    // PREFETCHW (as __builtin_prefetch gives only with -mprfchw); a no-op where it is missing.
    asm volatile("prefetchw (%0)" : : "r"(address));
#else
    __builtin_prefetch(reinterpret_cast<const void *>(address), 1);
#endif
  }
  void hand_over();  // the filled buffer to the thread, and an empty one to fill
  void write_out();  // the thread
  void stop();

  Transform transform_;
  DumpFile file_;  // written on the thread
  bool open_ = true;
  std::vector<std::unique_ptr<char[]>> buffers_;
  alignas(kCacheLine) char *filling_ = nullptr;  // the run's
  size_t used_ = 0;

  alignas(kCacheLine) std::mutex mutex_;
  std::condition_variable changed_;
  // Under the mutex: buffers waiting to be written (with their lengths), and free ones.
  std::deque<std::pair<char *, size_t>> full_;
  std::vector<char *> free_;
  bool writing_ = false;  // the thread holds a buffer
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace benchsim
