#include "passes/LzwFrozen.h"

#include <algorithm>
#include <new>
#include <type_traits>

#include "passes/Workers.h"

#if defined(__x86_64__) && defined(__GNUC__)
// The intrinsics' own undefined vectors would be reported as used unset.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#define BREVALOR_VECTOR_LANES 1
#endif

namespace passes::frozen {
namespace files = platform::files;
namespace {

// Each step waits for the table entry the one before chose, so one parse
// leaves the processor mostly idle.  A stretch is cut into chunks, several
// of them parsed side by side by one task, each writing its codes into a
// room of its own; every chunk but the first starts from a guess warmed up
// on the nibbles before it.  A greedy parse soon falls into step with the
// true one: from the first nibble where the true prefix equals the
// guessing parse's, that parse is the true one.  So a parse notes its
// prefix and how much it had written every kMark nibbles, and the true
// parse, arriving from the chunk before, replaces the room's codes only up
// to the first mark where the two meet (at the first, nearly always): a
// task does that for its own chunks, the caller for the first chunk of
// each task.  Any input comes out right.
constexpr size_t kChunk = 2048;  // nibbles
constexpr size_t kSmallestChunk = 16;
constexpr size_t kLanes = 6;   // chunks a task parses side by side (all in registers)
constexpr size_t kWarm = 64;   // nibbles parsed before a chunk to guess its start
constexpr size_t kMark = 16;   // nibbles from one mark to the next
constexpr size_t kSparseMarks = 4;  // the vector kernel's marks: one in four
constexpr size_t kMostChunks = 1024;
constexpr size_t kPiece = kMostChunks * kChunk;  // most nibbles parsed in one round
constexpr size_t kPieceAWorker = size_t{1} << 18;  // nibbles
// Up to this many workers the rooms are written as they are; with more,
// the one thread that writes holds up the rest, and the workers gather a
// piece into one block for it first (measured, 64 MiB random: two cores
// 0.146 -> 0.136 s written from the rooms, fifteen 0.073 -> 0.113 s).
constexpr size_t kMostWritingRooms = 4;
constexpr size_t kGatherPerWorker = 2;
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

// With several workers, the rooms (and blocks) are touched once before the
// first parse, a stretch to a task: pages first touched by many threads at
// once wait for each other in the kernel (one lock for all pages of a
// 2 MiB stretch).
// Only as much of each as the pieces use.
constexpr size_t kStretch = size_t{1} << 21;
constexpr size_t kPage = 4096;

struct Touch {
    uint8_t* spans[4];
    size_t bytes;    // of each span
    size_t tasks;    // for each span
};

void TouchTask(void* context, size_t i) {
    const Touch& t = *static_cast<const Touch*>(context);
    uint8_t* const span = t.spans[i / t.tasks];
    const size_t from = i % t.tasks * kStretch;
    for (size_t at = from; at < std::min(t.bytes, from + kStretch); at += kPage) span[at] = 0;
}

Work* g_work = nullptr;

inline unsigned NibbleAt(const uint8_t* p, size_t j) { return j & 1 ? p[j >> 1] & 0xFu : p[j >> 1] >> 4; }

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

// The three forms of the automaton's steps.
enum Form { kCompact, kPacked, kWide };

template <int kForm>
inline unsigned NextOf(const Automaton& a, unsigned i) {
    return kForm == kCompact ? StepNext(a.compact[i]) : StepNext(a.steps[i]);
}

// One step: the codes to p, p moved past them; the next state.
template <int kForm>
inline unsigned StepTo(const Automaton& a, unsigned state, unsigned nibble, uint8_t*& p) {
    const unsigned i = state | nibble;
    if constexpr (kForm == kCompact) {
        const uint32_t step = a.compact[i];
        std::memcpy(p, &step, 2);
        p += StepBytes(step);
        return StepNext(step);
    } else {
        const uint64_t step = a.steps[i];
        const uint64_t codes = kForm == kWide ? a.codes[i] : step;
        std::memcpy(p, &codes, 8);
        p += StepBytes(step);
        return StepNext(step);
    }
}

// Nibbles [from, from + count) from state, codes to p.
template <int kForm>
unsigned Walk(const Automaton& a, const uint8_t* bits, size_t from, size_t count, unsigned state, uint8_t*& p) {
    for (size_t j = from; j < from + count; ++j) state = StepTo<kForm>(a, state, NibbleAt(bits, j), p);
    return state;
}

// The guess for a chunk's start: the bit before the warm-up as the prefix
// a code left there, then the warm-up's nibbles.
template <int kForm>
unsigned Guess(const Automaton& a, const uint8_t* bits, size_t start) {
    if (start < kWarm) return '0' * 16;
    const size_t from = start - kWarm;
    unsigned s = from ? ('0' + ((bits[(from - 1) / 2] >> ((from - 1) & 1 ? 0 : 4)) & 1)) * 16 : '0' * 16;
    for (size_t j = from; j < start; ++j) s = NextOf<kForm>(a, s | NibbleAt(bits, j));
    return s;
}

// One chunk on its own, marks and all.
template <int kForm>
void ParseOne(const Parse& t, size_t k, unsigned s) {
    const size_t start = k * t.chunk, n = std::min(t.chunk, t.nibbles - start);
    uint8_t* const room = t.Room(k);
    uint8_t* p = room;
    Mark* marks = t.w->marks[k];
    t.w->sparse[k] = false;
    for (size_t j = 0; j < n; ++j) {
        if (j % kMark == 0) marks[j / kMark] = {static_cast<uint16_t>(p - room), static_cast<uint16_t>(s)};
        s = StepTo<kForm>(*t.a, s, NibbleAt(t.bits, start + j), p);
    }
    t.w->ends[k] = static_cast<uint16_t>(s);
    t.length[k] = static_cast<uint32_t>(p - room);
}

// kLanes whole chunks of kChunk nibbles side by side, the states and the
// write positions in registers.
template <int kForm>
void ParseLanes(const Parse& t, size_t c0, const unsigned* guess) {
    const Automaton& a = *t.a;
    constexpr size_t kHalf = kChunk / 2;
    unsigned s[kLanes];
    uint8_t* p[kLanes];
    for (size_t k = 0; k < kLanes; ++k) {
        s[k] = guess[k];
        p[k] = t.Room(c0 + k);
    }
    const uint8_t* q = t.bits + c0 * kHalf;
    for (size_t k = 0; k < kLanes; ++k) t.w->sparse[c0 + k] = false;
    for (size_t m = 0; m < kChunk / kMark; ++m) {
#pragma GCC unroll 8
        for (size_t k = 0; k < kLanes; ++k)
            t.w->marks[c0 + k][m] = {static_cast<uint16_t>(p[k] - t.Room(c0 + k)), static_cast<uint16_t>(s[k])};
        for (size_t j = 0; j < kMark / 2; ++j, ++q) {
            unsigned b[kLanes];
#pragma GCC unroll 8
            for (size_t k = 0; k < kLanes; ++k) b[k] = q[k * kHalf];
#pragma GCC unroll 8
            for (size_t k = 0; k < kLanes; ++k) s[k] = StepTo<kForm>(a, s[k], b[k] >> 4, p[k]);
#pragma GCC unroll 8
            for (size_t k = 0; k < kLanes; ++k) s[k] = StepTo<kForm>(a, s[k], b[k] & 0xF, p[k]);
        }
    }
    for (size_t k = 0; k < kLanes; ++k) {
        t.w->ends[c0 + k] = static_cast<uint16_t>(s[k]);
        t.length[c0 + k] = static_cast<uint32_t>(p[k] - t.Room(c0 + k));
    }
}

// Chunk k's room made the true parse's from state: up to the first mark
// where the two parses meet, the codes of the true one go in front of the
// room's from there; where they never meet, the true parse's codes are the
// room's.  The marks follow, so that the room can be mended again from
// another state.  Returns whether the guess was taken over somewhere.
template <int kForm>
bool Mend(const Parse& t, size_t k, unsigned state) {
    Work& w = *t.w;
    w.from[k] = static_cast<uint16_t>(state);
    const size_t start = k * t.chunk, n = std::min(t.chunk, t.nibbles - start);
    Mark* marks = w.marks[k];
    uint8_t* const room = t.Room(k);
    uint8_t scratch[kRoom];
    uint8_t* p = scratch;
    for (size_t j = 0; j < n; j += kMark) {
        Mark& m = marks[j / kMark];
        const auto written = static_cast<uint16_t>(p - scratch);
        if (m.state == state && (!w.sparse[k] || j / kMark % kSparseMarks == 0)) {
            if (j == 0) return true;
            const unsigned old = m.written;
            std::memmove(room + written, room + old, t.length[k] - old);
            std::memcpy(room, scratch, written);
            t.length[k] = t.length[k] - old + written;
            for (size_t c = j / kMark; c * kMark < n; ++c)
                marks[c].written = static_cast<uint16_t>(marks[c].written - old + written);
            return true;
        }
        m = {written, static_cast<uint16_t>(state)};
        state = Walk<kForm>(*t.a, t.bits, start + j, std::min(kMark, n - j), state, p);
    }
    std::memcpy(room, scratch, static_cast<size_t>(p - scratch));
    t.length[k] = static_cast<uint32_t>(p - scratch);
    w.ends[k] = static_cast<uint16_t>(state);
    return false;
}

// The guesses for kLanes whole chunks side by side.
template <int kForm>
void GuessLanes(const Automaton& a, const uint8_t* bits, size_t c0, unsigned* guess) {
    constexpr size_t kHalf = kChunk / 2;
    unsigned s[kLanes];
    const uint8_t* q = bits + c0 * kHalf - kWarm / 2;
#pragma GCC unroll 8
    for (size_t k = 0; k < kLanes; ++k) s[k] = ('0' + (q[k * kHalf - 1] & 1)) * 16;
    for (size_t j = 0; j < kWarm / 2; ++j, ++q) {
#pragma GCC unroll 8
        for (size_t k = 0; k < kLanes; ++k) {
            const unsigned b = q[k * kHalf];
            s[k] = NextOf<kForm>(a, s[k] | (b >> 4));
            s[k] = NextOf<kForm>(a, s[k] | (b & 0xF));
        }
    }
    for (size_t k = 0; k < kLanes; ++k) guess[k] = s[k];
}

constexpr size_t kVectorWidth = 16;  // chunks a vector of the vector kernel takes
constexpr size_t kVectorLanes = 64;  // and a task of four vectors

#ifdef BREVALOR_VECTOR_LANES
// The compact parse sixteen chunks to a vector (AVX-512): the steps of a
// vector's chunks gathered from the table at once, each gather waiting
// only on its own chunks' steps before, so that kVectors of them overlap.
// Every sixteen nibbles the vector's codes are turned from step order into
// chunk order and packed into the rooms: a step that writes nothing has
// the low half kNoCode (a high byte no code's has), so no flag is needed.
#define VECTOR_CODE __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi2,popcnt")))

VECTOR_CODE inline __m512i FirstByteHighest(__m512i w) {
    const __m512i order = _mm512_set4_epi32(0x0C0D0E0F, 0x08090A0B, 0x04050607, 0x00010203);
    return _mm512_shuffle_epi8(w, order);
}

// Where each lane's chunk starts, in bytes of bit-text from the first.
VECTOR_CODE inline __m512i LaneStarts(size_t v, size_t half) {
    const __m512i k = _mm512_add_epi32(_mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0),
                                       _mm512_set1_epi32(static_cast<int>(v * kVectorWidth)));
    return _mm512_mullo_epi32(k, _mm512_set1_epi32(static_cast<int>(half)));
}

// The state (times 16, the low four bits the step's byte count) and the
// next nibble of words (first nibble highest) at shift: the table index.
VECTOR_CODE inline __m512i IndexOf(__m512i state, __m512i words, unsigned shift) {
    return _mm512_ternarylogic_epi32(state, _mm512_srli_epi32(words, shift), _mm512_set1_epi32(0xF), 0xD8);
}

// Sixteen words of text from each of sixteen lanes, a lane's words from
// text + lane * stride on: word i of every lane to out + 16 * i, lane
// order, so that the parse loads them as one vector instead of gathering.
VECTOR_CODE inline void TransposeWords(const uint8_t* text, size_t stride, uint32_t* out) {
    __m512i r[16], u[16];
    for (int k = 0; k < 16; ++k) r[k] = _mm512_loadu_si512(text + k * stride);
    // Within each 128-bit lane: words 4L + m of lanes 4j .. 4j + 3 into u[4j + m].
    for (int j = 0; j < 4; ++j) {
        const __m512i a = _mm512_unpacklo_epi32(r[4 * j], r[4 * j + 1]), b = _mm512_unpackhi_epi32(r[4 * j], r[4 * j + 1]);
        const __m512i c = _mm512_unpacklo_epi32(r[4 * j + 2], r[4 * j + 3]), d = _mm512_unpackhi_epi32(r[4 * j + 2], r[4 * j + 3]);
        u[4 * j] = _mm512_unpacklo_epi64(a, c);
        u[4 * j + 1] = _mm512_unpackhi_epi64(a, c);
        u[4 * j + 2] = _mm512_unpacklo_epi64(b, d);
        u[4 * j + 3] = _mm512_unpackhi_epi64(b, d);
    }
    // Then the 128-bit lanes across: word 4L + m is lane L of u[m], u[4 + m], u[8 + m], u[12 + m].
    for (int m = 0; m < 4; ++m) {
        const __m512i a = _mm512_shuffle_i32x4(u[m], u[4 + m], _MM_SHUFFLE(1, 0, 1, 0));
        const __m512i b = _mm512_shuffle_i32x4(u[m], u[4 + m], _MM_SHUFFLE(3, 2, 3, 2));
        const __m512i c = _mm512_shuffle_i32x4(u[8 + m], u[12 + m], _MM_SHUFFLE(1, 0, 1, 0));
        const __m512i d = _mm512_shuffle_i32x4(u[8 + m], u[12 + m], _MM_SHUFFLE(3, 2, 3, 2));
        _mm512_store_si512(out + 16 * m, _mm512_shuffle_i32x4(a, c, _MM_SHUFFLE(2, 0, 2, 0)));
        _mm512_store_si512(out + 16 * (4 + m), _mm512_shuffle_i32x4(a, c, _MM_SHUFFLE(3, 1, 3, 1)));
        _mm512_store_si512(out + 16 * (8 + m), _mm512_shuffle_i32x4(b, d, _MM_SHUFFLE(2, 0, 2, 0)));
        _mm512_store_si512(out + 16 * (12 + m), _mm512_shuffle_i32x4(b, d, _MM_SHUFFLE(3, 1, 3, 1)));
    }
}

// 16 x 16 codes (rows: steps, a row's words: lanes) at rows, row i at
// word (i % 8) * 32 + (i / 8) * 16, packed into the lanes' rooms.
VECTOR_CODE inline void StepsByLane(const uint16_t* rows, __m512i* x) {
    __m512i z[8], a[8], b[8];
    for (int j = 0; j < 8; ++j) z[j] = _mm512_loadu_si512(rows + 32 * j);
    // Eight-by-eight transposes within each 128-bit lane.
    for (int j = 0; j < 8; j += 2) {
        a[j] = _mm512_unpacklo_epi16(z[j], z[j + 1]);
        a[j + 1] = _mm512_unpackhi_epi16(z[j], z[j + 1]);
    }
    for (int j = 0; j < 8; j += 4) {
        b[j] = _mm512_unpacklo_epi32(a[j], a[j + 2]);
        b[j + 1] = _mm512_unpackhi_epi32(a[j], a[j + 2]);
        b[j + 2] = _mm512_unpacklo_epi32(a[j + 1], a[j + 3]);
        b[j + 3] = _mm512_unpackhi_epi32(a[j + 1], a[j + 3]);
    }
    // Lane k's sixteen steps in 128-bit lanes 0 and 2 of x[k], lane k + 8's in 1 and 3.
    for (int k = 0; k < 8; ++k)
        x[k] = k & 1 ? _mm512_unpackhi_epi64(b[k / 2], b[k / 2 + 4]) : _mm512_unpacklo_epi64(b[k / 2], b[k / 2 + 4]);
}

// The codes of a lane's steps (in order, those of noCode left out) to its
// room, the room's end moved past them.
VECTOR_CODE inline void PutCodes(__m512i steps, __m512i none, uint8_t* room, uint32_t& at) {
    const __mmask32 written = _mm512_cmpneq_epi16_mask(steps, none);
    _mm512_storeu_si512(room + at, _mm512_maskz_compress_epi16(written, steps));
    at += 2 * static_cast<uint32_t>(__builtin_popcount(written));
}

VECTOR_CODE inline void PackCodes(const uint16_t* rows, uint16_t noCode, uint8_t* const* room, uint32_t* at) {
    __m512i x[8];
    StepsByLane(rows, x);
    const __m512i none = _mm512_set1_epi16(static_cast<int16_t>(noCode));
    for (int k = 0; k < 8; ++k) {
        // Lane k's sixteen steps in the low half, lane k + 8's in the high.
        const __m512i c = _mm512_shuffle_i64x2(x[k], x[k], _MM_SHUFFLE(3, 1, 2, 0));
        const __mmask32 written = _mm512_cmpneq_epi16_mask(c, none);
        const auto low = static_cast<__mmask32>(written & 0xFFFF), high = static_cast<__mmask32>(written & 0xFFFF0000u);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(room[k] + at[k]),
                            _mm512_castsi512_si256(_mm512_maskz_compress_epi16(low, c)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(room[k + 8] + at[k + 8]),
                            _mm512_castsi512_si256(_mm512_maskz_compress_epi16(high, c)));
        at[k] += 2 * static_cast<uint32_t>(__builtin_popcount(low));
        at[k + 8] += 2 * static_cast<uint32_t>(__builtin_popcount(high));
    }
}

// The same for 32 steps, rows and rows + 256 the two sixteens: each lane's
// in one vector, one compress for it.
VECTOR_CODE inline void PackCodes32(const uint16_t* rows, uint16_t noCode, uint8_t* const* room, uint32_t* at) {
    __m512i x[8], y[8];
    StepsByLane(rows, x);
    StepsByLane(rows + 256, y);
    const __m512i none = _mm512_set1_epi16(static_cast<int16_t>(noCode));
    for (int k = 0; k < 8; ++k) {
        PutCodes(_mm512_shuffle_i64x2(x[k], y[k], _MM_SHUFFLE(2, 0, 2, 0)), none, room[k], at[k]);
        PutCodes(_mm512_shuffle_i64x2(x[k], y[k], _MM_SHUFFLE(3, 1, 3, 1)), none, room[k + 8], at[k + 8]);
    }
}

// kVectors * 16 whole chunks (a multiple of 16 nibbles each) side by side,
// from the guesses; marks, ends and lengths as ParseLanes makes them.
template <size_t kVectors>
VECTOR_CODE void ParseVectors(const Parse& t, size_t c0, const unsigned* guess) {
    constexpr size_t kCount = kVectors * kVectorWidth;
    const auto* table = reinterpret_cast<const int*>(t.a->compact);
    const size_t half = t.chunk / 2;
    __m512i s[kVectors], starts[kVectors];
    for (size_t v = 0; v < kVectors; ++v) {
        s[v] = _mm512_loadu_si512(guess + v * kVectorWidth);
        starts[v] = LaneStarts(v, half);
    }
    uint8_t* room[kCount];
    uint32_t at[kCount] = {};
    for (size_t k = 0; k < kCount; ++k) room[k] = t.Room(c0 + k);
    alignas(64) uint16_t rows[kVectors][512];  // 32 steps: two sixteens
    alignas(64) uint32_t state[kCount];
    const uint8_t* q = t.bits + c0 * half;
    // The lanes read far apart, more streams than the processor follows:
    // their text asked for in one sweep, before the first gather waits.
    for (size_t b = 0; b < kCount * half; b += 64) __builtin_prefetch(q + b);
    const __m512i stateBits = _mm512_set1_epi32(0xFFF0);
    // Where the chunks hold whole sixteen words a lane (64 bytes), their
    // words are turned into vectors sixteen at a time, else gathered.
    const bool transposed = half % 64 == 0;
    alignas(64) uint32_t lanes[kVectors][16 * 16];
    for (size_t k = 0; k < kCount; ++k) t.w->sparse[c0 + k] = true;
    for (size_t m = 0; m < t.chunk / kMark; ++m) {
        if (m % kSparseMarks == 0) {
            for (size_t v = 0; v < kVectors; ++v)
                _mm512_store_si512(state + v * kVectorWidth, _mm512_and_si512(s[v], stateBits));
            for (size_t k = 0; k < kCount; ++k)
                t.w->marks[c0 + k][m] = {static_cast<uint16_t>(at[k]), static_cast<uint16_t>(state[k])};
        }
        if (transposed && m % 8 == 0)
            for (size_t v = 0; v < kVectors; ++v) TransposeWords(q + v * kVectorWidth * half, half, lanes[v]);
        for (size_t h = 0; h < 2; ++h, q += 4) {
            __m512i words[kVectors];
            for (size_t v = 0; v < kVectors; ++v)
                words[v] = FirstByteHighest(transposed ? _mm512_load_si512(lanes[v] + 16 * (2 * (m % 8) + h))
                                                       : _mm512_i32gather_epi32(starts[v], q, 1));
#pragma GCC unroll 8
            for (unsigned j = 0; j < 8; ++j)
                for (size_t v = 0; v < kVectors; ++v) {
                    const __m512i step = _mm512_i32gather_epi32(IndexOf(s[v], words[v], 28 - 4 * j), table, 4);
                    _mm256_store_si256(reinterpret_cast<__m256i*>(rows[v] + 256 * (m & 1) + 32 * j + 16 * h),
                                       _mm512_cvtepi32_epi16(step));
                    s[v] = _mm512_srli_epi32(step, 16);
                }
        }
        if (m & 1)
            for (size_t v = 0; v < kVectors; ++v)
                PackCodes32(rows[v], t.a->noCode, room + v * kVectorWidth, at + v * kVectorWidth);
    }
    if (t.chunk / kMark & 1)
        for (size_t v = 0; v < kVectors; ++v)
            PackCodes(rows[v], t.a->noCode, room + v * kVectorWidth, at + v * kVectorWidth);
    for (size_t v = 0; v < kVectors; ++v)
        _mm512_store_si512(state + v * kVectorWidth, _mm512_and_si512(s[v], stateBits));
    for (size_t k = 0; k < kCount; ++k) {
        t.w->ends[c0 + k] = static_cast<uint16_t>(state[k]);
        t.length[c0 + k] = at[k];
    }
}

// The guesses for kVectors * 16 chunks side by side; the first chunk of
// the text has the true state instead (its lane goes through the second
// chunk's warm-up).  Every other chunk starts more than kWarm nibbles in.
template <size_t kVectors>
VECTOR_CODE void GuessVectors(const Parse& t, size_t c0, unsigned* guess) {
    const auto* table = reinterpret_cast<const int*>(t.a->compact);
    const size_t half = t.chunk / 2;
    const uint8_t* q = t.bits + c0 * half;
    constexpr size_t kBack = kWarm / 2;  // bytes of warm-up
    __m512i s[kVectors], starts[kVectors];
    for (size_t k = c0 == 0; k < kVectors * kVectorWidth; ++k) guess[k] = ('0' + (q[k * half - kBack - 1] & 1u)) * 16;
    if (c0 == 0) guess[0] = guess[1];
    for (size_t v = 0; v < kVectors; ++v) {
        s[v] = _mm512_loadu_si512(guess + v * kVectorWidth);
        starts[v] = LaneStarts(v, half);
    }
    if (c0 == 0) starts[0] = _mm512_max_epi32(starts[0], _mm512_set1_epi32(static_cast<int>(half)));
    for (size_t v = 0; v < kVectors; ++v) starts[v] = _mm512_sub_epi32(starts[v], _mm512_set1_epi32(kBack));
    for (size_t h = 0; h < kWarm / 8; ++h, q += 4) {
        __m512i words[kVectors];
        for (size_t v = 0; v < kVectors; ++v) words[v] = FirstByteHighest(_mm512_i32gather_epi32(starts[v], q, 1));
#pragma GCC unroll 8
        for (unsigned j = 0; j < 8; ++j)
            for (size_t v = 0; v < kVectors; ++v)
                s[v] = _mm512_srli_epi32(_mm512_i32gather_epi32(IndexOf(s[v], words[v], 28 - 4 * j), table, 4), 16);
    }
    for (size_t v = 0; v < kVectors; ++v)
        _mm512_storeu_si512(guess + v * kVectorWidth, _mm512_and_si512(s[v], _mm512_set1_epi32(0xFFF0)));
    if (c0 == 0) guess[0] = t.first;
}

// ---- the same with eight lanes a vector (AVX2) ---------------------------
// For processors without AVX-512: the steps of eight chunks gathered at
// once, kVectors of them overlapping; the codes, which AVX2 cannot
// compress, are packed eight steps at a time through a table of byte
// shuffles, one for every pattern of steps that write a code.
#define VECTOR2_CODE __attribute__((target("avx2,popcnt")))

struct Compaction {
    uint8_t shuffle[256][16];  // the bytes of the words set in the index, first ones first
    constexpr Compaction() : shuffle{} {
        for (unsigned m = 0; m < 256; ++m) {
            unsigned n = 0;
            for (unsigned w = 0; w < 8; ++w)
                if (m >> w & 1) {
                    shuffle[m][2 * n] = static_cast<uint8_t>(2 * w);
                    shuffle[m][2 * n + 1] = static_cast<uint8_t>(2 * w + 1);
                    ++n;
                }
            for (unsigned b = 2 * n; b < 16; ++b) shuffle[m][b] = 0x80;
        }
    }
};
constexpr Compaction kCompaction;

VECTOR2_CODE inline __m256i FirstByteHighest8(__m256i w) {
    const __m256i order = _mm256_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3, 12, 13, 14, 15, 8, 9,
                                          10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
    return _mm256_shuffle_epi8(w, order);
}

// Where each of vector v's eight lanes starts, in bytes from the first.
VECTOR2_CODE inline __m256i LaneStarts8(size_t v, size_t half) {
    const __m256i k = _mm256_add_epi32(_mm256_set_epi32(7, 6, 5, 4, 3, 2, 1, 0), _mm256_set1_epi32(static_cast<int>(v * 8)));
    return _mm256_mullo_epi32(k, _mm256_set1_epi32(static_cast<int>(half)));
}

// The state's prefix (its low four bits cleared) and the nibble of words at shift.
VECTOR2_CODE inline __m256i IndexOf8(__m256i state, __m256i words, int shift) {
    const __m256i low = _mm256_set1_epi32(0xF);
    return _mm256_or_si256(_mm256_andnot_si256(low, state),
                           _mm256_and_si256(_mm256_srl_epi32(words, _mm_cvtsi32_si128(shift)), low));
}

// A step's eight codes (the low halves) as eight words in the low 128 bits.
VECTOR2_CODE inline __m128i LowHalves(__m256i step) {
    const __m256i pick = _mm256_set_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 13, 12, 9, 8, 5, 4, 1, 0, -1, -1, -1, -1, -1,
                                         -1, -1, -1, 13, 12, 9, 8, 5, 4, 1, 0);
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(step, pick), _MM_SHUFFLE(3, 1, 2, 0));
    return _mm256_castsi256_si128(packed);
}

// Sixteen steps of eight lanes (step i's eight words at rows + 8 * i) into
// the lanes' rooms, the steps of noCode left out.
VECTOR2_CODE inline void PackCodes8(const uint16_t* rows, uint16_t noCode, uint8_t* const* room, uint32_t* at) {
    __m256i r[8], a[8], b[8];
    for (int j = 0; j < 8; ++j)
        r[j] = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(rows + 8 * (j + 8)),
                                   reinterpret_cast<const __m128i*>(rows + 8 * j));
    // An eight-by-eight transpose in each half: lane k's steps 0-7 and 8-15.
    for (int p = 0; p < 4; ++p) {
        a[2 * p] = _mm256_unpacklo_epi16(r[2 * p], r[2 * p + 1]);
        a[2 * p + 1] = _mm256_unpackhi_epi16(r[2 * p], r[2 * p + 1]);
    }
    for (int q = 0; q < 2; ++q) {
        b[4 * q] = _mm256_unpacklo_epi32(a[4 * q], a[4 * q + 2]);
        b[4 * q + 1] = _mm256_unpackhi_epi32(a[4 * q], a[4 * q + 2]);
        b[4 * q + 2] = _mm256_unpacklo_epi32(a[4 * q + 1], a[4 * q + 3]);
        b[4 * q + 3] = _mm256_unpackhi_epi32(a[4 * q + 1], a[4 * q + 3]);
    }
    const __m256i none = _mm256_set1_epi16(static_cast<int16_t>(noCode));
    for (int k = 0; k < 8; ++k) {
        const __m256i c = k & 1 ? _mm256_unpackhi_epi64(b[k / 2], b[k / 2 + 4]) : _mm256_unpacklo_epi64(b[k / 2], b[k / 2 + 4]);
        const __m256i empty = _mm256_packs_epi16(_mm256_cmpeq_epi16(c, none), _mm256_setzero_si256());
        const auto written = static_cast<unsigned>(~_mm256_movemask_epi8(empty));
        const unsigned low = written & 0xFF, high = written >> 16 & 0xFF;
        const __m128i l = _mm_shuffle_epi8(_mm256_castsi256_si128(c),
                                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(kCompaction.shuffle[low])));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(room[k] + at[k]), l);
        at[k] += 2 * static_cast<uint32_t>(__builtin_popcount(low));
        const __m128i h = _mm_shuffle_epi8(_mm256_extracti128_si256(c, 1),
                                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(kCompaction.shuffle[high])));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(room[k] + at[k]), h);
        at[k] += 2 * static_cast<uint32_t>(__builtin_popcount(high));
    }
}

// kVectors * 8 whole chunks (a multiple of 16 nibbles each) from the
// guesses, as ParseVectors parses sixteen to a vector.
template <size_t kVectors>
VECTOR2_CODE void ParseVectors8(const Parse& t, size_t c0, const unsigned* guess) {
    constexpr size_t kCount = kVectors * 8;
    const auto* table = reinterpret_cast<const int*>(t.a->compact);
    const size_t half = t.chunk / 2;
    __m256i s[kVectors], starts[kVectors];
    for (size_t v = 0; v < kVectors; ++v) {
        s[v] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(guess + 8 * v));
        starts[v] = LaneStarts8(v, half);
    }
    uint8_t* room[kCount];
    uint32_t at[kCount] = {};
    for (size_t k = 0; k < kCount; ++k) room[k] = t.Room(c0 + k);
    alignas(32) uint16_t rows[kVectors][128];
    alignas(32) uint32_t state[kCount];
    const uint8_t* q = t.bits + c0 * half;
    for (size_t b = 0; b < kCount * half; b += 64) __builtin_prefetch(q + b);
    const __m256i stateBits = _mm256_set1_epi32(0xFFF0);
    for (size_t k = 0; k < kCount; ++k) t.w->sparse[c0 + k] = true;
    for (size_t m = 0; m < t.chunk / kMark; ++m) {
        if (m % kSparseMarks == 0) {
            for (size_t v = 0; v < kVectors; ++v)
                _mm256_store_si256(reinterpret_cast<__m256i*>(state + 8 * v), _mm256_and_si256(s[v], stateBits));
            for (size_t k = 0; k < kCount; ++k)
                t.w->marks[c0 + k][m] = {static_cast<uint16_t>(at[k]), static_cast<uint16_t>(state[k])};
        }
        for (size_t h = 0; h < 2; ++h, q += 4) {
            __m256i words[kVectors];
            for (size_t v = 0; v < kVectors; ++v)
                words[v] = FirstByteHighest8(_mm256_i32gather_epi32(reinterpret_cast<const int*>(q), starts[v], 1));
            for (int j = 0; j < 8; ++j)
                for (size_t v = 0; v < kVectors; ++v) {
                    const __m256i step = _mm256_i32gather_epi32(table, IndexOf8(s[v], words[v], 28 - 4 * j), 4);
                    _mm_store_si128(reinterpret_cast<__m128i*>(rows[v] + 8 * (8 * h + j)), LowHalves(step));
                    s[v] = _mm256_srli_epi32(step, 16);
                }
        }
        for (size_t v = 0; v < kVectors; ++v) PackCodes8(rows[v], t.a->noCode, room + 8 * v, at + 8 * v);
    }
    for (size_t v = 0; v < kVectors; ++v)
        _mm256_store_si256(reinterpret_cast<__m256i*>(state + 8 * v), _mm256_and_si256(s[v], stateBits));
    for (size_t k = 0; k < kCount; ++k) {
        t.w->ends[c0 + k] = static_cast<uint16_t>(state[k]);
        t.length[c0 + k] = at[k];
    }
}

// The guesses for kVectors * 8 chunks side by side, as GuessVectors.
template <size_t kVectors>
VECTOR2_CODE void GuessVectors8(const Parse& t, size_t c0, unsigned* guess) {
    const auto* table = reinterpret_cast<const int*>(t.a->compact);
    const size_t half = t.chunk / 2;
    const uint8_t* q = t.bits + c0 * half;
    constexpr size_t kBack = kWarm / 2;
    const bool lead = c0 == 0;
    __m256i s[kVectors], starts[kVectors];
    for (size_t k = lead; k < kVectors * 8; ++k)
        guess[k] = ('0' + (q[static_cast<ptrdiff_t>(k * half) - static_cast<ptrdiff_t>(kBack) - 1] & 1u)) * 16;
    if (lead) guess[0] = guess[1];
    for (size_t v = 0; v < kVectors; ++v) {
        s[v] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(guess + 8 * v));
        starts[v] = LaneStarts8(v, half);
    }
    if (lead) starts[0] = _mm256_max_epi32(starts[0], _mm256_set1_epi32(static_cast<int>(half)));
    for (size_t v = 0; v < kVectors; ++v) starts[v] = _mm256_sub_epi32(starts[v], _mm256_set1_epi32(kBack));
    for (size_t h = 0; h < kWarm / 8; ++h, q += 4) {
        __m256i words[kVectors];
        for (size_t v = 0; v < kVectors; ++v)
            words[v] = FirstByteHighest8(_mm256_i32gather_epi32(reinterpret_cast<const int*>(q), starts[v], 1));
        for (int j = 0; j < 8; ++j)
            for (size_t v = 0; v < kVectors; ++v)
                s[v] = _mm256_srli_epi32(_mm256_i32gather_epi32(table, IndexOf8(s[v], words[v], 28 - 4 * j), 4), 16);
    }
    for (size_t v = 0; v < kVectors; ++v)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(guess + 8 * v), _mm256_and_si256(s[v], _mm256_set1_epi32(0xFFF0)));
    if (lead) guess[0] = t.first;
}

bool Vectors8Supported() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
}

bool VectorsSupported() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi2") &&
           __builtin_cpu_supports("popcnt");
}
#else
bool VectorsSupported() { return false; }
bool Vectors8Supported() { return false; }
#endif

const bool g_vectorsSupported = VectorsSupported();
const bool g_vectors8Supported = Vectors8Supported();
bool g_vectors = g_vectorsSupported;    // the vector kernel for compact tables
bool g_vectors8 = g_vectors8Supported;  // else the one of eight lanes


// The parse of chunks [c0, c0 + count) of a task from guesses (the first
// from the true state when it is the piece's first chunk): in groups of
// the vector kernel where the chunks allow, the rest as before.
template <int kForm>
void ParseGroups(const Parse& t, size_t c0, size_t count) {
    unsigned guess[kVectorLanes] = {};
    size_t c = c0;
#ifdef BREVALOR_VECTOR_LANES
    if (kForm == kCompact && t.lanes % kVectorWidth == 0 && g_vectors) {
        const auto whole = [&](size_t n) { return c + n <= c0 + count && (c + n) * t.chunk <= t.nibbles; };
        // Guesses side by side where every chunk has its warm-up before it.
        const auto guessFor = [&](size_t n) {
            if ((c == 0 ? t.chunk : c * t.chunk) > kWarm) {
                if (n == kVectorLanes) return GuessVectors<4>(t, c, guess);
                return GuessVectors<1>(t, c, guess);
            }
            for (size_t k = 0; k < n; ++k) guess[k] = Guess<kForm>(*t.a, t.bits, (c + k) * t.chunk);
            if (c == 0) guess[0] = t.first;
        };
        if (t.lanes == kVectorLanes && whole(kVectorLanes)) {
            guessFor(kVectorLanes);
            ParseVectors<4>(t, c, guess);
            c += kVectorLanes;
        }
        while (g_vectors && whole(kVectorWidth)) {
            guessFor(kVectorWidth);
            ParseVectors<1>(t, c, guess);
            c += kVectorWidth;
        }
    }
    if (kForm == kCompact && t.lanes % kVectorWidth == 0 && !g_vectors && g_vectors8) {
        const auto whole = [&](size_t n) { return c + n <= c0 + count && (c + n) * t.chunk <= t.nibbles; };
        // Groups of 32 and 16 chunks, guessed side by side where every
        // chunk has its warm-up before it.
        const auto group = [&](auto vectors) {
            constexpr size_t kVectors = decltype(vectors)::value, n = 8 * kVectors;
            if ((c == 0 ? t.chunk : c * t.chunk) > kWarm) {
                GuessVectors8<kVectors>(t, c, guess);
            } else {
                for (size_t k = 0; k < n; ++k) guess[k] = Guess<kForm>(*t.a, t.bits, (c + k) * t.chunk);
                if (c == 0) guess[0] = t.first;
            }
            ParseVectors8<kVectors>(t, c, guess);
            c += n;
        };
        while (t.lanes == kVectorLanes && whole(32)) group(std::integral_constant<size_t, 4>{});
        while (whole(kVectorWidth)) group(std::integral_constant<size_t, 2>{});
    }
#endif
    const bool lanes = t.chunk == kChunk;
    for (; c < c0 + count; c += kLanes) {
        const size_t n = std::min(kLanes, c0 + count - c);
        if (lanes && n == kLanes && (c + kLanes) * kChunk <= t.nibbles && c > 0) {
            GuessLanes<kForm>(*t.a, t.bits, c, guess);
            ParseLanes<kForm>(t, c, guess);
            continue;
        }
        for (size_t k = 0; k < n; ++k) guess[k] = Guess<kForm>(*t.a, t.bits, (c + k) * t.chunk);
        if (c == 0) guess[0] = t.first;
        if (lanes && n == kLanes && (c + kLanes) * kChunk <= t.nibbles)
            ParseLanes<kForm>(t, c, guess);
        else
            for (size_t k = 0; k < n; ++k) ParseOne<kForm>(t, c + k, guess[k]);
    }
}

template <int kForm>
void ParseTask(const Parse& t, size_t task) {
    Work& w = *t.w;
    const size_t c0 = task * t.lanes, count = std::min(t.lanes, t.chunks - c0);
    ParseGroups<kForm>(t, c0, count);
    w.from[c0] = c0 == 0 ? static_cast<uint16_t>(t.first) : w.marks[c0][0].state;
    w.taken[c0] = c0 > 0;
    // The task's own chunks after its first, each from the one before.
    for (size_t k = c0 + 1; k < c0 + count; ++k) w.taken[k] = Mend<kForm>(t, k, w.ends[k - 1]);
}

// One round on the workers: the gathering of the piece before, if any,
// and the parse of the next, if any.
struct Round {
    const Parse* parse = nullptr;
    const Gathering* gather = nullptr;
    size_t gathers = 0;
};

void GatherTask(const Gathering& g, size_t i, size_t tasks) {
    for (size_t k = g.chunks * i / tasks; k < g.chunks * (i + 1) / tasks; ++k)
        std::memcpy(g.to + g.offset[k], g.rooms + k * g.room, g.length[k]);
}

template <int kForm>
void RoundTask(void* context, size_t task) {
    const Round& r = *static_cast<const Round*>(context);
    if (task < r.gathers) return GatherTask(*r.gather, task, r.gathers);
    ParseTask<kForm>(*r.parse, task - r.gathers);
}

// Runs a round with the waiting gathering, if any, and hands its block on.
template <int kForm>
void RunRound(Work& w, const Parse* parse) {
    Gathering& g = w.pending;
    Round r{parse, g.waiting ? &g : nullptr,
            g.waiting ? std::min(g.chunks, WorkerCount() * kGatherPerWorker) : 0};
    const size_t parses = parse ? (parse->chunks + parse->lanes - 1) / parse->lanes : 0;
    if (r.gathers + parses) RunOnWorkers(r.gathers + parses, RoundTask<kForm>, &r);
    if (!g.waiting) return;
    g.waiting = false;
    files::WriteBlock(*g.out, g.to, g.offset[g.chunks]);
}

template <int kForm>
int16_t CompressDirect(const Automaton& a, const uint8_t* bits, size_t nibbles, int16_t prefix, files::File& out) {
    unsigned state = static_cast<unsigned>(prefix) * 16;
    uint8_t room[kRoom];
    for (size_t j = 0; j < nibbles; j += kChunk) {
        uint8_t* p = room;
        state = Walk<kForm>(a, bits, j, std::min(kChunk, nibbles - j), state, p);
        files::WriteRecords(out, room, static_cast<size_t>(p - room) / out.recordSize);
    }
    return static_cast<int16_t>(state >> 4);
}

template <int kForm>
int16_t CompressWith(const Automaton& a, const uint8_t* bits, size_t nibbles, int16_t prefix, files::File& out,
                     size_t chunkNibbles, uint64_t* guessed) {
    Work* w = g_work;
    const size_t chunk = chunkNibbles ? std::clamp(chunkNibbles, kSmallestChunk, kChunk) : kChunk;
    // Only the automaton in the work space is the one parsed with.
    if (!w || &w->automaton != &a) return CompressDirect<kForm>(a, bits, nibbles, prefix, out);
    // The rooms are this file's now.
    if (w->writing && w->writing != &out) Flush();
    const bool gather = WorkerCount() > kMostWritingRooms;
    const size_t room = std::max(a.most, 2u) * chunk + kRoomSlack;
    const size_t chunks = std::min(kMostChunks, kRooms / room);
    // A quarter of a mebibyte of bit-text a worker, as much as the rooms
    // allow: on one core a piece's rooms, block and text stay in the cache
    // until written; on many, fewer rounds and fewer, larger writes.
    // The vector kernel four vectors to a task on up to four cores; on
    // more, tasks of one vector, so that the helpers that also read and
    // write share out the rest (measured: 15 cores 0.075 -> 0.059 s,
    // four 0.080 -> 0.095 s for 64 MiB).
    const size_t lanes = kForm != kCompact || !(g_vectors || g_vectors8) || chunk % kMark != 0 ? kLanes
                         : WorkerCount() <= 4                                 ? kVectorLanes
                                                                              : kVectorWidth;
    // With helpers, whose write and read jobs come before their tasks,
    // twice that for tasks of four vectors: four of them a worker and
    // round, so that the caller does not wait long for a helper's last one
    // (measured, 64 MiB: two cores text 0.080 -> 0.075 s, random as fast
    // at best, its median 0.102 -> 0.098; four cores random 0.064 ->
    // 0.058, text 0.049 -> 0.046).
    const size_t aWorker = WorkerCount() > 1 && lanes == kVectorLanes ? 2 * kPieceAWorker : kPieceAWorker;
    size_t most = std::min(chunks, WorkerCount() * aWorker / chunk);
    // Whole tasks for every worker where the piece holds them: none waits
    // for another's last task.
    if (most >= lanes * WorkerCount()) most -= most % (lanes * WorkerCount());
    most *= chunk;
    if (!w->touched && WorkerCount() > 1) {
        const size_t bytes = std::min(kRooms, (most + chunk - 1) / chunk * room);
        Touch touch{{w->rooms[0], w->rooms[1], w->blocks[0], w->blocks[1]}, bytes, (bytes + kStretch - 1) / kStretch};
        RunOnWorkers((gather ? 4 : 2) * touch.tasks, TouchTask, &touch);
        w->touched = true;
    }
    while (nibbles >= 2 * chunk) {
        const size_t piece = std::min(nibbles, most);
        Parse t{&a, w, bits, piece, chunk, (piece + chunk - 1) / chunk, static_cast<unsigned>(prefix) * 16, room,
                w->rooms[w->next], w->length[w->next], lanes};
        RunRound<kForm>(*w, &t);
        // The true parse in order: where a room was parsed from anything
        // else, it is mended.  Then the rooms go to the file as they are,
        // or wait to be gathered.
        files::Span spans[kMostChunks];
        Gathering& g = w->pending;
        unsigned truth = t.first;
        uint32_t at = 0;
        for (size_t k = 0; k < t.chunks; ++k) {
            if (w->from[k] != truth) w->taken[k] = Mend<kForm>(t, k, truth);
            if (guessed && w->taken[k]) ++*guessed;
            truth = w->ends[k];
            if (gather) {
                g.offset[k] = at;
                at += t.length[k];
            } else {
                spans[k] = {t.Room(k), t.length[k]};
            }
        }
        w->writing = &out;
        if (gather) {
            g.offset[t.chunks] = at;
            g.out = &out;
            g.rooms = t.rooms;
            g.room = room;
            g.length = t.length;
            g.chunks = t.chunks;
            g.to = w->blocks[w->next];
            g.waiting = true;
        } else {
            files::WriteSpans(out, spans, t.chunks);
        }
        w->next = 1 - w->next;
        prefix = static_cast<int16_t>(truth >> 4);
        bits += piece / 2;
        nibbles -= piece;  // an odd piece is the last one
    }
    if (!nibbles) return prefix;
    if (w->pending.waiting) Flush();
    return CompressDirect<kForm>(a, bits, nibbles, prefix, out);
}

}  // namespace

Automaton* TheAutomaton() {
    if (!g_work) g_work = new (std::nothrow) Work;
    return g_work ? &g_work->automaton : nullptr;
}

bool UseVectors(int level) {
    g_vectors = level >= 2 && g_vectorsSupported;
    g_vectors8 = level >= 1 && g_vectors8Supported;
    return level == 0 || (level == 1 ? g_vectors8Supported : g_vectorsSupported);
}

void Flush() {
    if (!g_work || !g_work->writing) return;
    if (g_work->pending.waiting) RunRound<kCompact>(*g_work, nullptr);
    files::AwaitWrites(*g_work->writing);
    g_work->writing = nullptr;
}

void Drop() {
    if (!g_work) return;
    g_work->pending.waiting = false;
    g_work->writing = nullptr;
}

void Build(Automaton& a, const int16_t (*child)[2], uint8_t amount) {
    a.wide = false;
    a.most = 0;
    a.noCode = static_cast<uint16_t>(((amount + 0x80) & 0xFF) << 8);
    for (int pass = 0; pass < 2; ++pass) {
        // The second pass only for a table with a step of four codes.
        if (pass == 1 && !a.wide) break;
        for (int start = 0; start < kCodes; ++start)
            for (unsigned nibble = 0; nibble < 16; ++nibble) {
                auto prefix = static_cast<int16_t>(start);
                uint64_t codes = 0;
                unsigned count = 0;
                for (int k = 3; k >= 0; --k) {
                    const unsigned bit = (nibble >> k) & 1;
                    const int16_t next = child[prefix][bit];
                    if (next != 0) {
                        prefix = next;
                        continue;
                    }
                    const auto code = static_cast<uint16_t>(prefix);
                    const uint64_t shifted = static_cast<uint8_t>(code + amount) |
                                             static_cast<uint8_t>((code >> 8) + amount) << 8;
                    codes |= shifted << (16 * count++);
                    prefix = static_cast<int16_t>('0' + bit);
                }
                const size_t i = static_cast<size_t>(start) * 16 + nibble;
                if (pass == 1) {
                    a.codes[i] = codes;
                    continue;
                }
                const unsigned top = static_cast<unsigned>(prefix) * 16 | 2 * count;
                a.steps[i] = (codes & ((uint64_t{1} << 48) - 1)) | static_cast<uint64_t>(top) << 48;
                a.compact[i] = static_cast<uint32_t>(count ? codes & 0xFFFF : a.noCode) | top << 16;
                a.most = std::max(a.most, 2 * count);
                if (count == 4) a.wide = true;
            }
    }
}

int16_t Compress(const Automaton& a, const uint8_t* bits, size_t nibbles, int16_t prefix, files::File& out,
                 size_t chunkNibbles, uint64_t* guessed) {
    if (a.most <= 2) return CompressWith<kCompact>(a, bits, nibbles, prefix, out, chunkNibbles, guessed);
    if (!a.wide) return CompressWith<kPacked>(a, bits, nibbles, prefix, out, chunkNibbles, guessed);
    return CompressWith<kWide>(a, bits, nibbles, prefix, out, chunkNibbles, guessed);
}

}  // namespace passes::frozen
