// Times whole pass chains without a display, and the plain buffered I/O of
// a bit-text beside them:
//   chain_bench encrypt SRC DST TMP KEY
//   chain_bench decrypt SRC DST TMP KEY
//   chain_bench plainio SRC BITTEXT      (writes the bit-text, reads it back)
// Prints the seconds taken.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "passes/Passes.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Measures opening, writing and reading back as one time; 2 means a file did not open, 3 that
// closing the written one failed.
int PlainIo(const char* source, const char* bitText) {
    auto start = std::chrono::steady_clock::now();
    FILE* in = std::fopen(source, "rb");
    FILE* out = std::fopen(bitText, "wb");
    if (!in || !out) return 2;
    std::vector<unsigned char> block(1 << 16);
    std::vector<char> bits(8 * block.size());
    size_t n;
    while ((n = std::fread(block.data(), 1, block.size(), in)) > 0) {
        // The highest bit comes first: 0x41 becomes 01000001. A short last block of n bytes fills
        // just 8 * n characters.
        for (size_t i = 0; i < n; ++i)
            for (int k = 0; k < 8; ++k) bits[8 * i + k] = static_cast<char>('0' + ((block[i] >> (7 - k)) & 1));
        std::fwrite(bits.data(), 1, 8 * n, out);
    }
    std::fclose(in);
    // Closing hands the last buffered characters to the system, so it has to come before the
    // read-back, and a full disk can show up here.
    if (std::fclose(out) != 0) return 3;
    FILE* back = std::fopen(bitText, "rb");
    if (!back) return 2;
    unsigned long ones = 0;
    while ((n = std::fread(bits.data(), 1, bits.size(), back)) > 0)
        for (size_t i = 0; i < n; ++i) ones += bits[i] == '1';
    std::fclose(back);
    std::printf("%.3f\n", Seconds(start));
    // The sum depends on each character read, so the compiler cannot drop the counting loop; it
    // goes to stderr to leave stdout with the seconds alone.
    std::fprintf(stderr, "ones: %lu\n", ones);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "plainio") == 0) return PlainIo(argv[2], argv[3]);
    if (argc != 6) {
        std::fprintf(stderr, "usage: chain_bench encrypt|decrypt SRC DST TMP KEY | plainio SRC BITTEXT\n");
        return 1;
    }
    std::string mode = argv[1], src = argv[2], dst = argv[3], tmp = argv[4];
    // Taken modulo 65536, so 65537 works as key 1; text without a leading number gives 0.
    auto key = static_cast<uint16_t>(std::atoi(argv[5]));
    const auto text = passes::ProgressMode::Text;
    int16_t r = 0;
    auto start = std::chrono::steady_clock::now();
    // Each pass's share on stderr.
    auto lap = [&, last = start](const char* name) mutable {
        std::fprintf(stderr, "%s %.3f\n", name, Seconds(last));
        // Reset after printing, so that writing one line is not charged to the next pass; a
        // skipped pass still prints a lap near zero.
        last = std::chrono::steady_clock::now();
    };
    // In both directions dst carries the first intermediate result and later the final one, with
    // tmp between them, so the two must be different files.
    if (mode == "encrypt") {
        passes::BitTextEncodePass(src, dst, text, r);
        lap("bit-text");
        if (!r) passes::LzwCompressPass(dst, tmp, text, r);
        lap("lzw");
        if (!r) passes::ShiftEncodePass(tmp, dst, key, text, r);
        lap("shift");
    } else {
        passes::ShiftDecodePass(src, dst, key, text, r);
        lap("shift");
        if (!r) passes::LzwExpandPass(dst, tmp, text, r);
        lap("lzw");
        if (!r) passes::BitTextDecodePass(tmp, dst, text, r);
        lap("bit-text");
    }
    if (r) {
        std::fprintf(stderr, "pass result %d\n", r);
        return 2;
    }
    std::printf("%.3f\n", Seconds(start));
    return 0;
}
