// The bit-text stage: every byte as eight characters "0"/"1", most
// significant bit first, without separators.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "passes/PassFrame.h"

namespace passes {

std::string ByteToBits(uint8_t byte);
// Only the first eight characters count; every character but "0" is a 1
// bit.  Positions beyond the end of a shorter text count as "0".
uint8_t BitsToByte(std::string_view bits);

void BitTextEncodePass(std::string_view source, std::string_view target, ProgressMode mode, int16_t& result);
void BitTextDecodePass(std::string_view source, std::string_view target, ProgressMode mode, int16_t& result);

}  // namespace passes
