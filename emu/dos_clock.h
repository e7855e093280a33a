// The emulated PC's DOS date and time (int 21h services 2Ah and 2Ch): a local date and time
// given at the start of the run (the host's, or a fixed one for runs that must give the same
// bytes), moved on by the bench's virtual time.
#pragma once

#include <chrono>
#include <cstdint>

#include "sim/clock.h"

namespace emu {

// The years a DOS date can hold.
constexpr int kDosFirstYear = 1980, kDosLastYear = 2099;

// A date and a time of day as DOS gives them.
struct DosDateTime {
  uint16_t year;
  uint8_t month, day;  // from 1
  uint8_t weekday;     // 0 for Sunday
  uint8_t hour, minute, second, hundredths;
};

// The local date and time `elapsed` of virtual time after `start`.
DosDateTime dos_date_time(std::chrono::local_seconds start, sim::Nanos elapsed);

// The host's local date and time now, to the second.
std::chrono::local_seconds host_local_time();

}  // namespace emu
