// What the frozen parse shares with its vector kernels: its work space, a
// piece's parse, and the kernels' entries.  The kernels live apart
// (FrozenVectors.cpp), the code compiled for particular processors in one
// file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "passes/LzwFrozen.h"

namespace passes::frozen::parse {

namespace files = platform::files;

constexpr size_t kChunk = 2048;  // nibbles
constexpr size_t kWarm = 64;   // nibbles parsed before a chunk to guess its start
constexpr size_t kMark = 16;   // nibbles from one mark to the next
constexpr size_t kSparseMarks = 4;  // the vector kernel's marks: one in four
constexpr size_t kMostChunks = 1024;
constexpr size_t kPiece = kMostChunks * kChunk;  // most nibbles parsed in one round
constexpr size_t kRoomSlack = 64;  // a room takes 64-byte stores past its codes
constexpr size_t kRoom = 8 * kChunk + kRoomSlack;  // four codes a nibble at most
// The rooms of a piece: a room holds what its chunk can write at most, so
// that tables whose steps write more parse smaller pieces.
constexpr size_t kRooms = 2 * kPiece + kMostChunks * kRoomSlack;

struct Mark {
    uint16_t written;  // bytes in the room before the mark's nibble
    uint16_t state;    // the prefix there, times 16
};

// A parsed piece's codes, mended, to be gathered into one block and
// written: while the workers parse the next piece in the other rooms.
struct Gathering {
    bool waiting = false;
    files::File* out = nullptr;
    const uint8_t* rooms = nullptr;
    size_t room = 0;
    const uint32_t* length = nullptr;
    size_t chunks = 0;
    uint8_t* to = nullptr;
    uint32_t offset[kMostChunks + 1];  // where each chunk's codes go, and the total
};

struct Work {
    Automaton automaton;
    uint16_t from[kMostChunks];  // the prefix (times 16) a chunk's room was parsed from
    uint16_t ends[kMostChunks];  // and the prefix (times 16) after it
    bool taken[kMostChunks];     // a guess's codes are (in part) the room's
    // Only every sparse-th mark of a chunk the vector kernel parsed holds
    // (the others may be a piece before's): the kernel spends less on them.
    bool sparse[kMostChunks];
    Mark marks[kMostChunks][kChunk / kMark];
    // Two of each: one piece is parsed while the one before is written
    // straight from its rooms (or gathered into its block), which stay
    // untouched until the piece after it is handed on.
    uint32_t length[2][kMostChunks];  // bytes of codes in the room
    uint8_t rooms[2][kRooms];
    uint8_t blocks[2][kRooms];  // used only where pieces are gathered
    size_t next = 0;  // the rooms the next piece is parsed into
    Gathering pending;
    files::File* writing = nullptr;  // whose codes may still wait or be read from here
    bool touched = false;  // the rooms (and blocks), once
};

struct Parse {
    const Automaton* a;
    Work* w;
    const uint8_t* bits;
    size_t nibbles;
    size_t chunk;
    size_t chunks;
    unsigned first;  // the true prefix at the start, times 16
    size_t room;     // bytes from one room to the next
    uint8_t* rooms;
    uint32_t* length;
    size_t lanes;    // chunks a task takes
    uint8_t* Room(size_t k) const { return rooms + k * room; }
};

constexpr size_t kVectorWidth = 16;  // chunks a vector of the vector kernel takes
constexpr size_t kVectorLanes = 64;  // and a task of four vectors

// The vector kernels, where the processor has them: sixteen lanes a vector
// (AVX-512 with VBMI2) or eight (AVX2).  A call takes vectors * 16 (or * 8)
// whole chunks from c0 on, a multiple of 16 nibbles each: the guesses for
// them, or their parse from the guesses (rooms, marks, ends, lengths).
// vectors: 1 or 4 for sixteen lanes, 2 or 4 for eight.
bool Vectors16Supported();
bool Vectors8Supported();
void GuessVectors16(const Parse& t, size_t c0, size_t vectors, unsigned* guess);
void ParseVectors16(const Parse& t, size_t c0, size_t vectors, const unsigned* guess);
void GuessVectors8(const Parse& t, size_t c0, size_t vectors, unsigned* guess);
void ParseVectors8(const Parse& t, size_t c0, size_t vectors, const unsigned* guess);

}  // namespace passes::frozen::parse
