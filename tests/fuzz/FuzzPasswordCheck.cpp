// The password check on any encrypted file and key: the answer depends on
// the first byte after the shift and nothing else, and a stream that passes
// is expanded without fault.
#include <cstdint>
#include <cstdlib>

#include "FuzzSupport.h"
#include "passes/Lzw.h"
#include "passes/Shift.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const auto key = static_cast<uint16_t>(data[0] | (data[1] << 8));
    data += 2;
    size -= 2;
    const std::string enc = fuzz::Scratch("enc"), codes = fuzz::Scratch("codes"), text = fuzz::Scratch("text");
    fuzz::WriteFile(enc, data, size);
    int16_t r = -1;
    passes::ShiftDecodePass(enc, codes, key, passes::ProgressMode::Text, r);
    if (size == 0) {
        if (r != passes::kEmptySource) std::abort();
        return 0;
    }
    if (r != 0) std::abort();
    uint8_t first = data[0];
    passes::UnshiftByte(first, key);
    const int16_t expected = first == '0' || first == '1' ? 0 : passes::kWrongPassword;
    if (passes::CheckCodeStream(codes) != expected) std::abort();
    passes::LzwExpandPass(codes, text, passes::ProgressMode::Text, r);
    if (expected == passes::kWrongPassword && r != passes::kWrongPassword) std::abort();
    if (expected == 0 && r != 0 && !(size < 2 && r == passes::kEmptySource)) std::abort();
    return 0;
}
