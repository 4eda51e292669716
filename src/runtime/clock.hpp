// Wall-clock date and time for the run log.
#pragma once

#include <string>

namespace korvel {

// Date as eight digits (yyyymmdd) and time as ten characters (hhmmss.sss).
void wall_clock(std::string& date, std::string& time);

}  // namespace korvel
