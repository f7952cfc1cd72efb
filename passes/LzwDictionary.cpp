#include "passes/LzwDictionary.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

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
    frozen::Drop();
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
    // Made once, before any pass runs, and kept: without memory for them the
    // strings are spelt by walking and the frozen table read character by
    // character.
    if (!pool_) pool_ = new (std::nothrow) uint8_t[kPoolBytes + 32];
    if (!packed_) packed_ = new (std::nothrow) uint8_t[kPackedBytes + 8];
    automaton_ = packed_ ? frozen::TheAutomaton() : nullptr;
    if (pool_)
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

void LzwDictionary::BuildAutomaton() {
    for (int p = 0; p < kTableSize; ++p)
        for (int b = 0; b < 2; ++b) children_[p][b] = std::max<int16_t>(0, Lookup(static_cast<int16_t>(p), static_cast<int16_t>('0' + b)));
    frozen::Build(*automaton_, children_, 0);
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

// Plain bit-text as bits, eight characters a byte (four in the last
// half byte): each character's low bit is its bit.
void PackBits(const uint8_t* p, size_t chars, uint8_t* to) {
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    size_t i = 0;
    for (; i + 8 <= chars; i += 8) {
        uint64_t x;
        std::memcpy(&x, p + i, 8);
        *to++ = static_cast<uint8_t>(((x & kOnes) * 0x8040201008040201ull) >> 56);
    }
    if (i < chars) *to = static_cast<uint8_t>(Nibble(p + i) << 4);
}

}  // namespace

int16_t LzwDictionary::CompressPlain(const uint8_t* p, size_t chars, int16_t prefix) {
    while (chars) {
        const size_t n = std::min(chars, 8 * kPackedBytes);
        PackBits(p, n, packed_);
        uint64_t guessed = 0;
        prefix = frozen::Compress(*automaton_, packed_, n / 4, prefix, OutFile, ChunkNibbles, &guessed);
        ParallelChunks += guessed;
        p += n;
        chars -= n;
    }
    frozen::Flush();
    return prefix;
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
    if (!pool_ || e.Prefix < 0 || e.Prefix >= code || e.Ch < 0 || e.Ch > 255) return;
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
        if (TableFull && automaton_) {
            // Once the table is frozen, runs of "0"/"1" go four at a time
            // through the automaton; anything else takes the general path.
            if (!stepsBuilt) {
                BuildAutomaton();
                stepsBuilt = true;
            }
            size_t avail = 0;
            const uint8_t* p = files::Buffered(InFile, avail);
            size_t i = 0;
            if (!frame.Bulk()) {
                for (; i + 4 <= avail && PlainQuad(p + i); i += 4) {
                    prefix = frozen::Step(*automaton_, prefix, Nibble(p + i), OutFile);
                    for (int k = 0; k < 4; ++k) frame.Step(++done, total);
                }
            } else {
                i = PlainLength(p, avail);
                prefix = CompressPlain(p, i, prefix);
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
        if (TableFull && frame.Bulk() && pool_) {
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
