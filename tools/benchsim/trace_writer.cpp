/*
 * Each event crosses to the writer's thread as raw bytes: traced() copies it into the stream's
 * buffer, and the transform given to that stream turns a handed-over buffer into lines with
 * formatter_, which only that thread uses.
 */
#include "tools/benchsim/trace_writer.h"

#include <cstring>
#include <type_traits>

namespace benchsim {

namespace {

static_assert(std::is_trivially_copyable_v<sim::TraceEvent>);
// A whole number of events fills a buffer, so none is split between two.
static_assert(StreamWriter::kBufferSize % sizeof(sim::TraceEvent) == 0);
constexpr size_t kLinesAtOnce = 1024;

}  // namespace

TraceWriter::TraceWriter(sim::Bench &bench, const std::string &path)
    : bench_(bench),
      out_(path, [this](const char *data, size_t size, const StreamWriter::Write &write) {
        // The events of one buffer, as text, a slice at a time.
        char text[kLinesAtOnce * (TraceFormatter::kLineMax + 1)];
        for (size_t at = 0; at < size;) {
          size_t length = 0;
          for (size_t n = 0; n < kLinesAtOnce && at < size; ++n, at += sizeof(sim::TraceEvent)) {
            sim::TraceEvent e;
            std::memcpy(&e, data + at, sizeof e);
            length += formatter_.line(e, text + length);
            text[length++] = '\n';
          }
          write(text, length);
        }
      }) {
  // Done last, so a file that fails to open leaves no observer behind.
  bench_.add_trace_observer(this);
}

TraceWriter::~TraceWriter() {
  bench_.remove_trace_observer(this);
}

void TraceWriter::traced(sim::TraceEvent e) {
  std::memcpy(out_.reserve(sizeof e), &e, sizeof e);
  out_.commit(sizeof e);
}

void TraceWriter::close() {
  // Listening ends first, so no event arrives after the stream has closed.
  bench_.remove_trace_observer(this);
  out_.close();
}

}  // namespace benchsim
