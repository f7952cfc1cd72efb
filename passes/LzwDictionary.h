// The LZW string table: codes 0-255 are the single bytes, 256-3000 are
// handed out in order as strings are added, and the table freezes once
// code 3000 is taken.  It also owns the two files of an LZW pass.
#pragma once

#include <cstdint>
#include <string_view>

#include "passes/LzwFrozen.h"
#include "passes/PassFrame.h"
#include "platform/files/Files.h"

namespace passes {

class LzwDictionary final {
public:
    static constexpr int16_t kLastPossibleCode = 3000;
    static constexpr int kTableSize = kLastPossibleCode + 1;
    // Every entry extending the one before: 2746 bytes.
    static constexpr int kLongestString = kLastPossibleCode - 255 + 1;

    struct Entry {
        int16_t Prefix;
        int16_t Ch;
        int16_t Link;
    };

    platform::files::File InFile;
    platform::files::File OutFile;
    Entry Table[kTableSize];
    int16_t Heads[kTableSize];
    int16_t CurrentPrefix = 0;
    int16_t CurrentChar = 0;
    bool TableFull = false;
    int16_t LastCode = 255;
    // Nibbles per chunk of the frozen parse on the workers (0: the default
    // size); tests make it small so that chunk boundaries land everywhere.
    size_t ChunkNibbles = 0;
    // Chunks parsed on the workers since InitDictionary.
    uint64_t ParallelChunks = 0;

    // Slots 0-7, in this order.
    virtual int16_t FindOrAdd();
    virtual void AddEntry();
    virtual uint8_t ReadByte();
    virtual uint16_t ReadWord();
    virtual void WriteByte(uint8_t b);
    virtual void WriteWord(uint16_t w);
    virtual void DumpTable(std::string_view path);
    virtual int16_t DecodeString(int16_t code, bool write);

    void InitDictionary();
    void CloseDictionary();
    // The pass loops inside the frame.  Each reports whether it opened
    // both files (and so leaves them for CloseDictionary).
    bool CompressStream(std::string_view source, std::string_view target, ProgressMode mode, int16_t& result);
    bool ExpandStream(std::string_view source, std::string_view target, ProgressMode mode, int16_t& result);

private:
    // FindOrAdd on a pair in registers, for the loops.
    int16_t FindOrAddPair(int16_t p, int16_t b);
    int16_t AddPair(int16_t p, int16_t b, int16_t tail);

    // Every assigned string spelt out, so that expansion copies a string
    // instead of walking its prefixes.  Valid for code k when cached_[k].
    struct Spelling {
        uint32_t offset;
        uint16_t length;
    };
    static constexpr uint32_t kPoolBytes = uint32_t{kLongestString} * (kLongestString + 1) / 2 + 256;
    void Spell(int16_t code);
    int16_t DecodeByWalking(int16_t code, bool write);

    // Once the table is frozen: the automaton that takes plain bit-text
    // four characters at a time (null without memory for it), built from
    // the table's children of "0" and "1", and the text packed to bits.
    void BuildAutomaton();
    int16_t CompressPlain(const uint8_t* p, size_t chars, int16_t prefix);
    int16_t Lookup(int16_t p, int16_t b) const;
    frozen::Automaton* automaton_ = nullptr;
    int16_t children_[kTableSize][2];
    static constexpr size_t kPackedBytes = size_t{1} << 17;
    uint8_t* packed_ = nullptr;

    Spelling spelling_[kTableSize];
    bool cached_[kTableSize];
    uint32_t poolUsed_ = 0;
    uint8_t* pool_ = nullptr;  // kPoolBytes and room for padded copies; made at the first pass
    uint8_t walk_[kTableSize + 1];
};

// The one instance, in static storage.
LzwDictionary& Dictionary();

}  // namespace passes
