#include "sim/pit8254.h"

namespace sim {

using namespace pit_reg;

namespace {

uint32_t modulus(bool bcd) {
  return bcd ? 10000 : 65536;
}

uint32_t from_bcd(uint16_t digits) {
  return (digits >> 12 & 0xF) * 1000u + (digits >> 8 & 0xF) * 100u + (digits >> 4 & 0xF) * 10u +
         (digits & 0xF);
}

uint16_t to_bcd(uint32_t n) {
  return static_cast<uint16_t>((n / 1000 % 10) << 12 | (n / 100 % 10) << 8 | (n / 10 % 10) << 4 |
                               n % 10);
}

// Mode 3: where in the wave `e` clocks after the load falls. Of each period of N clocks the
// first (N+1)/2 have OUT high and the rest low; `into_half` is the clocks since the half began.
struct Wave {
  bool high;
  int64_t into_half;
  int64_t to_next_half;
};

// `p`: the clocks since the period began.
Wave square_wave(uint32_t n, int64_t p) {
  const int64_t high_clocks = (n + 1) / 2;
  if (p < high_clocks) return {true, p, high_clocks - p};
  return {false, p - high_clocks, n - p};
}

// A count of 0..65536 as the 16 bits of the counter (65536 is 0), or of 0..10000 in BCD as its
// four digits' value (10000 is 0).
uint32_t wrapped(uint32_t v, bool bcd) {
  if (!bcd) return v & 0xFFFF;
  return v >= 10000 ? v - 10000 : v;
}

}  // namespace

Pit8254::Pit8254(const Clock &clock) : clock_(clock) {
  // What the BIOS writes at power-on (see the header).
  struct Setup {
    uint8_t control;
    std::array<uint8_t, 2> count;
    int bytes;
  };
  constexpr Setup kBios[kChannels] = {
      {0x36, {0x00, 0x00}, 2},  // counter 0, low-high, mode 3, count 65536
      {0x54, {18, 0}, 1},       // counter 1, low only, mode 2, count 18
      {0xB6, {0x33, 0x05}, 2},  // counter 2, low-high, mode 3, count 1331
  };
  for (int i = 0; i < kChannels; ++i) {
    write(PIT_CONTROL, kBios[i].control);
    for (int b = 0; b < kBios[i].bytes; ++b)
      write(static_cast<uint8_t>(i), kBios[i].count[b]);
  }
}

int64_t Pit8254::clocks_at(Nanos t) {
  // Whole seconds apart, so that the product stays well inside 64 bits.
  return t / kSecond * kInputHz + t % kSecond * kInputHz / kSecond;
}

const Pit8254::Run &Pit8254::active(const Channel &ch, int64_t now) {
  return ch.next && now >= ch.next->start ? *ch.next : ch.run;
}

int64_t Pit8254::into_period(const Run &r, int64_t e) {
  const int64_t n = r.n;
  int64_t p = e - r.period;
  if (p >= n && p < 2 * n) {  // the next period: the usual step between two polls of a wait
    r.period += n;
    p -= n;
  }
  if (p < 0 || p >= n) {
    r.period = e - e % n;
    p = e - r.period;
  }
  return p;
}

uint32_t Pit8254::value(const Channel &ch, int64_t now) {
  if (!ch.counting) return ch.held;
  const Run &r = active(ch, now);
  const int64_t e = now - r.start + r.phase;
  switch (ch.mode) {
    case 0:
    case 4: {  // down by 1, wrapping past 0
      if (!ch.bcd) return static_cast<uint32_t>((r.n - e) & 0xFFFF);
      const int64_t m = modulus(ch.bcd);
      return static_cast<uint32_t>(((r.n - e) % m + m) % m);
    }
    case 2:
      return static_cast<uint32_t>(r.n - into_period(r, e));
    case 3:  // down by 2 from the even part of N in each half
      return static_cast<uint32_t>((r.n & ~1u) - 2 * square_wave(r.n, into_period(r, e)).into_half);
    default:
      return ch.held;
  }
}

uint16_t Pit8254::encoded(const Channel &ch, int64_t now) {
  const uint32_t v = wrapped(value(ch, now), ch.bcd);
  return ch.bcd ? to_bcd(v) : static_cast<uint16_t>(v);
}

bool Pit8254::out_level(const Channel &ch, int64_t now) {
  // After a control word OUT goes low in mode 0 and high in every other mode.
  if (!ch.counting) return ch.mode != 0;
  const Run &r = active(ch, now);
  const int64_t e = now - r.start + r.phase;
  switch (ch.mode) {
    case 0:
      return e >= r.n;
    case 2:
      return value(ch, now) != 1;
    case 3:
      return square_wave(r.n, into_period(r, e)).high;
    case 4:
      return e != r.n;
    default:
      return true;
  }
}

uint8_t Pit8254::status(const Channel &ch, int64_t now) {
  uint8_t s = ch.settings;
  if (out_level(ch, now)) s |= PIT_STATUS_OUT;
  if (ch.null_count || (ch.next && now < ch.next->start)) s |= PIT_STATUS_NULL_COUNT;
  return s;
}

uint16_t Pit8254::count(int channel) const {
  return encoded(channels_[channel], now_clocks());
}

bool Pit8254::out(int channel) const {
  return out_level(channels_[channel], now_clocks());
}

int Pit8254::mode(int channel) const {
  return channels_[channel].mode;
}

void Pit8254::settle(Channel &ch) const {
  if (!ch.next || now_clocks() < ch.next->start) return;
  ch.run = *ch.next;
  ch.next.reset();
}

uint8_t Pit8254::read(uint8_t offset) {
  offset &= 3;
  if (offset == PIT_CONTROL) return 0xFF;
  return read_data(channels_[offset]);
}

void Pit8254::write(uint8_t offset, uint8_t value) {
  offset &= 3;
  if (offset == PIT_CONTROL) {
    control(value);
  } else {
    write_data(channels_[offset], value);
  }
}

void Pit8254::control(uint8_t cw) {
  const int select = cw >> PIT_SC_SHIFT;
  if (select == PIT_SC_READ_BACK) {
    read_back(cw);
  } else if ((cw & PIT_RW_MASK) == 0) {
    latch_count(channels_[select]);
  } else {
    set_mode(channels_[select], cw);
  }
}

void Pit8254::set_mode(Channel &ch, uint8_t cw) {
  const int64_t now = now_clocks();
  ch.held = value(ch, now);
  ch.settings = cw & PIT_SETTINGS;
  ch.access = static_cast<Access>((cw & PIT_RW_MASK) >> PIT_RW_SHIFT);
  ch.mode = (cw & PIT_MODE_MASK) >> PIT_MODE_SHIFT;
  if (ch.mode >= 6) ch.mode -= 4;
  ch.bcd = cw & PIT_BCD;
  ch.counting = false;
  ch.null_count = true;
  ch.next.reset();
  ch.write_high = false;
  ch.read_high = false;
  ch.count_latch.reset();
  ch.status_latch.reset();
}

void Pit8254::read_back(uint8_t cw) {
  const int64_t now = now_clocks();
  for (int i = 0; i < kChannels; ++i) {
    if (!(cw & (PIT_RB_COUNTER0 << i))) continue;
    Channel &ch = channels_[i];
    if (!(cw & PIT_RB_NO_COUNT)) latch_count(ch);
    if (!(cw & PIT_RB_NO_STATUS) && !ch.status_latch) ch.status_latch = status(ch, now);
  }
}

void Pit8254::latch_count(Channel &ch) {
  if (!ch.count_latch) ch.count_latch = encoded(ch, now_clocks());
}

uint8_t Pit8254::read_data(Channel &ch) {
  settle(ch);
  if (ch.status_latch) {
    const uint8_t s = *ch.status_latch;
    ch.status_latch.reset();
    return s;
  }
  const uint16_t word = ch.count_latch ? *ch.count_latch : encoded(ch, now_clocks());
  bool high = ch.access == kHigh;
  if (ch.access == kLowHigh) {
    high = ch.read_high;
    ch.read_high = !ch.read_high;
  }
  // The latch lasts until the access mode's last byte is read.
  if (ch.access != kLowHigh || high) ch.count_latch.reset();
  return static_cast<uint8_t>(high ? word >> 8 : word);
}

void Pit8254::write_data(Channel &ch, uint8_t byte) {
  settle(ch);
  switch (ch.access) {
    case kLow:
      load(ch, byte);
      break;
    case kHigh:
      load(ch, static_cast<uint16_t>(byte << 8));
      break;
    case kLowHigh:
      if (ch.write_high) {
        ch.write_high = false;
        load(ch, static_cast<uint16_t>(byte << 8 | ch.low_written));
        break;
      }
      ch.write_high = true;
      ch.low_written = byte;
      if (ch.mode == 0 && ch.counting) {  // mode 0 stops counting until the count is whole
        ch.held = value(ch, now_clocks());
        ch.counting = false;
      }
      break;
    case kLatch:
      break;
  }
}

void Pit8254::load(Channel &ch, uint16_t written) {
  const int64_t now = now_clocks();
  uint32_t n = ch.bcd ? from_bcd(written) : written;
  if (n == 0) n = modulus(ch.bcd);
  switch (ch.mode) {
    case 0:
    case 4:
      break;
    case 2:
    case 3:
      if (ch.counting) {  // the running period (mode 2) or half period (mode 3) ends first
        const Run &r = ch.run;
        const int64_t e = now - r.start + r.phase;
        if (ch.mode == 2) {
          ch.next = Run{n, now + (r.n - into_period(r, e)), 0};
        } else {
          const Wave w = square_wave(r.n, into_period(r, e));
          // Going low at the boundary: the new count starts on its own low half.
          ch.next = Run{n, now + w.to_next_half, w.high ? (n + 1) / 2 : 0};
        }
        return;
      }
      break;
    default:  // modes 1 and 5: armed, waiting for a GATE edge
      ch.null_count = true;
      return;
  }
  ch.run = Run{n, now, 0};
  ch.next.reset();
  ch.counting = true;
  ch.null_count = false;
}

}  // namespace sim
