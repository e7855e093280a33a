/*
 * Builds a DOS date and time from a local start moment plus elapsed virtual time, and can read the
 * host's clock for such a start.
 */
#include "emu/dos_clock.h"

#include <time.h>

namespace emu {

DosDateTime dos_date_time(std::chrono::local_seconds start, sim::Nanos elapsed) {
  using namespace std::chrono;
  const auto now = local_time<nanoseconds>(start) + nanoseconds(elapsed);
  // The day is split off after the sum, so midnight carries into the date: 23:59:59 plus 2 s gives
  // 00:00:01 the next day.
  const auto day = floor<days>(now);
  const year_month_day date{day};
  const hh_mm_ss<nanoseconds> time{now - day};
  // Hundredths are cut, not rounded: 987 ms gives 98.
  return DosDateTime{
      static_cast<uint16_t>(static_cast<int>(date.year())),
      static_cast<uint8_t>(static_cast<unsigned>(date.month())),
      static_cast<uint8_t>(static_cast<unsigned>(date.day())),
      static_cast<uint8_t>(weekday{day}.c_encoding()),
      static_cast<uint8_t>(time.hours().count()),
      static_cast<uint8_t>(time.minutes().count()),
      static_cast<uint8_t>(time.seconds().count()),
      static_cast<uint8_t>(duration_cast<milliseconds>(time.subseconds()).count() / 10),
  };
}

std::chrono::local_seconds host_local_time() {
  using namespace std::chrono;
  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  // tm_year counts from 1900 and tm_mon from 0.
  const local_days day{year{local.tm_year + 1900} / (local.tm_mon + 1) / local.tm_mday};
  // A leap second (tm_sec 60) counts as the next minute's start.
  return day + hours(local.tm_hour) + minutes(local.tm_min) + seconds(local.tm_sec);
}

}  // namespace emu
