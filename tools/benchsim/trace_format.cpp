/*
 * Turns trace events into lines in two ways that share put_event(): format_trace_event() formats
 * one event by itself, while TraceFormatter keeps the last time's digits between calls. Its us_,
 * digits_ and digit_count_ must describe the same number, which set_time() sees to whether it
 * steps the digits or writes them anew. Times may also go back or jump; only small steps forward
 * are cheap.
 */
#include "tools/benchsim/trace_format.h"

#include <bit>
#include <charconv>
#include <cstring>

namespace benchsim {

using sim::TraceEvent;

namespace {

template <size_t N>
char *put_text(char *out, const char (&text)[N]) {
  std::memcpy(out, text, N - 1);
  return out + N - 1;
}

char *put_decimal(char *out, int64_t value) {
  return std::to_chars(out, out + 20, value).ptr;
}

// Upper-case hex with at least `min_digits` digits.
char *put_hex(char *out, uint32_t value, int min_digits) {
  // 0x3F8 with a minimum of 1 grows to three digits, "3F8"; 5 with a minimum of 2 gives "05". The
  // bound of 8 also keeps the shift below 32 bits.
  int digits = min_digits;
  while (digits < 8 && (value >> (4 * digits)) != 0)
    ++digits;
  for (int i = digits - 1; i >= 0; --i)
    *out++ = "0123456789ABCDEF"[(value >> (4 * i)) & 0xF];
  return out;
}

}  // namespace

// Where byte `i` of the time's text lies in its word.
constexpr unsigned byte_shift(size_t i) {
  // Byte 9 is the second of its word: shift 8 on a little-endian machine, 48 on a big-endian one.
  return 8 * (std::endian::native == std::endian::little ? i % 8 : 7 - i % 8);
}

void TraceFormatter::set_time(int64_t us) {
  int64_t step = us - us_;
  if (step == 0) return;
  us_ = us;
  const size_t last = digit_count_ - 1;
  if (step == 1 && (digits_[last / 8] >> byte_shift(last) & 0xFF) != '9') {  // the next bus cycle
    digits_[last / 8] += uint64_t{1} << byte_shift(last);
    return;
  }
  if (step > 0 && step < 1000) {
    // Add the step digit by digit; one that would lengthen the number is written anew.
    int carry = 0;
    // 1998 plus 5: 8 + 5 writes 3 and carries 1, the two nines turn to 0 and the 1 becomes 2,
    // giving 2003. From 998 a carry is left over, so the number is rewritten with four digits.
    for (size_t i = digit_count_; i-- > 0 && (step != 0 || carry != 0);) {
      uint64_t &word = digits_[i / 8];
      const unsigned shift = byte_shift(i);
      const int sum =
          static_cast<int>(word >> shift & 0xFF) - '0' + static_cast<int>(step % 10) + carry;
      step /= 10;
      word = (word & ~(uint64_t{0xFF} << shift)) | uint64_t{static_cast<uint8_t>('0' + sum % 10)}
                                                       << shift;
      carry = sum / 10;
    }
    if (step == 0 && carry == 0) return;
  }
  char text[sizeof digits_] = {};
  digit_count_ = static_cast<size_t>(put_decimal(text, us) - text);
  std::memcpy(digits_, text, sizeof text);
}

// The text of an event after its time.
static char *put_event(char *p, const TraceEvent &e) {
  switch (e.kind) {
    case TraceEvent::kIn:
    case TraceEvent::kOut:
      p = e.kind == TraceEvent::kIn ? put_text(p, " in 0x") : put_text(p, " out 0x");
      p = put_hex(p, e.a, 1);
      p = put_text(p, " 0x");
      p = put_hex(p, e.b, 2);
      break;
    case TraceEvent::kGetVec:
    case TraceEvent::kSetVec:
      p = e.kind == TraceEvent::kGetVec ? put_text(p, " getvec 0x") : put_text(p, " setvec 0x");
      p = put_hex(p, e.a, 2);
      *p++ = ' ';
      p = put_hex(p, e.b >> 16, 4);
      *p++ = ':';
      p = put_hex(p, e.b & 0xFFFF, 4);
      break;
    case TraceEvent::kIrq:
      p = put_text(p, " irq ");
      p = put_decimal(p, e.a);
      if (e.b) p = put_text(p, " spurious");
      break;
  }
  return p;
}

TraceFormatter::TraceFormatter() {
  char text[sizeof digits_] = {'0'};
  std::memcpy(digits_, text, sizeof text);
}

size_t TraceFormatter::line(const TraceEvent &e, char *const out) {
  set_time(e.time / sim::kMicro);
  // Bytes copied past the last digit are overwritten by the event's text or lie beyond the
  // returned length.
  for (size_t i = 0; i < kDigitWords; ++i)  // a fixed length copies fastest
    std::memcpy(out + 8 * i, &digits_[i], 8);
  return static_cast<size_t>(put_event(out + digit_count_, e) - out);
}

std::string format_trace_event(const TraceEvent &e) {
  char line[TraceFormatter::kLineMax];
  char *p = put_decimal(line, e.time / sim::kMicro);
  return std::string(line, static_cast<size_t>(put_event(p, e) - line));
}

}  // namespace benchsim
