// The percentage both progress displays show, computed exactly from the
// record counts.
#pragma once

#include <cstddef>
#include <cstdint>

namespace progress {

// 100 x done / total in hundredths, halves rounded up.
uint32_t Hundredths(uint64_t done, uint64_t total);
// The first done whose hundredths exceed h.
uint64_t HundredthsChangeAt(uint32_t h, uint64_t total);
// Writes h with two decimals ("5.25", "42.50", "100.00"); with pad a
// percentage below 10 gets a leading blank, so that it fills 5 columns.
// Returns the length.
size_t FormatHundredths(uint32_t h, bool pad, char out[8]);

}  // namespace progress
