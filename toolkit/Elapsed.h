// Elapsed whole seconds from packed DOS date-and-time stamps.
#pragma once

#include <cstdint>

namespace toolkit {

void PackedNow(uint32_t& stamp);
int32_t ElapsedSeconds(uint32_t stamp);
double DayNumber(int year, int month, int day);
int32_t ClockMillis();

}  // namespace toolkit
