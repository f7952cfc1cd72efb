/*
 * Integer-only percentage arithmetic: rounding a count to hundredths, the inverse that finds where
 * that rounding next moves, and the digits as text.
 */
#include "progress/Percent.h"

#include <algorithm>

namespace progress {
namespace {
__extension__ using Wide = unsigned __int128;
}  // namespace

uint32_t Hundredths(uint64_t done, uint64_t total) {
    // total must not be 0; 1 of 3 gives 20003 / 6 = 3333.
    return static_cast<uint32_t>((Wide{done} * 20000 + total) / (Wide{total} * 2));
}

uint64_t HundredthsChangeAt(uint32_t h, uint64_t total) {
    Wide n = Wide{total} * (2 * Wide{h} + 1);
    // Rounded up: total 30000, h 0 gives 2.
    return static_cast<uint64_t>((n + 19999) / 20000);
}

size_t FormatHundredths(uint32_t h, bool pad, char out[8]) {
    char digits[8];
    int n = 0;
    h = std::min<uint32_t>(h, 10000);
    uint32_t whole = h / 100;
    // Runs once even for 0, giving "0.00".
    do {
        digits[n++] = static_cast<char>('0' + whole % 10);
        whole /= 10;
    } while (whole);
    size_t len = 0;
    if (pad && n < 2) out[len++] = ' ';
    while (n) out[len++] = digits[--n];
    out[len++] = '.';
    out[len++] = static_cast<char>('0' + h / 10 % 10);
    out[len++] = static_cast<char>('0' + h % 10);
    // No terminating zero is written.
    return len;
}

}  // namespace progress
