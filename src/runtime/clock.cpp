/*
 * Takes one reading of the system clock and writes its local date and its time to the millisecond
 * as text.
 */
#include "runtime/clock.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace korvel {

void wall_clock(std::string& date, std::string& time) {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t t = system_clock::to_time_t(now);
  const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  localtime_r(&t, &tm);
  char d[64], h[64];
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 2 print as 202403.
  std::snprintf(d, sizeof d, "%04d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  std::snprintf(h, sizeof h, "%02d%02d%02d.%03d", tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(ms));
  date = d;
  time = h;
}

}  // namespace korvel
