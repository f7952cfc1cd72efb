// The frozen LZW table over bit-text as an automaton that takes four bits
// at a time, for LzwCompressPass and the fused chain alike: once code 3000
// is taken nothing changes any more, so from a prefix code and the next
// four characters the codes written and the prefix after them are fixed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/files/Files.h"

namespace passes::frozen {

inline constexpr int kCodes = 3001;

// Indexed by prefix * 16 + the four bits ("1" a 1 bit, the first one
// highest).  Every step is one word, so that a parse takes one load a
// nibble: its top 16 bits hold the prefix after the four bits times 16
// and, below that, the bytes of the codes written on the way (2 a code);
// the bits under them the first codes written, 16 bits each and the first
// lowest, every byte with the shift amount added.
struct Automaton {
    // Where no step writes more than one code (a table made of anything
    // but long runs): half the size, more of it in the cache.  A step that
    // writes none has noCode in the low half.  A state's steps fill one
    // cache line.
    alignas(64) uint32_t compact[kCodes * 16];
    // Any table: up to three codes in the word.
    uint64_t steps[kCodes * 16];
    // All the codes of a step in the same form, for tables in which a
    // step can write four (a single "0" or "1" without a child): only
    // filled, and only looked at, when wide.
    uint64_t codes[kCodes * 16];
    unsigned most = 0;  // the most bytes a step writes
    bool wide = false;
    // A high byte no code of 3000 or less has, whatever the shift.
    uint16_t noCode = 0;
};

// Which kernel parses compact tables, where the processor has it: 2 the
// vector kernel of sixteen lanes (AVX-512), or else the one of eight
// (AVX2); 1 the one of eight; 0 the portable one.  A test hook: all give
// the same codes.  Returns whether the kernel asked for is there.
bool UseVectors(int level);

template <class Word>
inline unsigned StepBytes(Word step) {
    return static_cast<unsigned>(step >> (8 * sizeof(Word) - 16)) & 0xF;
}
template <class Word>
inline unsigned StepNext(Word step) {  // prefix * 16
    return static_cast<unsigned>(step >> (8 * sizeof(Word) - 16)) & 0xFFF0;
}

// The automaton, with the parse's work space, made on first use and kept;
// null when there is no memory for it (the callers then go bit by bit).
Automaton* TheAutomaton();

// child[p][b]: the code of p's string followed by the character "0" + b,
// 0 when the table has none.
void Build(Automaton& a, const int16_t (*child)[2], uint8_t amount);

inline int16_t Step(const Automaton& a, int16_t prefix, unsigned bits, platform::files::File& out) {
    const size_t i = static_cast<size_t>(prefix) * 16 + bits;
    const uint64_t step = a.steps[i];
    const unsigned bytes = StepBytes(step);
    const uint64_t codes = bytes > 6 ? a.codes[i] : step;
    if (out.pos + 8 <= out.end) {
        std::memcpy(out.buffer + out.pos, &codes, 8);
        out.pos += bytes;
    } else if (bytes) {
        uint8_t written[8];
        std::memcpy(written, &codes, 8);
        platform::files::WriteRecords(out, written, bytes / out.recordSize);
    }
    return static_cast<int16_t>(StepNext(step) >> 4);
}

// Nibbles [0, nibbles) of bits (two a byte, the first in the high half)
// from prefix: the codes to out (records of 1 or 2 bytes), and the prefix
// after them.  Long stretches are parsed in chunks on the workers, each
// from a guess that the true parse takes over where the two meet, and
// written from the work space behind the caller's back; with many workers
// the last piece's codes wait, to be gathered beside the next call's
// parse: Flush before anything else is written to out, and once the pass
// has handed its last codes over.  chunkNibbles (0: the
// default) is a test hook that puts the chunk boundaries elsewhere;
// guessed, if given, counts the chunks whose guess the true parse took
// over.
int16_t Compress(const Automaton& a, const uint8_t* bits, size_t nibbles, int16_t prefix,
                 platform::files::File& out, size_t chunkNibbles = 0, uint64_t* guessed = nullptr);

// Writes the codes Compress left waiting and waits until all it handed
// over are written, so that the work space may serve another file.
void Flush();
// Forgets them and the file they went to: at the start of a pass, for a
// pass that ended half-way (its file released, nothing of it is written
// any more).
void Drop();

}  // namespace passes::frozen
