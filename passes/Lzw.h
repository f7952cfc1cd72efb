// The LZW stage: the bit-text as a stream of 16-bit little-endian codes.
#pragma once

#include <cstdint>
#include <string_view>

#include "passes/PassFrame.h"

namespace passes {

void LzwCompressPass(std::string_view source, std::string_view target, ProgressMode mode, int16_t& result);
void LzwExpandPass(std::string_view source, std::string_view target, ProgressMode mode, int16_t& result);
// 0 when the stream begins with "0" or "1", the error number of a failed
// open, or kWrongPassword.
int16_t CheckCodeStream(std::string_view path);

}  // namespace passes
