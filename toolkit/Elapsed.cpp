/*
 * Packs the local time into 32 bits and measures seconds from such a stamp to now, counting whole
 * days so that midnight and month ends need no special case.
 */
#include "toolkit/Elapsed.h"

#include <cmath>

#include "platform/Platform.h"
#include "toolkit/Startup.h"

namespace toolkit {

void PackedNow(uint32_t& stamp) {
    platform::LocalTime t = platform::Now();
    uint32_t date = (uint32_t(t.year - 1980) << 9) | (uint32_t(t.month) << 5) | t.day;
    // Seconds are stored halved: 31 becomes 15 and reads back as 30, so elapsed times can come out
    // one second high.
    uint32_t time = (uint32_t(t.hour) << 11) | (uint32_t(t.minute) << 5) | (t.second / 2u);
    stamp = (date << 16) | time;
}

double DayNumber(int year, int month, int day) {
    const double y = year, m = month, d = day;
    // -1 for January and February, otherwise 0, which counts those months with the previous year.
    const double a = std::trunc((m - 14) / 12);
    return d - 32075 + std::trunc(1461 * (y + 4800 + a) / 4) + std::trunc(367 * (m - 2 - 12 * a) / 12) -
           std::trunc(3 * std::trunc((y + 4900 + a) / 100) / 4);
}

int32_t ElapsedSeconds(uint32_t stamp) {
    platform::LocalTime now = platform::Now();
    int year = 1980 + int(stamp >> 25), month = int((stamp >> 21) & 15), day = int((stamp >> 16) & 31);
    int hour = int((stamp >> 11) & 31), minute = int((stamp >> 5) & 63), second = int(stamp & 31) * 2;
    double days = DayNumber(now.year, now.month, now.day) - DayNumber(year, month, day);
    auto daySeconds = static_cast<int32_t>(std::trunc(days * 864.0 * 100.0));
    int32_t nowSeconds = (now.hour * 60 + now.minute) * 60 + now.second;
    int32_t thenSeconds = (hour * 60 + minute) * 60 + second;
    // Unsigned arithmetic wraps where signed would overflow; a stamp in the future gives a
    // negative result.
    return static_cast<int32_t>(uint32_t(daySeconds) + uint32_t(nowSeconds) - uint32_t(thenSeconds));
}

int32_t ClockMillis() {
    return static_cast<int32_t>(static_cast<uint32_t>(ElapsedSeconds(Toolkit().startStamp)) * 1000u);
}

}  // namespace toolkit
