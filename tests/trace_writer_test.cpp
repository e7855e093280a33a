// The trace streamed to its file: the text of each line, and the file against the trace that a
// recorder kept of the same run.
#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>

#include "sim/bench.h"
#include "tests/bench_fixture.h"
#include "tests/test_files.h"
#include "tools/benchsim/stream_writer.h"
#include "tools/benchsim/trace_format.h"

namespace {

using sim::TraceEvent;

using testing_bench::read_file;
using testing_bench::temp_path;

// One formatter over a run of events, as the writer formats them: the time kept from line to
// line (a step of one, a carry, a number that grows by a digit, a leap, time standing, a step
// back), and every kind of event.
TEST(TraceFormatter, WritesEachLineAsTheTraceDoes) {
  constexpr sim::Nanos us = sim::kMicro;
  const struct {
    TraceEvent event;
    const char *line;
  } cases[] = {
      {{0, TraceEvent::kOut, 0x303, 0x80}, "0 out 0x303 0x80"},
      {{999, TraceEvent::kIn, 0x305, 0x60}, "0 in 0x305 0x60"},
      {{1 * us, TraceEvent::kIn, 0x0, 0x0}, "1 in 0x0 0x00"},
      {{9 * us, TraceEvent::kOut, 0xFFFF, 0xFF}, "9 out 0xFFFF 0xFF"},
      {{10 * us, TraceEvent::kOut, 0x300, 0x41}, "10 out 0x300 0x41"},
      {{10 * us, TraceEvent::kOut, 0x310, 0x41}, "10 out 0x310 0x41"},
      {{99 * us, TraceEvent::kIn, 0x300, 0x41}, "99 in 0x300 0x41"},
      {{100 * us, TraceEvent::kOut, 0x300, 0x41}, "100 out 0x300 0x41"},
      {{1099 * us, TraceEvent::kIrq, 5, 0}, "1099 irq 5"},
      {{1100 * us, TraceEvent::kIrq, 15, 1}, "1100 irq 15 spurious"},
      {{9999 * us, TraceEvent::kGetVec, 0x0D, 0xF000FF53}, "9999 getvec 0x0D F000:FF53"},
      {{10000 * us, TraceEvent::kSetVec, 0x72, 0x00000001}, "10000 setvec 0x72 0000:0001"},
      {{53712345 * us, TraceEvent::kIn, 0x20, 0x7}, "53712345 in 0x20 0x07"},
      {{53712345 * us, TraceEvent::kOut, 0x20, 0x20}, "53712345 out 0x20 0x20"},
      {{53712345 * us, TraceEvent::kIn, 0x20, 0x20}, "53712345 in 0x20 0x20"},
      // The digits are kept in words of eight: a ninth digit, a step and a carry across them.
      {{99999999 * us, TraceEvent::kIn, 0x20, 0x7}, "99999999 in 0x20 0x07"},
      {{100000000 * us, TraceEvent::kIn, 0x20, 0x7}, "100000000 in 0x20 0x07"},
      {{100000009 * us, TraceEvent::kIn, 0x20, 0x7}, "100000009 in 0x20 0x07"},
      {{100000010 * us, TraceEvent::kIn, 0x20, 0x7}, "100000010 in 0x20 0x07"},
      {{100000999 * us, TraceEvent::kIn, 0x20, 0x7}, "100000999 in 0x20 0x07"},
      {{100001005 * us, TraceEvent::kIn, 0x20, 0x7}, "100001005 in 0x20 0x07"},
      {{7 * us, TraceEvent::kOut, 0x3F8, 0x1234}, "7 out 0x3F8 0x1234"},  // back, and a wide value
  };
  benchsim::TraceFormatter formatter;
  for (const auto &c : cases) {
    char line[benchsim::TraceFormatter::kLineMax];
    EXPECT_EQ(std::string(line, formatter.line(c.event, line)), c.line);
    EXPECT_EQ(benchsim::format_trace_event(c.event), c.line);
  }
}

// Long enough to fill the writer's buffers of events several times over.
TEST(TraceWriter, TheFileHoldsTheWholeTraceLineByLine) {
  const std::string path = temp_path("trace.txt");
  const testing_bench::TracedRun result =
      testing_bench::run({"--plug", "rs232-12", "--keys", "1", "--trace", path, "--time-limit", "1",
                          "orvane", "300", "5"});
  std::string expected;
  for (const TraceEvent &e : result.trace)
    expected += benchsim::format_trace_event(e) + "\n";
  const std::string written = read_file(path);
  EXPECT_GT(result.trace.size(), 4 * benchsim::StreamWriter::kBufferSize / sizeof(TraceEvent));
  EXPECT_TRUE(written == expected)
      << "written " << written.size() << " bytes, expected " << expected.size();
  std::remove(path.c_str());
}

TEST(TraceWriter, AFailedWriteEndsTheRunWithAnError) {
  const benchsim::RunResult r = testing_bench::run({"--plug", "rs232-12", "--keys", "1", "--trace",
                                                    "/dev/full", "--time-limit", "0.2", "orvane",
                                                    "300", "5"});
  EXPECT_EQ(r.dump_failures,
            std::vector<std::string>{"cannot write /dev/full: No space left on device"});
  EXPECT_THROW(testing_bench::run({"--trace", "/nonexistent/trace.txt", "kettor", "300", "1"}),
               std::runtime_error);
}

}  // namespace
