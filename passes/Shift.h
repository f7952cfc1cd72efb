// The keyed stage: every byte moved by (5 x KeySum) modulo 256.
#pragma once

#include <cstdint>
#include <string_view>

#include "passes/PassFrame.h"

namespace passes {

// What the shift adds to every byte for a key sum.
uint8_t ShiftAmount(uint16_t keySum);
void ShiftByte(uint8_t& byte, uint16_t keySum);
void UnshiftByte(uint8_t& byte, uint16_t keySum);

void ShiftEncodePass(std::string_view source, std::string_view target, uint16_t keySum, ProgressMode mode,
                     int16_t& result);
void ShiftDecodePass(std::string_view source, std::string_view target, uint16_t keySum, ProgressMode mode,
                     int16_t& result);

}  // namespace passes
