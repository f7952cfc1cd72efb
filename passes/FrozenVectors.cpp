// The frozen parse's vector kernels: sixteen lanes a vector (AVX-512) and
// eight (AVX2), each compiled for its instructions and called only where
// the processor has them.
#include "passes/FrozenParse.h"

#if defined(__x86_64__) && defined(__GNUC__)
// The intrinsics' own undefined vectors would be reported as used unset.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#define BREVALOR_VECTOR_LANES 1
#endif

namespace passes::frozen::parse {

#ifdef BREVALOR_VECTOR_LANES
namespace {

// What the kernels of both widths do lane by lane.  A mark of each of
// count chunks from c0 on: its room's bytes so far and its prefix.
void PutMarks(const Parse& t, size_t c0, size_t count, size_t m, const uint32_t* at, const uint32_t* state) {
    for (size_t k = 0; k < count; ++k)
        t.w->marks[c0 + k][m] = {static_cast<uint16_t>(at[k]), static_cast<uint16_t>(state[k])};
}

// The prefixes after the chunks and their rooms' lengths.
void PutEnds(const Parse& t, size_t c0, size_t count, const uint32_t* at, const uint32_t* state) {
    for (size_t k = 0; k < count; ++k) {
        t.w->ends[c0 + k] = static_cast<uint16_t>(state[k]);
        t.length[c0 + k] = at[k];
    }
}

// The guesses' starts: the bit before each chunk's warm-up as the prefix a
// code left there; the text's first chunk takes the second's warm-up.
void StartGuesses(const Parse& t, size_t c0, size_t count, unsigned* guess) {
    const size_t half = t.chunk / 2;
    const uint8_t* q = t.bits + c0 * half;
    for (size_t k = c0 == 0; k < count; ++k)
        guess[k] = ('0' + (q[static_cast<ptrdiff_t>(k * half) - static_cast<ptrdiff_t>(kWarm / 2) - 1] & 1u)) * 16;
    if (c0 == 0) guess[0] = guess[1];
}

// The compact parse sixteen chunks to a vector (AVX-512): the steps of a
// vector's chunks gathered from the table at once, each gather waiting
// only on its own chunks' steps before, so that kVectors of them overlap.
// Every 32 nibbles (16 at a chunk's end) the vector's codes are turned
// from step order into chunk order and packed into the rooms: a step that
// writes nothing has the low half kNoCode (a high byte no code's has), so
// no flag is needed.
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
// word (i % 8) * 32 + (i / 8) * 16, turned into the lanes' order.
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

// Those sixteen steps packed into the lanes' rooms.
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
VECTOR_CODE void Parse16(const Parse& t, size_t c0, const unsigned* guess) {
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
            PutMarks(t, c0, kCount, m, at, state);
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
    PutEnds(t, c0, kCount, at, state);
}

// The guesses for kVectors * 16 chunks side by side; the first chunk of
// the text has the true state instead (its lane goes through the second
// chunk's warm-up).  Every other chunk starts more than kWarm nibbles in.
template <size_t kVectors>
VECTOR_CODE void Guess16(const Parse& t, size_t c0, unsigned* guess) {
    const auto* table = reinterpret_cast<const int*>(t.a->compact);
    const size_t half = t.chunk / 2;
    const uint8_t* q = t.bits + c0 * half;
    constexpr size_t kBack = kWarm / 2;  // bytes of warm-up
    __m512i s[kVectors], starts[kVectors];
    StartGuesses(t, c0, kVectors * kVectorWidth, guess);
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

// Eight words of text from each of eight lanes, a lane's words from
// text + lane * stride on: word i of every lane to out + 8 * i, lane order.
VECTOR2_CODE inline void TransposeWords8(const uint8_t* text, size_t stride, uint32_t* out) {
    __m256i r[8], t[8], u[8];
    for (int k = 0; k < 8; ++k) r[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + k * stride));
    for (int j = 0; j < 8; j += 2) {
        t[j] = _mm256_unpacklo_epi32(r[j], r[j + 1]);
        t[j + 1] = _mm256_unpackhi_epi32(r[j], r[j + 1]);
    }
    // Within each 128-bit lane: words 4L + m of lanes 4j .. 4j + 3 into u[4j + m].
    for (int j = 0; j < 2; ++j) {
        u[4 * j] = _mm256_unpacklo_epi64(t[4 * j], t[4 * j + 2]);
        u[4 * j + 1] = _mm256_unpackhi_epi64(t[4 * j], t[4 * j + 2]);
        u[4 * j + 2] = _mm256_unpacklo_epi64(t[4 * j + 1], t[4 * j + 3]);
        u[4 * j + 3] = _mm256_unpackhi_epi64(t[4 * j + 1], t[4 * j + 3]);
    }
    for (int m = 0; m < 4; ++m) {
        _mm256_store_si256(reinterpret_cast<__m256i*>(out + 8 * m), _mm256_permute2x128_si256(u[m], u[4 + m], 0x20));
        _mm256_store_si256(reinterpret_cast<__m256i*>(out + 8 * (4 + m)), _mm256_permute2x128_si256(u[m], u[4 + m], 0x31));
    }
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
// guesses, as Parse16 parses sixteen to a vector.
template <size_t kVectors>
VECTOR2_CODE void Parse8(const Parse& t, size_t c0, const unsigned* guess) {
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
    // Where the chunks hold whole eight words a lane (32 bytes), their words
    // are turned into vectors eight at a time, else gathered.
    const bool transposed = half % 32 == 0;
    alignas(32) uint32_t lanes[kVectors][8 * 8];
    for (size_t m = 0; m < t.chunk / kMark; ++m) {
        if (m % kSparseMarks == 0) {
            for (size_t v = 0; v < kVectors; ++v)
                _mm256_store_si256(reinterpret_cast<__m256i*>(state + 8 * v), _mm256_and_si256(s[v], stateBits));
            PutMarks(t, c0, kCount, m, at, state);
        }
        if (transposed && m % 4 == 0)
            for (size_t v = 0; v < kVectors; ++v) TransposeWords8(q + v * 8 * half, half, lanes[v]);
        for (size_t h = 0; h < 2; ++h, q += 4) {
            __m256i words[kVectors];
            for (size_t v = 0; v < kVectors; ++v)
                words[v] = FirstByteHighest8(
                    transposed ? _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes[v] + 8 * (2 * (m % 4) + h)))
                               : _mm256_i32gather_epi32(reinterpret_cast<const int*>(q), starts[v], 1));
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
    PutEnds(t, c0, kCount, at, state);
}

// The guesses for kVectors * 8 chunks side by side, as Guess16.
template <size_t kVectors>
VECTOR2_CODE void Guess8(const Parse& t, size_t c0, unsigned* guess) {
    const auto* table = reinterpret_cast<const int*>(t.a->compact);
    const size_t half = t.chunk / 2;
    const uint8_t* q = t.bits + c0 * half;
    constexpr size_t kBack = kWarm / 2;
    __m256i s[kVectors], starts[kVectors];
    StartGuesses(t, c0, kVectors * 8, guess);
    for (size_t v = 0; v < kVectors; ++v) {
        s[v] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(guess + 8 * v));
        starts[v] = LaneStarts8(v, half);
    }
    if (c0 == 0) starts[0] = _mm256_max_epi32(starts[0], _mm256_set1_epi32(static_cast<int>(half)));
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
    if (c0 == 0) guess[0] = t.first;
}

}  // namespace

bool Vectors16Supported() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi2") &&
           __builtin_cpu_supports("popcnt");
}

bool Vectors8Supported() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
}

void GuessVectors16(const Parse& t, size_t c0, size_t vectors, unsigned* guess) {
    if (vectors == 4) return Guess16<4>(t, c0, guess);
    Guess16<1>(t, c0, guess);
}
void ParseVectors16(const Parse& t, size_t c0, size_t vectors, const unsigned* guess) {
    if (vectors == 4) return Parse16<4>(t, c0, guess);
    Parse16<1>(t, c0, guess);
}
void GuessVectors8(const Parse& t, size_t c0, size_t vectors, unsigned* guess) {
    if (vectors == 4) return Guess8<4>(t, c0, guess);
    Guess8<2>(t, c0, guess);
}
void ParseVectors8(const Parse& t, size_t c0, size_t vectors, const unsigned* guess) {
    if (vectors == 4) return Parse8<4>(t, c0, guess);
    Parse8<2>(t, c0, guess);
}
#else
bool Vectors16Supported() { return false; }
bool Vectors8Supported() { return false; }
void GuessVectors16(const Parse&, size_t, size_t, unsigned*) {}
void ParseVectors16(const Parse&, size_t, size_t, const unsigned*) {}
void GuessVectors8(const Parse&, size_t, size_t, unsigned*) {}
void ParseVectors8(const Parse&, size_t, size_t, const unsigned*) {}
#endif

}  // namespace passes::frozen::parse
