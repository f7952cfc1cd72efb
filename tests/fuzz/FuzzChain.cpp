// The fused chain against the three file passes on any bytes: as a file to
// encrypt and as an encrypted file (key from the first two bytes), with and
// without a display: the same bytes and the same result every time, and
// whatever the fused expansion calls sound is exactly what encryption
// makes of its output.
#include <cstdint>
#include <cstdlib>

#include "FuzzSupport.h"
#include "passes/FusedChain.h"
#include "passes/Passes.h"
#include "platform/files/Files.h"

namespace {

namespace files = platform::files;
using passes::ProgressMode;

// Callbacks that do nothing: they send the fused chain down its path with a display without
// printing for every input.
const passes::ProgressDisplay kQuiet{[](passes::PassName) {}, [](uint64_t, uint64_t, double) {},
                                     [](passes::PassName) {}, [] {}};

// What one run leaves behind, held in memory because later runs reuse the scratch files. bytes
// stays empty unless code is 0, and sound is set only by a fused decryption.
struct Result {
    int16_t code = -1;
    std::string bytes;
    bool sound = false;
};

Result Fused(bool encrypt, const std::string& in, uint16_t key, const passes::ProgressDisplay* display) {
    const std::string out = fuzz::Scratch("fused");
    files::File from, to;
    // A failure to open is a fault of the test setup, not a result to compare, so it aborts.
    if (files::Reset(from, in, 1) || files::Rewrite(to, out, 1)) std::abort();
    Result r;
    r.code = encrypt ? passes::FusedEncrypt(from, to, key, display) : passes::FusedDecrypt(from, &to, key, display, r.sound);
    files::Close(from);
    files::Close(to);
    if (r.code == 0) r.bytes = fuzz::ReadFile(out);
    return r;
}

// The reference for Fused. Two files take turns: when encrypting, out holds the bit text, tmp the
// codes, and out is then overwritten with the shifted codes. Decrypting undoes the steps in
// reverse order. The first nonzero code stops the run and is the one reported.
Result ThreePass(bool encrypt, const std::string& in, uint16_t key) {
    const std::string out = fuzz::Scratch("three"), tmp = fuzz::Scratch("tmp");
    Result r;
    if (encrypt) {
        passes::BitTextEncodePass(in, out, ProgressMode::Text, r.code);
        if (!r.code) passes::LzwCompressPass(out, tmp, ProgressMode::Text, r.code);
        if (!r.code) passes::ShiftEncodePass(tmp, out, key, ProgressMode::Text, r.code);
    } else {
        passes::ShiftDecodePass(in, out, key, ProgressMode::Text, r.code);
        if (!r.code) passes::LzwExpandPass(out, tmp, ProgressMode::Text, r.code);
        if (!r.code) passes::BitTextDecodePass(tmp, out, ProgressMode::Text, r.code);
    }
    if (r.code == 0) r.bytes = fuzz::ReadFile(out);
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // CorpusDriver does not call this function, so saved inputs run there at their full length.
    fuzz::DefaultMaxLength(argc, argv, "-max_len=65536");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string in = fuzz::Scratch("in");
    fuzz::WriteFile(in, data, size);
    // Low byte first: 0x34 0x12 gives key 0x1234. The two bytes also stay part of the input.
    const uint16_t key = size >= 2 ? static_cast<uint16_t>(data[0] | data[1] << 8) : 0;
    for (bool encrypt : {true, false}) {
        const Result three = ThreePass(encrypt, in, key);
        const Result fused = Fused(encrypt, in, key, nullptr);
        const Result shown = Fused(encrypt, in, key, &kQuiet);
        // The separate passes report no soundness, so sound is compared only between the two fused
        // runs.
        if (fused.code != three.code || fused.bytes != three.bytes) std::abort();
        if (shown.code != fused.code || shown.bytes != fused.bytes || shown.sound != fused.sound) std::abort();
        if (!encrypt && fused.sound) {
            const std::string back = fuzz::Scratch("back");
            fuzz::WriteFile(back, reinterpret_cast<const uint8_t*>(fused.bytes.data()), fused.bytes.size());
            // If this encryption fails, its bytes are empty and differ from the input, so the
            // comparison catches that too.
            if (Fused(true, back, key, nullptr).bytes != std::string(reinterpret_cast<const char*>(data), size))
                std::abort();
        }
        if (encrypt && fused.code == 0) {
            // What encryption makes is sound and comes back.
            const std::string enc = fuzz::Scratch("enc");
            fuzz::WriteFile(enc, reinterpret_cast<const uint8_t*>(fused.bytes.data()), fused.bytes.size());
            const Result back = Fused(false, enc, key, nullptr);
            if (back.code != 0 || !back.sound || back.bytes != std::string(reinterpret_cast<const char*>(data), size))
                std::abort();
        }
    }
    return 0;
}
