// The trace (--trace), streamed to its file as the run goes: one line per port access, vector
// operation and delivered interrupt, in the form of format_trace_event. The run only copies
// each event; the writer's thread formats and writes them.
#pragma once

#include <string>

#include "sim/bench.h"
#include "tools/benchsim/stream_writer.h"
#include "tools/benchsim/trace_format.h"

namespace benchsim {

class TraceWriter : public sim::TraceObserver {
 public:
  // Opens the file and starts listening to the bench; throws as StreamWriter does.
  TraceWriter(sim::Bench &bench, const std::string &path);
  ~TraceWriter() override;
  TraceWriter(const TraceWriter &) = delete;
  TraceWriter &operator=(const TraceWriter &) = delete;

  void traced(sim::TraceEvent e) override;
  void flush() { out_.flush(); }
  // The end of the run: the rest goes to the file. Throws std::runtime_error if a write failed.
  void close();

 private:
  sim::Bench &bench_;
  // The writer's thread's, before the writer that uses it; on cache lines apart from the run's
  // (this object's first, read with every event). See StreamWriter::kCacheLine.
  alignas(StreamWriter::kCacheLine) TraceFormatter formatter_;
  StreamWriter out_;
};

}  // namespace benchsim
