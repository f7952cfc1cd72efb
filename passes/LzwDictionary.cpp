#include "passes/LzwDictionary.h"

#include <cstdio>
#include <cstring>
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
    TableFull = false;
    LastCode = 255;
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

int16_t LzwDictionary::FindOrAdd() {
    const int16_t p = CurrentPrefix, b = CurrentChar;
    if (static_cast<uint16_t>(p) > kLastPossibleCode) return -1;  // no code of the table
    int16_t e = Heads[p];
    if (e != 0) {
        for (;;) {
            const Entry& entry = Table[e];
            if (entry.Prefix == p && entry.Ch == b) return e;
            if (entry.Link == 0) break;
            e = entry.Link;
        }
    }
    if (!TableFull) {
        ++LastCode;
        AddEntry();
        if (Heads[p] == 0)
            Heads[p] = LastCode;
        else
            Table[e].Link = LastCode;
    }
    return -1;
}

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
        if (write) files::WriteRecords(OutFile, pool_ + s.offset, s.length);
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
    if (frame.Failed(files::Reset(InFile, source, 1))) return false;
    const uint64_t total = files::FileSize(InFile);
    if (total == 0) {
        files::Discard(InFile);
        frame.Failed(kEmptySource);
        return false;
    }
    if (frame.Failed(files::Rewrite(OutFile, target, 2))) {
        files::Discard(InFile);
        return false;
    }
    CurrentPrefix = ReadByte();
    uint64_t done = 1;
    while (!files::EofInline(InFile)) {
        CurrentChar = ReadByte();
        int16_t code = FindOrAdd();
        if (code >= 0) {
            CurrentPrefix = code;
        } else {
            WriteWord(static_cast<uint16_t>(CurrentPrefix));
            CurrentPrefix = CurrentChar;
        }
        frame.Step(++done, total);
    }
    WriteWord(static_cast<uint16_t>(CurrentPrefix));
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
    if (frame.Failed(files::Reset(InFile, source, 2))) return false;
    const uint64_t total = files::FileSize(InFile);
    if (total == 0) {
        files::Discard(InFile);
        frame.Failed(kEmptySource);
        return false;
    }
    if (frame.Failed(files::Rewrite(OutFile, target, 1))) {
        files::Discard(InFile);
        return false;
    }
    int16_t old = static_cast<int16_t>(ReadWord());
    bool haveOld = old >= 0 && old <= 255;
    if (haveOld) WriteByte(static_cast<uint8_t>(old));
    uint64_t done = 1;
    while (!files::EofInline(InFile)) {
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
