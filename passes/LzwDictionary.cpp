#include "passes/LzwDictionary.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <string>

#include "passes/Workers.h"
#include "platform/Runtime.h"

namespace passes {
namespace files = platform::files;
namespace {

LzwDictionary g_dictionary;

}  // namespace

LzwDictionary& Dictionary() { return g_dictionary; }

void LzwDictionary::InitDictionary() {
    // Files left open by a pass that ended the program half-way.
    files::Discard(InFile);
    files::Discard(OutFile);
    TableFull = false;
    LastCode = 255;
    ParallelChunks = 0;
    for (int i = 0; i < kTableSize; ++i) {
        Heads[i] = 0;
        Table[i].Link = 0;
        Table[i].Prefix = static_cast<int16_t>(i <= 255 ? -1 : 0);
        Table[i].Ch = static_cast<int16_t>(i <= 255 ? i : 0);
        cached_[i] = false;
    }
    for (int i = 0; i < 256; ++i) pool_[i] = static_cast<uint8_t>(i);
    poolUsed_ = 256;
}

void LzwDictionary::CloseDictionary() {
    files::Close(InFile);
    files::Close(OutFile);
}

// The first two entries of a chain are looked at without branching on
// which one matches: on bit-text a chain never holds more, and which of the
// two follows is as good as random.  Entry 0 is never a chain member and its
// Prefix is -1, so reading it in place of a missing second entry is safe.
inline int16_t LzwDictionary::FindOrAddPair(int16_t p, int16_t b) {
    if (static_cast<uint16_t>(p) > kLastPossibleCode) return -1;  // no code of the table
    const int16_t e = Heads[p];
    if (e == 0) return AddPair(p, b, 0);
    const Entry& first = Table[e];
    const int16_t next = first.Link;
    const Entry& second = Table[next];
    const bool firstMatches = (first.Prefix == p) & (first.Ch == b);
    const bool secondMatches = (second.Prefix == p) & (second.Ch == b);
    const int16_t found = firstMatches ? e : secondMatches ? next : 0;
    if (found != 0) return found;
    if (next == 0) return AddPair(p, b, e);
    int16_t tail = next;
    while (Table[tail].Link != 0) {
        tail = Table[tail].Link;
        if (Table[tail].Prefix == p && Table[tail].Ch == b) return tail;
    }
    return AddPair(p, b, tail);
}

// The pair is absent; tail is the last entry of p's chain (0: none).
int16_t LzwDictionary::AddPair(int16_t p, int16_t b, int16_t tail) {
    if (!TableFull) {
        CurrentPrefix = p;
        CurrentChar = b;
        ++LastCode;
        AddEntry();
        if (tail == 0)
            Heads[p] = LastCode;
        else
            Table[tail].Link = LastCode;
    }
    return -1;
}

int16_t LzwDictionary::Lookup(int16_t p, int16_t b) const {
    if (static_cast<uint16_t>(p) > kLastPossibleCode) return -1;
    for (int16_t e = Heads[p]; e != 0; e = Table[e].Link)
        if (Table[e].Prefix == p && Table[e].Ch == b) return e;
    return -1;
}

void LzwDictionary::BuildNibbleSteps() {
    for (int start = 0; start < kTableSize; ++start)
        for (int nibble = 0; nibble < 16; ++nibble) {
            auto prefix = static_cast<int16_t>(start);
            uint64_t codes[4] = {0, 0, 0, 0};
            unsigned count = 0;
            for (int k = 3; k >= 0; --k) {
                auto ch = static_cast<int16_t>((nibble >> k) & 1 ? '1' : '0');
                int16_t code = Lookup(prefix, ch);
                if (code >= 0) {
                    prefix = code;
                } else {
                    codes[count++] = static_cast<uint64_t>(prefix);
                    prefix = ch;
                }
            }
            auto next = static_cast<uint64_t>(prefix);
            uint64_t step = 0;
            for (int k = 0; k < 4; ++k) step |= codes[k] << (16 * k);
            step |= (next & 0xF) << 12 | ((next >> 4) & 0xF) << 28 | ((next >> 8) & 0xF) << 44;
            step |= uint64_t{count} << 60;
            nibbleSteps_[start][nibble] = step;
        }
}

namespace {

// Four bit-text characters as a nibble, the first one highest.
inline unsigned Nibble(const uint8_t* p) {
    uint32_t x;
    std::memcpy(&x, p, 4);
    return (((x & 0x01010101u) * 0x08040201u) >> 24) & 0x0F;
}

inline bool PlainQuad(const uint8_t* p) {
    uint32_t x;
    std::memcpy(&x, p, 4);
    return (x & 0xFEFEFEFEu) == 0x30303030u;
}

// How many leading bytes, a multiple of four, are all "0" or "1".
size_t PlainLength(const uint8_t* p, size_t n) {
    constexpr uint64_t kMask = 0xFEFEFEFEFEFEFEFEull, kDigits = 0x3030303030303030ull;
    size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        uint64_t bad = 0;
        for (size_t k = 0; k < 64; k += 8) {
            uint64_t x;
            std::memcpy(&x, p + i + k, 8);
            bad |= (x & kMask) ^ kDigits;
        }
        if (bad) break;
    }
    while (i + 4 <= n && PlainQuad(p + i)) i += 4;
    return i;
}

inline int16_t NextPrefix(uint64_t step) {
    return static_cast<int16_t>(((step >> 12) & 0xF) | ((step >> 24) & 0xF0) | ((step >> 36) & 0xF00));
}

inline unsigned CodeCount(uint64_t step) { return static_cast<unsigned>(step >> 60); }
inline uint64_t CodeSlots(uint64_t step) { return step & 0x0FFF0FFF0FFF0FFFull; }

}  // namespace

int16_t LzwDictionary::RunNibbles(const uint8_t* p, size_t n, int16_t prefix) {
    files::File& out = OutFile;
    for (size_t i = 0; i < n; ++i, p += 4) {
        const NibbleStep step = nibbleSteps_[prefix][Nibble(p)];
        const unsigned count = CodeCount(step);
        const uint64_t codes = CodeSlots(step);
        if (std::endian::native == std::endian::little && out.pos + 8 <= out.end) {
            // All four slots are stored; only count of them are kept.
            std::memcpy(out.buffer + out.pos, &codes, 8);
            out.pos += 2u * count;
        } else {
            for (unsigned k = 0; k < count; ++k) WriteWord(static_cast<uint16_t>(codes >> (16 * k)));
        }
        prefix = NextPrefix(step);
    }
    return prefix;
}

// Each step waits for the table entry the one before chose, so one parse
// leaves the processor mostly idle.  The segments of a chunk are parsed
// side by side instead; all but the first start from a guess (the
// character just before them, as if a code had ended there).  A greedy parse soon falls
// into step with the true one: from the first nibble where the true prefix
// equals the guessing parse's, that parse's codes are the true ones.
int16_t LzwDictionary::RunNibblesInterleaved(const uint8_t* p, size_t n, int16_t prefix) {
    if (std::endian::native != std::endian::little) return RunNibbles(p, n, prefix);
    constexpr size_t kChunk = kStreams * kSegmentNibbles;
    const NibbleStep* __restrict table = &nibbleSteps_[0][0];
    while (n >= kChunk) {
        int16_t state[kStreams];
        const uint8_t* start[kStreams];
        for (size_t k = 0; k < kStreams; ++k) {
            start[k] = p + 4 * k * kSegmentNibbles;
            state[k] = k == 0 ? prefix : static_cast<int16_t>(start[k][-1]);
        }
        for (size_t j = 0; j < kSegmentNibbles; ++j) {
#pragma GCC unroll 8
            for (size_t k = 0; k < kStreams; ++k) {
                streamPrefixes_[k][j] = static_cast<uint16_t>(state[k]);
                const NibbleStep step = table[static_cast<size_t>(state[k]) * 16 + Nibble(start[k] + 4 * j)];
                streamSteps_[k][j] = step;
                state[k] = NextPrefix(step);
            }
        }
        EmitSteps(streamSteps_[0], 0, kSegmentNibbles);
        int16_t truth = state[0];
        for (size_t k = 1; k < kStreams; ++k) {
            size_t j = 0;
            while (j < kSegmentNibbles && streamPrefixes_[k][j] != static_cast<uint16_t>(truth)) {
                truth = RunNibbles(start[k] + 4 * j, 1, truth);
                ++j;
            }
            if (j < kSegmentNibbles) {
                EmitSteps(streamSteps_[k], j, kSegmentNibbles);
                truth = state[k];
            }
        }
        prefix = truth;
        p += 4 * kChunk;
        n -= kChunk;
    }
    return RunNibbles(p, n, prefix);
}

namespace {

struct BatchTask {
    LzwDictionary* dictionary;
    const uint8_t* p;
    size_t nibbles;
    size_t chunk;
    int16_t prefix;
    size_t chunks;
};

}  // namespace

// The interleaved parse above, spread over threads: every chunk but the
// first of a batch starts from a guess, and the true parse, carried on in
// order, takes over a chunk's codes from the first nibble where the two
// parses stand on the same prefix.  Chunks it never meets it parses itself,
// so any text comes out right; on bit-text the parses meet within a few
// nibbles.
int16_t LzwDictionary::RunNibblesParallel(const uint8_t* p, size_t n, int16_t prefix) {
    const size_t chunk = ChunkNibbles ? std::max(ChunkNibbles, kSmallestChunk) : kDefaultChunk;
    if (std::endian::native != std::endian::little || WorkerCount() < 2) return RunNibblesInterleaved(p, n, prefix);
    while (n >= 2 * chunk) {
        const size_t batch = std::min(n, kBatchNibbles);
        const size_t chunks = (batch + chunk - 1) / chunk;
        BatchTask task{this, p, batch, chunk, prefix, chunks};
        RunOnWorkers(
            (chunks + kChunksPerTask - 1) / kChunksPerTask,
            [](void* context, size_t i) {
                auto& t = *static_cast<BatchTask*>(context);
                const size_t first = i * kChunksPerTask;
                t.dictionary->ParseChunks(t.p, t.nibbles, t.chunk, t.prefix, first,
                                          std::min(kChunksPerTask, t.chunks - first));
            },
            &task);
        ParallelChunks += chunks;
        int16_t truth = prefix;
        for (size_t k = 0; k < chunks; ++k) {
            const size_t from = k * chunk, length = std::min(chunk, batch - from);
            size_t j = 0;
            while (j < length && batchPrefixes_[from + j] != static_cast<uint16_t>(truth)) {
                truth = RunNibbles(p + 4 * (from + j), 1, truth);
                ++j;
            }
            if (j < length) {
                const uint32_t offset = batchOffsets_[from + j];
                files::WriteRecords(OutFile, batchCodes_ + 8 * from + offset, (chunkBytes_[k] - offset) / 2);
                truth = chunkEnds_[k];
            }
        }
        prefix = truth;
        p += 4 * batch;
        n -= batch;
    }
    return RunNibblesInterleaved(p, n, prefix);
}

// Chunks [first, first + count) side by side, as in the interleaved
// parse; each touches only its own nibbles' slots, so that groups of chunks
// run on several threads at once.
void LzwDictionary::ParseChunks(const uint8_t* p, size_t nibbles, size_t chunk, int16_t prefix, size_t first,
                                size_t count) {
    const NibbleStep* __restrict table = &nibbleSteps_[0][0];
    struct Lane {
        const uint8_t* text;
        uint8_t* out;
        uint16_t* prefixes;
        uint32_t* offsets;
        size_t length;
        uint32_t written;
        int16_t state;
    } lanes[kChunksPerTask];
    size_t common = chunk;
    for (size_t k = 0; k < count; ++k) {
        const size_t from = (first + k) * chunk;
        const size_t length = std::min(chunk, nibbles - from);
        const auto guess = from == 0 ? prefix : static_cast<int16_t>(p[4 * from - 1]);
        lanes[k] = {p + 4 * from, batchCodes_ + 8 * from, batchPrefixes_ + from, batchOffsets_ + from, length, 0, guess};
        common = std::min(common, length);
    }
    auto advance = [table](Lane& l, size_t j) {
        l.prefixes[j] = static_cast<uint16_t>(l.state);
        l.offsets[j] = l.written;
        const NibbleStep step = table[static_cast<size_t>(l.state) * 16 + Nibble(l.text + 4 * j)];
        const uint64_t codes = CodeSlots(step);
        std::memcpy(l.out + l.written, &codes, 8);
        l.written += 2u * CodeCount(step);
        l.state = NextPrefix(step);
    };
    if (count == kChunksPerTask) {
        for (size_t j = 0; j < common; ++j) {
#pragma GCC unroll 4
            for (size_t k = 0; k < kChunksPerTask; ++k) advance(lanes[k], j);
        }
    } else {
        common = 0;
    }
    for (size_t k = 0; k < count; ++k) {
        for (size_t j = common; j < lanes[k].length; ++j) advance(lanes[k], j);
        chunkBytes_[first + k] = lanes[k].written;
        chunkEnds_[first + k] = lanes[k].state;
    }
}

void LzwDictionary::EmitSteps(const NibbleStep* log, size_t from, size_t to) {
    files::File& out = OutFile;
    for (size_t j = from; j < to; ++j) {
        const unsigned count = CodeCount(log[j]);
        const uint64_t codes = CodeSlots(log[j]);
        if (out.pos + 8 <= out.end) {
            std::memcpy(out.buffer + out.pos, &codes, 8);
            out.pos += 2u * count;
        } else {
            for (unsigned k = 0; k < count; ++k) WriteWord(static_cast<uint16_t>(codes >> (16 * k)));
        }
    }
}

int16_t LzwDictionary::FindOrAdd() { return FindOrAddPair(CurrentPrefix, CurrentChar); }

void LzwDictionary::AddEntry() {
    if (LastCode < 256 || LastCode > kLastPossibleCode) return;
    Table[LastCode].Prefix = CurrentPrefix;
    Table[LastCode].Ch = CurrentChar;
    if (LastCode == kLastPossibleCode) TableFull = true;
    Spell(LastCode);
}

void LzwDictionary::Spell(int16_t code) {
    const Entry& e = Table[code];
    cached_[code] = false;
    if (e.Prefix < 0 || e.Prefix >= code || e.Ch < 0 || e.Ch > 255) return;
    if (e.Prefix > 255 && !cached_[e.Prefix]) return;
    Spelling prefix = e.Prefix <= 255 ? Spelling{static_cast<uint32_t>(e.Prefix), 1} : spelling_[e.Prefix];
    if (poolUsed_ + prefix.length + 1u > kPoolBytes) return;
    Spelling s{poolUsed_, static_cast<uint16_t>(prefix.length + 1)};
    std::memcpy(pool_ + s.offset, pool_ + prefix.offset, prefix.length);
    pool_[s.offset + prefix.length] = static_cast<uint8_t>(e.Ch);
    poolUsed_ += s.length;
    spelling_[code] = s;
    cached_[code] = true;
}

uint8_t LzwDictionary::ReadByte() { return files::ReadByte(InFile); }
uint16_t LzwDictionary::ReadWord() { return files::ReadWord(InFile); }
void LzwDictionary::WriteByte(uint8_t b) { files::WriteByte(OutFile, b); }
void LzwDictionary::WriteWord(uint16_t w) { files::WriteWord(OutFile, w); }

void LzwDictionary::DumpTable(std::string_view path) {
    files::File out;
    if (int error = files::Rewrite(out, path, 1)) platform::RunError(error);
    for (int i = 256; i <= LastCode; ++i) {
        const Entry& e = Table[i];
        char line[64];
        int n = std::snprintf(line, sizeof line, "%4d  %4d  %4d  %4d  ", i, e.Prefix, e.Ch, e.Link);
        std::string text(line, static_cast<size_t>(n));
        for (int v : {static_cast<int>(e.Prefix), static_cast<int>(e.Ch)}) {
            if (v >= 32 && v <= 254) {
                text.push_back(static_cast<char>(v));
                text.push_back(' ');
            } else {
                text += "  ";
            }
        }
        text += " \r\n";
        files::WriteRecords(out, text.data(), text.size());
    }
    files::Close(out);
}

int16_t LzwDictionary::DecodeString(int16_t code, bool write) {
    if (code <= 255) return code;
    if (code > kLastPossibleCode) return 0;  // outside the table: nothing to spell
    if (cached_[code]) {
        const Spelling& s = spelling_[code];
        if (write) files::WriteBytesPadded(OutFile, pool_ + s.offset, s.length);
        return pool_[s.offset];
    }
    return DecodeByWalking(code, write);
}

// The prefix walk for entries the spelling cache does not hold (only
// entries stored directly can be such).  Bounded, so that even a table with
// a cycle in it ends.
int16_t LzwDictionary::DecodeByWalking(int16_t code, bool write) {
    size_t n = 0;
    int16_t k = code;
    while (k > 255 && k <= kLastPossibleCode && n < kTableSize) {
        walk_[n++] = static_cast<uint8_t>(Table[k].Ch);
        k = Table[k].Prefix;
    }
    bool terminal = k <= 255;
    if (terminal) walk_[n++] = static_cast<uint8_t>(k);
    if (write)
        for (size_t i = n; i-- > 0;) WriteByte(walk_[i]);
    return terminal ? k : 0;
}

bool LzwDictionary::CompressStream(std::string_view source, std::string_view target, ProgressMode mode,
                                   int16_t& result) {
    PassFrame frame({Direction::Encrypt, 2}, mode, result);
    uint64_t total = 0;
    if (!frame.OpenFiles(InFile, source, 1, OutFile, target, 2, total)) return false;
    // The pair lives in registers; the fields get it back at the end.
    int16_t prefix = ReadByte(), ch = 0;
    uint64_t done = 1;
    bool stepsBuilt = false;
    while (!files::EofInline(InFile)) {
        if (TableFull) {
            // Once the table is frozen, runs of "0"/"1" go four at a time
            // through the automaton; anything else takes the general path.
            if (!stepsBuilt) {
                BuildNibbleSteps();
                stepsBuilt = true;
            }
            size_t avail = 0;
            const uint8_t* p = files::Buffered(InFile, avail);
            size_t i = 0;
            if (!frame.Bulk()) {
                for (; i + 4 <= avail && PlainQuad(p + i); i += 4) {
                    prefix = RunNibbles(p + i, 1, prefix);
                    for (int k = 0; k < 4; ++k) frame.Step(++done, total);
                }
            } else {
                i = PlainLength(p, avail);
                prefix = RunNibblesParallel(p, i / 4, prefix);
                done += i;
                if (i) frame.Step(done, total);
            }
            if (i) {
                ch = static_cast<int16_t>(p[i - 1]);
                files::Consume(InFile, i);
                continue;
            }
        }
        ch = ReadByte();
        int16_t code = FindOrAddPair(prefix, ch);
        if (code >= 0) {
            prefix = code;
        } else {
            WriteWord(static_cast<uint16_t>(prefix));
            prefix = ch;
        }
        frame.Step(++done, total);
    }
    WriteWord(static_cast<uint16_t>(prefix));
    CurrentPrefix = prefix;
    CurrentChar = ch;
    frame.Finish();
    return true;
}

// Single-byte codes are written as soon as they are read rather than one
// step later; nothing else is written in between, so the bytes are the
// same.  Codes no compressor produces (negative, above LastCode + 1 or
// 3000, LastCode + 1 with no previous code, a first code above 255) are
// skipped: nothing is written and nothing is added, so every entry keeps a
// prefix assigned before it and no string can loop.
bool LzwDictionary::ExpandStream(std::string_view source, std::string_view target, ProgressMode mode,
                                 int16_t& result) {
    PassFrame frame({Direction::Decrypt, 2}, mode, result);
    uint64_t total = 0;
    if (!frame.OpenFiles(InFile, source, 2, OutFile, target, 1, total)) return false;
    int16_t old = static_cast<int16_t>(ReadWord());
    bool haveOld = old >= 0 && old <= 255;
    if (haveOld) WriteByte(static_cast<uint8_t>(old));
    uint64_t done = 1;
    while (!files::EofInline(InFile)) {
        if (TableFull && frame.Bulk()) {
            // Frozen: every code of the table writes its string and adds
            // nothing, so whole buffers of codes are copied out at once.
            // Anything unusual is left to the general path below.
            size_t avail = 0;
            const uint8_t* p = files::Buffered(InFile, avail);
            files::File& out = OutFile;
            size_t i = 0;
            for (; i + 2 <= avail; i += 2) {
                const auto code = static_cast<uint16_t>(p[i] | (p[i + 1] << 8));
                if (code > 255 && (code > kLastPossibleCode || !cached_[code])) break;
                const Spelling s = code <= 255 ? Spelling{code, 1} : spelling_[code];
                if (s.length > 32 || out.pos + 32 > out.end) break;
                std::memcpy(out.buffer + out.pos, pool_ + s.offset, 32);
                out.pos += s.length;
            }
            if (i) {
                old = static_cast<int16_t>(p[i - 2] | (p[i - 1] << 8));
                haveOld = true;
                files::Consume(InFile, i);
                done += i / 2;
                frame.Step(done, total);
                continue;
            }
        }
        const int16_t code = static_cast<int16_t>(ReadWord());
        if (code >= 0 && code <= 255) {
            WriteByte(static_cast<uint8_t>(code));
            if (haveOld && !TableFull) {
                CurrentPrefix = old;
                CurrentChar = code;
                FindOrAdd();
            }
            old = code;
            haveOld = true;
        } else if (code > 255 && code <= LastCode) {
            CurrentChar = DecodeString(code, true);
            if (haveOld && !TableFull) {
                CurrentPrefix = old;
                FindOrAdd();
            }
            old = code;
            haveOld = true;
        } else if (haveOld && !TableFull && code == LastCode + 1) {
            // The string about to be assigned: old's string and its own
            // first byte.
            CurrentPrefix = old;
            CurrentChar = DecodeString(old, false);
            if (FindOrAdd() < 0 && LastCode == code) {
                DecodeString(code, true);
                old = code;
            }
        }
        frame.Step(++done, total);
    }
    frame.Finish();
    return true;
}

}  // namespace passes
