#include "passes/LzwFrozen.h"

#include <algorithm>
#include <new>

#include "passes/FrozenParse.h"
#include "passes/Workers.h"

namespace passes::frozen {
namespace files = platform::files;
namespace {

using namespace parse;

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
constexpr size_t kSmallestChunk = 16;
constexpr size_t kLanes = 6;   // chunks a task parses side by side (all in registers)
constexpr size_t kPieceAWorker = size_t{1} << 18;  // nibbles
// Up to this many workers the rooms are written as they are; with more,
// the one thread that writes holds up the rest, and the workers gather a
// piece into one block for it first (measured, 64 MiB random: two cores
// 0.146 -> 0.136 s written from the rooms, fifteen 0.073 -> 0.113 s).
constexpr size_t kMostWritingRooms = 4;
constexpr size_t kGatherPerWorker = 2;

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

const bool g_vectorsSupported = Vectors16Supported();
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
    if (kForm == kCompact && t.lanes % kVectorWidth == 0 && (g_vectors || g_vectors8)) {
        const auto whole = [&](size_t n) { return c + n <= c0 + count && (c + n) * t.chunk <= t.nibbles; };
        // n chunks, guessed side by side where every chunk has its warm-up
        // before it: 64 or 16 to the kernel of sixteen lanes, 32 or 16 to
        // the one of eight.
        const auto group = [&](size_t n) {
            const size_t vectors = g_vectors ? n / 16 : n / 8;
            if ((c == 0 ? t.chunk : c * t.chunk) > kWarm) {
                if (g_vectors)
                    GuessVectors16(t, c, vectors, guess);
                else
                    GuessVectors8(t, c, vectors, guess);
            } else {
                for (size_t k = 0; k < n; ++k) guess[k] = Guess<kForm>(*t.a, t.bits, (c + k) * t.chunk);
                if (c == 0) guess[0] = t.first;
            }
            if (g_vectors)
                ParseVectors16(t, c, vectors, guess);
            else
                ParseVectors8(t, c, vectors, guess);
            c += n;
        };
        const size_t most = g_vectors ? kVectorLanes : 32;
        while (t.lanes == kVectorLanes && whole(most)) group(most);
        while (whole(kVectorWidth)) group(kVectorWidth);
    }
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
