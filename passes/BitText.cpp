#include "passes/BitText.h"

#include <array>
#include <cstring>

#include "platform/files/Files.h"

namespace passes {
namespace files = platform::files;
namespace {

constexpr PassName kEncodePass{Direction::Encrypt, 1};
constexpr PassName kDecodePass{Direction::Decrypt, 3};

// The eight characters of every byte, computed once.
constexpr std::array<std::array<char, 8>, 256> MakeBitTable() {
    std::array<std::array<char, 8>, 256> table{};
    for (int b = 0; b < 256; ++b)
        for (int k = 0; k < 8; ++k) table[b][k] = (b >> (7 - k)) & 1 ? '1' : '0';
    return table;
}
constexpr auto kBits = MakeBitTable();

// Eight characters packed little-endian: a byte when none of them is CR or
// the end-of-text mark, which the reader must stop in front of.
bool PlainGroup(uint64_t v) {
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    auto hasByte = [&](uint64_t c) {
        uint64_t x = v ^ (kOnes * c);
        return ((x - kOnes) & ~x & kHigh) != 0;
    };
    return !hasByte(0x0D) && !hasByte(0x1A);
}

uint8_t GroupToByte(uint64_t v) {
    // Per character: 1 unless it is "0"; gathered into one byte, first
    // character most significant.
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    uint64_t x = v ^ (kOnes * '0');
    x = (x | (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    x = (x | (x >> 2)) & 0x0303030303030303ull;
    x = (x | (x >> 1)) & kOnes;
    // Character k (0-based) sits in byte k: weight 2^(7-k).
    return static_cast<uint8_t>((x * 0x8040201008040201ull) >> 56);
}

// Runs of "0"/"1" only, 64 characters at a time straight into the output
// buffer: then each character's low bit is its bit, and one multiply
// gathers a group.  Returns the characters decoded.
size_t DecodeDigits(const uint8_t* p, size_t avail, files::File& out) {
    constexpr uint64_t kOnes = 0x0101010101010101ull, kMask = 0xFEFEFEFEFEFEFEFEull,
                       kDigits = 0x3030303030303030ull;
    size_t i = 0;
    uint8_t* to = out.buffer + out.pos;
    const size_t room = out.end > out.pos ? out.end - out.pos : 0;
    size_t n = 0;
    for (; i + 64 <= avail && n + 8 <= room; i += 64, n += 8) {
        uint64_t w[8];
        std::memcpy(w, p + i, 64);
        uint64_t bad = 0;
        for (int k = 0; k < 8; ++k) bad |= (w[k] & kMask) ^ kDigits;
        if (bad) break;
        for (int k = 0; k < 8; ++k) to[n + k] = static_cast<uint8_t>(((w[k] & kOnes) * 0x8040201008040201ull) >> 56);
    }
    out.pos += n;
    return i;
}

// One group through the text reader: up to eight characters.  A CR stops
// the reader in front of it; it is taken as an ordinary character so that
// a damaged text cannot stall the pass.  Returns the characters read.
size_t ReadGroup(files::TextFile& in, char group[8]) {
    size_t n = files::ReadChars(in, group, 8);
    while (n < 8 && files::PeekChar(in) == '\r') {
        group[n++] = files::ReadChar(in);
        if (n < 8) n += files::ReadChars(in, group + n, 8 - n);
    }
    return n;
}

}  // namespace

std::string ByteToBits(uint8_t byte) { return std::string(kBits[byte].data(), 8); }

uint8_t BitsToByte(std::string_view bits) {
    uint8_t b = 0;
    for (size_t k = 0; k < 8; ++k) b = static_cast<uint8_t>((b << 1) | (k < bits.size() && bits[k] != '0'));
    return b;
}

void BitTextEncodePass(std::string_view source, std::string_view target, ProgressMode mode, int16_t& result) {
    PassFrame frame(kEncodePass, mode, result);
    files::File in, out;
    uint64_t total = 0;
    if (!frame.OpenFiles(in, source, 1, out, target, 1, total)) return;
    uint64_t done = 0;
    if (frame.Bulk()) {
        // Whole buffered blocks at a time; the same bytes as record by record.
        for (;;) {
            size_t avail = 0;
            const uint8_t* p = files::Buffered(in, avail);
            if (avail == 0) break;
            // Straight into the output buffer when it has room.
            size_t n = std::min<size_t>(avail, 4096);
            if (out.pos + 8 * n <= out.end) {
                uint8_t* to = out.buffer + out.pos;
                for (size_t i = 0; i < n; ++i) std::memcpy(to + 8 * i, kBits[p[i]].data(), 8);
                out.pos += 8 * n;
            } else {
                char chunk[8 * 4096];
                for (size_t i = 0; i < n; ++i) std::memcpy(chunk + 8 * i, kBits[p[i]].data(), 8);
                files::WriteRecords(out, chunk, 8 * n);
            }
            files::Consume(in, n);
            done += n;
            frame.Step(done, total);
        }
    }
    while (!files::EofInline(in)) {
        uint8_t b = files::ReadByte(in);
        files::WriteBytes(out, kBits[b].data(), 8);
        frame.Step(++done, total);
    }
    files::Close(in);
    files::Close(out);
    frame.Finish();
}

void BitTextDecodePass(std::string_view source, std::string_view target, ProgressMode mode, int16_t& result) {
    PassFrame frame(kDecodePass, mode, result);
    files::TextFile in;
    files::File out;
    if (frame.Failed(files::ResetText(in, source))) return;
    // A final group of fewer than eight characters counts as a record too.
    uint64_t total = (files::TextFileBytes(in) + 7) / 8;
    if (total == 0) {
        frame.Failed(kEmptySource);
        return;
    }
    if (frame.Failed(files::Rewrite(out, target, 1))) return;
    const bool quiet = frame.Bulk();
    if (quiet) {
        files::StartReadAhead(in.file);
        files::StartWriteBehind(out);
    }
    uint64_t done = 0;
    for (;;) {
        // Whole groups straight from the buffer while they hold neither CR
        // nor the end mark; the text reader for everything else.
        size_t avail = 0;
        const uint8_t* p = files::Buffered(in.file, avail);
        size_t i = quiet ? DecodeDigits(p, avail, out) : 0;
        done += i / 8;
        if (i) frame.Step(done, total);
        uint8_t staged[4096];
        size_t n = 0;  // bytes staged for writing
        for (; i + 8 <= avail; i += 8) {
            uint64_t v;
            std::memcpy(&v, p + i, 8);
            if (!PlainGroup(v)) break;
            staged[n++] = GroupToByte(v);
            frame.Step(++done, total);
            if (n == sizeof staged) {
                files::WriteRecords(out, staged, n);
                n = 0;
            }
        }
        files::WriteRecords(out, staged, n);
        files::Consume(in.file, i);
        if (i) continue;
        if (files::TextEof(in)) break;
        char group[8];
        size_t got = ReadGroup(in, group);
        files::WriteByte(out, BitsToByte(std::string_view(group, got)));
        frame.Step(++done, total);
    }
    files::CloseText(in);
    files::Close(out);
    frame.Finish();
}

}  // namespace passes
