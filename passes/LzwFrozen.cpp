#include "passes/LzwFrozen.h"

#include <algorithm>
#include <new>

#include "passes/Workers.h"

namespace passes::frozen {
namespace files = platform::files;
namespace {

// Each step waits for the table entry the one before chose, so one parse
// leaves the processor mostly idle.  A stretch is cut into chunks, eight of
// them parsed side by side by one task; every chunk but the first starts
// from a guess warmed up on the nibbles before it.  A greedy parse soon
// falls into step with the true one: from the first nibble where the true
// prefix equals the guessing parse's, that parse is the true one.  The
// parses log each step; the true parse, carried on in order, mends the
// log of a chunk up to where it meets it, so any input comes out right.
// Then the tasks turn their logs into codes.
constexpr size_t kChunk = 2048;       // nibbles
constexpr size_t kSmallestChunk = 16;
constexpr size_t kLanes = 8;          // chunks a task parses side by side
constexpr size_t kWarm = 64;          // nibbles parsed before a chunk to guess its start
constexpr size_t kPiece = size_t{1} << 21;  // most nibbles parsed between two joins
// A few tasks for every worker, and a piece's logs and codes stay in the
// cache of the core that makes them.
constexpr size_t kTasksPerWorker = 8;
constexpr size_t kLeastPiece = size_t{1} << 16;
constexpr size_t kMostChunks = kPiece / kSmallestChunk;
constexpr size_t kMostTasks = (kMostChunks + kLanes - 1) / kLanes;
constexpr size_t kRoomSlack = 16;     // a task's room takes 8-byte stores past its codes

struct Work {
    Automaton automaton;
    // Per nibble: prefix * 16 + nibble, and above it the step's entry of
    // next, so that turning a log into codes needs no second look-up.
    uint32_t log[kPiece];
    int16_t ends[kMostChunks];
    uint32_t roomBytes[kMostTasks];
    // Per task 8 bytes a nibble, the most four codes can take.
    uint8_t rooms[8 * kPiece + kRoomSlack * kMostTasks];
};

Work* g_work = nullptr;

inline unsigned NibbleAt(const uint8_t* p, size_t j) { return j & 1 ? p[j >> 1] & 0xFu : p[j >> 1] >> 4; }

struct Parse {
    const Automaton* a;
    Work* w;
    const uint8_t* bits;
    size_t nibbles;
    size_t chunk;
    size_t chunks;
    int16_t first;  // the true prefix at the start
};

// The chunks of one task: states warmed up on the nibbles before them (the
// first chunk of all starts from the true prefix), then every step logged.
// kStride is the chunk size where it is the default, for addresses the
// compiler can fold.
template <size_t kStride>
void ParseLanes(const Parse& t, size_t task) {
    const uint16_t* __restrict next = t.a->next;
    const size_t chunk = kStride ? kStride : t.chunk;
    const size_t c0 = task * kLanes, count = std::min(kLanes, t.chunks - c0);
    unsigned s[kLanes];
    const uint8_t* warm[kLanes];
    size_t length[kLanes];
    for (size_t k = 0; k < kLanes; ++k) {
        const size_t start = (c0 + std::min(k, count - 1)) * chunk;
        length[k] = k < count ? std::min(chunk, t.nibbles - start) : 0;
        // The bit before the warm-up as the prefix a code left there.
        const size_t from = start >= kWarm ? start - kWarm : 0;
        warm[k] = t.bits + from / 2;
        s[k] = from ? static_cast<unsigned>('0' + ((t.bits[(from - 1) / 2] >> ((from - 1) & 1 ? 0 : 4)) & 1)) : '0';
        if (start < kWarm || from % 2) warm[k] = nullptr;  // no warm-up
    }
    for (size_t j = 0; j < kWarm; j += 2) {
        for (size_t k = 0; k < kLanes; ++k) {
            if (!warm[k]) continue;
            const unsigned b = warm[k][j / 2];
            s[k] = next[s[k] * 16 + (b >> 4)] & 0xFFFu;
            s[k] = next[s[k] * 16 + (b & 0xF)] & 0xFFFu;
        }
    }
    if (c0 == 0) s[0] = static_cast<unsigned>(t.first);
    uint32_t* const log = t.w->log + c0 * chunk;
    const uint8_t* const text = t.bits + c0 * chunk / 2;
    const bool full = count == kLanes && length[kLanes - 1] == chunk && chunk % 2 == 0;
    if (full) {
        // Eight states in registers; every address a constant away from
        // one pointer into the text and one into the log.
        unsigned s0 = s[0], s1 = s[1], s2 = s[2], s3 = s[3], s4 = s[4], s5 = s[5], s6 = s[6], s7 = s[7];
        const size_t half = chunk / 2;
        const uint8_t* q = text;
        uint32_t* g = log;
        for (size_t j = 0; j < chunk; j += 2, ++q, g += 2) {
#define BREVALOR_LANE(k, st)                                   \
    {                                                          \
        const unsigned b = q[(k) * half];                      \
        const unsigned hi = st * 16 + (b >> 4);                \
        const unsigned nh = next[hi];                          \
        g[(k) * chunk] = hi | nh << 16;                        \
        st = nh & 0xFFFu;                                      \
        const unsigned lo = st * 16 + (b & 0xF);               \
        const unsigned nl = next[lo];                          \
        g[(k) * chunk + 1] = lo | nl << 16;                    \
        st = nl & 0xFFFu;                                      \
    }
            BREVALOR_LANE(0, s0) BREVALOR_LANE(1, s1) BREVALOR_LANE(2, s2) BREVALOR_LANE(3, s3)
            BREVALOR_LANE(4, s4) BREVALOR_LANE(5, s5) BREVALOR_LANE(6, s6) BREVALOR_LANE(7, s7)
#undef BREVALOR_LANE
        }
        s[0] = s0, s[1] = s1, s[2] = s2, s[3] = s3, s[4] = s4, s[5] = s5, s[6] = s6, s[7] = s7;
    } else {
        for (size_t k = 0; k < count; ++k) {
            const size_t start = (c0 + k) * chunk;
            for (size_t j = 0; j < length[k]; ++j) {
                const unsigned i = s[k] * 16 + NibbleAt(t.bits, start + j);
                t.w->log[start + j] = i | static_cast<unsigned>(next[i]) << 16;
                s[k] = next[i] & 0xFFFu;
            }
        }
    }
    for (size_t k = 0; k < count; ++k) t.w->ends[c0 + k] = static_cast<int16_t>(s[k]);
}

// A task's steps as codes in its room.
void EmitTask(const Parse& t, size_t task) {
    const Automaton& a = *t.a;
    const size_t from = task * kLanes * t.chunk, to = std::min(t.nibbles, from + kLanes * t.chunk);
    uint8_t* room = t.w->rooms + from * 8 + task * kRoomSlack;
    size_t written = 0;
    const uint32_t* log = t.w->log;
    for (size_t j = from; j < to; ++j) {
        const uint32_t e = log[j];
        std::memcpy(room + written, &a.codes[e & 0xFFFF], 8);
        written += e >> 28;
    }
    t.w->roomBytes[task] = static_cast<uint32_t>(written);
}

int16_t CompressDirect(const Automaton& a, const uint8_t* bits, size_t from, size_t to, int16_t prefix,
                       files::File& out) {
    for (size_t j = from; j < to; ++j) prefix = Step(a, prefix, NibbleAt(bits, j), out);
    return prefix;
}

}  // namespace

Automaton* TheAutomaton() {
    if (!g_work) g_work = new (std::nothrow) Work;
    return g_work ? &g_work->automaton : nullptr;
}

void Build(Automaton& a, const int16_t (*child)[2], uint8_t amount) {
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
                const uint64_t shifted = static_cast<uint8_t>(code + amount) | static_cast<uint8_t>((code >> 8) + amount) << 8;
                codes |= shifted << (16 * count++);
                prefix = static_cast<int16_t>('0' + bit);
            }
            a.next[start * 16 + nibble] = static_cast<uint16_t>(prefix | (2 * count) << 12);
            a.codes[start * 16 + nibble] = codes;
        }
}

int16_t Compress(const Automaton& a, const uint8_t* bits, size_t nibbles, int16_t prefix, files::File& out,
                 size_t chunkNibbles, uint64_t* guessed) {
    Work* w = g_work;
    const size_t chunk = chunkNibbles ? std::max(chunkNibbles, kSmallestChunk) : kChunk;
    // Only the automaton in the work space is the one parsed with.
    if (!w || &w->automaton != &a) return CompressDirect(a, bits, 0, nibbles, prefix, out);
    const size_t most = std::clamp(WorkerCount() * kTasksPerWorker * kLanes * chunk, kLeastPiece, kPiece);
    while (nibbles >= 2 * chunk) {
        const size_t piece = std::min(nibbles, most);
        Parse t{&a, w, bits, piece, chunk, (piece + chunk - 1) / chunk, prefix};
        const size_t tasks = (t.chunks + kLanes - 1) / kLanes;
        RunOnWorkers(
            tasks,
            [](void* context, size_t i) {
                const auto& p = *static_cast<const Parse*>(context);
                if (p.chunk == kChunk)
                    ParseLanes<kChunk>(p, i);
                else
                    ParseLanes<0>(p, i);
            },
            &t);
        // The true parse in order: it mends each log up to where it meets it.
        int16_t truth = prefix;
        for (size_t k = 0; k < t.chunks; ++k) {
            const size_t start = k * chunk, length = std::min(chunk, piece - start);
            uint32_t* log = w->log + start;
            size_t j = 0;
            while (j < length && ((log[j] & 0xFFFF) >> 4) != static_cast<uint32_t>(truth)) {
                const unsigned i = static_cast<unsigned>(truth) * 16 + NibbleAt(bits, start + j);
                log[j++] = i | static_cast<unsigned>(a.next[i]) << 16;
                truth = static_cast<int16_t>(a.next[i] & 0xFFF);
            }
            if (j < length) {
                truth = w->ends[k];
                if (guessed && k > 0) ++*guessed;
            }
        }
        RunOnWorkers(
            tasks, [](void* context, size_t i) { EmitTask(*static_cast<const Parse*>(context), i); }, &t);
        for (size_t i = 0; i < tasks; ++i)
            files::WriteRecords(out, w->rooms + i * (kLanes * chunk * 8 + kRoomSlack), w->roomBytes[i] / out.recordSize);
        prefix = truth;
        bits += piece / 2;
        nibbles -= piece;  // an odd piece is the last one
    }
    return CompressDirect(a, bits, 0, nibbles, prefix, out);
}

}  // namespace passes::frozen
