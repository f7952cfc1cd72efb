// Bit-text decoding on any bytes: one byte per group, never more groups
// than the text can hold, and a clean text of whole groups round-trips.
#include <cstdint>
#include <cstdlib>

#include "FuzzSupport.h"
#include "passes/BitText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bits = fuzz::Scratch("bits"), bytes = fuzz::Scratch("bytes"), again = fuzz::Scratch("again");
    fuzz::WriteFile(bits, data, size);
    int16_t r = -1;
    passes::BitTextDecodePass(bits, bytes, passes::ProgressMode::Text, r);
    if (size == 0) {
        if (r != passes::kEmptySource) std::abort();
        return 0;
    }
    if (r != 0) std::abort();
    std::string out = fuzz::ReadFile(bytes);
    if (out.size() > (size + 7) / 8) std::abort();
    bool clean = size % 8 == 0;
    for (size_t i = 0; i < size && clean; ++i) clean = data[i] == '0' || data[i] == '1';
    if (clean) {
        passes::BitTextEncodePass(bytes, again, passes::ProgressMode::Text, r);
        std::string text = fuzz::ReadFile(again);
        if (r != 0 || text != std::string(reinterpret_cast<const char*>(data), size)) std::abort();
    }
    return 0;
}
