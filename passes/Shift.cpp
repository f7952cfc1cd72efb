/*
 * Adds one fixed amount, modulo 256, to each byte of a file. Both passes go through RunShift and
 * differ only in the amount, which ShiftAmount derives from the key sum; ShiftByte and UnshiftByte
 * do the same to a single byte in memory.
 */
#include "passes/Shift.h"

#include "platform/files/Files.h"

namespace passes {
namespace files = platform::files;
namespace {

void RunShift(PassName pass, std::string_view source, std::string_view target, uint8_t amount, ProgressMode mode,
              int16_t& result) {
    PassFrame frame(pass, mode, result);
    files::File in, out;
    uint64_t total = 0;
    // OpenFiles has already set the result and discarded the files when it returns false.
    if (!frame.OpenFiles(in, source, 1, out, target, 1, total)) return;
    uint64_t done = 0;
    if (frame.Bulk()) {
        for (;;) {
            size_t avail = 0;
            const uint8_t* p = files::Buffered(in, avail);
            if (avail == 0) break;
            uint8_t chunk[65536];
            // The input buffer is read-only here, so the shifted bytes go into a local chunk, at
            // most 65536 a round.
            size_t n = std::min(avail, sizeof chunk);
            for (size_t i = 0; i < n; ++i) chunk[i] = static_cast<uint8_t>(p[i] + amount);
            files::WriteRecords(out, chunk, n);
            files::Consume(in, n);
            done += n;
            frame.Step(done, total);
        }
    }
    // Does all the work, with a step a byte, when the display cannot skip records; after the block
    // loop it takes only what is left.
    while (!files::EofInline(in)) {
        files::WriteByte(out, static_cast<uint8_t>(files::ReadByte(in) + amount));
        frame.Step(++done, total);
    }
    files::Close(in);
    files::Close(out);
    frame.Finish();
}

}  // namespace

// The product is formed in 16 bits; only its low byte reaches a byte.
uint8_t ShiftAmount(uint16_t keySum) { return static_cast<uint8_t>(static_cast<uint16_t>(5u * keySum)); }

void ShiftByte(uint8_t& byte, uint16_t keySum) { byte = static_cast<uint8_t>(byte + ShiftAmount(keySum)); }
void UnshiftByte(uint8_t& byte, uint16_t keySum) { byte = static_cast<uint8_t>(byte - ShiftAmount(keySum)); }

void ShiftEncodePass(std::string_view source, std::string_view target, uint16_t keySum, ProgressMode mode,
                     int16_t& result) {
    RunShift({Direction::Encrypt, 3}, source, target, ShiftAmount(keySum), mode, result);
}

// With a key sum of 100 the amount is 500 mod 256 = 244, so decoding adds 12, and 244 + 12 = 256
// restores the byte.
void ShiftDecodePass(std::string_view source, std::string_view target, uint16_t keySum, ProgressMode mode,
                     int16_t& result) {
    // Subtracting modulo 256 is adding the complement.
    RunShift({Direction::Decrypt, 1}, source, target, static_cast<uint8_t>(-ShiftAmount(keySum)), mode, result);
}

}  // namespace passes
