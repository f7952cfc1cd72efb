// The six passes of the cipher and their frame.
#pragma once

#include "passes/BitText.h"
#include "passes/Lzw.h"
#include "passes/PassFrame.h"
#include "passes/Shift.h"

namespace passes {

// Step 1, 2 or 3 of the chain of file passes in one direction: step 1 reads
// source into result, step 2 result into intermediate, step 3 intermediate
// into result, which then holds the whole outcome.
inline void RunChainStep(Direction direction, int step, std::string_view source, std::string_view result,
                         std::string_view intermediate, uint16_t keySum, ProgressMode mode, int16_t& r) {
    if (direction == Direction::Encrypt) {
        if (step == 1) BitTextEncodePass(source, result, mode, r);
        if (step == 2) LzwCompressPass(result, intermediate, mode, r);
        if (step == 3) ShiftEncodePass(intermediate, result, keySum, mode, r);
    } else {
        if (step == 1) ShiftDecodePass(source, result, keySum, mode, r);
        if (step == 2) LzwExpandPass(result, intermediate, mode, r);
        if (step == 3) BitTextDecodePass(intermediate, result, mode, r);
    }
}

}  // namespace passes
