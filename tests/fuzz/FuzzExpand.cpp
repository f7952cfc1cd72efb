// Code-stream expansion on any bytes: it must end, stay inside the table
// and, for a stream that has only codes a compressor makes, agree with
// compressing its own output again.
#include <cstdint>
#include <cstdlib>

#include "FuzzSupport.h"
#include "passes/Lzw.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::DefaultMaxLength(argc, argv, "-max_len=65536");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string codes = fuzz::Scratch("codes"), text = fuzz::Scratch("text"), again = fuzz::Scratch("again");
    fuzz::WriteFile(codes, data, size);
    int16_t r = -1;
    passes::LzwExpandPass(codes, text, passes::ProgressMode::Text, r);
    const bool checkPasses = size >= 1 && (data[0] == '0' || data[0] == '1');
    if (!checkPasses) {
        if (r != passes::kWrongPassword) std::abort();
        return 0;
    }
    if (size < 2) {
        if (r != passes::kEmptySource) std::abort();
        return 0;
    }
    if (r != 0) std::abort();
    // Expanding never writes more than the longest string per code.
    std::string out = fuzz::ReadFile(text);
    if (out.size() > (size / 2) * 2746u) std::abort();
    // What the expansion wrote compresses to codes that expand to it again.
    if (!out.empty()) {
        passes::LzwCompressPass(text, again, passes::ProgressMode::Text, r);
        if (r != 0) std::abort();
        passes::LzwExpandPass(again, codes, passes::ProgressMode::Text, r);
        if (r != 0 && !(out[0] != '0' && out[0] != '1' && r == passes::kWrongPassword)) std::abort();
        if (r == 0 && fuzz::ReadFile(codes) != out) std::abort();
    }
    return 0;
}
