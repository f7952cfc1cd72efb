// The LZW string table: codes 0-255 are the single bytes, 256-3000 are
// handed out in order as strings are added, and the table freezes once
// code 3000 is taken.  It also owns the two files of an LZW pass.
#pragma once

#include <cstdint>
#include <string_view>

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

    // The frozen table as an automaton over four bit-text characters at a
    // time: from a prefix code and the four characters as a nibble, the
    // codes written on the way and the prefix after them.  One 64-bit word
    // per step, to stay in the second-level cache: four 16-bit slots whose
    // low 12 bits are the codes and whose top nibbles hold the next prefix
    // (slots 0-2) and the number of codes (slot 3).
    using NibbleStep = uint64_t;
    void BuildNibbleSteps();
    int16_t Lookup(int16_t p, int16_t b) const;
    NibbleStep nibbleSteps_[kTableSize][16];
    // n nibbles of plain bit-text from p through the automaton, starting
    // from prefix: writes the codes and returns the prefix after them.
    int16_t RunNibbles(const uint8_t* p, size_t n, int16_t prefix);
    int16_t RunNibblesInterleaved(const uint8_t* p, size_t n, int16_t prefix);

    // Long runs of plain bit-text in chunks on the workers, each parsed from
    // a guess and then joined to the true parse in order.
    static constexpr size_t kBatchNibbles = size_t{1} << 18;
    static constexpr size_t kSmallestChunk = 16;
    static constexpr size_t kDefaultChunk = size_t{1} << 12;
    static constexpr size_t kChunksPerTask = 4;
    int16_t RunNibblesParallel(const uint8_t* p, size_t n, int16_t prefix);
    void ParseChunks(const uint8_t* p, size_t nibbles, size_t chunk, int16_t prefix, size_t first, size_t count);
    // Per nibble of a batch: the prefix before it and the bytes its chunk
    // had written before it; the chunk's codes at 8 bytes per nibble.
    uint16_t batchPrefixes_[kBatchNibbles];
    uint32_t batchOffsets_[kBatchNibbles];
    uint8_t batchCodes_[8 * kBatchNibbles];
    uint32_t chunkBytes_[kBatchNibbles / kSmallestChunk];
    int16_t chunkEnds_[kBatchNibbles / kSmallestChunk];

    // Writes the codes of steps [from, to) of a parse's log.
    void EmitSteps(const NibbleStep* log, size_t from, size_t to);

    // Parses of one chunk side by side: each logs, per nibble, its prefix
    // before it and the step taken, at addresses that do not depend on the
    // parse, so that the parses never wait for each other's stores.
    static constexpr size_t kStreams = 8;
    static constexpr size_t kSegmentNibbles = 1024;
    uint16_t streamPrefixes_[kStreams][kSegmentNibbles];
    NibbleStep streamSteps_[kStreams][kSegmentNibbles];

    Spelling spelling_[kTableSize];
    bool cached_[kTableSize];
    uint32_t poolUsed_ = 0;
    uint8_t pool_[kPoolBytes + 32];  // room for padded copies
    uint8_t walk_[kTableSize + 1];
};

// The one instance, in static storage.
LzwDictionary& Dictionary();

}  // namespace passes
